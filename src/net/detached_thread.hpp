#pragma once
// The client's named worker threads ("quarn-net", "quarn-account-login",
// "quarn-account-verify", "quarn-server-list"): each is detached, never
// joined, and hands its result back through a channel that one system polls.
// The end of "quarn-net" is awaited through its command queue (bridge.hpp).

#include <string>
#include <system_error>
#include <utility>

#include "quarn/core/named_thread.hpp"

namespace quarn::net {

// Starts `body` on a detached thread with that name; false when the system
// refuses a new thread (the body is then dropped, never run).
template <typename F>
bool spawn_detached(std::string name, F&& body) {
  try {
    core::spawn_named(std::move(name), std::forward<F>(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace quarn::net
