#pragma once
// Runs one worker per cube face on scoped threads and joins them in face
// order. A thread that cannot be started ends the program, as does a worker
// that throws.

#include <array>
#include <string>
#include <thread>
#include <utility>

#include "quarn/core/named_thread.hpp"
#include "quarn/server/nav/grid.hpp"

namespace quarn::server::nav {

template <typename R, typename Fn>
std::array<R, kFaces> for_each_face(const char* name, Fn&& work) {
  std::array<R, kFaces> out;
  std::array<std::thread, kFaces> threads;
  for (int f = 0; f < kFaces; ++f) {
    threads[f] = core::spawn_named(std::string(name) + "-" + std::to_string(f),
                                   [&out, &work, f] { out[f] = work(static_cast<std::uint8_t>(f)); });
  }
  for (auto& t : threads) t.join();
  return out;
}

}  // namespace quarn::server::nav
