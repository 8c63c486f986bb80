#pragma once
// Single-player: the embedded simulation server started inside this process
// on loopback, joined over QUIC like any server except that only the
// certificate it generated at its start is accepted. `LocalServer` keeps it
// alive; dropping the resource saves (never in single-player: no save
// directory) and shuts it down. Also the shared connect step of the server
// list and the start-up system that lets "--sp" or "--spectate" skip the menus.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "flow/launch_args.hpp"
#include "net/account.hpp"
#include "net/bridge.hpp"
#include "settings/settings.hpp"
#include "shared/app_state.hpp"
#include "shared/session.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/server/server.hpp"

namespace quarn::game {

struct LocalServer {
  std::unique_ptr<server::ServerHandle> handle;
};

// The embedded server's configuration: seed 517194, 60 game seconds per real
// second, players placed around 42.5° N 12.5° E, 8 players, 1 to start, the
// clock starting on 15 July.
server::ServerConfig single_player_config();

// Starts the embedded server and asks to join it; the state moves to
// Connecting. A failure is logged and changes nothing.
void start_local_server(const net::Settings& settings, const net::Account& account, const net::NetBridge& bridge,
                        const std::optional<std::filesystem::path>& balance, engine::Commands commands,
                        engine::NextState<AppState>& next);

// Asks to join a listed server with the account's token; the state moves to Connecting.
void connect_to_server(const net::SocketAddr& addr, std::optional<std::string> password, std::string fallback_name,
                       const net::Account& account, const net::NetBridge& bridge, engine::NextState<AppState>& next);

void maybe_autostart(engine::Res<launch::LaunchArgs> args, engine::Res<net::Settings> settings,
                     engine::Res<net::Account> account, engine::Res<net::NetBridge> bridge,
                     engine::ResMut<Session> session, engine::ResMut<engine::NextState<AppState>> next,
                     engine::Commands commands);

}  // namespace quarn::game
