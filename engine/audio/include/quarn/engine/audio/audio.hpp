#pragma once
// Audio playback: decoded sources, playing entities and a listener.
//
// An entity with `AudioPlayer` (and optionally `PlaybackSettings` and a
// `Transform` for spatial sounds) starts playing once its source is loaded; it
// then receives `AudioSink`, the handle through which game code changes volume,
// speed, pause and mute while the sound plays (cross-fades are volume ramps
// written by game code each frame). When a sound ends, `PlaybackMode` decides:
// keep the entity (Once), start over (Loop), despawn it (Despawn) or remove the
// audio components (Remove). Despawning the entity or removing the sink stops
// the sound.
//
// Spatial sounds: each ear of the `SpatialListener` hears the source with
// amplitude 1 / max(1, distance × scale) at the listener, panned by how much
// nearer one ear is than the other (full pan once the difference reaches the
// distance between the ears). Positions come from GlobalTransform.
//
// Output: SDL on the default device (a mixer callback on SDL's audio thread),
// or `Offline`, where nothing plays until `render_audio` is called (tests).

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

#include "quarn/core/result.hpp"
#include "quarn/engine/asset.hpp"

namespace quarn::engine {
class App;
class World;
}  // namespace quarn::engine

namespace quarn::engine::audio {

// Interleaved float samples (1 or 2 channels; more are mixed down to stereo).
struct AudioSource {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 1;
  std::shared_ptr<const std::vector<float>> samples;

  std::size_t frames() const { return samples && channels ? samples->size() / channels : 0; }
  double duration_seconds() const { return sample_rate ? static_cast<double>(frames()) / sample_rate : 0.0; }
  // A mono source from samples made in code (tests, generated sounds).
  static AudioSource mono(std::uint32_t sample_rate, std::vector<float> samples);
};

// Largest decoded size accepted from a file: ten minutes of 48 kHz stereo.
inline constexpr std::uint64_t kMaxDecodedSamples = std::uint64_t{48000} * 2 * 600;

// Decodes WAV, FLAC, Ogg Vorbis or MP3 bytes (libsndfile), or AAC in MP4
// (.m4a, FFmpeg).
core::Result<AudioSource> decode_audio(std::span<const std::uint8_t> bytes);

enum class PlaybackMode : std::uint8_t { Once, Loop, Despawn, Remove };

struct PlaybackSettings {
  PlaybackMode mode = PlaybackMode::Once;
  float volume = 1.0f;  // linear
  float speed = 1.0f;   // also shifts the pitch
  bool paused = false;
  bool muted = false;
  bool spatial = false;
  float spatial_scale = 1.0f;  // multiplies distances to the listener

  static PlaybackSettings once() { return {}; }
  static PlaybackSettings looping() { PlaybackSettings s; s.mode = PlaybackMode::Loop; return s; }
  static PlaybackSettings despawn() { PlaybackSettings s; s.mode = PlaybackMode::Despawn; return s; }
  static PlaybackSettings remove() { PlaybackSettings s; s.mode = PlaybackMode::Remove; return s; }
  PlaybackSettings with_volume(float v) const { PlaybackSettings s = *this; s.volume = v; return s; }
  PlaybackSettings with_speed(float v) const { PlaybackSettings s = *this; s.speed = v; return s; }
  PlaybackSettings with_spatial(bool on) const { PlaybackSettings s = *this; s.spatial = on; return s; }
  bool operator==(const PlaybackSettings&) const = default;
};

struct AudioPlayer {
  Handle<AudioSource> source;
};

// What the game thread and the mixer share for one playing sound.
struct VoiceControl {
  std::atomic<float> volume{1.0f};
  std::atomic<float> speed{1.0f};
  std::atomic<float> gain_left{1.0f};   // spatial gains, 1 when not spatial
  std::atomic<float> gain_right{1.0f};
  std::atomic<bool> paused{false};
  std::atomic<bool> muted{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  std::atomic<std::uint64_t> frames_played{0};  // source frames, loops included
};

// The output handle of a playing sound. Values are clamped: volume to [0, 16]
// (NaN and infinities give 0, silence), speed to [0.01, 16] (NaN gives 1).
class AudioSink {
 public:
  AudioSink() = default;
  explicit AudioSink(std::shared_ptr<VoiceControl> control) : control_(std::move(control)) {}

  float volume() const { return control_ ? control_->volume.load() : 0.0f; }
  void set_volume(float v);
  float speed() const { return control_ ? control_->speed.load() : 0.0f; }
  void set_speed(float s);
  void pause() { if (control_) control_->paused = true; }
  void play() { if (control_) control_->paused = false; }
  bool is_paused() const { return control_ && control_->paused.load(); }
  void mute() { if (control_) control_->muted = true; }
  void unmute() { if (control_) control_->muted = false; }
  bool is_muted() const { return control_ && control_->muted.load(); }
  void stop() { if (control_) control_->stop = true; }
  // True once the sound has ended or was stopped.
  bool empty() const { return !control_ || control_->finished.load(); }
  std::uint64_t frames_played() const { return control_ ? control_->frames_played.load() : 0; }
  const std::shared_ptr<VoiceControl>& control() const { return control_; }

 private:
  std::shared_ptr<VoiceControl> control_;
};

// On an entity with a Transform: the ears, as offsets in the listener's space.
struct SpatialListener {
  glm::vec3 left_ear{-2.0f, 0.0f, 0.0f};
  glm::vec3 right_ear{2.0f, 0.0f, 0.0f};
  static SpatialListener with_gap(float gap) { return {{-gap / 2, 0, 0}, {gap / 2, 0, 0}}; }
};

// Multiplies every sound.
struct GlobalVolume {
  float volume = 1.0f;
};

// Left and right gains of a spatial sound (exposed for tests and tools).
struct StereoGain {
  float left = 1.0f;
  float right = 1.0f;
};
StereoGain spatial_gain(glm::dvec3 emitter, glm::dvec3 left_ear, glm::dvec3 right_ear, float scale);

enum class AudioOutput : std::uint8_t { Device, Offline };

struct AudioPlugin {
  AudioOutput output = AudioOutput::Device;
  std::uint32_t sample_rate = 48000;
  void build(App& app) const;
};

// Offline output: mixes `frames` stereo frames now (interleaved L, R).
std::vector<float> render_audio(World& world, std::size_t frames);

}  // namespace quarn::engine::audio
