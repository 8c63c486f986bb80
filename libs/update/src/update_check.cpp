/*
 * Asks the release service for the latest version on a background thread and hands the outcome to
 * the game through a channel. spawn_update_check starts the thread, which fetches, parses and
 * compares, then sends one UpdateStatus; receive_result is polled on the other end until it
 * returns false. A failed check is logged at debug level and arrives as UpdateUnknown, so it is
 * not mistaken for being up to date.
 */
#include "quarn/update/update_check.hpp"

#include <algorithm>

#include "json_fields.hpp"
#include "quarn/core/env.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/named_thread.hpp"
#include "quarn/update/semver.hpp"
#include "quarn/update/version.hpp"

namespace quarn::update {
namespace {

// The first request plus two redirects.
constexpr int kMaxRequests = 3;

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const std::size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

}  // namespace

// Each field may be absent or null, but a wrong type in one of them fails the whole reply.
core::Result<LatestResponse> parse_latest_response(std::string_view body) {
  auto root = parse_json_object(body);
  if (!root) return std::move(root).error();
  LatestResponse out;
  for (auto [key, field] : {std::pair{"version", &out.version}, {"notes", &out.notes}, {"recipe", &out.recipe}}) {
    auto v = optional_string(*root, key, body);
    if (!v) return std::move(v).error();
    *field = std::move(v).value();
  }
  return out;
}

UpdateStatus status_for(const LatestResponse& reply, std::string_view running) {
  if (!reply.version) return UpdateUnknown{};
  auto latest = parse_semver(trim(*reply.version));
  auto mine = parse_semver(trim(running));
  // If either version can't be parsed there is nothing to compare, and the answer is unknown
  // rather than up to date.
  if (!latest || !mine) return UpdateUnknown{};
  // A running version newer than the published one counts as up to date.
  if (compare_precedence(*latest, *mine) > 0) return UpdateAvailable{*reply.version, reply.notes, reply.recipe};
  return UpdateUpToDate{};
}

std::string latest_release_url(std::string_view base_url) {
  return std::string(base_url) + "/api/release/latest?platform=" + std::string(kPlatform);
}

core::Result<LatestResponse> fetch_latest_release(std::string_view base_url, const HttpTrust& trust) {
  const std::string first = latest_release_url(base_url);
  HttpOptions options = client_http_options(trust);
  options.follow_redirects = false;  // followed here, at most twice
  HttpAgent agent(std::move(options));
  std::string url = first;
  for (int request = 0; request < kMaxRequests; ++request) {
    auto reply = agent.get(url);
    if (!reply) return std::move(reply).error().context(url);
    // The location is worked out against the address just fetched, not the first one, so a chain
    // of redirects is followed step by step.
    if (auto next = redirect_location(*reply, url)) {
      url = std::move(*next);
      continue;
    }
    const std::string_view text(reinterpret_cast<const char*>(reply->body.data()), reply->body.size());
    return parse_latest_response(text);
  }
  // Reached when the third reply is a redirect as well.
  return core::Error::format("troppi redirect a partire da {}", first);
}

// Runs on the worker thread. Success or failure, it ends by sending one status, and its arguments
// come by value because the thread is detached.
void check_latest_release(Channel<UpdateStatus>::Sender sender, std::string base_url, HttpTrust trust) {
  UpdateStatus status = UpdateUnknown{};
  auto reply = fetch_latest_release(base_url, trust);
  if (reply) {
    status = status_for(*reply, kClientVersion);
  } else {
    core::log("quarn_game::plugins::update_check")->debug("[update] controllo fallito: {}", reply.error().what());
  }
  sender.send(std::move(status));
}

// None means that no check is running and there is nothing to poll: switched off by the
// environment, no service configured, or no thread to be had.
std::optional<Channel<UpdateStatus>::Receiver> spawn_update_check(std::string base_url, HttpTrust trust) {
  if (core::env_string("QUARN_NO_UPDATE_CHECK")) {
    core::log("quarn_game::plugins::update_check")->info("[update] controllo disattivato da QUARN_NO_UPDATE_CHECK");
    return std::nullopt;
  }
  if (is_placeholder_url(base_url)) {
    core::log("quarn_game::plugins::update_check")
        ->info("[update] nessun servizio account configurato ({}): controllo saltato", base_url);
    return std::nullopt;
  }
  auto [tx, rx] = Channel<UpdateStatus>::make();
  // Starting a thread can throw system_error; the game then goes on without a check.
  try {
    // mutable lets the captures be moved out, which fits a body that runs once.
    core::spawn_named("quarn-update-check", [tx = std::move(tx), base = std::move(base_url), trust = std::move(trust)]() mutable {
      check_latest_release(std::move(tx), std::move(base), std::move(trust));
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return std::move(rx);
}

// Returns whether to keep polling. While the channel is open and empty, status stays untouched and
// the result is true; after a value, or once the channel has closed without one, it is false.
bool receive_result(const Channel<UpdateStatus>::Receiver& rx, UpdateStatus& status) {
  if (auto value = rx.try_recv()) {
    status = std::move(*value);
    auto log = core::log("quarn_game::plugins::update_check");
    if (std::holds_alternative<UpdateUpToDate>(status)) {
      log->debug("[update] sei aggiornato");
    } else if (const auto* a = std::get_if<UpdateAvailable>(&status)) {
      log->info("[update] disponibile la {} (hai la {})", a->version, kClientVersion);
    }
    return false;
  }
  return !rx.closed();
}

}  // namespace quarn::update
