#include "quarn/engine/audio/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quarn::engine::audio {
namespace {

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// The gains over a block: frame f (from 0) of the block sounds at
// left + dl * (f + 1), so that the last frame reaches the target.
struct GainRamp {
  float left, right, dl, dr;
};

// Adds n frames of a mono or stereo source into interleaved stereo, starting at
// frame `first` of the block. Each frame's gain comes from its own index rather
// than from the previous frame's, so that no frame waits on the one before it;
// a block whose gains do not move (a steady voice, the common case) takes the
// loop without them.
void add_stretch(float* o, const float* x, std::size_t n, bool stereo, const GainRamp& g, std::size_t first) {
  if (g.dl == 0.0f && g.dr == 0.0f) {
    const float gl = g.left, gr = g.right;
    if (stereo) {
      for (std::size_t k = 0; k < n; ++k) {
        o[k * 2] += x[k * 2] * gl;
        o[k * 2 + 1] += x[k * 2 + 1] * gr;
      }
    } else if (gl == gr) {
      // Centred (every sound that is not spatial): one product per frame.
      for (std::size_t k = 0; k < n; ++k) {
        const float v = x[k] * gl;
        o[k * 2] += v;
        o[k * 2 + 1] += v;
      }
    } else {
      for (std::size_t k = 0; k < n; ++k) {
        o[k * 2] += x[k] * gl;
        o[k * 2 + 1] += x[k] * gr;
      }
    }
    return;
  }
  // Frame counts of a block fit in 32 bits (render() cuts longer outputs).
  const auto base = static_cast<float>(first + 1);
  const auto count = static_cast<std::int32_t>(n);
  const auto gain = [&g, base](std::int32_t k, float& gl, float& gr) {
    const float f = base + static_cast<float>(k);
    gl = g.left + g.dl * f;
    gr = g.right + g.dr * f;
  };
  float gl, gr;
  if (stereo) {
    for (std::int32_t k = 0; k < count; ++k) {
      gain(k, gl, gr);
      o[k * 2] += x[k * 2] * gl;
      o[k * 2 + 1] += x[k * 2 + 1] * gr;
    }
  } else {
    for (std::int32_t k = 0; k < count; ++k) {
      gain(k, gl, gr);
      o[k * 2] += x[k] * gl;
      o[k * 2 + 1] += x[k] * gr;
    }
  }
}

}  // namespace

void AudioSink::set_volume(float v) {
  if (control_) control_->volume = std::clamp(finite_or(v, 0.0f), 0.0f, 16.0f);  // a NaN volume is silence, never full
}

void AudioSink::set_speed(float s) {
  if (control_) control_->speed = std::clamp(finite_or(s, 1.0f), 0.01f, 16.0f);
}

std::shared_ptr<VoiceControl> Mixer::play(const AudioSource& source, bool looping) {
  auto control = std::make_shared<VoiceControl>();
  if (!source.samples || source.frames() == 0 || source.channels < 1 || source.channels > 2 ||
      source.sample_rate == 0) {
    control->finished = true;  // nothing to play
    return control;
  }
  Voice v;
  v.samples = source.samples;
  v.channels = source.channels;
  v.step = static_cast<double>(source.sample_rate) / static_cast<double>(sample_rate_);
  v.looping = looping;
  v.control = control;
  std::lock_guard lock(mutex_);
  voices_.push_back(std::move(v));
  return control;
}

void Mixer::set_master_volume(float v) { master_ = std::clamp(finite_or(v, 0.0f), 0.0f, 16.0f); }

std::size_t Mixer::voice_count() {
  std::lock_guard lock(mutex_);
  return voices_.size();
}

void Mixer::render(std::span<float> out) {
  std::fill(out.begin(), out.end(), 0.0f);
  const float master = master_.load();
  std::lock_guard lock(mutex_);
  // An output longer than any device block is mixed as blocks of a million
  // frames, each with its own gain ramp, so frame counts within a block stay
  // exact as floats and within 32 bits.
  constexpr std::size_t kMaxBlock = std::size_t{1} << 21;  // floats: 2^20 stereo frames
  for (std::size_t at = 0; at < out.size(); at += kMaxBlock) {
    const auto block = out.subspan(at, std::min(kMaxBlock, out.size() - at));
    for (std::size_t i = 0; i < voices_.size();) {
      if (mix(voices_[i], block, master)) {
        ++i;
      } else {
        voices_[i] = std::move(voices_.back());
        voices_.pop_back();
      }
    }
  }
}

bool Mixer::mix(Voice& v, std::span<float> out, float master) {
  VoiceControl& c = *v.control;
  // Stopped, or its sink is gone (the entity was despawned).
  if (c.stop.load() || v.control.use_count() == 1) {
    c.finished = true;
    return false;
  }
  if (c.paused.load()) return true;
  const float mute = c.muted.load() ? 0.0f : 1.0f;
  const float volume = c.volume.load() * mute * master;
  const float target_l = volume * c.gain_left.load();
  const float target_r = volume * c.gain_right.load();
  if (!v.started) {
    v.left = target_l;
    v.right = target_r;
    v.started = true;
  }
  const auto& s = *v.samples;
  const std::size_t frames_src = s.size() / v.channels;
  const double step = v.step * static_cast<double>(c.speed.load());
  const std::size_t frames = out.size() / 2;
  const float inv = frames ? 1.0f / static_cast<float>(frames) : 0.0f;
  const GainRamp ramp{v.left, v.right, (target_l - v.left) * inv, (target_r - v.right) * inv};
  double advanced = 0.0;
  bool alive = true;
  if (step == 1.0 && v.cursor == std::floor(v.cursor)) {
    // Same rate at speed 1 (most sounds): whole source frames, no interpolation.
    auto cur = static_cast<std::size_t>(v.cursor);
    std::size_t i = 0;
    while (i < frames) {
      // A stretch that ends with the output block or the source.
      const std::size_t n = std::min(frames - i, frames_src - cur);
      add_stretch(out.data() + i * 2, s.data() + cur * v.channels, n, v.channels == 2, ramp, i);
      i += n;
      cur += n;
      if (cur == frames_src) {
        if (!v.looping) {
          alive = false;
          break;
        }
        cur = 0;
      }
    }
    v.cursor = static_cast<double>(cur);
    advanced = static_cast<double>(i);
  } else {
    for (std::size_t i = 0; i < frames; ++i) {
      const float t = static_cast<float>(i + 1) * inv;
      const float gl = v.left + (target_l - v.left) * t;
      const float gr = v.right + (target_r - v.right) * t;
      const auto i0 = static_cast<std::size_t>(v.cursor);
      std::size_t i1 = i0 + 1;
      if (i1 >= frames_src) i1 = v.looping ? 0 : frames_src - 1;
      const auto frac = static_cast<float>(v.cursor - static_cast<double>(i0));
      float l, r;
      if (v.channels == 1) {
        l = r = s[i0] + (s[i1] - s[i0]) * frac;
      } else {
        l = s[i0 * 2] + (s[i1 * 2] - s[i0 * 2]) * frac;
        r = s[i0 * 2 + 1] + (s[i1 * 2 + 1] - s[i0 * 2 + 1]) * frac;
      }
      out[i * 2] += l * gl;
      out[i * 2 + 1] += r * gr;
      v.cursor += step;
      advanced += step;
      if (v.cursor >= static_cast<double>(frames_src)) {
        if (v.looping) {
          v.cursor = std::fmod(v.cursor, static_cast<double>(frames_src));
        } else {
          alive = false;
          break;
        }
      }
    }
  }
  v.left = target_l;
  v.right = target_r;
  c.frames_played.fetch_add(static_cast<std::uint64_t>(std::llround(advanced)));
  if (!alive) c.finished = true;
  return alive;
}

}  // namespace quarn::engine::audio
