#pragma once
// The application's states, in their order: code compares them by index (the
// menu states come before Loading; the world's widgets show from
// TownHallPlacement on).

#include <cstdint>

namespace quarn::game {

enum class AppState : std::uint8_t {
  Login,
  MainMenu,
  Settings,
  ServerList,
  Connecting,
  Loading,
  TownHallPlacement,
  InGame,
};

// Login, MainMenu, Settings, ServerList, Connecting.
inline bool is_menu_state(AppState s) { return static_cast<std::uint8_t>(s) < static_cast<std::uint8_t>(AppState::Loading); }
// Connecting, Loading, TownHallPlacement, InGame: a connection is being made or lives.
inline bool is_session_state(AppState s) {
  return static_cast<std::uint8_t>(s) >= static_cast<std::uint8_t>(AppState::Connecting);
}
inline bool is_world_state(AppState s) { return s == AppState::TownHallPlacement || s == AppState::InGame; }

}  // namespace quarn::game
