/*
 * Answers requests on a server thread according to tables that the test fills from its own thread.
 * A request is tried against the pending failures first, then the fixed answers, then the store,
 * where replaced bytes win over the file on disk; what is left gets 404. One mutex guards the
 * tables and the request log, while the two chunk totals are atomic and can be read without it.
 * The constructor returns once the server is listening, so a test may connect at once.
 */
#pragma once
// The update service on loopback, over HTTPS with a certificate made for the
// test run (openssl): the release query, a chunk store served from a folder,
// and faults on demand (a corrupt chunk, failures, redirects, slow answers).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "quarn/core/file_io.hpp"
#include "quarn/update/http.hpp"
#include "test_dir.hpp"
#include "wait_until.hpp"

namespace quarn::update::testing {

class FakeUpdateService {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string location;  // for redirects
  };

  // The port is bound before the thread starts, so `port_` is known and no longer changes when the
  // handler runs. A server that does not come up ends the test program with a message.
  FakeUpdateService() : server_(make_server(certs_.path())) {
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    if (!quarn::testing::wait_until([this] { return server_->is_running(); })) {
      std::fputs("hung: the fake service never started listening\n", stderr);
      std::abort();
    }
  }
  // The thread sits in `listen_after_bind` until the server is stopped, so the join has to come
  // second. It must finish before the members that `handle` uses are destroyed.
  ~FakeUpdateService() {
    server_->stop();
    thread_.join();
  }

  // Uses the numeric address because the certificate is issued for 127.0.0.1. Another name for the
  // same host would fail the certificate check.
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The certificate is self-signed, so it serves as its own authority.
  HttpTrust trust() const { return HttpTrust{certs_.path() / "cert.pem"}; }

  // Files under "/store/…" come from this folder.
  void serve_store(const std::filesystem::path& dir) {
    std::lock_guard lock(mutex_);
    store_ = dir;
  }
  // A fixed answer for one request path (query string ignored), taking precedence.
  void answer(const std::string& path, Answer a) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(a);
  }
  // The next `n` requests of a path fail with `status`.
  void fail(const std::string& path, int n, int status = 503) {
    std::lock_guard lock(mutex_);
    // `handle` counts this number down, and the path then answers normally again. A second call
    // replaces what is left of the first.
    failures_[path] = {n, status};
  }
  // Serve these bytes for a path of the store instead of the file.
  void replace(const std::string& path, std::string bytes) {
    // The path still runs through the store branch, so these bytes are counted like a real chunk.
    // A fixed answer for the same path would hide them.
    std::lock_guard lock(mutex_);
    replaced_[path] = std::move(bytes);
  }

  // Counts failed requests too, which is how tests see the number of tries. A path that was not
  // requested gives 0.
  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return counts_[path];
  }
  // Requests and body bytes served under "/store/chunks/".
  int chunk_requests() const { return chunk_requests_; }
  std::uint64_t chunk_bytes() const { return chunk_bytes_; }
  // Clears the counters only. Pending failures, fixed answers and replaced bytes stay in force.
  void reset_counts() {
    std::lock_guard lock(mutex_);
    counts_.clear();
    chunk_requests_ = 0;
    chunk_bytes_ = 0;
  }
  std::string last_user_agent() {
    std::lock_guard lock(mutex_);
    return last_user_agent_;
  }

 private:
  // A type of its own, so that its constructor has written both files before `make_server` reads
  // them.
  struct Certs {
    core::TestDir dir;
    Certs() {
      // The alternative name of type IP is what clients compare a numeric address with. `-nodes`
      // leaves the key without a passphrase, so the server can load it unattended.
      const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                              " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                              (dir.path() / "key.pem").string() + "' -out '" + (dir.path() / "cert.pem").string() +
                              "' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) std::abort();
    }
    const std::filesystem::path& path() const { return dir.path(); }
  };

  static std::unique_ptr<httplib::SSLServer> make_server(const std::filesystem::path& certs) {
    auto s = std::make_unique<httplib::SSLServer>((certs / "cert.pem").c_str(), (certs / "key.pem").c_str());
    // Four workers mean that `handle` can run on several threads at once, which is why it takes
    // the mutex.
    s->new_task_queue = [] { return new httplib::ThreadPool(4); };
    return s;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    ++counts_[req.path];
    last_user_agent_ = req.get_header_value("user-agent");
    // Each failure is used up by one request, and it comes after the counting above, so a path set
    // to fail twice shows 3 requests once it succeeds.
    if (auto f = failures_.find(req.path); f != failures_.end() && f->second.first > 0) {
      --f->second.first;
      res.status = f->second.second;
      return;
    }
    if (auto a = answers_.find(req.path); a != answers_.end()) {
      res.status = a->second.status;
      if (!a->second.location.empty()) res.set_header("Location", a->second.location);
      res.set_content(a->second.body, "application/json");
      return;
    }
    constexpr std::string_view kStore = "/store/";
    if (!req.path.starts_with(kStore) || store_.empty() || req.path.find("..") != std::string::npos) {
      res.status = 404;
      return;
    }
    std::string body;
    if (auto r = replaced_.find(req.path); r != replaced_.end()) {
      body = r->second;
    } else {
      // Drops the "/store/" prefix: "/store/recipes/2.0.0.json" becomes "recipes/2.0.0.json" below
      // the folder.
      auto file = core::read_text_file(store_ / req.path.substr(kStore.size()));
      if (!file) {
        res.status = 404;
        return;
      }
      body = std::move(file).value();
    }
    // Reached just when there is a body to send, so injected failures and missing files do not
    // count, and neither do recipes.
    if (req.path.starts_with("/store/chunks/")) {
      ++chunk_requests_;
      chunk_bytes_ += body.size();
    }
    res.set_content(body, "application/octet-stream");
  }

  // Must stay ahead of `server_`: members are built in this order, and the server loads the
  // certificate files.
  Certs certs_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::filesystem::path store_;
  std::map<std::string, Answer> answers_;
  // How many failures are left, and the status they answer with.
  std::map<std::string, std::pair<int, int>> failures_;
  std::map<std::string, std::string> replaced_;
  std::map<std::string, int> counts_;
  std::atomic<int> chunk_requests_{0};
  std::atomic<std::uint64_t> chunk_bytes_{0};
  std::string last_user_agent_;
};

}  // namespace quarn::update::testing
