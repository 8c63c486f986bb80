#pragma once
// The client's networking root. Its build gives the player a permanent
// identity ("identity.key"), opens the two queues of NetBridge, starts the
// network thread "quarn-net" (detached) and adds the account and server-list
// plugins and the console's forwarding to the server. The game world never
// touches sockets: systems push NetCommands; the pump drains NetEvents.

#include "net/bridge.hpp"
#include "net/net_thread.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/protocol/handshake.hpp"

namespace quarn::net {

// The player's Ed25519 key. No system reads it: the network thread has its own copy.
struct Identity {
  protocol::Identity keys;
};

struct NetPlugin {
  NetThreadOptions options;
  void build(engine::App& app) const;
};

}  // namespace quarn::net
