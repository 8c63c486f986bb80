#pragma once
// The multiplayer server list of the ServerList state: the account service's
// public servers with region, occupancy and ping; refresh, join, and the
// password prompt of a protected server. Joining goes through
// connect_to_server, which moves the application to Connecting.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "net/registry.hpp"
#include "quarn/engine/ecs.hpp"

namespace quarn::game::servers {

// The protected server whose password prompt is open.
struct Selection {
  std::optional<net::ServerEntry> entry;
};

// The view the screen shows, so that it is rebuilt only when it changes; the
// rows of a list are kept apart, and a row whose texts change (a ping comes
// back) is rewritten in place.
struct Drawn {
  struct Fetching {
    bool operator==(const Fetching&) const = default;
  };
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };
  struct Row {
    std::string title;   // name and region
    std::string detail;  // occupancy and ping, or why it cannot be joined
    bool joinable = false;
    bool operator==(const Row&) const = default;
  };
  struct List {
    bool operator==(const List&) const = default;
  };
  struct Password {
    std::string name;
    bool operator==(const Password&) const = default;
  };
  using View = std::variant<Fetching, Failed, List, Password>;
  std::optional<View> view;
  std::vector<Row> rows;
  std::vector<std::pair<engine::Entity, engine::Entity>> row_texts;  // title and detail of each row
};

struct Action {
  enum class Kind : std::uint8_t { Back, Refresh, Join, Connect, Cancel };
  Kind kind = Kind::Back;
  std::uint64_t index = 0;  // Join: the row's index into the listed servers
};

struct ServerListPlugin {
  void build(engine::App& app) const;
};

// "Europe", "N. America East", "N. America West", "Asia Pacific", else the code itself.
std::string region_name(const std::string& code);
// A server can be joined when its version is unstated or ours, and its address is numeric.
bool joinable(const net::ServerEntry& entry);
Drawn::View current_view(const net::ServerBrowser& browser, const Selection& selection);
Drawn::Row row_of(const net::ServerEntry& entry, std::optional<std::uint32_t> ping);

}  // namespace quarn::game::servers
