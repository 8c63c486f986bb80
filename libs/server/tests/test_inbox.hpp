#pragma once
// A connected client without a connection: its entry in the world and the
// messages queued for it, decoded.

#include <span>
#include <vector>

#include "quarn/protocol/server_msg.hpp"
#include "quarn/server/client_queue.hpp"
#include "quarn/server/world_state.hpp"

namespace quarn::server::testing {

struct TestClient {
  QueuePair queue = new_client_queue();

  // Adds the player to the world's clients (world lock held).
  ConnectedClient& join(WorldState& w, const PlayerId& id, std::string name = "P") {
    ConnectedClient c;
    c.name = std::move(name);
    c.sender = queue.sender;
    return w.clients.insert_or_assign(id, std::move(c)).first->second;
  }

  // Every message queued so far, in order.
  std::vector<protocol::ServerMsg> drain() {
    std::vector<protocol::ServerMsg> out;
    while (auto f = queue.receiver.try_next()) {
      const auto& bytes = **f;
      auto m = protocol::decode_server_message(std::span(bytes).subspan(4));
      if (m) out.push_back(std::move(*m));
    }
    return out;
  }

  template <typename T>
  std::vector<T> drain_of() {
    std::vector<T> out;
    for (auto& m : drain()) {
      if (auto* t = std::get_if<T>(&m.value)) out.push_back(std::move(*t));
    }
    return out;
  }
};

}  // namespace quarn::server::testing
