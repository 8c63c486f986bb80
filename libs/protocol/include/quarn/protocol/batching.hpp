#pragma once
// Splitting long lists into messages. Each family has a cap on the number of
// elements per message, but records differ in size (a building with a long
// outline, a long name), so a batch also closes when its encoding would pass
// the frame limit. Every sender of lists goes through here, so that no frame
// the server writes is one its peer must refuse.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "quarn/core/log.hpp"
#include "quarn/core/serial/codec.hpp"
#include "quarn/protocol/framing.hpp"
#include "quarn/protocol/server_msg.hpp"

namespace quarn::protocol {

// Room for the elements of one message: the frame limit less the tag and the
// list count (at most 1 + 10 bytes).
inline constexpr std::size_t kBatchByteBudget = kMaxFrameBody - 16;

// Family caps.
inline constexpr std::size_t kVeinBatch = 4000;      // VeinAmounts, VeinsExhausted
inline constexpr std::size_t kTreeBatch = 4000;      // TreesFelled, TreesRegrown
inline constexpr std::size_t kBuildingBatch = 2000;  // Buildings, BuildingsGone
inline constexpr std::size_t kUnitsGoneBatch = 1500;
// Units have no cap of their own; the byte budget bounds them.
inline constexpr std::size_t kUnitBatch = static_cast<std::size_t>(-1);

// End index of each batch: consecutive runs of at most `cap` elements whose
// encoded sizes sum to at most `budget`. An element that alone exceeds the
// budget cannot travel: it is left out (its index is appended to `dropped`).
template <typename T>
std::vector<std::pair<std::size_t, std::size_t>> plan_batches(std::span<const T> items, std::size_t cap,
                                                               std::size_t budget,
                                                               std::vector<std::size_t>* dropped = nullptr) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;  // [begin, end) of each batch
  core::serial::Writer scratch;
  std::size_t begin = 0, count = 0, bytes = 0;
  auto close = [&](std::size_t end) {
    if (count > 0) ranges.emplace_back(begin, end);
    count = 0;
    bytes = 0;
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    scratch.clear();
    core::serial::field(scratch, const_cast<T&>(items[i]));
    const std::size_t size = scratch.size();
    if (size > budget) {
      close(i);
      if (dropped) dropped->push_back(i);
      begin = i + 1;
      continue;
    }
    if (count == cap || bytes + size > budget) {
      close(i);
      begin = i;
    }
    if (count == 0) begin = i;
    ++count;
    bytes += size;
  }
  close(items.size());
  return ranges;
}

// Messages of type Msg (built as Msg{list}) holding the items in order, each
// within `cap` elements and one frame. An empty list gives no message.
template <typename Msg, typename T>
std::vector<ServerMsg> batch_messages(std::vector<T> items, std::size_t cap,
                                      std::size_t budget = kBatchByteBudget) {
  std::vector<std::size_t> dropped;
  const auto ranges = plan_batches<T>(items, cap, budget, &dropped);
  for (std::size_t i : dropped) {
    core::log("protocol")->warn("elemento di {} byte non sta in un frame: non inviato (indice {})",
                                core::serial::encode(items[i]).value().size(), i);
  }
  std::vector<ServerMsg> out;
  out.reserve(ranges.size());
  for (const auto& [b, e] : ranges) {
    std::vector<T> chunk(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(b)),
                         std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(e)));
    out.emplace_back(Msg{std::move(chunk)});
  }
  return out;
}

}  // namespace quarn::protocol
