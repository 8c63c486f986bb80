#include "quarn/server/runtime.hpp"

#include <algorithm>

#include "quarn/core/named_thread.hpp"

namespace quarn::server {

unsigned worker_thread_count(unsigned available_parallelism) {
  if (available_parallelism == 0) return 2;
  return std::clamp(available_parallelism, 2u, 8u);
}

Runtime::Runtime(RuntimeOptions options)
    : work_(io_.get_executor()),
      blocking_(std::max(4u, options.workers)),
      admission_(std::max(1u, options.admission_threads), options.admission_capacity) {
  for (unsigned i = 0; i < options.workers; ++i) {
    threads_.push_back(core::spawn_named("quarn-server-" + std::to_string(i), [this] { io_.run(); }));
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    if (t.joinable()) t.detach();
  }
  threads_.clear();
  blocking_.stop();
  blocking_.join();
  admission_.stop();
}

}  // namespace quarn::server
