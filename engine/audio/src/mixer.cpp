#include "quarn/engine/audio/mixer.hpp"

#include <algorithm>
#include <cmath>

namespace quarn::engine::audio {
namespace {

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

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
  for (std::size_t i = 0; i < voices_.size();) {
    if (mix(voices_[i], out, master)) {
      ++i;
    } else {
      voices_[i] = std::move(voices_.back());
      voices_.pop_back();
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
  double advanced = 0.0;
  bool alive = true;
  if (step == 1.0 && v.cursor == std::floor(v.cursor)) {
    // Same rate at speed 1 (most sounds): whole source frames, no interpolation.
    const float dl = (target_l - v.left) * inv, dr = (target_r - v.right) * inv;
    auto cur = static_cast<std::size_t>(v.cursor);
    float gl = v.left, gr = v.right;
    std::size_t i = 0;
    while (i < frames) {
      // A stretch that ends with the output block or the source.
      const std::size_t n = std::min(frames - i, frames_src - cur);
      float* o = out.data() + i * 2;
      if (v.channels == 1) {
        const float* x = s.data() + cur;
        for (std::size_t k = 0; k < n; ++k) {
          gl += dl;
          gr += dr;
          o[k * 2] += x[k] * gl;
          o[k * 2 + 1] += x[k] * gr;
        }
      } else {
        const float* x = s.data() + cur * 2;
        for (std::size_t k = 0; k < n; ++k) {
          gl += dl;
          gr += dr;
          o[k * 2] += x[k * 2] * gl;
          o[k * 2 + 1] += x[k * 2 + 1] * gr;
        }
      }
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
