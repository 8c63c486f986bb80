/*
 * Picks which music track plays and moves the volumes of the tracks in the world.
 * tick_music_director decides: it checks that the current track is still usable, chooses a mood,
 * marks old tracks as fading out and spawns the new one silent. apply_music_fades carries this out
 * by advancing each track's progress and setting its sink. The two share no state but the
 * MusicTrack components, so old and new tracks can overlap during a fade.
 */
#include "gameplay/ambient_audio/music.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "settings/settings.hpp"

namespace quarn::plugins::ambient_audio {

const std::vector<std::string>* playlist_for(const SoundCatalog& catalog, MusicMood m) {
  // For Day the same list is simply looked up twice. The result points into the catalog, which
  // must outlive its use.
  for (MusicMood mood : {m, MusicMood::Day}) {
    auto it = catalog.music.find(mood);
    if (it != catalog.music.end() && !it->second.empty()) return &it->second;
  }
  return nullptr;
}

namespace {

bool has_tracks(const SoundCatalog& catalog, MusicMood m) {
  auto it = catalog.music.find(m);
  return it != catalog.music.end() && !it->second.empty();
}

}  // namespace

MusicMood choose_mood(const MusicDirector& director, const MusicState& state, const SoundCatalog& catalog,
                      float daylight) {
  if (director.forced_mood != kNoForcedMood) {
    const auto forced = static_cast<MusicMood>(director.forced_mood);
    // The range check comes first, so a value outside the moods is never looked up; it gives Day,
    // as does a mood without tracks.
    return director.forced_mood < kMoodCount && has_tracks(catalog, forced) ? forced : MusicMood::Day;
  }
  // A playing track holds its mood, so nightfall doesn't cut it off. War is excepted: once it is
  // no longer forced, daylight decides again.
  if (state.current && state.mood != MusicMood::War) return state.mood;
  const MusicMood m = daylight < 0.45f ? MusicMood::Night : MusicMood::Day;
  return has_tracks(catalog, m) ? m : MusicMood::Day;
}

void tick_music_director(MusicInputs in, engine::ResMut<MusicState> state_res, engine::Commands commands,
                         engine::Query<engine::Entity, engine::Mut<MusicTrack>, engine::Opt<engine::audio::AudioPlayer>,
                                       engine::Has<engine::audio::AudioSink>>
                             tracks) {
  MusicState& state = *state_res;
  const net::Settings* settings = in.settings ? &**in.settings : nullptr;
  const float gain = clamp01(music_bus(*in.mix, settings) * in.probes->far);

  // A current track that is gone, or whose file failed, no longer plays: replace it.
  if (state.current) {
    // The entity may have been despawned elsewhere, so the stored id is looked up again before
    // use.
    auto cur = tracks.get(*state.current);
    if (!cur) {
      state.current.reset();
    } else {
      auto& [e, track, player, has_sink] = *cur;
      if (!has_sink && player && in.server && (*in.server)->load_state(player->source) == engine::LoadState::Failed) {
        state.broken.insert(track->path);
        commands.entity(e).despawn_recursive();
        state.current.reset();
      }
    }
  }

  if (!in.director->enabled || gain <= 0.001f) {
    if (state.current) {
      if (auto cur = tracks.get(*state.current)) std::get<1>(*cur)->target = gain;
    }
    for (auto [e, track, player, has_sink] : tracks) track->fading_out = true;
    // With no current track, the mood is chosen by daylight again when the music returns, and a
    // new track is drawn.
    state.current.reset();
    return;
  }

  const MusicMood m = choose_mood(*in.director, state, *in.catalog, in.context->daylight);
  if (state.current && m == state.mood) {
    // Only the current track follows the gain; tracks fading out keep the target they last had.
    if (auto cur = tracks.get(*state.current)) std::get<1>(*cur)->target = gain;
    return;
  }

  // Switch: every playing track fades out from where it stands (no jump to its full volume).
  for (auto [e, track, player, has_sink] : tracks) {
    if (!track->fading_out) {
      track->fading_out = true;
      // Fade-in volume is target × p and fade-out volume is target × (1 - p), so p is mirrored: a
      // track at 0.3 moves to 0.7 and still plays at 0.3 of its target. Tracks already fading out
      // are skipped, or they would be flipped back.
      track->progress = 1.0f - std::clamp(track->progress, 0.0f, 1.0f);
    }
    if (state.current == e) state.current.reset();
  }
  // Stored even if no track can start below. The current track is then still empty, so the next
  // frame tries again.
  state.mood = m;
  if (!in.server) return;
  const std::vector<std::string>* list = playlist_for(*in.catalog, m);
  if (!list) return;
  std::vector<const std::string*> usable;
  for (const auto& p : *list) {
    if (!state.broken.contains(p)) usable.push_back(&p);
  }
  // With every file broken the mood stays silent; the old tracks fade out all the same.
  if (usable.empty()) return;
  const std::string& path = *usable[draw_index(state.rng, usable.size())];
  auto handle = (*in.server)->load<engine::audio::AudioSource>(path);
  // Spawned at volume 0 and progress 0, so the first sound heard is the start of the fade-in.
  state.current = commands
                      .spawn(MusicTrack{0.0f, gain, false, path}, engine::audio::AudioPlayer{std::move(handle)},
                             engine::audio::PlaybackSettings::looping().with_volume(0.0f))
                      .id();
}

void apply_music_fades(engine::Res<engine::Time> time, engine::Res<MusicDirector> director, engine::Commands commands,
                       engine::Query<engine::Entity, engine::Mut<MusicTrack>, engine::Opt<engine::Mut<engine::audio::AudioSink>>>
                           tracks) {
  // The floor keeps the division below finite. With a fade of 4 s and frames of 1/60 s, progress
  // grows by about 0.0042 a frame.
  const float fade = director->fade_seconds >= 0.05f ? director->fade_seconds : 0.05f;  // NaN gives 0.05
  const float dt = std::max(0.0f, time->delta_secs());
  const float step = dt / fade;
  for (auto [e, track, sink] : tracks) {
    // A fade-in starts when the sound does: a track still decoding waits at progress 0.
    if (!sink && !track->fading_out) continue;
    // A fading track without a sink still advances, so it reaches the end and is despawned.
    track->progress = std::min(track->progress + step, 1.0f);
    const float t = clamp01(track->progress);
    const float v = std::fabs(track->target);
    if (track->fading_out) {
      if (sink) sink->set_volume(v * (1.0f - t));
      if (track->progress >= 1.0f) commands.entity(e).despawn_recursive();
    } else {
      // The sink is present here, since a track without one that isn't fading out was skipped
      // above. Once full, the volume is the target itself and follows its changes at once.
      sink->set_volume(track->progress >= 1.0f ? v : v * t);
    }
  }
}

}  // namespace quarn::plugins::ambient_audio
