#include "flow/local_server.hpp"

#include "quarn/core/log.hpp"
#include "quarn/server/balance.hpp"

namespace quarn::game {

namespace {

auto logger() { return core::log("game"); }

bool signed_in(const net::Account& account) { return account.stored.has_value(); }

}  // namespace

server::ServerConfig single_player_config() {
  server::ServerConfig c;
  c.password.reset();
  c.world_seed = 517194;
  c.time_rate = 60.0;
  c.spawn_lat_deg = 42.5;
  c.spawn_lon_deg = 12.5;
  c.spawn_radius = 700.0;
  c.min_land_fraction = 0.9f;
  c.max_players = 8;
  c.players_to_start = 1;
  c.start_day = 15;
  c.start_month = 7;
  c.late_join = false;
  return c;
}

void start_local_server(const net::Settings& settings, const net::Account& account, const net::NetBridge& bridge,
                        const std::optional<std::filesystem::path>& balance, engine::Commands commands,
                        engine::NextState<AppState>& next) {
  if (balance) {
    // A balance file that cannot be applied is logged and the start goes on. This runs before
    // start_server, so the file is in place when the server comes up.
    if (auto st = server::configure_balance(*balance, {}); !st) {
      logger()->error("taratura ignorata: {}", st.error().what());
    }
  }
  // Port 0 lets the system pick a free port, so the real one has to be read back from the handle
  // once the server runs.
  const asio::ip::udp::endpoint bind(asio::ip::make_address_v4("127.0.0.1"), 0);
  auto started = server::start_server(single_player_config(), bind, std::nullopt);
  if (!started) {
    logger()->error("avvio server locale fallito: {}", started.error().what());
    return;
  }
  auto handle = std::make_unique<server::ServerHandle>(std::move(*started));
  const net::SocketAddr connect_addr(asio::ip::make_address_v4("127.0.0.1"), handle->local_addr().port());
  logger()->info("server locale su {} → connessione {}", net::format_socket_address(handle->local_addr()),
                 net::format_socket_address(connect_addr));
  // The certificate is read before the handle moves into the resource on the next line; afterwards
  // `handle` is null.
  quic::Bytes cert = handle->certificate_der();
  commands.insert_resource(LocalServer{std::move(handle)});
  // An account with an empty username counts as having no name, and the name from the settings is
  // used.
  std::string name = signed_in(account) && !account.stored->username.empty() ? account.stored->username
                                                                              : settings.player_name;
  net::request_connect(bridge, connect_addr, std::move(name), std::nullopt, std::nullopt, std::move(cert));
  next.set(AppState::Connecting);
}

void connect_to_server(const net::SocketAddr& addr, std::optional<std::string> password, std::string fallback_name,
                       const net::Account& account, const net::NetBridge& bridge, engine::NextState<AppState>& next) {
  std::string name = signed_in(account) && !account.stored->username.empty() ? account.stored->username
                                                                              : std::move(fallback_name);
  std::optional<std::string> token;
  // Without a stored sign-in the token stays empty and the request still goes out.
  if (signed_in(account)) token = account.stored->token;
  net::request_connect(bridge, addr, std::move(name), std::move(password), std::move(token), std::nullopt);
  next.set(AppState::Connecting);
}

void maybe_autostart(engine::Res<launch::LaunchArgs> args, engine::Res<net::Settings> settings,
                     engine::Res<net::Account> account, engine::Res<net::NetBridge> bridge,
                     engine::ResMut<Session> session, engine::ResMut<engine::NextState<AppState>> next,
                     engine::Commands commands) {
  if (args->spectate) {
    logger()->info("--spectate {}: mi collego a guardare", net::format_socket_address(*args->spectate));
    session->spectator = true;
    // A direct address is not one the account service listed: the token stays home.
    bridge->commands.send({net::NetCommand::Connect{settings->player_name, std::nullopt, std::nullopt,
                                                    *args->spectate, true, std::nullopt}});
    next->set(AppState::Connecting);
    // Returning here gives spectating precedence when both arguments are present, so no local
    // server is started.
    return;
  }
  if (args->single_player) {
    logger()->info("--sp: avvio single-player, bypasso il menu");
    start_local_server(*settings, *account, *bridge, args->balance, commands, *next);
  }
}

}  // namespace quarn::game
