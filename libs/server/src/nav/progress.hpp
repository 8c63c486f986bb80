#pragma once
// Progress of a long start-up phase in the log: one line as the work passes
// each quarter ("nav: {phase} al 25%" ...), from whichever thread gets there.

#include <atomic>
#include <cstddef>
#include <string>

#include "quarn/core/log.hpp"

namespace quarn::server::nav {

class PhaseProgress {
 public:
  PhaseProgress(std::string phase, std::size_t total) : phase_(std::move(phase)), total_(total) {}
  // One unit of work done.
  void step() {
    const std::size_t done = done_.fetch_add(1) + 1;
    for (int quarter = 1; quarter <= 3; ++quarter) {
      // The unit that crosses a quarter logs it, once.
      if (done * 4 >= total_ * quarter && (done - 1) * 4 < total_ * quarter)
        core::log("quarn_server")->info("nav: {} al {}%", phase_, quarter * 25);
    }
  }

 private:
  std::string phase_;
  std::size_t total_;
  std::atomic<std::size_t> done_{0};
};

}  // namespace quarn::server::nav
