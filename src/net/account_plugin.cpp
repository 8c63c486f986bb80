/*
 * Ties the account workers to the frame loop through the shared Account resource. The start-up
 * system launches the token check and leaves its receiver in VerifyChannel; the two update systems
 * then empty the sign-in and check channels without blocking. VerifyChannel exists only from the
 * launch of a check until its result is handled, so its absence means there is nothing to do.
 */
#include "net/account_plugin.hpp"

#include "net/detached_thread.hpp"
#include "settings/config_dir.hpp"
#include "quarn/core/log.hpp"

namespace quarn::net {

namespace {
auto logger() { return core::log("net::account"); }
}  // namespace

void AccountPlugin::build(engine::App& app) const {
  Account account;
  account.stored = read_account_file(app_dir());
  if (account.stored) logger()->info("[account] connesso come {}", account.stored->username);
  app.insert_resource(std::move(account));
  app.add_systems(engine::Startup, verify_stored_token);
  app.add_systems(engine::Update, engine::systems(pump_login, receive_verification));
}

void verify_stored_token(engine::ResMut<Account> account, engine::Commands commands) {
  if (!account->stored) return;
  std::string token = account->stored->token;
  auto [tx, rx] = update::Channel<Verdict>::make();
  // The worker gets its own copy of the token, since the original goes into VerifyChannel for the
  // later comparison. If the thread cannot start, the stored account stays in use unchecked.
  if (!spawn_detached("quarn-account-verify", [token, tx = std::move(tx)]() mutable {
        verify_token_thread(std::move(token), std::move(tx));
      })) {
    return;
  }
  account->verifying = true;
  commands.insert_resource(VerifyChannel{std::move(rx), std::move(token)});
}

void pump_login(engine::ResMut<Account> account) {
  if (!account.read().sign_in_rx) return;
  Account& a = *account;
  // Messages are taken out first because handling one may destroy the receiver they come from.
  std::vector<SignInMsg> taken;
  while (auto msg = a.sign_in_rx->try_recv()) taken.push_back(std::move(*msg));
  if (a.sign_in_rx->closed()) a.sign_in_rx.reset();
  for (SignInMsg& msg : taken) {
    if (auto* s = std::get_if<SignInMsg::Started>(&msg.value)) {
      logger()->info("[account] accesso in corso — {}", s->verify_url);
      a.status.value = SignInStatus::Waiting{std::make_shared<const PendingLink>(
          PendingLink{std::move(s->user_code), std::move(s->verify_url), std::chrono::steady_clock::now()})};
    } else if (auto* ok = std::get_if<SignInMsg::Approved>(&msg.value)) {
      StoredAccount stored{std::move(ok->token), std::move(ok->username)};
      // Saved and logged before the move into a.stored empties the local record.
      a.save(stored);
      logger()->info("[account] accesso riuscito: {}", stored.username);
      a.stored = std::move(stored);
      a.status.value = SignInStatus::Idle{};
      a.offline = false;
      // The worker returns right after sending its approval, so the flag is dropped without being
      // set.
      a.cancel.reset();
      a.sign_in_rx.reset();
    } else if (auto* failed = std::get_if<SignInMsg::Failed>(&msg.value)) {
      // An account stored earlier is kept: a failed attempt does not sign the player out.
      a.status.value = SignInStatus::Failed{std::move(failed->message)};
      a.sign_in_rx.reset();
    }
  }
}

void receive_verification(std::optional<engine::Res<VerifyChannel>> channel, engine::ResMut<Account> account,
                          engine::Commands commands) {
  if (!channel) return;
  std::optional<Verdict> verdict = (*channel)->rx.try_recv();
  // No verdict on an open channel means the check is still running; look again next frame.
  if (!verdict && !(*channel)->rx.closed()) return;
  commands.remove_resource<VerifyChannel>();
  Account& a = *account;
  a.verifying = false;
  if (!verdict) return;  // the worker ended without a verdict
  // A verdict speaks only of the token it checked: an account signed in since is left alone.
  const bool same_account = a.stored && a.stored->token == (*channel)->token;
  if (auto* valid = std::get_if<Verdict::Valid>(&verdict->value)) {
    a.offline = false;
    // The file is rewritten only for a real change of name, and an empty name from the service
    // never replaces a known one.
    if (same_account && !valid->username.empty() && valid->username != a.stored->username) {
      a.stored->username = valid->username;
      a.save(*a.stored);
    }
  } else if (std::holds_alternative<Verdict::Rejected>(verdict->value)) {
    if (!same_account) return;
    logger()->warn("[account] la sessione non è più valida: rifai l'accesso");
    delete_account_file(a);
  } else {
    logger()->debug("[account] {} irraggiungibile: si gioca offline", service_name());
    // The stored account is kept, since no answer says nothing about the token.
    a.offline = true;
  }
}

}  // namespace quarn::net
