/*
 * Downloads the server list on a worker thread and brings it into the ServerBrowser resource.
 * request_server_list makes a channel, gives the sender to the worker and keeps the receiver in
 * pending. The worker asks the account service, parse_server_list checks the reply, and one list
 * or error text goes into the channel. receive_list, run in Update, takes it out, so the worker
 * never touches the resource and needs no lock. entry_address and ping_of then look up an entry's
 * measured ping.
 */
#include "net/registry.hpp"

#include "net/detached_thread.hpp"
#include "net/http.hpp"
#include "shared/json_record.hpp"
#include "quarn/core/log.hpp"

namespace quarn::net {

namespace json = core::json;

namespace {

auto logger() { return core::log("net::registry"); }

// Fills `e` member by member, so after an error it may be half written and the caller must discard
// it.
JsonStatus read_entry(const json::Value& v, ServerEntry& e) {
  // `out` is itself a reference, so the returned reader is bound to the member of `e` and stays
  // valid after this lambda returns.
  auto u32 = [](std::uint32_t& out) {
    return [&out](const json::Value& m) { return read_uint(m, out, "u32"); };
  };
  const JsonField fields[] = {
      {"name", [&](const json::Value& m) { return read_string(m, e.name); }, true},
      {"region", [&](const json::Value& m) { return read_string(m, e.region); }, true},
      {"host", [&](const json::Value& m) { return read_string(m, e.host); }, true},
      {"port", [&](const json::Value& m) { return read_uint(m, e.port, "u16"); }, true},
      {"players", u32(e.players), true},
      {"maxPlayers", u32(e.max_players), true},
      {"protocolVersion",
       optional_of(e.protocol_version, [](const json::Value& m, std::uint32_t& out) { return read_uint(m, out, "u32"); }),
       false, true},
      {"passwordRequired", [&](const json::Value& m) { return read_bool(m, e.password_required); }, true},
  };
  return read_object(v, fields, "struct ServerEntry");
}

}  // namespace

// One malformed entry fails the whole reply; no partial list is returned.
core::Result<std::vector<ServerEntry>> parse_server_list(std::string_view body) {
  std::vector<ServerEntry> servers;
  auto read_servers = [&](const json::Value& v) -> JsonStatus {
    if (!v.is_array()) return json_error(v, json::invalid_type(v, "a sequence"));
    servers.reserve(v.items.size());
    for (const json::Value& item : v.items) {
      ServerEntry e;
      // A JsonStatus that holds something is an error, the reverse of the result tested below,
      // where false means failure.
      if (auto err = read_entry(item, e)) return err;
      servers.push_back(std::move(e));
    }
    return std::nullopt;
  };
  const JsonField fields[] = {{"servers", read_servers, true}};
  if (auto st = read_json_document(body, [&](const json::Value& v) { return read_object(v, fields, "struct ServerList"); });
      !st) {
    return std::move(st).error();
  }
  return servers;
}

void fetch_server_list_thread(update::Channel<FetchResult>::Sender tx) {
  const JsonReader<std::vector<ServerEntry>> read = parse_server_list;
  auto got = request_json(HttpMethod::Get, "/api/servers", std::nullopt, read);
  if (auto* list = std::get_if<std::vector<ServerEntry>>(&got)) {
    tx.send(std::move(*list));
    return;
  }
  // The technical cause goes to the debug log only; the player gets the short text.
  logger()->debug("[registry] {}", std::get<HttpFailure>(got).description);
  tx.send(service_name() + " non risponde: controlla la connessione");
}

// If the thread cannot start, only the error changes: a fetch already outstanding keeps its
// receiver.
void request_server_list(ServerBrowser& browser) {
  auto [tx, rx] = update::Channel<FetchResult>::make();
  if (!spawn_detached("quarn-server-list", [tx = std::move(tx)]() mutable { fetch_server_list_thread(std::move(tx)); })) {
    browser.error = "impossibile contattare il registro";
    return;
  }
  browser.fetching = true;
  browser.error.reset();
  // Replacing the receiver cuts off the earlier fetch, so its late answer cannot overwrite this
  // one's. The old servers and pings stay until new ones arrive.
  browser.pending = std::move(rx);
  browser.pinged.clear();
}

void receive_list(engine::ResMut<ServerBrowser> browser) {
  if (!browser.read().pending) return;
  auto result = browser.read().pending->try_recv();
  if (!result) {
    // An open channel without a result is tried again at the next run. A closed one that gave
    // nothing still ends the fetch, leaving list and error as they were.
    if (!browser.read().pending->closed()) return;
  } else if (auto* list = std::get_if<std::vector<ServerEntry>>(&*result)) {
    browser->servers = std::move(*list);
  } else {
    browser->error = std::move(std::get<std::string>(*result));
  }
  browser->fetching = false;
  browser->pending.reset();
}

// An IPv6 host must carry its own brackets: "[::1]" with port 4433 parses, "::1" gives "::1:4433"
// and is refused.
std::optional<SocketAddr> entry_address(const ServerEntry& entry) {
  return parse_socket_address(fmt::format("{}:{}", entry.host, entry.port));
}

std::optional<std::uint32_t> ping_of(const ServerBrowser& browser, const ServerEntry& entry) {
  // Skips formatting and parsing the address while there are no pings to look up.
  if (browser.pings.empty()) return std::nullopt;
  auto addr = entry_address(entry);
  if (!addr) return std::nullopt;
  auto it = browser.pings.find(*addr);
  if (it == browser.pings.end()) return std::nullopt;
  return it->second;
}

void RegistryPlugin::build(engine::App& app) const {
  app.init_resource<ServerBrowser>();
  app.add_systems(engine::Update, receive_list);
}

}  // namespace quarn::net
