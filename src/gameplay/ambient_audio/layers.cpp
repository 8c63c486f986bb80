/*
 * Holds the display names, the default mix and the volume arithmetic shared by the ambient audio.
 * The names serve the catalogue's log lines, and their tables must follow the enum order. The two
 * bus functions combine the fixed mix with the player's settings into one factor.
 */
#include "gameplay/ambient_audio/layers.hpp"

#include "settings/settings.hpp"

namespace quarn::plugins::ambient_audio {

std::string_view layer_name(AmbientLayer l) {
  static constexpr std::array<std::string_view, kLayerCount> kNames{
      "Birds", "Cicadas", "Seagulls", "WindTrees", "LightRain", "HeavyRain", "Thunderstorm", "SeaShore", "NormalRiver",
      "BigRiver"};
  // The modulo wraps a value outside the enum back into the table.
  return kNames[static_cast<std::size_t>(l) % kLayerCount];
}

std::string_view mood_name(MusicMood m) {
  static constexpr std::array<std::string_view, kMoodCount> kNames{"Day", "Night", "War"};
  return kNames[static_cast<std::size_t>(m) % kMoodCount];
}

std::string_view voice_name(VoiceKind v) { return v == VoiceKind::Moving ? "Moving" : "Select"; }

std::string_view job_name(JobSoundKind j) {
  static constexpr std::array<std::string_view, kJobKindCount> kNames{"ChopWood", "MineStone", "DigClay"};
  return kNames[static_cast<std::size_t>(j) % kJobKindCount];
}

// Each pair is gain, then ceiling.
std::map<AmbientLayer, LayerMix> AudioMixSettings::default_layer_mix() {
  return {
      {AmbientLayer::Birds, {0.85f, 0.6f}},       {AmbientLayer::Cicadas, {0.7f, 0.5f}},
      {AmbientLayer::Seagulls, {0.8f, 0.55f}},    {AmbientLayer::WindTrees, {1.0f, 0.7f}},
      {AmbientLayer::LightRain, {1.0f, 0.8f}},    {AmbientLayer::HeavyRain, {1.0f, 0.9f}},
      {AmbientLayer::Thunderstorm, {1.0f, 0.95f}}, {AmbientLayer::SeaShore, {0.95f, 0.75f}},
      {AmbientLayer::NormalRiver, {1.0f, 0.8f}},  {AmbientLayer::BigRiver, {1.0f, 0.85f}},
  };
}

LayerMix AudioMixSettings::mix_of(AmbientLayer l) const {
  auto it = layer_mix.find(l);
  return it == layer_mix.end() ? LayerMix{} : it->second;
}

float settings_factor(float v) { return clamp01(v); }

// A NaN volume in the settings becomes 0 and silences the bus. The product is clamped again
// because the mix values themselves are not limited.
float effect_bus(const AudioMixSettings& mix, const net::Settings* settings) {
  const float player = settings ? settings_factor(settings->sfx_volume) : 1.0f;
  return clamp01(mix.master_volume * mix.sfx_volume * player);
}

// With the default mix and a player volume of 0.8 this gives 1.0 × 0.5 × 0.8 = 0.4.
float music_bus(const AudioMixSettings& mix, const net::Settings* settings) {
  const float player = settings ? settings_factor(settings->music_volume) : 1.0f;
  return clamp01(mix.master_volume * mix.music_volume * player);
}

}  // namespace quarn::plugins::ambient_audio
