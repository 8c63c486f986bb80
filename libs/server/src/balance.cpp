/*
 * Builds the balance the server runs on and swaps it while the game is live. At start the
 * defaults, an optional patch file and the command-line overrides are layered in that order, and
 * the result is installed once. Later changes go through an install step that can refuse them, and
 * after it succeeds the balance now current is serialised and sent out as one frame. The world
 * guard is taken just for that sending.
 */
#include "quarn/server/balance.hpp"

#include "quarn/core/file_io.hpp"
#include "quarn/core/log.hpp"
#include "quarn/protocol/balance/json.hpp"
#include "quarn/protocol/balance/patch.hpp"
#include "quarn/server/dispatch.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/server.hpp"

namespace quarn::server {
namespace {

namespace pb = protocol::balance;

auto logger() { return core::log("quarn_server"); }

// Returns a view into the argument, so the text behind it must outlive the result. Blank input
// gives an empty view.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

// Works on a local copy, so an early return on any error leaves the installed balance as it was.
// Overrides apply in list order, and a later one for the same path wins.
core::Status configure_balance(const std::optional<std::filesystem::path>& file,
                               const std::vector<std::string>& overrides) {
  pb::Balance balance = pb::default_balance();
  if (file) {
    auto text = core::read_text_file(*file);
    if (!text) return std::move(text).error().context(fmt::format("taratura: {} non leggibile", file->string()));
    auto patched = pb::patch_balance(balance, *text);
    if (!patched) return core::Error::format("taratura {}: {}", file->string(), patched.error().what());
    balance = std::move(*patched);
    logger()->info("taratura caricata da {}", file->string());
  }
  for (const auto& item : overrides) {
    // Splits at the first '=', so "a.b = x=y" gives path "a.b" and value "x=y".
    const auto eq = item.find('=');
    if (eq == std::string::npos) return core::Error::format("--balance-set vuole «percorso=valore», non «{}»", item);
    const auto path = trim(std::string_view(item).substr(0, eq));
    const auto value = trim(std::string_view(item).substr(eq + 1));
    auto set = pb::set_balance_path(balance, path, value);
    if (!set) return core::Error::format("--balance-set {}: {}", item, set.error().what());
    balance = std::move(*set);
    logger()->info("taratura: {} = {}", path, value);
  }
  return pb::install_balance(std::move(balance));
}

std::string balance_json_text() { return pb::balance_to_json(*pb::current_balance()); }

void broadcast_balance(const WorldHandle& world) {
  // Serialised and encoded before taking the lock: the text is large.
  const auto frame = encode_frame(protocol::ServerMsg::BalanceJson{balance_json_text()});
  broadcast_frame(*WorldGuard(*world), frame);
}

core::Status replace_balance(const WorldHandle& world, protocol::balance::Balance balance) {
  if (auto st = pb::install_balance(std::move(balance)); !st) return st;
  broadcast_balance(world);
  logger()->info("taratura sostituita");
  return core::ok();
}

core::Status start_balance_event(const WorldHandle& world, pb::BalanceEvent event) {
  // Copied out first, because the event is moved away before the log line needs them.
  const std::string name = event.name;
  const std::optional<double> end = event.end;
  if (auto st = pb::add_balance_event(std::move(event)); !st) return st;
  broadcast_balance(world);
  if (end) {
    logger()->info("evento di taratura «{}» attivo fino a game_time {}", name, shortest_float_text(*end));
  } else {
    logger()->info("evento di taratura «{}» attivo (senza scadenza)", name);
  }
  return core::ok();
}

}  // namespace quarn::server
