#pragma once
// Voice answers: a PlayVoiceSfx request becomes one to five overlapping
// clips of the kind's voice list, spread over a fraction of a second and
// varied in loudness so that a group sounds like several voices. At most
// kMaxVoices clips play at once; clips due beyond that are dropped.

#include <cstdint>
#include <vector>

#include "gameplay/ambient_audio/catalog.hpp"
#include "settings/settings.hpp"
#include "quarn/engine/commands.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::plugins::ambient_audio {

inline constexpr std::size_t kMaxVoices = 12;

struct QueuedVoice {
  SoundHandle sound;
  float delay = 0.0f;  // seconds still to wait
  float level = 1.0f;  // share of the effect bus
};

struct VoiceSfxState {
  std::vector<QueuedVoice> queue;
  std::uint64_t rng = 1375191263;
};

// Marks a playing voice clip.
struct VoiceClip {};

// Queues the voices of one request (nothing when the kind has no clips).
void queue_voices(VoiceSfxState& state, const SoundCatalog& catalog, const PlayVoiceSfx& request);
// Counts every delay down by dt and returns the voices now due, in queue order.
std::vector<QueuedVoice> take_due_voices(VoiceSfxState& state, float dt);

void queue_voice_sfx(engine::MessageReader<PlayVoiceSfx> requests, engine::Res<SoundCatalog> catalog,
                     engine::ResMut<VoiceSfxState> state);

struct VoiceInputs {
  engine::Res<engine::Time> time;
  engine::Res<AudioMixSettings> mix;
  std::optional<engine::Res<net::Settings>> settings;
};

void dispatch_voice_sfx(VoiceInputs in, engine::ResMut<VoiceSfxState> state, engine::Commands commands,
                        engine::Query<engine::Entity, engine::With<VoiceClip>> playing);

}  // namespace quarn::plugins::ambient_audio

namespace quarn::engine {
template <>
struct SystemParam<plugins::ambient_audio::VoiceInputs>
    : ParamBundle<plugins::ambient_audio::VoiceInputs, Res<Time>, Res<plugins::ambient_audio::AudioMixSettings>,
                  std::optional<Res<net::Settings>>> {};
}  // namespace quarn::engine
