#include "quarn/server/client_writer.hpp"

#include <algorithm>

#include "quarn/core/log.hpp"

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
    auto st = co_await conn->write(std::move(bytes), deadline);
    if (!st) {
      if (!conn->is_closed()) {
        core::log("quarn_server")->warn("scrittura al client non riuscita ({}): connessione chiusa", st.error().what());
        conn->close(kCloseSlowClient, kSlowClientReason);
      }
      co_return;
    }
    if (queue.closing()) break;
  }
  if (queue.closing()) conn->close(kCloseSlowClient, kSlowClientReason);
}

}  // namespace quarn::server
