#pragma once
// Committing a typed player name to the settings.

#include <string_view>

#include "settings/settings.hpp"
#include "settings/settings_writer.hpp"

namespace quarn::game::settings_ui {

// Trims white space at both ends; a non-empty result replaces the player name.
// The settings are saved either way.
void commit_player_name(net::Settings& settings, const net::SettingsWriter& writer, std::string_view name);

}  // namespace quarn::game::settings_ui
