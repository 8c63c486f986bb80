#pragma once
// One connection's task: handshake, join, read loop, disconnect.
#include <atomic>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "quarn/core/result.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/quic/quic.hpp"
#include "server_context.hpp"

namespace quarn::server {

struct Identity {
  PlayerId id{};
  std::string name;
  protocol::Role role = protocol::Role::User;
  bool spectator = false;
};

// `pending` holds the connection's place among those not yet welcomed; it is
// given back at the Welcome or when the connection ends before it.
asio::awaitable<core::Status> handle_connection(quic::ConnectionPtr conn, ContextPtr ctx, PendingGate::Ticket pending,
                                                asio::ip::udp::endpoint peer);

// Logs, at info level, why a connection from `peer` ended before its Welcome;
// repeated refusals of one address are summarised.
void log_refusal(ServerContext& ctx, const asio::ip::udp::endpoint& peer, const std::string& why);

// Registers the player and queues what a fresh client needs; returns the connection id.
std::uint64_t join_world(ServerContext& ctx, const quic::ConnectionPtr& conn, const Identity& who,
                         const ClientSender& sender);

// Removes the player unless a newer connection took its place.
void leave_world(ServerContext& ctx, const Identity& who, std::uint64_t connection_id);

// Reports the world preparation every 250 ms until everything is ready or `alive` drops.
asio::awaitable<void> push_load_status(ContextPtr ctx, ClientSender client, std::shared_ptr<std::atomic<bool>> alive);

// Handles one client frame; false ends the read loop as a goodbye. A decoding failure is an error.
core::Result<bool> dispatch_frame(ServerContext& ctx, const PlayerId& sender, std::span<const std::uint8_t> body);

// Outermost text of an error, as the connection's debug line shows it.
std::string display_text(const core::Error& e);

}  // namespace quarn::server
