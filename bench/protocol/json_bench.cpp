// The project's strict JSON reader and pretty writer against nlohmann-json on
// the same text (the balance as the server sends it).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "quarn/core/json/reader.hpp"
#include "quarn/core/json/writer.hpp"
#include "quarn/protocol/balance/json.hpp"

namespace {

using namespace quarn::protocol::balance;

// Made once, so both libraries read the same bytes and the timed loops pay only for fetching the
// reference.
const std::string& balance_text() {
  static const std::string text = balance_to_json(default_balance());
  return text;
}

// The parsed value is destroyed within the pass, so the time covers both building and freeing it.
void BM_JsonParseOurs(benchmark::State& state) {
  for (auto _ : state) {
    auto v = quarn::core::json::parse(balance_text());
    benchmark::DoNotOptimize(&v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * balance_text().size()));
}

void BM_JsonParseNlohmann(benchmark::State& state) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(balance_text());
    benchmark::DoNotOptimize(&v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * balance_text().size()));
}

void BM_JsonWritePrettyOurs(benchmark::State& state) {
  const auto v = quarn::core::json::parse(balance_text()).value();
  for (auto _ : state) {
    auto s = quarn::core::json::write_pretty(v);
    benchmark::DoNotOptimize(s.data());
  }
  // Counts the input text, not the length of s, so both writers are rated by the same number of
  // bytes even if their layouts differ.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * balance_text().size()));
}

void BM_JsonWritePrettyNlohmann(benchmark::State& state) {
  const auto v = nlohmann::json::parse(balance_text());
  for (auto _ : state) {
    // Indents by 2 spaces; dump() without an argument would put everything on one line.
    auto s = v.dump(2);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * balance_text().size()));
}

// Goes from text to the balance result in each pass and sets no byte count, so it reports time and
// no throughput.
void BM_BalanceFromText(benchmark::State& state) {
  for (auto _ : state) {
    auto b = balance_from_json_text(balance_text());
    benchmark::DoNotOptimize(&b);
  }
}

BENCHMARK(BM_JsonParseOurs);
BENCHMARK(BM_JsonParseNlohmann);
BENCHMARK(BM_JsonWritePrettyOurs);
BENCHMARK(BM_JsonWritePrettyNlohmann);
BENCHMARK(BM_BalanceFromText);

}  // namespace
