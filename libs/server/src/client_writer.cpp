#include "quarn/server/client_writer.hpp"

#include "quarn/core/log.hpp"

namespace quarn::server {
namespace {
constexpr std::size_t kCoalesceBytes = 256 * 1024;
}  // namespace


asio::awaitable<void> client_writer(ClientReceiver queue, quic::ConnectionPtr conn,
                                    std::chrono::steady_clock::duration deadline) {
  for (;;) {
    auto frame = co_await queue.next();
    if (!frame) break;
    // Frames already waiting travel in the same write: fewer, fuller packets.
    std::vector<std::uint8_t> bytes(**frame);
    while (bytes.size() < kCoalesceBytes && !queue.closing()) {
      auto more = queue.try_next();
      if (!more) break;
      bytes.insert(bytes.end(), (*more)->begin(), (*more)->end());
    }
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
