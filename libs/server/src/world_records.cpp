#include "quarn/server/world_records.hpp"

#include <algorithm>

namespace quarn::server {
namespace {

// Whether a must come out before b.
bool earlier(const WakeEntry& a, const WakeEntry& b) {
  return a.time < b.time || (a.time == b.time && a.sequence < b.sequence);
}
// std heap functions build a max-heap by their comparator: "later first" gives the earliest on top.
bool later(const WakeEntry& a, const WakeEntry& b) { return earlier(b, a); }

}  // namespace

void WakeQueue::push(const WakeEntry& e) {
  heap_.push_back(e);
  std::push_heap(heap_.begin(), heap_.end(), later);
}

WakeEntry WakeQueue::pop() {
  std::pop_heap(heap_.begin(), heap_.end(), later);
  const WakeEntry e = heap_.back();
  heap_.pop_back();
  return e;
}

}  // namespace quarn::server
