#pragma once
// The account in the game world: AccountPlugin inserts `Account` from the
// stored file at build time, checks a stored token once at start-up, and every
// frame applies what the sign-in worker and the token check report. It never
// changes the application state itself; the sign-in screen and the main menu
// read `Account`.

#include <string>

#include "net/account.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::net {

// The token check under way: its channel and the token it checks, so that its
// verdict never touches an account signed in since.
struct VerifyChannel {
  update::Channel<Verdict>::Receiver rx;
  std::string token;
};

struct AccountPlugin {
  void build(engine::App& app) const;
};

void verify_stored_token(engine::ResMut<Account> account, engine::Commands commands);
void pump_login(engine::ResMut<Account> account);
void receive_verification(std::optional<engine::Res<VerifyChannel>> channel, engine::ResMut<Account> account,
                          engine::Commands commands);

}  // namespace quarn::net
