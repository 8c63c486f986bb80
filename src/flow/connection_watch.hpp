#pragma once
// The loading screen's watch on the connection. A healthy server answers the
// network thread's keep-alive every few seconds, so a server silent for
// kQuietWarningSecs during loading is probably gone: the screen says the
// connection is being lost; silent for kLoadingSilenceLimitSecs, the session is
// left with that reason (the menu then shows it), long before the transport's
// own idle time-out would end it.

#include "quarn/engine/ecs.hpp"

namespace quarn::game {

inline constexpr double kQuietWarningSecs = 5.0;
inline constexpr double kLoadingSilenceLimitSecs = 12.0;
inline constexpr const char* kLosingConnectionText = "Connection to the server is being lost…";
// The reason a session left this way ends with.
inline constexpr const char* kServerSilentText = "il server non risponde più";

// The note on the loading screen while the server is silent.
struct LosingConnectionNote {};

struct ConnectionWatchPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::game
