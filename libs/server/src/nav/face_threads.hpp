#pragma once
// Fan-out helpers of the navigation builds: one worker per cube face, or a
// shared index counter drained by a few threads. A thread that cannot be
// started ends the program, as does a worker that throws.

#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quarn/core/named_thread.hpp"
#include "quarn/server/nav/grid.hpp"
#include "quarn/server/nav/group_paths.hpp"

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

// Calls work(k) once for every k in [0, n): the caller and up to
// plan_threads(n) - 1 named helpers take indices from one counter. Returns
// when all are done.

template <typename Fn>
void for_each_index(const char* name, std::size_t n, Fn&& work) {
  std::atomic<std::size_t> next{0};
  auto drain = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < n;) work(k);
  };
  std::vector<std::thread> helpers;
  const std::size_t count = plan_threads(n, std::thread::hardware_concurrency());
  for (std::size_t t = 1; t < count; ++t) helpers.push_back(core::spawn_named(name, drain));
  drain();
  for (auto& t : helpers) t.join();
}

}  // namespace quarn::server::nav
