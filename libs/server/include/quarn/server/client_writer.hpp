#pragma once
// The per-client writer: the only task that writes to a joined client's stream.
// It drains the client's queue frame by frame, allowing 20 s per write. When
// the queue overflowed (`closing`) it closes the connection with code 1; when
// a write fails or times out it closes it with code 3 and says which, so that
// the session does not stay open receiving nothing.

#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>

#include "quarn/quic/quic.hpp"
#include "quarn/server/client_queue.hpp"

namespace quarn::server {

inline constexpr std::chrono::seconds kWriteDeadline{20};

asio::awaitable<void> client_writer(ClientReceiver queue, quic::ConnectionPtr conn,
                                    std::chrono::steady_clock::duration deadline = kWriteDeadline);

}  // namespace quarn::server
