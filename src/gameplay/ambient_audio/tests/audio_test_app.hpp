#pragma once
// A headless app for the ambient audio's tests: assets read from a test
// folder, the engine's audio rendered offline, 1/60 s frames, and helpers to
// write sound files and measure what was mixed.

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <vector>

#include "gameplay/ambient_audio/ambient_audio_plugin.hpp"
#include "gameplay/ambient_audio/catalog.hpp"
#include "test_dir.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/audio/audio.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/task_pool.hpp"

namespace quarn::plugins::ambient_audio::testing {

inline constexpr std::uint32_t kRate = 48000;
inline constexpr double kStep = 1.0 / 60.0;

inline std::vector<float> sine(double hz, double seconds, float amplitude) {
  std::vector<float> s(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
  }
  return s;
}

// Writes a WAV file (float), creating its folder; mono or interleaved stereo.
inline void write_wav(const std::filesystem::path& path, const std::vector<float>& samples, int channels = 1) {
  std::filesystem::create_directories(path.parent_path());
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << path;
  sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size() / static_cast<std::size_t>(channels)));
  sf_close(f);
}

// An empty file of that name (for listings).
inline void touch(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f) std::fclose(f);
}

inline double rms(const std::vector<float>& stereo, int channel, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t f = from; f < to; ++f) sum += double(stereo[f * 2 + channel]) * stereo[f * 2 + channel];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

struct AudioTestApp {
  core::TestDir dir;
  engine::App app;
  std::filesystem::path root() const { return dir.path() / "assets"; }

  AudioTestApp() { std::filesystem::create_directories(root()); }

  // The engine's plugins; call after writing the asset files.
  void start() {
    engine::register_asset_source(app, std::make_shared<engine::BundleAssetReader>(root().string()));
    app.add_plugins(engine::TimePlugin{}, engine::TransformPlugin{});
    app.insert_resource(engine::TimeUpdateStrategy::manual(kStep));
    app.add_plugins(engine::TaskPoolPlugin{2, 1}, engine::AssetPlugin{root().string()},
                    engine::audio::AudioPlugin{engine::audio::AudioOutput::Offline, kRate});
  }
  // The whole subsystem, with the catalogue read from the test folder.
  void start_plugin() {
    start();
    app.add_plugins(AmbientAudioPlugin{});
  }
  engine::World& world() { return app.world(); }
  SoundHandle add(std::vector<float> samples) {
    return world().resource_mut<engine::Assets<engine::audio::AudioSource>>().add(
        engine::audio::AudioSource::mono(kRate, std::move(samples)));
  }
  // One frame and its 800 frames of sound (interleaved stereo).
  std::vector<float> frame() {
    app.update();
    return engine::audio::render_audio(world(), kRate / 60);
  }
  // `seconds` of frames, their sound appended.
  std::vector<float> run(double seconds) {
    std::vector<float> out;
    const int frames = static_cast<int>(std::lround(seconds / kStep));
    for (int i = 0; i < frames; ++i) {
      auto f = frame();
      out.insert(out.end(), f.begin(), f.end());
    }
    return out;
  }
  template <typename C>
  std::size_t count() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto e : world().query<engine::Entity, engine::With<C>>()) ++n;
    return n;
  }
};

}  // namespace quarn::plugins::ambient_audio::testing
