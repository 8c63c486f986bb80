#pragma once
// Threads with names. Linux limits a thread's OS name to 15 bytes, so the OS
// gets a truncated copy while thread_name() keeps the full name for logs.

#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace quarn::core {

// The OS-visible form of a name: at most 15 bytes, never splitting a UTF-8 sequence.
std::string os_thread_name(std::string_view full);

// Names the calling thread (full name for logs, truncated for the OS).
void set_current_thread_name(std::string_view full);

// The calling thread's full name, or "" if it was never named.
const std::string& thread_name();

template <typename F>
std::thread spawn_named(std::string name, F&& body) {
  return std::thread([name = std::move(name), body = std::forward<F>(body)]() mutable {
    set_current_thread_name(name);
    std::move(body)();
  });
}

template <typename F>
std::jthread spawn_named_joining(std::string name, F&& body) {
  return std::jthread([name = std::move(name), body = std::forward<F>(body)](std::stop_token st) mutable {
    set_current_thread_name(name);
    if constexpr (std::is_invocable_v<F&, std::stop_token>) {
      body(st);
    } else {
      body();
    }
  });
}

}  // namespace quarn::core
