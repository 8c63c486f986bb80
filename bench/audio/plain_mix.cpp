// The plain float loop beside BM_MixerRender25: the same 25 voices summed into
// stereo at a fixed gain, in stretches that end with the block or the buffer,
// built with the vectoriser setting the mixer has (see CMakeLists.txt).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "mix_voices.hpp"

namespace {

using namespace quarn::bench_audio;

void BM_SumBuffers25Stretches(benchmark::State& state) {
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
        for (std::size_t i = 0; i < kBlock;) {
          const std::size_t n = std::min(kBlock - i, s.size() - c);
          float* o = out.data() + i * 2;
          const float* x = s.data() + c;
          for (std::size_t k = 0; k < n; ++k) {
            o[k * 2] += x[k] * 0.5f;
            o[k * 2 + 1] += x[k] * 0.5f;
          }
          i += n;
          c += n;
          if (c == s.size()) c = 0;
        }
        cursor[static_cast<std::size_t>(v)] = c;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * blocks * kBlock * kVoices));
}
BENCHMARK(BM_SumBuffers25Stretches)->Unit(benchmark::kMillisecond);

}  // namespace
