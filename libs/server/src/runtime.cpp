#include "quarn/server/runtime.hpp"

#include <algorithm>

#include "quarn/core/named_thread.hpp"

namespace quarn::server {

unsigned worker_thread_count(unsigned available_parallelism) {
  if (available_parallelism == 0) return 2;
  return std::clamp(available_parallelism, 2u, 8u);
}

Runtime::Runtime(RuntimeOptions options)
    : blocking_(std::max(4u, options.workers)),
      admission_(std::max(1u, options.admission_threads), options.admission_capacity) {
  const unsigned workers = std::max(1u, options.workers);
  for (unsigned i = 0; i < workers; ++i) {
    shards_.push_back(std::make_unique<Shard>());
    work_.push_back(asio::make_work_guard(*shards_.back()));
  }
  for (unsigned i = 0; i < workers; ++i) {
    threads_.push_back(core::spawn_named("quarn-server-" + std::to_string(i), [io = shards_[i].get()] { io->run(); }));
  }
}

Runtime::~Runtime() {
  stop();
  // Every pending handler goes first, while every worker's services still
  // exist: a connection held by the endpoint's tasks owns timers of its own
  // worker, and the endpoint's socket is shared by connections of all workers.
  for (auto& shard : shards_) shard->drop_pending();
}

std::vector<asio::any_io_executor> Runtime::connection_executors() {
  // The first worker receives every connection's packets: with others to
  // spare, no connection's cryptography or batches run there to delay them.
  std::vector<asio::any_io_executor> out;
  for (std::size_t i = shards_.size() > 1 ? 1 : 0; i < shards_.size(); ++i) out.push_back(shards_[i]->get_executor());
  return out;
}

void Runtime::stop() {
  work_.clear();
  for (auto& shard : shards_) shard->stop();
  for (auto& t : threads_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    if (t.joinable()) t.detach();
  }
  threads_.clear();
  blocking_.stop();
  blocking_.join();
  ticks_.stop();
  ticks_.join();
  admission_.stop();
}

}  // namespace quarn::server
