// One frame of the weather model (tick_weather's work: two noise layers of
// three octaves, the climate bands and four cells) against its floor, the six
// value-noise evaluations alone. Run with
// build/bench/client/client_bench --benchmark_filter=Weather.
#include <benchmark/benchmark.h>

#include "world/weather/weather_model.hpp"

namespace {

using namespace quarn::plugins::weather;

void BM_WeatherSixNoiseCalls(benchmark::State& state) {
  glm::vec3 p(0.3f, 0.8f, -0.2f);
  for (auto _ : state) {
    float sum = 0.0f;
    for (int i = 0; i < 6; ++i) sum += value_noise3(p * float(i + 1));
    benchmark::DoNotOptimize(sum);
    p.x += 1e-4f;
  }
}
BENCHMARK(BM_WeatherSixNoiseCalls);

void BM_WeatherTick(benchmark::State& state) {
  Weather w;
  w.cells[0] = {{0.0f, 0.0f, 1.0f}, 0.9f};
  w.cells[1] = {{0.0f, 1.0f, 0.0f}, -0.5f};
  double t = 16'812'000.0;
  for (auto _ : state) {
    step_weather(w, 0.016f, t, 0.74, 0.2, 120.0);
    benchmark::DoNotOptimize(w);
    t += 1.0;
  }
}
BENCHMARK(BM_WeatherTick);

}  // namespace
