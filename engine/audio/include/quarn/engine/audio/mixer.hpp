#pragma once
// The mixer: sums the playing voices into interleaved stereo floats.
//
// Thread contract: play() and set_master_volume() come from the game thread,
// render() from the output (SDL's audio thread) or from tests; a mutex owned
// here guards the voice list and is held by render() for one block. Per-voice
// settings travel through the voices' atomic VoiceControl without the lock.
// Gains move linearly across a block so that volume steps do not click.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "quarn/engine/audio/audio.hpp"

namespace quarn::engine::audio {

class Mixer {
 public:
  explicit Mixer(std::uint32_t sample_rate) : sample_rate_(sample_rate) {}

  std::uint32_t sample_rate() const { return sample_rate_; }
  // Starts a voice; the returned control is shared with the caller's AudioSink.
  // A voice whose control nobody else holds any more is stopped.
  std::shared_ptr<VoiceControl> play(const AudioSource& source, bool looping);
  void set_master_volume(float v);
  // Writes out.size() / 2 stereo frames.
  void render(std::span<float> out);
  std::size_t voice_count();

 private:
  struct Voice {
    std::shared_ptr<const std::vector<float>> samples;
    std::uint16_t channels = 1;
    double step = 1.0;  // source frames per output frame at speed 1
    double cursor = 0.0;
    bool looping = false;
    float left = 0.0f, right = 0.0f;  // gains reached at the end of the last block
    bool started = false;
    std::shared_ptr<VoiceControl> control;
  };
  bool mix(Voice& v, std::span<float> out, float master);

  std::uint32_t sample_rate_;
  std::mutex mutex_;
  std::vector<Voice> voices_;
  std::atomic<float> master_{1.0f};
};

}  // namespace quarn::engine::audio
