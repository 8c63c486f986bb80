// Encode and decode throughput of the two heaviest world lists, beside a plain
// copy of the same bytes as the baseline (the ratio is what to compare).
#include <benchmark/benchmark.h>

#include <cstring>

#include "quarn/protocol/server_msg.hpp"

namespace {

using namespace quarn::protocol;

// The fill byte is i cut to eight bits, so owners repeat after 256 records, and the kinds cycle
// through the values 0 to 11. Each record has filled contents and owed lists, so nested lists are
// timed too.
ServerMsg buildings_batch() {
  ServerMsg::Buildings msg;
  for (std::uint64_t i = 0; i < 2000; ++i) {
    BuildingRecord b;
    b.id = 1'000'000 + i;
    b.owner.fill(static_cast<std::uint8_t>(i));
    b.kind = static_cast<BuildingKind>(i % 12);
    b.at = {0.3, 0.8, 0.52};
    b.yaw = 0.5f;
    b.health = 500;
    b.contents = {{Resource::Wood, 12}, {Resource::Stone, 4}};
    b.owed = {{Resource::Wood, 3}};
    b.productivity = 1.0f;
    msg.records.push_back(std::move(b));
  }
  return msg;
}

// Each unit has a three-point route, a one-entry list and an order with a payload, so the time
// covers nested parts and not only plain fields.
ServerMsg units_batch() {
  ServerMsg::Units msg;
  for (std::uint64_t i = 0; i < 1500; ++i) {
    UnitRecord u;
    u.id = i;
    u.owner.fill(7);
    u.route = Route{{{0.3, 0.8, 0.52}, {0.31, 0.79, 0.52}, {0.32, 0.78, 0.53}}, 100.0, 0.026};
    u.activity = UnitActivity::Walking;
    u.carried = {{Resource::Wood, 10}};
    u.task = UnitOrder::Chop{i};
    msg.records.push_back(std::move(u));
  }
  return msg;
}

// Makes a new body in each pass, so the time includes its allocation and release; encode_reused
// keeps one writer instead.
void encode(benchmark::State& state, const ServerMsg& msg) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto body = encode_server_message(msg).value();
    bytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["body_bytes"] = static_cast<double>(bytes);
}

// The same with one writer reused across messages, as a connection's writer
// task can: no allocation, only the codec.
void encode_reused(benchmark::State& state, const ServerMsg& msg) {
  quarn::core::serial::Writer w;
  for (auto _ : state) {
    // Without this the messages would pile up in w, and w.size() after the loop would no longer be
    // the size of one message.
    w.clear();
    (void)quarn::core::serial::encode_into(w, msg);
    benchmark::DoNotOptimize(w.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.size()));
}

// The body is encoded once before the loop. The decoded message dies at the end of each pass, so
// freeing its records counts as decode time.
void decode(benchmark::State& state, const ServerMsg& msg) {
  const auto body = encode_server_message(msg).value();
  for (auto _ : state) {
    auto m = decode_server_message(body);
    benchmark::DoNotOptimize(&m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void copy_baseline(benchmark::State& state, const ServerMsg& msg) {
  const auto body = encode_server_message(msg).value();
  // Lives across the passes, so after the first assign it has the capacity and later passes only
  // copy.
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    out.assign(body.begin(), body.end());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// Built on first use and kept, as the library may call a benchmark function several times while it
// looks for an iteration count. The callers pass it as an argument, so it is ready before the
// timed loop starts.
const ServerMsg& buildings() {
  static const ServerMsg m = buildings_batch();
  return m;
}
const ServerMsg& units() {
  static const ServerMsg m = units_batch();
  return m;
}

void BM_EncodeBuildings2000(benchmark::State& s) { encode(s, buildings()); }
void BM_EncodeReusedBuildings2000(benchmark::State& s) { encode_reused(s, buildings()); }
void BM_DecodeBuildings2000(benchmark::State& s) { decode(s, buildings()); }
void BM_CopyBuildings2000(benchmark::State& s) { copy_baseline(s, buildings()); }
void BM_EncodeUnits1500(benchmark::State& s) { encode(s, units()); }
void BM_EncodeReusedUnits1500(benchmark::State& s) { encode_reused(s, units()); }
void BM_DecodeUnits1500(benchmark::State& s) { decode(s, units()); }
void BM_CopyUnits1500(benchmark::State& s) { copy_baseline(s, units()); }

BENCHMARK(BM_EncodeBuildings2000);
BENCHMARK(BM_EncodeReusedBuildings2000);
BENCHMARK(BM_DecodeBuildings2000);
BENCHMARK(BM_CopyBuildings2000);
BENCHMARK(BM_EncodeUnits1500);
BENCHMARK(BM_EncodeReusedUnits1500);
BENCHMARK(BM_DecodeUnits1500);
BENCHMARK(BM_CopyUnits1500);

}  // namespace
