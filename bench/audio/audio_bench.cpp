// The ambient audio's two hot paths, each beside its floor in the same run:
// picking the working units within hearing out of the registry's 10,000 (8 of
// them near the camera; the routes' caps are made in the first iteration, as
// once per record in the game) against 10,000 bare position_on_path calls, and the engine's mixer
// rendering 60 s of 25 voices against plain loops summing 25 buffers (the
// vectorised one in plain_mix.cpp).
// Run with build/bench/audio/audio_bench.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "gameplay/ambient_audio/jobs.hpp"
#include "mix_voices.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/engine/audio/mixer.hpp"
#include "quarn/protocol/geometry.hpp"

namespace {

using namespace quarn;

constexpr int kUnits = 10000;

// Working villagers spread over the planet on 12-point routes of about 300 m;
// the first eight work beside the camera at (0, 0, 1).
std::vector<protocol::UnitRecord> villagers() {
  std::vector<protocol::UnitRecord> out;
  std::uint64_t x = 88172645463325252ull;
  auto unit = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<double>(x >> 11) / 9007199254740992.0;
  };
  for (int i = 0; i < kUnits; ++i) {
    protocol::UnitRecord r;
    r.id = static_cast<std::uint64_t>(i + 1);
    r.activity = static_cast<protocol::UnitActivity>(2 + i % 3);
    core::Vec3d c;
    if (i < 8) {
      c = core::Vec3d(10.0 * i / core::PLANET_RADIUS, 0.0, 1.0);
    } else {
      c = core::Vec3d(unit() * 2 - 1, unit() * 2 - 1, unit() * 2 - 1);
    }
    c = core::normalize_or_zero(c);
    // The eight beside the camera stand at their work; the others walk their routes.
    const int points = i < 8 ? 1 : 12;
    for (int k = 0; k < points; ++k) {
      const double a = 25.0 * k / core::PLANET_RADIUS;
      r.route.points.push_back(core::normalize_or_zero(c + core::Vec3d(a, a * 0.5, 0.0)));
    }
    r.route.depart = 0.0;
    r.route.speed = 1.5;
    out.push_back(std::move(r));
  }
  return out;
}

void BM_JobSfx10k(benchmark::State& state) {
  plugins::units::UnitRegistry registry;
  for (auto& u : villagers()) {
    auto route = std::make_shared<const plugins::units::UnitRoute>(plugins::units::prepare_route(u.route));
    registry.units[u.id] = {std::move(u), std::move(route)};
  }
  plugins::ambient_audio::JobSfxState s;
  const core::Vec3d camera(0.0, 0.0, core::PLANET_RADIUS + 60.0);
  double t = 100.0;
  for (auto _ : state) {
    auto c = plugins::ambient_audio::collect_job_candidates(s, registry, camera, t);
    if (c.size() != 8) state.SkipWithError("expected the eight units beside the camera");
    benchmark::DoNotOptimize(c);
    t += 1.0 / 60;
  }
  state.SetItemsProcessed(state.iterations() * kUnits);
}
BENCHMARK(BM_JobSfx10k)->Unit(benchmark::kMicrosecond);

void BM_PositionOnPath10k(benchmark::State& state) {
  const auto units = villagers();
  double t = 100.0;
  for (auto _ : state) {
    for (const auto& u : units) benchmark::DoNotOptimize(protocol::position_on_path(u.route, t, core::PLANET_RADIUS));
    t += 1.0 / 60;
  }
  state.SetItemsProcessed(state.iterations() * kUnits);
}
BENCHMARK(BM_PositionOnPath10k)->Unit(benchmark::kMicrosecond);

using quarn::bench_audio::kBlock;
using quarn::bench_audio::kRate;
using quarn::bench_audio::kVoices;
using quarn::bench_audio::tone;

void BM_MixerRender25(benchmark::State& state) {
  engine::audio::Mixer mixer(kRate);
  std::vector<std::shared_ptr<engine::audio::VoiceControl>> voices;
  for (int i = 0; i < kVoices; ++i) {
    auto v = mixer.play(engine::audio::AudioSource::mono(kRate, tone(i)), true);
    v->volume = 0.5f;
    voices.push_back(std::move(v));
  }
  std::vector<float> out(kBlock * 2);
  const std::size_t blocks = 60 * kRate / kBlock;
  for (auto _ : state) {
    for (std::size_t b = 0; b < blocks; ++b) {
      mixer.render(out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blocks * kBlock * kVoices));
}
BENCHMARK(BM_MixerRender25)->Unit(benchmark::kMillisecond);

// 25 looping mono buffers summed into stereo at a fixed gain, the wrap tested
// at every sample.
void BM_SumBuffers25(benchmark::State& state) {
  std::vector<std::vector<float>> sources;
  for (int i = 0; i < kVoices; ++i) sources.push_back(tone(i));
  std::vector<std::size_t> cursor(kVoices, 0);
  std::vector<float> out(kBlock * 2);
  const std::size_t blocks = 60 * kRate / kBlock;
  for (auto _ : state) {
    for (std::size_t b = 0; b < blocks; ++b) {
      std::fill(out.begin(), out.end(), 0.0f);
      for (int v = 0; v < kVoices; ++v) {
        const auto& s = sources[static_cast<std::size_t>(v)];
        std::size_t c = cursor[static_cast<std::size_t>(v)];
        for (std::size_t i = 0; i < kBlock; ++i) {
          const float x = s[c] * 0.5f;
          out[i * 2] += x;
          out[i * 2 + 1] += x;
          if (++c == s.size()) c = 0;
        }
        cursor[static_cast<std::size_t>(v)] = c;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blocks * kBlock * kVoices));
}
BENCHMARK(BM_SumBuffers25)->Unit(benchmark::kMillisecond);


}  // namespace
BENCHMARK_MAIN();
