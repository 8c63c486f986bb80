#pragma once
// What the command line asks of a game run (read by the entry point, see
// app/launch.hpp): the screens and the embedded server act on it.

#include <filesystem>
#include <optional>

#include "net/socket_address.hpp"

namespace quarn::launch {

// An engine resource, inserted once before the game's plugins; never changed.
struct LaunchArgs {
  std::optional<std::filesystem::path> balance;  // for the embedded server
  std::optional<net::SocketAddr> spectate;       // watch this server at start-up
  bool single_player = false;                    // start single-player at once
};

}  // namespace quarn::launch
