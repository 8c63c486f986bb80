#include "quarn/server/client_writer.hpp"

#include "quarn/core/log.hpp"
#include "quarn/server/close_codes.hpp"

namespace quarn::server {
namespace {
// Frames already waiting travel in one write, up to this many bytes: fewer,
// fuller packets, and one lock on the queue for the lot.
constexpr std::size_t kCoalesceBytes = 256 * 1024;
}  // namespace

asio::awaitable<void> client_writer(ClientReceiver queue, quic::ConnectionPtr conn,
                                    std::chrono::steady_clock::duration deadline) {
  while (co_await queue.wait()) {
    auto bytes = queue.take(kCoalesceBytes);
    if (bytes.empty()) break;  // closing: what is still queued is never sent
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
