/*
 * Packs queued commands into raw chunks of memory and applies them later in the order they were
 * queued. Consecutive commands of one kind form a run behind a RunHeader, and advancing cursor_ is
 * what records new elements. The run's count is worked out only when it closes, so both apply and
 * the destructor close the open run before they walk the chunks.
 */
#include "quarn/engine/commands.hpp"

namespace quarn::engine {

CommandQueue::~CommandQueue() {
  close_run();
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    Chunk& c = chunks_[i];
    // apply() leaves used at 0, so only commands that were never applied are destroyed here.
    walk(c, c.used, [](RunHeader& run, std::byte* first) { run.ops->destroy(first, run.count); });
    ::operator delete(c.data, std::align_val_t{kMaxAlign});
  }
}

template <typename Visit>
void CommandQueue::walk(Chunk& chunk, std::size_t used, Visit&& visit) {
  std::size_t at = 0;
  while (at < used) {
    auto* run = std::launder(reinterpret_cast<RunHeader*>(chunk.data + at));
    visit(*run, chunk.data + at + run->offset);
    // Rounds up just as open_run does when it places the next header; the two must agree.
    at = align_up(at + run->offset + std::size_t{run->count} * run->stride, alignof(RunHeader));
  }
}

void CommandQueue::close_run() {
  if (!last_) return;
  std::byte* first = reinterpret_cast<std::byte*>(last_) + last_->offset;
  // 96 bytes written at a stride of 32 give a count of 3.
  last_->count = static_cast<std::uint32_t>(static_cast<std::size_t>(cursor_ - first) / last_->stride);
  Chunk& c = chunks_[current_];
  c.used = static_cast<std::size_t>(cursor_ - c.data);
  last_ = nullptr;
  open_ = nullptr;
}

std::byte* CommandQueue::open_run(const CommandOps& ops, std::uint64_t stamp, std::size_t size, std::size_t align) {
  close_run();
  // The worst case for a run of one element: header, padding to the element, element.
  const std::size_t need = sizeof(RunHeader) + align + size;
  Chunk* c = nullptr;
  std::size_t at = 0;
  if (!chunks_.empty()) {
    c = &chunks_[current_];
    at = align_up(c->used, alignof(RunHeader));
    if (at + need > c->capacity) {
      c = nullptr;
      ++current_;
    }
  }
  if (!c) {
    // The next chunk, reused when it exists and is large enough; chunks are never
    // moved in memory, so elements stay where they were placed.
    at = 0;
    if (current_ < chunks_.size() && chunks_[current_].capacity >= need) {
      c = &chunks_[current_];
    } else {
      const std::size_t capacity = std::max(kChunkSize, align_up(need, kMaxAlign));
      Chunk fresh{static_cast<std::byte*>(::operator new(capacity, std::align_val_t{kMaxAlign})), capacity, 0};
      // Inserted ahead of a chunk that is too small, which stays available for later runs. Only
      // the Chunk records shift, not the memory they point to.
      chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(current_), fresh);
      c = &chunks_[current_];
    }
  }
  const std::size_t first = align_up(at + sizeof(RunHeader), align);
  last_ = ::new (c->data + at)
      RunHeader{&ops, stamp, 0, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(first - at)};
  open_ = &ops;
  cursor_ = c->data + first;
  limit_ = c->data + c->capacity;
  c->used = first;
  return cursor_;
}

void CommandQueue::apply(World& world) {
  // A command gets only the World, so nothing is queued here while the queue runs.
  close_run();
  const CommandOps* previous = nullptr;
  // Calls finish once per stretch of equal ops: runs A, A, B call it for A after the second run,
  // then for B at the end.
  auto end_run = [&](const CommandOps* next) {
    if (previous && previous != next && previous->finish) previous->finish(world);
    previous = next;
  };
  for (std::size_t i = 0; i <= current_ && i < chunks_.size(); ++i) {
    Chunk& c = chunks_[i];
    walk(c, std::exchange(c.used, 0), [&](RunHeader& run, std::byte* first) {
      end_run(run.ops);
      run.ops->apply(world, first, run.count, run.stamp);
    });
  }
  end_run(nullptr);
  current_ = 0;
}

}  // namespace quarn::engine
