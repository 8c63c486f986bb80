#pragma once
// The public server list from the account service and the measured round
// trips to its servers. A fetch runs on the thread "quarn-server-list" and
// hands back one result that `receive_list` polls; pings run on the network
// thread and come back as network events (the pump turns them into PingMsg).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "net/socket_address.hpp"
#include "quarn/core/result.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/update/channel.hpp"

namespace quarn::net {

struct ServerEntry {
  std::string name;
  std::string region;
  std::string host;  // only a numeric address can be pinged or joined
  std::uint16_t port = 0;
  std::uint32_t players = 0;
  std::uint32_t max_players = 0;
  std::optional<std::uint32_t> protocol_version;
  bool password_required = false;
  bool operator==(const ServerEntry&) const = default;
};

// A fetch's one result: the list, or the text the player sees.
using FetchResult = std::variant<std::vector<ServerEntry>, std::string>;

struct ServerBrowser {
  std::optional<update::Channel<FetchResult>::Receiver> pending;
  std::vector<ServerEntry> servers;  // the last list received
  std::optional<std::string> error;  // the last fetch's failure
  std::map<SocketAddr, std::uint32_t> pings;
  bool fetching = false;
  // Servers asked for a ping since the last fetch started: each is pinged once per refresh.
  std::set<SocketAddr> pinged;
};

struct RegistryPlugin {
  void build(engine::App& app) const;
};

// Starts a fetch, abandoning one still outstanding.
void request_server_list(ServerBrowser& browser);
void receive_list(engine::ResMut<ServerBrowser> browser);

// "{host}:{port}" as a socket address, when the host is a numeric address.
std::optional<SocketAddr> entry_address(const ServerEntry& entry);
std::optional<std::uint32_t> ping_of(const ServerBrowser& browser, const ServerEntry& entry);

// The reply of "/api/servers": an object whose "servers" member lists them.
core::Result<std::vector<ServerEntry>> parse_server_list(std::string_view body);

void fetch_server_list_thread(update::Channel<FetchResult>::Sender tx);

}  // namespace quarn::net
