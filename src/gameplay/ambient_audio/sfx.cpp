/*
 * Plays short voice clips in reply to requests. queue_voice_sfx turns each request into one or
 * more queued voices with their own delay and level, and dispatch_voice_sfx counts the delays down
 * and spawns those that are due. VoiceSfxState carries the queue and the random state between the
 * two.
 */
#include "gameplay/ambient_audio/sfx.hpp"

#include <algorithm>

#include "settings/settings.hpp"

namespace quarn::plugins::ambient_audio {

void queue_voices(VoiceSfxState& state, const SoundCatalog& catalog, const PlayVoiceSfx& request) {
  auto list_it = catalog.voices.find(request.kind);
  if (list_it == catalog.voices.end() || list_it->second.empty()) return;
  const std::vector<SoundHandle>& clips = list_it->second;
  // A count of 0 still gives one voice, and 9 gives five.
  const std::uint64_t n = std::clamp<std::uint64_t>(request.count, 1, 5);
  const SoundHandle* previous = nullptr;
  for (std::uint64_t i = 0; i < n; ++i) {
    const SoundHandle* sound = &clips[draw_index(state.rng, clips.size())];
    if (request.kind == VoiceKind::Select && previous) {
      // At most two redraws, so a list with a single clip can't loop forever; a repeat stays
      // possible.
      for (int retry = 0; retry < 2 && *sound == *previous; ++retry) sound = &clips[draw_index(state.rng, clips.size())];
    }
    float delay = 0.0f, level = 1.0f;
    // The first voice answers at once at full level. Later ones are scattered: a draw of 0.5 gives
    // a delay of 0.08 s, and another a level of 0.86.
    if (i > 0) {
      delay = 0.16f * draw_unit(state.rng);
      level = 0.72f + 0.28f * draw_unit(state.rng);
    }
    state.queue.push_back({*sound, delay, level});
    previous = sound;
  }
}

std::vector<QueuedVoice> take_due_voices(VoiceSfxState& state, float dt) {
  std::vector<QueuedVoice> due;
  auto keep = state.queue.begin();
  for (auto it = state.queue.begin(); it != state.queue.end(); ++it) {
    it->delay -= dt;
    // Due at zero or below: a delay of 0.05 with steps of 0.016 comes out on the fourth call.
    if (!(it->delay > 0.0f)) {
      due.push_back(std::move(*it));
    } else {
      // Waiting voices are packed towards the front in their order; the test avoids moving an
      // element onto itself.
      if (keep != it) *keep = std::move(*it);
      ++keep;
    }
  }
  state.queue.erase(keep, state.queue.end());
  return due;
}

void queue_voice_sfx(engine::MessageReader<PlayVoiceSfx> requests, engine::Res<SoundCatalog> catalog,
                     engine::ResMut<VoiceSfxState> state) {
  for (const PlayVoiceSfx& r : requests.read()) queue_voices(*state, *catalog, r);
}

void dispatch_voice_sfx(VoiceInputs in, engine::ResMut<VoiceSfxState> state, engine::Commands commands,
                        engine::Query<engine::Entity, engine::With<VoiceClip>> playing) {
  const float dt = std::max(0.0f, in.time->delta_secs());
  std::vector<QueuedVoice> due = take_due_voices(*state, dt);
  if (due.empty()) return;
  const float bus = effect_bus(*in.mix, in.settings ? &**in.settings : nullptr);
  std::size_t alive = 0;
  for ([[maybe_unused]] auto e : playing) ++alive;
  for (QueuedVoice& v : due) {
    // These voices have already left the queue, so they don't play late when a slot frees up.
    if (alive >= kMaxVoices) break;  // fast clicking: the rest are dropped
    ++alive;
    // The volume is fixed at spawn, and the entity is removed when its clip ends, which frees its
    // slot.
    commands.spawn(VoiceClip{}, engine::audio::AudioPlayer{std::move(v.sound)},
                   engine::audio::PlaybackSettings::despawn().with_volume(v.level * bus));
  }
}

}  // namespace quarn::plugins::ambient_audio
