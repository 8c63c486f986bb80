#pragma once
// The sign-in screen of the Login state: it starts a device-link sign-in on
// entry when the player is not signed in, shows the code and the page (as
// text and as a QR code for a phone), counts down the request's life, shows
// failures, opens the page in the browser, and leaves for the main menu as
// soon as the account holds a stored sign-in. It does no network work itself.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "quarn/engine/ecs.hpp"

namespace quarn::game::login {

// What the screen last built: the status index and, for Waiting and Failed, its text.
struct Drawn {
  struct View {
    std::size_t index = 0;
    std::string text;
    bool operator==(const View&) const = default;
  };
  std::optional<View> view;
};

enum class Action : std::uint8_t { Start, OpenBrowser };

struct Countdown {};

struct LoginPlugin {
  void build(engine::App& app) const;
};

// Whole seconds left of a request taken in at `since` (300 at first, never below 0).
std::uint64_t seconds_left(std::chrono::steady_clock::time_point since, std::chrono::steady_clock::time_point now);

}  // namespace quarn::game::login
