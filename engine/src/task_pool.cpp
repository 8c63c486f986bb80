/*
 * Runs queued jobs on a fixed set of named threads and registers two such pools as app resources.
 * Workers sleep on wake_ until push adds a job or the destructor sets stopping_; mutex_ guards
 * both the queue and that flag.
 */
#include "quarn/engine/task_pool.hpp"

#include <algorithm>

#include "quarn/core/log.hpp"
#include "quarn/core/named_thread.hpp"
#include "quarn/engine/app.hpp"

namespace quarn::engine {

TaskPool::TaskPool(std::string name, unsigned threads) : name_(std::move(name)) {
  threads = std::max(threads, 1u);
  for (unsigned i = 0; i < threads; ++i) {
    threads_.push_back(core::spawn_named(fmt::format("{}-{}", name_, i), [this] { worker(); }));
  }
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Jobs not yet started are dropped; join still waits for running ones.
    jobs_.clear();
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::push(UniqueFunction<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void TaskPool::worker() {
  for (;;) {
    UniqueFunction<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs unlocked, so other threads can push and take jobs meanwhile.
    job();
  }
}

void TaskPool::note_failure(std::string_view what) const {
  core::log("engine::tasks")->error("[{}] un task è terminato con un'eccezione: {}", name_, what);
}

void TaskPoolPlugin::build(App& app) const {
  // hardware_concurrency may return 0. With 8 threads the defaults are 7 compute and 2 async.
  const unsigned hw = std::max(std::thread::hardware_concurrency(), 2u);
  const unsigned compute = compute_threads ? compute_threads : std::clamp(hw - 1, 1u, 12u);
  const unsigned async = async_threads ? async_threads : std::clamp(hw / 4, 1u, 4u);
  app.insert_resource(ComputeTaskPool{std::make_shared<TaskPool>("quarn-compute", compute)});
  app.insert_resource(AsyncComputeTaskPool{std::make_shared<TaskPool>("quarn-async", async)});
}

}  // namespace quarn::engine
