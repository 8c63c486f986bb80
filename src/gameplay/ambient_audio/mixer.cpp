/*
 * Turns world conditions and the two side probes into the volumes of looping sound entities.
 * tick_ambient_mixer first steps the smoothed gain pairs held in AmbientMixer, then folds each
 * pair into one level and compares it with the emitters already playing, which it spawns, adjusts
 * or despawns. The gains live in the mixer and not on the entities, so a fade carries on whether
 * or not an emitter exists.
 */
#include "gameplay/ambient_audio/mixer.hpp"

#include <algorithm>
#include <vector>

namespace quarn::plugins::ambient_audio {

float layer_target(AmbientLayer layer, const WorldContext& ctx, const ProbeReading& s) {
  const float d = ctx.daylight, m = ctx.summer, rn = ctx.rain, wd = ctx.wind, t = ctx.thunder, lg = ctx.lightning;
  switch (layer) {
    case AmbientLayer::Birds:
      // The constants are floors: in dry midwinter daylight under full canopy the product is 0.35
      // × 1 × 1 × 0.75 = 0.26, so birds thin out but don't vanish.
      return clamp01((0.35f + 0.65f * m) * (1.0f - 0.7f * rn) * (0.25f + 0.75f * d) *
                     clamp01(0.75f * s.canopy + 0.35f * s.meadow));
    case AmbientLayer::Cicadas: return clamp01(0.55f * (s.canopy + s.meadow) * d * m * (1.0f - rn));
    case AmbientLayer::Seagulls: return clamp01((0.35f + 0.65f * d) * s.coast);
    case AmbientLayer::WindTrees: return clamp01((0.15f + 0.85f * wd) * clamp01(0.85f * s.canopy + 0.25f * s.meadow));
    case AmbientLayer::LightRain:
      // Rises over rain 0.05 to 0.35 and falls over 0.55 to 0.85. Heavy rain rises over 0.45 to
      // 0.85, so the two layers overlap and cross-fade without a gap.
      return clamp01(smooth01((rn - 0.05f) / 0.3f) * (1.0f - smooth01((rn - 0.55f) / 0.3f)));
    case AmbientLayer::HeavyRain: return smooth01((rn - 0.45f) / 0.4f);
    case AmbientLayer::Thunderstorm: return clamp01(0.85f * t + 0.15f * lg);
    case AmbientLayer::SeaShore: return clamp01(s.coast);
    case AmbientLayer::NormalRiver: return clamp01(s.river);
    case AmbientLayer::BigRiver: return clamp01(s.big_river);
  }
  return 0.0f;
}

float desired_gain(float target, const LayerMix& mix, float master) {
  const float raised = target * mix.gain;
  const float ceiling = mix.ceiling > 0.0f ? mix.ceiling : 0.0f;
  // The ceiling applies before the master: target 0.8 with gain 1.5 gives 1.2, a ceiling of 1 cuts
  // it to 1, and a master of 0.5 then yields 0.5.
  const float v = raised > 0.0f ? (raised < ceiling ? raised : ceiling) : 0.0f;  // NaN gives 0
  return v * master;
}

float layer_level(std::pair<float, float> g) {
  const auto [r, l] = g;
  const float louder = l > r ? l : r;  // NaN on the left counts as the right gain
  // Equal gains come out unchanged, while a one-sided sound keeps 0.825 of its gain. Right 0.8 and
  // left 0.4 give 0.52 + 0.21 = 0.73.
  return clamp01(0.65f * louder + 0.35f * (r + l) * 0.5f);
}

void step_layer_gains(AmbientMixer& mixer, const AudioMixSettings& mix, const StereoProbes& probes,
                      const WorldContext& ctx, float dt) {
  // The near factor scales the master, so weather layers, which ignore the side readings, also
  // fade as the camera climbs.
  const float master = clamp01(mix.master_volume * mix.ambient_volume * probes.near);
  // The cap at 1 keeps a long frame from overshooting: from about 0.36 s on, the gains land
  // exactly on their targets. A negative or NaN dt leaves them where they are.
  const float k = std::min(1.0f, 2.8f * (dt > 0.0f ? dt : 0.0f));
  for (AmbientLayer layer : kAllLayers) {
    const LayerMix lm = mix.mix_of(layer);
    // A layer seen for the first time gets a zero pair here, so it fades in from silence.
    auto [r, l] = mixer.gains[layer];
    const float want_r = desired_gain(layer_target(layer, ctx, probes.right), lm, master);
    const float want_l = desired_gain(layer_target(layer, ctx, probes.left), lm, master);
    r += (want_r - r) * k;
    l += (want_l - l) * k;
    mixer.gains[layer] = {r, l};
  }
}

std::optional<SoundHandle> draw_variant(AmbientMixer& mixer, const std::vector<SoundHandle>& list) {
  // Pointers into the list avoid copying handles; only the drawn one is copied out.
  std::vector<const SoundHandle*> usable;
  usable.reserve(list.size());
  for (const auto& h : list) {
    if (!mixer.broken.contains(h.id().index)) usable.push_back(&h);
  }
  if (usable.empty()) return std::nullopt;
  return *usable[draw_index(mixer.rng, usable.size())];
}

namespace {

void spawn_emitter(engine::Commands& commands, AmbientLayer layer, const SoundHandle& sound, float level) {
  commands.spawn(AmbientEmitter{layer}, engine::audio::AudioPlayer{sound},
                 engine::audio::PlaybackSettings::looping().with_volume(level));
}

}  // namespace

void tick_ambient_mixer(MixerInputs in, engine::ResMut<AmbientMixer> mixer_res, engine::Commands commands,
                        engine::Query<engine::Entity, AmbientEmitter, engine::Opt<engine::Mut<engine::audio::AudioSink>>,
                                      engine::Opt<engine::audio::AudioPlayer>>
                            emitters) {
  AmbientMixer& mixer = *mixer_res;
  step_layer_gains(mixer, *in.mix, *in.probes, *in.context, in.time->delta_secs());

  struct Current {
    engine::Entity entity;
    engine::Mut<engine::audio::AudioSink> sink;
    const engine::audio::AudioPlayer* player = nullptr;
  };
  // try_emplace keeps the first emitter met for a layer.
  std::map<AmbientLayer, Current> current;
  for (auto [e, emitter, sink, player] : emitters) current.try_emplace(emitter.layer, Current{e, sink, player});

  for (AmbientLayer layer : kAllLayers) {
    const float level = layer_level(mixer.gains[layer]);
    auto it = current.find(layer);
    if (level < kLayerAudible) {
      if (it != current.end()) {
        commands.entity(it->second.entity).despawn_recursive();
        // Forgetting the choice lets the layer draw afresh the next time it becomes audible.
        mixer.chosen.erase(layer);
      }
      continue;
    }
    // A variant that failed to load would keep the layer silent: drop it and draw another.
    if (it != current.end() && !it->second.sink && it->second.player && in.server &&
        (*in.server)->load_state(it->second.player->source) == engine::LoadState::Failed) {
      // Recorded before the draw below, which skips this index, so the replacement can't be the
      // same variant. Clearing the iterator then makes this same pass spawn it.
      mixer.broken.insert(it->second.player->source.id().index);
      commands.entity(it->second.entity).despawn_recursive();
      mixer.chosen.erase(layer);
      current.erase(it);
      it = current.end();
    }
    if (!mixer.chosen.contains(layer)) {
      auto list = in.catalog->layers.find(layer);
      // A layer without a list, or with every variant broken, stays silent while its gains keep
      // moving.
      if (list == in.catalog->layers.end()) continue;
      auto pick = draw_variant(mixer, list->second);
      if (!pick) continue;
      mixer.chosen[layer] = std::move(*pick);
    }
    if (it == current.end()) {
      spawn_emitter(commands, layer, mixer.chosen[layer], level);
    } else if (it->second.sink) {
      // Without a sink the emitter is left alone; its volume is set on the first frame that has
      // one.
      it->second.sink->set_volume(level);
    }
  }
}

}  // namespace quarn::plugins::ambient_audio
