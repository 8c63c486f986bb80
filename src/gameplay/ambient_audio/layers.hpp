#pragma once
// What the parts of the ambient audio share: the keys of the sound catalogue
// (ambient layers, music moods, voice kinds, job sounds), the fixed mix
// settings, the effect and music buses, the NaN-safe clamps and the small
// xorshift generator each consumer keeps its own state of.

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

#include "gameplay/ambient_audio/ambient_audio_types.hpp"

namespace quarn::net {
struct Settings;
}

namespace quarn::plugins::ambient_audio {

enum class AmbientLayer : std::uint8_t {
  Birds, Cicadas, Seagulls, WindTrees, LightRain, HeavyRain, Thunderstorm, SeaShore, NormalRiver, BigRiver,
};
inline constexpr std::size_t kLayerCount = 10;
enum class MusicMood : std::uint8_t { Day, Night, War };
inline constexpr std::size_t kMoodCount = 3;
enum class JobSoundKind : std::uint8_t { ChopWood, MineStone, DigClay };
inline constexpr std::size_t kJobKindCount = 3;

std::string_view layer_name(AmbientLayer l);
std::string_view mood_name(MusicMood m);
std::string_view voice_name(VoiceKind v);
std::string_view job_name(JobSoundKind j);

inline constexpr std::array<AmbientLayer, kLayerCount> kAllLayers{
    AmbientLayer::Birds,     AmbientLayer::Cicadas,      AmbientLayer::Seagulls, AmbientLayer::WindTrees,
    AmbientLayer::LightRain, AmbientLayer::HeavyRain,    AmbientLayer::Thunderstorm,
    AmbientLayer::SeaShore,  AmbientLayer::NormalRiver, AmbientLayer::BigRiver};

struct LayerMix {
  float gain = 1.0f;
  float ceiling = 1.0f;  // 0 or more
};

// The fixed mix. Nothing changes it after start-up; tests insert their own.
struct AudioMixSettings {
  std::map<AmbientLayer, LayerMix> layer_mix = default_layer_mix();
  std::pair<double, double> near_band{350.0, 1800.0};
  std::pair<double, double> far_band{6000.0, 22000.0};
  float master_volume = 1.0f;
  float music_volume = 0.5f;
  float ambient_volume = 1.0f;
  float sfx_volume = 1.0f;
  float far_floor = 0.28f;

  static std::map<AmbientLayer, LayerMix> default_layer_mix();
  // (1, 1) for a layer the map lacks.
  LayerMix mix_of(AmbientLayer l) const;
};

// Clamp to 0…1 where NaN gives 0 (a NaN from outside must never play loud).
inline float clamp01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }
inline double clamp01(double x) { return x > 0.0 ? (x < 1.0 ? x : 1.0) : 0.0; }
// Smoothstep of x clamped to 0…1.
inline float smooth01(float x) {
  const float c = clamp01(x);
  return c * c * (3.0f - 2.0f * c);
}
inline double smooth01(double x) {
  const double c = clamp01(x);
  return c * c * (3.0 - 2.0 * c);
}

// The player's volume from the settings file (0…1, NaN as 0); 1 without settings.
float settings_factor(float v);

// master × sfx (and the player's effect volume), 0…1: voices, job sounds and
// the chat's message sound.
float effect_bus(const AudioMixSettings& mix, const net::Settings* settings);
// master × music (and the player's music volume), 0…1, before the far factor.
float music_bus(const AudioMixSettings& mix, const net::Settings* settings);

// The 64-bit xorshift (13, 7, 17) every consumer draws from, each with its own state.
inline std::uint64_t xorshift_next(std::uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}
// An index below n (n > 0).
inline std::size_t draw_index(std::uint64_t& x, std::size_t n) {
  return static_cast<std::size_t>(xorshift_next(x) % static_cast<std::uint64_t>(n));
}
// A value in [0, 1): the low 24 bits over 2^24.
inline float draw_unit(std::uint64_t& x) {
  return static_cast<float>(xorshift_next(x) & 0xFFFFFFu) / 16777216.0f;
}

}  // namespace quarn::plugins::ambient_audio
