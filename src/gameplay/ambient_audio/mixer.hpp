#pragma once
// The ambient layer mixer: every frame, how loud each of the ten looping
// layers should be on the right and on the left (from the world context and
// the stereo probes), smoothed towards that, and one looping emitter entity
// per audible layer. A layer keeps its chosen variant while it stays audible;
// a variant whose file fails to load is dropped for the run and another one
// is drawn.

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "gameplay/ambient_audio/catalog.hpp"
#include "gameplay/ambient_audio/probes.hpp"
#include "quarn/engine/commands.hpp"
#include "quarn/engine/query.hpp"

namespace quarn::plugins::ambient_audio {

inline constexpr float kLayerAudible = 0.012f;

struct AmbientMixer {
  std::map<AmbientLayer, std::pair<float, float>> gains;  // right, left
  std::map<AmbientLayer, SoundHandle> chosen;
  std::uint64_t rng = 171646471;
  std::set<engine::AssetIndex> broken;  // variants that failed to load, never drawn again
};

struct AmbientEmitter {
  AmbientLayer layer = AmbientLayer::Birds;
};

// The target of one side (right or left probe).
float layer_target(AmbientLayer layer, const WorldContext& ctx, const ProbeReading& side);
// min(ceiling, max(0, target × gain)) × master.
float desired_gain(float target, const LayerMix& mix, float master);
// The loudness the emitter plays at, from the two smoothed gains.
float layer_level(std::pair<float, float> gains);
// Smooths every layer's gains one frame towards its desired pair.
void step_layer_gains(AmbientMixer& mixer, const AudioMixSettings& mix, const StereoProbes& probes,
                      const WorldContext& ctx, float dt);
// Draws a variant of `list` that is not broken; none when all are.
std::optional<SoundHandle> draw_variant(AmbientMixer& mixer, const std::vector<SoundHandle>& list);

struct MixerInputs {
  engine::Res<engine::Time> time;
  engine::Res<AudioMixSettings> mix;
  engine::Res<StereoProbes> probes;
  engine::Res<WorldContext> context;
  engine::Res<SoundCatalog> catalog;
  std::optional<engine::Res<engine::AssetServer>> server;
};

void tick_ambient_mixer(MixerInputs in, engine::ResMut<AmbientMixer> mixer, engine::Commands commands,
                        engine::Query<engine::Entity, AmbientEmitter, engine::Opt<engine::Mut<engine::audio::AudioSink>>,
                                      engine::Opt<engine::audio::AudioPlayer>>
                            emitters);

}  // namespace quarn::plugins::ambient_audio

namespace quarn::engine {
template <>
struct SystemParam<plugins::ambient_audio::MixerInputs>
    : ParamBundle<plugins::ambient_audio::MixerInputs, Res<Time>, Res<plugins::ambient_audio::AudioMixSettings>,
                  Res<plugins::ambient_audio::StereoProbes>, Res<plugins::ambient_audio::WorldContext>,
                  Res<plugins::ambient_audio::SoundCatalog>, std::optional<Res<AssetServer>>> {};
}  // namespace quarn::engine
