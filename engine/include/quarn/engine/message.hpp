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
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quarn/engine/system.hpp"

namespace quarn::engine {

template <typename T>
class Messages {
 public:
  void write(T message) { newer_.push_back(std::move(message)); }

  // Called once per frame: the older buffer is dropped, the newer becomes older.
  // Both buffers keep their memory from frame to frame.
  void update() {
    older_start_ += older_.size();
    std::swap(older_, newer_);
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

 private:
  std::vector<T> older_;
  std::vector<T> newer_;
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
    class iterator {
     public:
      iterator(Range* r, std::uint64_t id) : r_(r), id_(id) {}
      const T& operator*() const {
        r_->reached_ = std::max(r_->reached_, id_ + 1);
        return r_->messages_->at(id_);
      }
      iterator& operator++() {
        ++id_;
        return *this;
      }
      bool operator==(const iterator& o) const { return id_ == o.id_; }

     private:
      Range* r_;
      std::uint64_t id_;
    };
    explicit Range(const MessageReader* r)
        : messages_(r->messages_), cursor_(r->cursor_), begin_(r->cursor_->next), end_(r->messages_->next_id()),
          reached_(begin_) {}
    Range(const Range&) = delete;
    Range& operator=(const Range&) = delete;
    ~Range() { cursor_->next = std::max(cursor_->next, reached_); }
    iterator begin() { return iterator(this, begin_); }
    iterator end() { return iterator(this, end_); }

   private:
    const Messages<T>* messages_;
    MessageCursor* cursor_;
    std::uint64_t begin_;
    std::uint64_t end_;
    std::uint64_t reached_;  // kept here during the walk: the cursor is written once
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

template <typename T>
class MessageWriter {
 public:
  explicit MessageWriter(Messages<T>* messages) : messages_(messages) {}
  void write(T message) const { messages_->write(std::move(message)); }
  template <typename It>
  void write_batch(It first, It last) const {
    for (; first != last; ++first) messages_->write(*first);
  }

 private:
  Messages<T>* messages_;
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
