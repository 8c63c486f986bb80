#include "quarn/server/client_writer.hpp"

#include <algorithm>

#include "quarn/core/log.hpp"
#include "quarn/server/close_codes.hpp"

namespace quarn::server {
namespace {
constexpr std::size_t kCoalesceBytes = 256 * 1024;
}  // namespace

asio::awaitable<void> client_writer(ClientReceiver queue, quic::ConnectionPtr conn,
                                    std::chrono::steady_clock::duration deadline) {
  std::vector<Frame> waiting;
  for (;;) {
    auto frame = co_await queue.next();
    if (!frame) break;
    // Frames already waiting travel in the same write: fewer, fuller packets,
    // and one lock on the queue for the lot.
    waiting.clear();
    if (!queue.closing()) queue.take_waiting(waiting, kCoalesceBytes - std::min(kCoalesceBytes, (*frame)->size()));
    std::size_t total = (*frame)->size();
    for (const auto& f : waiting) total += f->size();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(total);
    bytes.insert(bytes.end(), (*frame)->begin(), (*frame)->end());
    for (const auto& f : waiting) bytes.insert(bytes.end(), f->begin(), f->end());
    waiting.clear();
    const auto started = std::chrono::steady_clock::now();
    auto st = co_await conn->write(std::move(bytes), deadline);
    if (!st) {
      // A full queue is the cause when there is one: the client fell behind.
      if (!conn->is_closed() && !queue.closing()) {
        const bool timed_out = std::chrono::steady_clock::now() - started >= deadline;
        const char* reason = timed_out ? kWriteTimeoutReason : kWriteFailedReason;
        core::log("quarn_server")->warn("{} ({}): connessione chiusa: {}", reason, st.error().what(), queue.label());
        conn->close(kCloseWriteFailed, reason);
      }
      break;
    }
    if (queue.closing()) break;
  }
  if (queue.closing()) conn->close(kCloseSlowClient, kSlowClientReason);
}

}  // namespace quarn::server
