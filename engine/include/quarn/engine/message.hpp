#pragma once
// Typed messages: double-buffered queues. A message written in one frame can be
// read during that frame and the next one, then it is dropped. Each reader (one
// per system) has its own cursor, so every reader sees every message once; a
// reader may stop early and the rest stays unread for it.
//
//   void send(MessageWriter<Chat> out) { out.write({"hi"}); }
//   void show(MessageReader<Chat> in) { for (const Chat& c : in.read()) ... }

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "quarn/engine/system.hpp"

namespace quarn::engine {

// The storage of one frame's messages: a growable array whose writers append
// through a cursor of their own (MessageWriter), so a run of writes keeps its
// position in a register instead of reading and writing the array's end
// through memory for every message.
template <typename T>
class MessageBuffer {
 public:
  MessageBuffer() = default;
  MessageBuffer(const MessageBuffer&) = delete;
  MessageBuffer& operator=(const MessageBuffer&) = delete;
  MessageBuffer(MessageBuffer&& o) noexcept { swap(*this, o); }
  MessageBuffer& operator=(MessageBuffer&& o) noexcept {
    MessageBuffer gone(std::move(o));
    swap(*this, gone);
    return *this;
  }
  ~MessageBuffer() {
    clear();
    release(begin_, cap_);
  }
  friend void swap(MessageBuffer& a, MessageBuffer& b) noexcept {
    std::swap(a.begin_, b.begin_);
    std::swap(a.end_, b.end_);
    std::swap(a.cap_, b.cap_);
  }

  std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }
  const T& operator[](std::size_t i) const { return begin_[i]; }
  const T* data() const { return begin_; }
  void clear() {
    std::destroy(begin_, end_);
    end_ = begin_;
  }
  void push_back(T value) {
    if (end_ == cap_) grow();
    std::construct_at(end_, std::move(value));
    ++end_;
  }

  // For the writers: the end and the capacity as they are, and room for one
  // more (the new end of the same elements and the new capacity).
  T* end() const { return end_; }
  T* capacity_end() const { return cap_; }
  void set_end(T* end) { end_ = end; }
  void grow() {
    const std::size_t n = size();
    const std::size_t cap = std::max<std::size_t>(16, 2 * static_cast<std::size_t>(cap_ - begin_));
    T* fresh = std::allocator<T>().allocate(cap);
    if constexpr (std::is_nothrow_move_constructible_v<T>) {
      std::uninitialized_move(begin_, end_, fresh);
    } else {
      try {
        std::uninitialized_copy(begin_, end_, fresh);
      } catch (...) {
        std::allocator<T>().deallocate(fresh, cap);
        throw;
      }
    }
    std::destroy(begin_, end_);
    release(begin_, cap_);
    begin_ = fresh;
    end_ = fresh + n;
    cap_ = fresh + cap;
  }

 private:
  static void release(T* begin, T* cap) {
    if (begin) std::allocator<T>().deallocate(begin, static_cast<std::size_t>(cap - begin));
  }
  T* begin_ = nullptr;
  T* end_ = nullptr;
  T* cap_ = nullptr;
};

template <typename T>
class Messages {
 public:
  void write(T message) { newer_.push_back(std::move(message)); }

  // Called once per frame: the older buffer is dropped, the newer becomes older.
  // Both buffers keep their memory from frame to frame.
  void update() {
    older_start_ += older_.size();
    swap(older_, newer_);
    newer_.clear();
  }

  // Sequence numbers: every message ever written has one, in order.
  std::uint64_t oldest_id() const { return older_start_; }
  std::uint64_t next_id() const { return older_start_ + older_.size() + newer_.size(); }
  const T& at(std::uint64_t id) const {
    const auto i = id - older_start_;
    return i < older_.size() ? older_[i] : newer_[i - older_.size()];
  }
  std::size_t size() const { return older_.size() + newer_.size(); }
  bool empty() const { return size() == 0; }
  void clear() {
    older_start_ = next_id();
    older_.clear();
    newer_.clear();
  }

  std::size_t older_size() const { return older_.size(); }
  const T* older_data() const { return older_.data(); }
  const T* newer_data() const { return newer_.data(); }

  // The buffer this frame's writes go to (MessageWriter's).
  MessageBuffer<T>& newer() { return newer_; }

 private:
  MessageBuffer<T> older_;
  MessageBuffer<T> newer_;
  std::uint64_t older_start_ = 0;
};

// A reader's position: the id of the next message it has not read.
struct MessageCursor {
  std::uint64_t next = 0;
};

template <typename T>
class MessageReader {
 public:
  MessageReader(const Messages<T>* messages, MessageCursor* cursor) : messages_(messages), cursor_(cursor) {
    cursor_->next = std::max(cursor_->next, messages_->oldest_id());
  }

  // Iterating marks a message read as it is reached; breaking out leaves the rest.
  // The reader's position moves when the range goes (at the end of the loop).
  class Range {
   public:
    // Walks the unread part of the older buffer, then the newer one's, by
    // pointer. A step costs what a loop over one array costs: the pointer is
    // compared with the end of its stretch only, and the step into the newer
    // buffer is taken when the older stretch ends. A message reached is
    // noted as the pointer to it (kept in a register during the walk).
    class iterator {
     public:
      iterator(Range* r, const T* p, const T* stop, const T* next, const T* next_stop)
          : r_(r), p_(p), stop_(stop), next_(next), next_stop_(next_stop) {}
      const T& operator*() const {
        r_->reached_ = p_;
        return *p_;
      }
      iterator& operator++() {
        ++p_;
        return *this;
      }
      // Against end(): whether the walk is over, stepping into the newer
      // stretch when the older one is done. Two other iterators: the same message.
      bool operator==(const iterator& o) const {
        if (o.r_ != nullptr) return p_ == o.p_;
        if (p_ != stop_) [[likely]] return false;
        if (next_ == nullptr) return true;
        p_ = next_;
        stop_ = next_stop_;
        next_ = nullptr;
        return p_ == stop_;
      }

     private:
      Range* r_;  // null for end()
      mutable const T* p_;
      mutable const T* stop_;
      mutable const T* next_;  // the newer stretch, while the walk is in the older one
      const T* next_stop_;
    };
    explicit Range(const MessageReader* r) : cursor_(r->cursor_) {
      const auto& m = *r->messages_;
      const std::uint64_t begin = cursor_->next;
      const std::size_t first = static_cast<std::size_t>(begin - m.oldest_id());
      oldest_ = m.oldest_id();
      older_ = m.older_data();
      older_size_ = m.older_size();
      newer_ = m.newer_data();
      newer_stop_ = newer_ + (m.next_id() - oldest_ - older_size_);
      if (first < older_size_) {
        start_ = older_ + first;
        start_stop_ = older_ + older_size_;
        then_ = newer_ == newer_stop_ ? nullptr : newer_;
      } else {
        start_ = newer_ + (first - older_size_);
        start_stop_ = newer_stop_;
      }
    }
    Range(const Range&) = delete;
    Range& operator=(const Range&) = delete;
    ~Range() {
      if (reached_ == nullptr) return;
      const bool in_older = std::less_equal<>()(older_, reached_) && std::less<>()(reached_, older_ + older_size_);
      const std::uint64_t id =
          oldest_ + (in_older ? static_cast<std::uint64_t>(reached_ - older_)
                              : older_size_ + static_cast<std::uint64_t>(reached_ - newer_));
      cursor_->next = std::max(cursor_->next, id + 1);
    }
    iterator begin() { return iterator(this, start_, start_stop_, then_, newer_stop_); }
    iterator end() { return iterator(nullptr, nullptr, nullptr, nullptr, nullptr); }

   private:
    MessageCursor* cursor_;
    std::uint64_t oldest_ = 0;
    const T* older_ = nullptr;
    std::size_t older_size_ = 0;
    const T* newer_ = nullptr;
    const T* newer_stop_ = nullptr;
    const T* start_ = nullptr;
    const T* start_stop_ = nullptr;
    const T* then_ = nullptr;    // the newer stretch, when the walk starts in the older one
    const T* reached_ = nullptr;  // the last message reached
  };

  Range read() const { return Range(this); }
  // The next unread message, or null.
  const T* next() const {
    if (cursor_->next >= messages_->next_id()) return nullptr;
    return &messages_->at(cursor_->next++);
  }
  std::size_t len() const { return static_cast<std::size_t>(messages_->next_id() - cursor_->next); }
  bool is_empty() const { return len() == 0; }
  // Marks everything read.
  void clear() const { cursor_->next = messages_->next_id(); }

 private:
  const Messages<T>* messages_;
  MessageCursor* cursor_;
};

// Appends through a cursor of its own and publishes the new end with every
// write, so readers (and other writers) always see every message written. The
// cursor is checked against the buffer's end and capacity before each write:
// when anything else wrote or the buffer moved meanwhile (a second writer, a
// write straight into the resource), it is taken again from the buffer.
template <typename T>
class MessageWriter {
 public:
  explicit MessageWriter(Messages<T>* messages)
      : buffer_(&messages->newer()), end_(buffer_->end()), cap_(buffer_->capacity_end()) {}
  void write(T message) const {
    if (end_ != buffer_->end() || cap_ != buffer_->capacity_end() || end_ == cap_) [[unlikely]] {
      make_room();
    }
    std::construct_at(end_, std::move(message));
    ++end_;
    buffer_->set_end(end_);
  }
  template <typename It>
  void write_batch(It first, It last) const {
    for (; first != last; ++first) write(*first);
  }

 private:
  void make_room() const {
    if (buffer_->end() == buffer_->capacity_end()) buffer_->grow();
    end_ = buffer_->end();
    cap_ = buffer_->capacity_end();
  }
  MessageBuffer<T>* buffer_;
  mutable T* end_;
  mutable T* cap_;
};

template <typename T>
[[noreturn]] void missing_messages(const SystemMeta& m) {
  fatal(fmt::format("il sistema {} usa il messaggio {}, non registrato", m.name, type_name<T>()));
}

template <typename T>
struct SystemParam<MessageReader<T>> {
  using State = MessageCursor;
  static State init(World&, SystemMeta&) { return {}; }
  static MessageReader<T> get(State& s, World& w, SystemMeta& m) {
    auto [messages, ticks] = w.resource_parts<Messages<T>>();
    if (!messages) missing_messages<T>(m);
    return MessageReader<T>(messages, &s);
  }
};

template <typename T>
struct SystemParam<MessageWriter<T>> {
  using State = NoState;
  static State init(World&, SystemMeta&) { return {}; }
  static MessageWriter<T> get(State&, World& w, SystemMeta& m) {
    auto [messages, ticks] = w.resource_parts<Messages<T>>();
    if (!messages) missing_messages<T>(m);
    ticks->changed = m.this_run;
    return MessageWriter<T>(messages);
  }
};

// Writes a message from outside a system (tests, the window backend).
template <typename T>
void write_message(World& world, T message) {
  world.resource_mut<Messages<T>>().write(std::move(message));
}

}  // namespace quarn::engine
