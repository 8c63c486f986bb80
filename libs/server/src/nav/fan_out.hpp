#pragma once
// Fan-out of the navigation work: calls work(k) for every k in [0, n) on a
// few named threads (the caller is one of them), each taking the next index
// from one counter. The first exception thrown by any call stops the handing
// out of indices and is thrown again in the caller once every thread has
// ended, so a failing worker fails its caller instead of ending the process.
// A helper thread that cannot be started leaves its share to the others.

#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "quarn/core/log.hpp"
#include "quarn/core/named_thread.hpp"
#include "quarn/server/nav/grid.hpp"

namespace quarn::server::nav {

// Threads for the start-up builds: every processor (2 when unknown).
inline std::size_t build_threads() {
  const unsigned cpus = std::thread::hardware_concurrency();
  return cpus == 0 ? 2 : cpus;
}

template <typename Fn>
void for_each_index(const char* name, std::size_t n, std::size_t threads, Fn&& work) {
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto drain = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < n;) {
      try {
        work(k);
      } catch (...) {
        next.store(n);  // hand out nothing more
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < std::min(threads, n); ++t) {
    try {
      helpers.push_back(core::spawn_named(name, drain));
    } catch (const std::system_error& e) {
      core::log("quarn_server")->warn("nav: thread {} non avviato ({}); il lavoro prosegue sugli altri", name, e.what());
      break;
    }
  }
  drain();
  for (auto& t : helpers) t.join();
  if (failure) std::rethrow_exception(failure);
}

// One call per cube face, on six threads; the results in face order.
template <typename R, typename Fn>
std::array<R, kFaces> for_each_face(const char* name, Fn&& work) {
  std::array<R, kFaces> out;
  for_each_index(name, kFaces, kFaces, [&](std::size_t f) { out[f] = work(static_cast<std::uint8_t>(f)); });
  return out;
}

}  // namespace quarn::server::nav
