#include "quarn/server/client_writer.hpp"

#include "quarn/core/log.hpp"

namespace quarn::server {

asio::awaitable<void> client_writer(ClientReceiver queue, quic::ConnectionPtr conn,
                                    std::chrono::steady_clock::duration deadline) {
  for (;;) {
    auto frame = co_await queue.next();
    if (!frame) break;
    std::vector<std::uint8_t> bytes(**frame);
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
