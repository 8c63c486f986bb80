/*
 * Ends a name edit: a blank entry leaves the stored name as it was, but the writer still runs.
 */
#include "flow/settings_ui/commit_name.hpp"

#include "quarn/protocol/text.hpp"

namespace quarn::game::settings_ui {

void commit_player_name(net::Settings& settings, const net::SettingsWriter& writer, std::string_view name) {
  const std::string_view trimmed = protocol::trim_white(name);
  if (!trimmed.empty()) settings.player_name = std::string(trimmed);
  writer.save(settings);
}

}  // namespace quarn::game::settings_ui
