/*
 * Holds the help rows of the client commands and looks them up by command word. A lookup cuts each
 * row's usage text down to its first word, compares it with the word asked for, and turns to the
 * staff table if no row fits. Role numbers are turned into names here as well.
 */
#include "dev/console/console_help.hpp"

#include "quarn/protocol/handshake.hpp"

namespace quarn::plugins::console {

using protocol::Role;

// Rows stand in listing order, with User first, then Gm, then Admin. The 23 is repeated in the
// header's declaration, so both change when a row is added or removed; with too few rows the rest
// would be empty entries.
const std::array<protocol::CommandHelp, 23> CONSOLE_HELP = {{
    {"/walkable", "nav grid: [fine|coarse], no arg = on/off", Role::User},
    {"/place <warehouse|house>", "place a building (click on the map)", Role::User},
    {"/bind <action> <key>", "rebind a command (key, `lmb`, `padx`…)", Role::User},
    {"/controls", "show platform, input scheme and detected controller", Role::User},
    {"/coords", "coordinates of a point (click on the map)", Role::User},
    {"/sky <dome|clouds|limb>", "toggle sky elements", Role::User},
    {"/layer <water|terrain|river|trees>", "toggle render layers", Role::User},
    {"/exaggeration <x>", "relief exaggeration (absolute)", Role::User},
    {"/riverscale <x>", "river width scale (absolute)", Role::User},
    {"/treescale <x>", "tree scale (absolute)", Role::User},
    {"/foliage [potato|low|medium|high|ultra]", "foliage quality (distance/density)", Role::User},
    {"/preset [potato|low|medium|high|ultra]", "graphics preset (no arg = show current + detected hardware)",
     Role::User},
    {"/stats", "performance overlay (fps/ram/cpu/entities + domains) on/off", Role::User},
    {"/lut", "color grading LUT on/off (compare the raw image)", Role::User},
    {"/treepick", "select the nearest tree (debug)", Role::User},
    {"/mine", "mine the vein under the cursor", Role::User},
    {"/punch", "punch animation (selected units)", Role::User},
    {"/guild <create|invite|accept|leave>", "guild: shared vision with your allies", Role::User},
    {"/help", "list of commands", Role::User},
    {"/spawn <n> [kind]", "spawn n units: soldier (default), villager, scout", Role::Gm},
    {"/weather <clear|cloudy|rain|storm|reset>", "weather at the camera, for everyone", Role::Gm},
    {"/date <month> [day]", "set the date (to try the seasons)", Role::Admin},
    {"/balance [path value [days]]", "game balancing: show, or retune. e.g. /balance work.chop_secs 180", Role::Admin},
}};

std::string_view command_word(const protocol::CommandHelp& row) {
  // Without a space, find() gives npos and substr() returns the whole text, so "/stats" stays
  // "/stats". The result is a view into the row, not a copy.
  return row.usage.substr(0, row.usage.find(' '));
}

const protocol::CommandHelp* find_help(std::string_view word) {
  for (const protocol::CommandHelp& row : CONSOLE_HELP) {
    // The whole word must match, so "/tree" finds neither "/treescale" nor "/treepick". The
    // pointer leads into the static table, so the caller doesn't own it.
    if (command_word(row) == word) return &row;
  }
  return protocol::find_admin_help(word);
}

std::string_view role_display(std::uint8_t role) {
  // Limits the number before the cast, so that a 7 is named like a 3.
  return protocol::role_name(static_cast<Role>(role > 3 ? 3 : role));
}

}  // namespace quarn::plugins::console
