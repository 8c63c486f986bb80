#pragma once
// The account service's three calls on loopback, answering what a test tells it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "../../core/tests/wait_until.hpp"

namespace quarn::server::testing {

class FakeAccountService {
 public:
  // status, JSON body; a `held` answer waits for `release()`, so that a test
  // decides when it comes instead of racing a delay against the caller's.
  struct Answer {
    int status = 200;
    std::string body = "{}";
    bool held = false;
  };

  FakeAccountService() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      Answer a;
      ++requests_;
      {
        std::lock_guard lock(mutex_);
        last_path_ = req.path;
        last_body_ = req.body;
        last_auth_ = req.get_header_value("authorization");
        a = answer_;
      }
      if (a.held) {
        // The guard only ends a test that never releases.
        std::unique_lock lock(mutex_);
        released_.wait_for(lock, std::chrono::minutes(2), [this] { return release_; });
      }
      res.status = a.status;
      res.set_content(a.body, "application/json");
      ++answered_;
    };
    server_.Post("/api/players/verify", handle);
    server_.Post("/api/players/ban", handle);
    server_.Post("/api/players/unban", handle);
    // Enough threads that several delayed answers wait side by side.
    server_.new_task_queue = [] { return new httplib::ThreadPool(16); };
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    if (!quarn::testing::wait_until([this] { return server_.is_running(); })) {
      std::fputs("hung: the fake service never started listening\n", stderr);
      std::abort();
    }
  }
  ~FakeAccountService() {
    release();
    server_.stop();
    thread_.join();
  }

  void answer(Answer a) {
    std::lock_guard lock(mutex_);
    if (a.held) release_ = false;
    answer_ = std::move(a);
  }
  // Lets every held answer go, those waiting and those still to come (until a
  // new held answer is set).
  void release() {
    std::lock_guard lock(mutex_);
    release_ = true;
    released_.notify_all();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string last_body() {
    std::lock_guard lock(mutex_);
    return last_body_;
  }
  // Requests received, and requests answered (a held answer counts once released).
  int requests() const { return requests_.load(); }
  int answered() const { return answered_.load(); }
  std::string last_auth() {
    std::lock_guard lock(mutex_);
    return last_auth_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  Answer answer_;
  bool release_ = false;
  std::condition_variable released_;
  std::atomic<int> requests_{0};
  std::atomic<int> answered_{0};
  std::string last_path_;
  std::string last_body_;
  std::string last_auth_;
};

}  // namespace quarn::server::testing
