// Encoding one server message as a frame, as the server does for every message
// it queues: `encode_framed` (a reused scratch writer, then one exactly sized
// buffer) beside the growing buffer it used before (a 4-byte vector doubled
// as the encoding proceeds), with the allocator in two fixed states:
//  - cold: every allocation above 128 KiB is a fresh mmap, as in a process that
//    has not yet freed such a block (glibc's starting state);
//  - warm: large blocks come from the heap, as once glibc has raised its mmap
//    threshold (after the first large free).
// glibc picks between the two on its own at run time, which made one
// "fresh buffer" figure read either 0.37 or 2 GB/s; here each is pinned.
#include <malloc.h>

#include <benchmark/benchmark.h>

#include "quarn/protocol/framing.hpp"
#include "quarn/protocol/server_msg.hpp"

namespace {

using namespace quarn::protocol;

enum class Allocator { Cold, Warm };

void pin(Allocator a) {
  mallopt(M_MMAP_THRESHOLD, a == Allocator::Cold ? 128 * 1024 : 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, a == Allocator::Cold ? 128 * 1024 : 64 * 1024 * 1024);
}

ServerMsg buildings_batch() {
  ServerMsg::Buildings msg;
  for (std::uint64_t i = 0; i < 2000; ++i) {
    BuildingRecord b;
    b.id = 1'000'000 + i;
    b.owner.fill(static_cast<std::uint8_t>(i));
    b.kind = static_cast<BuildingKind>(i % 12);
    b.at = {0.3, 0.8, 0.52};
    b.yaw = 0.5f;
    b.points = {{0.3, 0.9, 0.1}, {0.31, 0.9, 0.1}, {0.3, 0.91, 0.1}, {0.3, 0.9, 0.11}};
    b.health = 500;
    b.contents = {{Resource::Wood, 12}, {Resource::Stone, 4}};
    msg.records.push_back(std::move(b));
  }
  return msg;
}

const ServerMsg& message(std::int64_t which) {
  static const ServerMsg buildings = buildings_batch();
  static const ServerMsg notice = ServerMsg::Notice{std::string(58, 'x')};
  return which == 0 ? buildings : notice;
}

// The previous encode_framed: a writer started on a 4-byte vector.
std::vector<std::uint8_t> growing_buffer(const ServerMsg& msg) {
  quarn::core::serial::Writer w(std::vector<std::uint8_t>(4, 0));
  (void)quarn::core::serial::encode_into(w, msg);
  auto out = w.take();
  const auto n = static_cast<std::uint32_t>(out.size() - 4);
  for (int k = 0; k < 4; ++k) out[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(n >> (8 * k));
  return out;
}

template <typename Encode>
void run(benchmark::State& state, Allocator a, Encode encode) {
  pin(a);
  const ServerMsg& msg = message(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto frame = encode(msg);
    bytes = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["frame_bytes"] = static_cast<double>(bytes);
}

auto framed(const ServerMsg& m) { return encode_framed(m).value(); }

void BM_EncodeFramedCold(benchmark::State& s) { run(s, Allocator::Cold, framed); }
void BM_EncodeFramedWarm(benchmark::State& s) { run(s, Allocator::Warm, framed); }
void BM_GrowingBufferCold(benchmark::State& s) { run(s, Allocator::Cold, growing_buffer); }
void BM_GrowingBufferWarm(benchmark::State& s) { run(s, Allocator::Warm, growing_buffer); }

// Arg 0: 2000 buildings (about 350 KB); arg 1: a 64-byte notice.
BENCHMARK(BM_EncodeFramedCold)->Arg(0)->Arg(1);
BENCHMARK(BM_GrowingBufferCold)->Arg(0)->Arg(1);
BENCHMARK(BM_EncodeFramedWarm)->Arg(0)->Arg(1);
BENCHMARK(BM_GrowingBufferWarm)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
