#pragma once
// A game server that misbehaves on purpose, for testing the client against
// what a hostile server can send: it answers the handshake like a real one,
// welcomes the player, then sends a table of bad messages (non-finite numbers,
// huge counts and strings, unit routes of no point and of far too many,
// unknown variants, control characters, floods) and keeps the connection
// open. It runs on the project's own QUIC and protocol libraries.
//
// One thread of its own; every connection gets the whole table in order.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>

#include "quarn/quic/quic.hpp"

namespace quarn::tools::hostile {

// One row of the table: its name and the frames it sends (length prefix
// included: a few rows lie in the prefix itself). A sustained row then sends
// `stream(n)` for n = 0, 1, … one round every `period` (or as fast as the
// client reads) until rounds × period have passed.
struct HostileCase {
  std::string name;
  std::vector<std::vector<std::uint8_t>> frames;
  std::function<std::vector<std::vector<std::uint8_t>>(std::uint64_t round)> stream;
  std::uint64_t rounds = 0;
  std::chrono::milliseconds period{0};
};

// The whole table, in the order it is sent.
std::vector<HostileCase> hostile_cases();

// The sustained scenarios, each a table of one row sending for `seconds`:
// "units-ever-new", "buildings-ever-new", "felled-trees-ever-new" (records
// of ids never sent before), "undecodable-flood", "placement-refusals" (with
// terminal escapes), "console-replies" (900 KB every 500 ms) and
// "kick-of-a-megabyte" (a kick whose reason is 1 MB, then nothing).
std::vector<std::string> sustained_scenarios();
std::vector<HostileCase> sustained_scenario(std::string_view name, std::chrono::seconds seconds);

// What the server saw, readable from any thread.
struct HostileReport {
  std::atomic<unsigned> connections{0};
  std::atomic<unsigned> hellos_with_token{0};
  std::atomic<unsigned> hellos_without_token{0};
  std::atomic<unsigned> cases_sent{0};  // rows fully written, over all connections
  std::atomic<unsigned> tables_done{0};  // connections that got the whole table or left before its end
};

class HostileServer {
 public:
  // Binds a UDP port on 127.0.0.1 (0: any free one) and starts serving.
  static std::unique_ptr<HostileServer> start(std::uint16_t port, std::vector<HostileCase> cases);
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  std::uint16_t port() const;
  const HostileReport& report() const { return *report_; }
  std::size_t case_count() const { return cases_->size(); }

 private:
  HostileServer() = default;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::shared_ptr<quic::Endpoint> endpoint_;
  std::shared_ptr<const std::vector<HostileCase>> cases_;
  std::shared_ptr<HostileReport> report_ = std::make_shared<HostileReport>();
  std::thread thread_;
};

}  // namespace quarn::tools::hostile
