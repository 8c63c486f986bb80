#pragma once
// The account service on loopback for the client's tests: each path answers
// what the test scripts (a status, a body, extra headers), in turn when
// several answers are queued; every request is recorded.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "wait_until.hpp"

namespace quarn::testing {

class FakeAccountService {
 public:
  struct Answer {
    int status = 200;
    std::string body = "{}";
    std::vector<std::pair<std::string, std::string>> headers;
  };
  struct Request {
    std::string method;
    std::string target;  // the path with its query, as sent
    std::string authorization;
  };

  FakeAccountService() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      Answer a;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back({req.method, req.target, req.get_header_value("authorization")});
        auto it = answers_.find(req.path);
        if (it != answers_.end() && !it->second.empty()) {
          a = it->second.front();
          if (it->second.size() > 1) it->second.pop_front();
        } else {
          a = {404, "{}", {}};
        }
      }
      res.status = a.status;
      for (const auto& [k, v] : a.headers) res.set_header(k, v);
      res.set_content(a.body, "application/json");
    };
    server_.Get(".*", handle);
    server_.Post(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    if (!quarn::testing::wait_until([this] { return server_.is_running(); })) {
      std::fputs("hung: the fake service never started listening\n", stderr);
      std::abort();
    }
  }
  ~FakeAccountService() {
    server_.stop();
    thread_.join();
  }
  FakeAccountService(const FakeAccountService&) = delete;
  FakeAccountService& operator=(const FakeAccountService&) = delete;

  // The answers of a path (without the query), in order; the last one repeats.
  void answer(const std::string& path, std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::deque<Answer>(answers.begin(), answers.end());
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::deque<Answer>> answers_;
  std::vector<Request> requests_;
};

}  // namespace quarn::testing
