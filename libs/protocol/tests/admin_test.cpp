/*
 * Pins down the grammar of the staff commands, from a typed line to a parsed command, a usage text
 * or "not an admin command". One table compares whole parse results, so a wrong argument fails as
 * surely as a wrong command. Further tests cover number parsing at its limits, role names, help
 * lookup and the minimum role of each command.
 */
#include "quarn/protocol/admin.hpp"

#include <gtest/gtest.h>

namespace quarn::protocol {
namespace {

using C = AdminCommand;

AdminParse p(std::string_view line) { return parse_admin_command(line); }
AdminParse cmd(C c) { return AdminParse(std::move(c)); }
AdminParse text(std::string t) { return AdminParse(std::move(t)); }

TEST(AdminGrammar, ParsesTypedCommands) {
  // Units differ by command: a ban is held in days, so "7d" is 7.0 and a bare "7", read as
  // seconds, is 7.0 / 86400; a mute is in minutes, so "1.5h" is 90. Reboot and shutdown use
  // seconds, with 60 when no duration is given. A word that is no duration starts the reason
  // instead, as in "sempre spam". Amounts for /give must fit 32 bits, while a huge shutdown delay
  // stops at the largest 64-bit value.
  const std::pair<const char*, AdminParse> cases[] = {
      {"ban bob", cmd(C::Ban{"bob", std::nullopt, std::nullopt})},
      {"/BAN bob 7d spamming again", cmd(C::Ban{"bob", 7.0, "spamming again"})},
      {"/ban bob 7 spam", cmd(C::Ban{"bob", 7.0 / 86400, "spam"})},
      {"/ban bob sempre spam", cmd(C::Ban{"bob", std::nullopt, "sempre spam"})},
      {"/ban", text("usage: /ban <username> [7d] [motivo]")},
      {"/mute bob", cmd(C::Mute{"bob", std::nullopt})},
      {"/mute bob 1.5h", cmd(C::Mute{"bob", 90.0})},
      {"/mute bob 0m", cmd(C::Mute{"bob", std::nullopt})},
      {"/whois", text("usage: /whois <username>")},
      {"/tp carl extra", cmd(C::Tp{"carl"})},
      {"/kick bob  go  away ", cmd(C::Kick{"bob", "go away"})},
      {"/give ironore 10", cmd(C::Give{Resource::IronOre, 10, std::nullopt})},
      {"/give Iron_Ore +10 alice", cmd(C::Give{Resource::IronOre, 10, "alice"})},
      {"/give ironore 4294967295", cmd(C::Give{Resource::IronOre, 4294967295u, std::nullopt})},
      {"/give ironore -1", text("usage: /give <risorsa> <n> [username]")},
      {"/give ironore 4294967296", text("usage: /give <risorsa> <n> [username]")},
      {"/give ironore 00004294967295", cmd(C::Give{Resource::IronOre, 4294967295u, std::nullopt})},
      {"/give ironore ++1", text("usage: /give <risorsa> <n> [username]")},
      {"/give ironore 1e3", text("usage: /give <risorsa> <n> [username]")},
      {"/give gold 5", text("/give: risorsa 'gold' sconosciuta — Clay, Stone, IronOre, Wood, Apples, Grapes, Fish, "
                            "Cheese, Wheat, Rice, Maize, Meat, Olives, Vegetables, Straw, Hide, Wax, Fertilizer, "
                            "FishOil")},
      {"/freeze", cmd(C::Freeze{true})},
      {"/freeze OFF", cmd(C::Freeze{false})},
      {"/freeze Maybe", text("/freeze: 'maybe' — use on or off")},
      {"/maintenance on", cmd(C::Maintenance{true})},
      {"/maintenance", text("usage: /maintenance <on|off>")},
      {"/timescale -3", cmd(C::Clock{std::nullopt, 0.0})},
      {"/timescale 2.5", cmd(C::Clock{std::nullopt, 2.5})},
      {"/timescale fast", text("usage: /timescale <x> (secondi di gioco per secondo reale)")},
      {"/reboot 5m update", cmd(C::Reboot{300, "update"})},
      {"/reboot update now", cmd(C::Reboot{60, "update now"})},
      {"/shutdown", cmd(C::Shutdown{60, std::nullopt})},
      {"/shutdown 1e30w", cmd(C::Shutdown{18446744073709551615ull, std::nullopt})},
      {"/announce   hello    world  ", cmd(C::Announce{"hello world"})},
      {"/announce", text("usage: /announce <testo>")},
      {"/players all", cmd(C::Players{})},
      {"", AdminParse(NotAdminCommand{})},
      {"/weather", AdminParse(NotAdminCommand{})},
      {"/g hello", AdminParse(NotAdminCommand{})},
  };
  // Printing the line identifies the failing row, since all rows share this one check.
  for (const auto& [line, expected] : cases) EXPECT_EQ(p(line), expected) << line;
}

TEST(AdminGrammar, RefusesInfinitiesNaNAndOverflowInStaffNumbers) {
  // "1e999" is beyond the range of a double and "+-3" carries two signs; both must fail like the
  // spelled-out infinities. A plain negative timescale is different: the table above expects "-3"
  // to become 0.
  for (const char* bad : {"inf", "nan", "infinity", "1e999", "-inf", "+-3"}) {
    EXPECT_EQ(parse_duration(bad), std::nullopt) << bad;
    EXPECT_EQ(p(std::string("/timescale ") + bad), text("usage: /timescale <x> (secondi di gioco per secondo reale)"))
        << bad;
  }
  EXPECT_EQ(parse_duration("1e308w"), std::nullopt);  // overflows once multiplied
  // A number without a unit is in seconds, and exponents and outer spaces are accepted.
  EXPECT_EQ(parse_duration(" 2e1 "), 20.0);
  EXPECT_EQ(parse_duration("+3"), 3.0);
  // Units ignore case: 1.5 hours is 1.5 * 3600 = 5400 seconds.
  EXPECT_EQ(parse_duration("1.5H"), 5400.0);
  // Negative durations are refused, not raised to zero.
  EXPECT_EQ(parse_duration("-2m"), std::nullopt);
}

TEST(AdminGrammar, RolesAndHelp) {
  EXPECT_EQ(parse_role(" Admin "), Role::Admin);
  // Unknown or empty role names fall back to User, so a misspelt role grants no staff rights.
  EXPECT_EQ(parse_role("owner"), Role::User);
  EXPECT_EQ(parse_role(""), Role::User);
  EXPECT_EQ(parse_role("SUPERADMIN"), Role::Superadmin);
  ASSERT_NE(find_admin_help("/timescale"), nullptr);
  EXPECT_EQ(find_admin_help("/timescale")->minimum_role, Role::Admin);
  // Help lookup is case-sensitive, although the parser accepts "/BAN".
  EXPECT_EQ(find_admin_help("/TIMESCALE"), nullptr);
  // The rights check the server runs: gm up to Spawn, admin from Clock on.
  const std::vector<std::pair<C, Role>> rights = {
      {C::Ban{}, Role::Gm},        {C::Unban{}, Role::Gm},      {C::Kick{}, Role::Gm},
      {C::Mute{}, Role::Gm},       {C::Unmute{}, Role::Gm},     {C::Players{}, Role::Gm},
      {C::Whois{}, Role::Gm},      {C::Tp{}, Role::Gm},         {C::Announce{}, Role::Gm},
      {C::Weather{}, Role::Gm},    {C::Give{}, Role::Gm},       {C::Freeze{}, Role::Gm},
      {C::Spawn{}, Role::Gm},      {C::Clock{}, Role::Admin},   {C::Balance{}, Role::Admin},
      {C::Maintenance{}, Role::Admin}, {C::Save{}, Role::Admin}, {C::ServerStats{}, Role::Admin},
      {C::Reboot{}, Role::Admin},  {C::Shutdown{}, Role::Admin},
  };
  // Compares the row count with the number of variant alternatives, so a command added without a
  // row here fails the test.
  ASSERT_EQ(rights.size(), std::variant_size_v<decltype(C::value)>);
  // The rows hold default-built commands, so the role must follow from the kind of command and not
  // from its arguments.
  for (const auto& [cmd, role] : rights) EXPECT_EQ(cmd.minimum_role(), role) << cmd.value.index();
}

}  // namespace
}  // namespace quarn::protocol
