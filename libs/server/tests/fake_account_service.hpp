#pragma once
// The account service's three calls on loopback, answering what a test tells it.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

namespace quarn::server::testing {

class FakeAccountService {
 public:
  // status, JSON body; `delay` holds the answer back.
  struct Answer {
    int status = 200;
    std::string body = "{}";
    std::chrono::milliseconds delay{0};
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
      if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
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
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeAccountService() {
    server_.stop();
    thread_.join();
  }

  void answer(Answer a) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(a);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string last_body() {
    std::lock_guard lock(mutex_);
    return last_body_;
  }
  // Requests received, and requests answered (a delayed answer counts when its delay is over).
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
  std::atomic<int> requests_{0};
  std::atomic<int> answered_{0};
  std::string last_path_;
  std::string last_body_;
  std::string last_auth_;
};

}  // namespace quarn::server::testing
