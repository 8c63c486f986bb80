/*
 * Assembles the client's networking at start-up: the identity first, then the queues, the thread
 * holding its ends of them, and last the world's resources, plugins and systems. A refused thread
 * is fatal.
 */
#include "net/net_plugin.hpp"

#include "net/account_plugin.hpp"
#include "net/console_forward.hpp"
#include "net/identity.hpp"
#include "net/registry.hpp"
#include "settings/config_dir.hpp"
#include "settings/settings.hpp"
#include "quarn/core/log.hpp"

namespace quarn::net {

void NetPlugin::build(engine::App& app) const {
  LoadedIdentity identity = load_or_create_identity(app_dir());
  core::log("net")->info("identità giocatore: {}", protocol::short_identity_hex(identity.keys.public_key()));
  NetQueues q = make_net_queues();
  if (!start_net_thread(q.event_tx, q.command_rx, identity.keys, options)) engine::fatal("spawn net thread");
  // Settings inserted earlier by someone else are kept.
  if (!app.world().contains_resource<Settings>()) app.insert_resource(Settings::load());
  app.add_plugins(AccountPlugin{}, RegistryPlugin{});
  app.insert_resource(Identity{identity.keys});
  // Moved, not copied: the resource then holds the world's only ends, and dropping it is what
  // closes the queues.
  app.insert_resource(NetBridge{std::move(q.event_rx), std::move(q.command_tx)});
  add_server_console_commands(app);
  app.add_systems(engine::Update, engine::systems(apply_balance_console, forward_admin_console));
}

}  // namespace quarn::net
