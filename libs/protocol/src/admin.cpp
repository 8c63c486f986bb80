/*
 * Turns a line typed by staff into an AdminCommand, a text to show the sender, or NotAdminCommand.
 * The line is split at white space, its first word is looked up in ADMIN_HELP, and a chain of
 * branches then reads the arguments of that word. Nothing is executed here and the sender's role
 * is not checked: the table only states the role for each command. No state is kept between calls.
 */
#include "quarn/protocol/admin.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "quarn/core/env.hpp"
#include "quarn/core/saturate.hpp"
#include "quarn/protocol/text.hpp"

namespace quarn::protocol {

// Serves as help text and as the list of accepted words. The first word of each usage is the
// lookup key, so it must be lower case with its slash. A row added here also needs a branch in
// parse_admin_command, since a word without one runs through to the final return and becomes a
// Shutdown.
const std::array<CommandHelp, 17> ADMIN_HELP = {{
    {"/players", "who is online: role, villages, loading", Role::Gm},
    {"/whois <username>", "everything this server knows about a player", Role::Gm},
    {"/tp <username>", "move the CAMERA to a player (nothing else)", Role::Gm},
    {"/ban <username> [7d] [reason]", "suspend an account on every server (default: forever)", Role::Gm},
    {"/unban <username>", "lift a suspension", Role::Gm},
    {"/kick <username> [reason]", "disconnect someone now (no record kept)", Role::Gm},
    {"/mute <username> [30m]", "take away chat for a while (default: 1h)", Role::Gm},
    {"/unmute <username>", "give chat back", Role::Gm},
    {"/announce <text>", "service message to everyone, in chat", Role::Gm},
    {"/give <resource> <n> [username]", "put resources in a settlement's larder", Role::Gm},
    {"/freeze [on|off]", "stop the world (time stops for everyone)", Role::Gm},
    {"/timescale <x>", "time speed (default 60)", Role::Admin},
    {"/maintenance <on|off>", "close the door to new players (those inside stay)", Role::Admin},
    {"/save", "write the world to disk now", Role::Admin},
    {"/serverstats", "server health: tick, settlements, players, uptime", Role::Admin},
    {"/reboot [5m] [message]", "restart the server after a countdown", Role::Admin},
    {"/shutdown [5m] [message]", "stop the server after a countdown", Role::Admin},
}};

const CommandHelp* find_admin_help(std::string_view word) {
  for (const auto& row : ADMIN_HELP) {
    // For a usage without arguments find returns npos, and substr then yields the whole text, so
    // "/save" matches too.
    const auto blank = row.usage.find(' ');
    if (row.usage.substr(0, blank) == word) return &row;
  }
  return nullptr;
}

namespace {

// A float as staff type it ("1.5", "2e1", "+3"); infinities, NaN and values
// that overflow are no numbers here.
std::optional<double> read_float(std::string_view text) {
  // Turns away "++3" and "+-3" before parse_number sees them; a single leading plus passes on.
  if (text.size() >= 2 && text[0] == '+' && (text[1] == '+' || text[1] == '-')) return std::nullopt;
  return core::parse_number<double>(text);
}

// Drops everything but ASCII letters and digits, so "Iron Ore", "iron-ore" and "IRONORE" all
// become "ironore".
std::string alnum_lower(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

std::optional<Resource> resource_from_word(std::string_view word) {
  const std::string w = alnum_lower(word);
  for (std::size_t i = 0; i < kResourceCount; ++i) {
    const auto r = static_cast<Resource>(i);
    if (alnum_lower(display_name(r)) == w) return r;
  }
  return std::nullopt;
}

std::string usage(std::string_view u) { return fmt::format("usage: {}", u); }

}  // namespace

// Result in seconds: "1.5h" gives 5400, and a bare "90" counts as 90 seconds.
std::optional<double> parse_duration(std::string_view text) {
  const std::string t = ascii_lower(trim_white(text));
  if (t.empty()) return std::nullopt;
  double unit = 1.0;
  std::string_view number = t;
  switch (t.back()) {
    case 's': unit = 1.0; break;
    case 'm': unit = 60.0; break;
    case 'h': unit = 3600.0; break;
    case 'd': unit = 86400.0; break;
    case 'w': unit = 604800.0; break;
    // Zero only marks that there is no unit letter; the test below then keeps the last character
    // and sets the factor back to 1.
    default: unit = 0.0; break;
  }
  if (unit > 0.0) number.remove_suffix(1);
  else unit = 1.0;
  const auto n = read_float(number);
  // Written as a negated comparison so that NaN would fail it as well as zero and negatives.
  if (!n || !(*n > 0.0)) return std::nullopt;
  const double seconds = *n * unit;
  // A finite number can still overflow when multiplied, as 1e308 with "w" does.
  if (!std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

// Joins the tokens from index k with single spaces, so longer gaps in the typed line shrink to
// one. None means there was no text left.
std::optional<std::string> join_tail(std::span<const std::string_view> tokens, std::size_t k) {
  if (k >= tokens.size()) return std::nullopt;
  std::string out;
  for (std::size_t i = k; i < tokens.size(); ++i) {
    if (i > k) out += ' ';
    out += tokens[i];
  }
  const auto trimmed = trim_white(out);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Unknown or empty text falls to User, so a misspelt role grants nothing.
Role parse_role(std::string_view text) {
  const std::string t = ascii_lower(trim_white(text));
  if (t == "superadmin") return Role::Superadmin;
  if (t == "admin") return Role::Admin;
  if (t == "gm") return Role::Gm;
  return Role::User;
}

AdminParse parse_admin_command(std::string_view line) {
  using C = AdminCommand;
  const auto trimmed = trim_white(line);
  if (trimmed.empty()) return NotAdminCommand{};
  const auto tokens = split_white(trimmed);
  std::string_view head = tokens[0];
  // The slash is optional, and just one is removed: "players" and "/players" match, "//players"
  // does not.
  if (!head.empty() && head[0] == '/') head.remove_prefix(1);
  const std::string word = "/" + ascii_lower(head);
  if (!find_admin_help(word)) return NotAdminCommand{};
  const std::size_t n = tokens.size();
  auto tok = [&](std::size_t i) { return std::string(tokens[i]); };

  if (word == "/players") return C{C::Players{}};
  if (word == "/save") return C{C::Save{}};
  if (word == "/serverstats") return C{C::ServerStats{}};
  if (word == "/whois" || word == "/tp" || word == "/unban" || word == "/unmute") {
    if (n == 1) return usage(word + " <username>");
    if (word == "/whois") return C{C::Whois{tok(1)}};
    if (word == "/tp") return C{C::Tp{tok(1)}};
    if (word == "/unban") return C{C::Unban{tok(1)}};
    return C{C::Unmute{tok(1)}};
  }
  if (word == "/kick") {
    if (n == 1) return usage("/kick <username> [motivo]");
    return C{C::Kick{tok(1), join_tail(tokens, 2)}};
  }
  if (word == "/ban") {
    if (n == 1) return usage("/ban <username> [7d] [motivo]");
    if (n >= 3) {
      // The third word is a duration only if it parses: "7d" is 604800 seconds, stored as 7 days,
      // and the reason starts at the fourth word.
      if (const auto s = parse_duration(tokens[2])) return C{C::Ban{tok(1), *s / 86400.0, join_tail(tokens, 3)}};
    }
    // Otherwise that word already belongs to the reason, and the empty duration means no end was
    // given.
    return C{C::Ban{tok(1), std::nullopt, join_tail(tokens, 2)}};
  }
  if (word == "/mute") {
    if (n == 1) return usage("/mute <username> [30m]");
    // Stays empty when the duration is missing or unreadable; the default is not filled in here.
    std::optional<double> minutes;
    if (n >= 3) {
      if (const auto s = parse_duration(tokens[2])) minutes = *s / 60.0;
    }
    return C{C::Mute{tok(1), minutes}};
  }
  if (word == "/announce") {
    auto text = join_tail(tokens, 1);
    if (!text) return usage("/announce <testo>");
    return C{C::Announce{std::move(*text)}};
  }
  if (word == "/give") {
    const std::string give_usage = usage("/give <risorsa> <n> [username]");
    if (n <= 2) return give_usage;
    const auto amount = core::parse_number<std::uint32_t>(tokens[2]);  // digits, optional "+"
    if (!amount) return give_usage;
    // Checked after the amount, so a line with both wrong gets the usage text, not the resource
    // list.
    const auto resource = resource_from_word(tokens[1]);
    if (!resource) return fmt::format("/give: risorsa '{}' sconosciuta — {}", tokens[1], resource_words());
    return C{C::Give{*resource, *amount, n >= 4 ? std::optional(tok(3)) : std::nullopt}};
  }
  if (word == "/freeze") {
    if (n == 1) return C{C::Freeze{true}};
    const std::string w = ascii_lower(tokens[1]);
    if (w == "on") return C{C::Freeze{true}};
    if (w == "off") return C{C::Freeze{false}};
    return fmt::format("/freeze: '{}' — use on or off", w);
  }
  if (word == "/maintenance") {
    if (n > 1) {
      const std::string w = ascii_lower(tokens[1]);
      if (w == "on" || w == "off") return C{C::Maintenance{w == "on"}};
    }
    return usage("/maintenance <on|off>");
  }
  if (word == "/timescale") {
    const auto x = n > 1 ? read_float(tokens[1]) : std::nullopt;
    if (!x) return usage("/timescale <x> (secondi di gioco per secondo reale)");
    // Negative speeds are raised to 0, so "-5" gives 0.
    return C{C::Clock{std::nullopt, std::max(*x, 0.0)}};
  }
  // "/reboot", "/shutdown"
  std::uint64_t delay = 60;
  // Index where the message starts. "/reboot 5m back soon" gives 300 seconds and "back soon";
  // "/reboot now" keeps the 60 and the message "now".
  std::size_t k = 1;
  if (n >= 2) {
    if (const auto s = parse_duration(tokens[1])) {
      // Fractions are cut off, so "0.5" means no delay, and the saturating cast keeps huge values
      // in range.
      delay = core::saturating_cast<std::uint64_t>(std::floor(*s));
      k = 2;
    }
  }
  if (word == "/reboot") return C{C::Reboot{delay, join_tail(tokens, k)}};
  return C{C::Shutdown{delay, join_tail(tokens, k)}};
}

}  // namespace quarn::protocol
