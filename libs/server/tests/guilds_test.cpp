/*
 * Tests guild commands against a small world of four named, connected players. Commands change the
 * guild tables and return an outcome, a success flag with the text for the player;
 * send_guild_reply delivers that text separately, while invitations and guild states go out from
 * the commands themselves. The budget check stands apart from the commands and is called here on
 * its own, with the time passed in. Expected texts are compared in full, so changing a reply's
 * wording means changing it here too.
 */
#include "quarn/server/guilds.hpp"

#include <gtest/gtest.h>

#include "quarn/server/world_queries.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

using protocol::ServerMsg;
using testing::TestClient;

// Fills the whole id with one byte, so ids order by that byte and player(8) sorts before
// player(9).
PlayerId player(std::uint8_t b) {
  PlayerId id{};
  id.fill(b);
  return id;
}

// Clients and names count from 0 and players from 1: clients[0] is player(1), Anna. A name is put
// in player_names as well as given to the client, because invitations look names up among those
// who have played, online or not.
struct Town {
  WorldState w{ServerConfig{}};
  std::array<TestClient, 4> clients;
  const std::array<const char*, 4> names{"Anna", "Bea", "Carla", "Dario"};
  Town() {
    for (std::uint8_t k = 0; k < 4; ++k) {
      w.player_names[player(k + 1)] = names[k];
      clients[k].join(w, player(k + 1), names[k]);
    }
  }
};

enum class Op { Found, Invite, Accept, Leave };

struct Step {
  int who;  // 1 Anna ... 4 Dario
  Op op;
  std::string arg;
  bool ok;
  std::string text;
};

// Runs one step as the player it names; Leave takes no argument, so its arg is ignored.
GuildOutcome run(WorldState& w, const Step& s) {
  const PlayerId p = player(static_cast<std::uint8_t>(s.who));
  switch (s.op) {
    case Op::Found: return found_guild(w, p, s.arg);
    case Op::Invite: return invite_to_guild(w, p, s.arg);
    case Op::Accept: return join_guild(w, p, s.arg);
    case Op::Leave: return leave_guild(w, p);
  }
  return {};
}

TEST(Guilds, FoundingInvitingAndLeavingHaveABudgetPerPlayerAndPerTarget) {
  Town t;
  using M = protocol::ClientMsg;
  const std::uint64_t now = 1700000000;
  // A player cycling found, invite, leave: stopped at its budget a minute.
  std::size_t passed = 0;
  // No command is run, so the guild need not exist: the check alone counts the messages. The three
  // kinds draw on one shared budget, otherwise more than kGuildActionsPerMinute of the 30 would
  // pass.
  for (int k = 0; k < 30; ++k) {
    const M msg = k % 3 == 0 ? M(M::GuildCreate{"Lega"}) : k % 3 == 1 ? M(M::GuildInvite{"Bea"}) : M(M::GuildLeave{});
    if (!guild_budget_refusal(t.w, player(1), msg, now)) ++passed;
  }
  EXPECT_EQ(passed, kGuildActionsPerMinute);
  EXPECT_EQ(guild_budget_refusal(t.w, player(1), M(M::GuildLeave{}), now),
            (GuildOutcome{false, "troppe azioni di gilda: riprova fra un minuto"}));
  EXPECT_FALSE(guild_budget_refusal(t.w, player(1), M(M::GuildLeave{}), now + 60)) << "a minute later";
  EXPECT_FALSE(guild_budget_refusal(t.w, player(1), M(M::Chat{}), now)) << "other messages pass";
  // Several players inviting one victim: the victim's budget holds for all of them.
  std::size_t invitations = 0;
  // Nine attempts from three players, few enough each that their own budgets do not stop them
  // first.
  for (std::uint8_t who : {2, 3, 4}) {
    for (int k = 0; k < 3; ++k) {
      if (!guild_budget_refusal(t.w, player(who), M(M::GuildInvite{"anna"}), now)) ++invitations;
    }
  }
  EXPECT_EQ(invitations, kInvitationsPerTargetPerMinute);
  // The other spelling of the name meets the same budget, and one second later the minute is not
  // over. The text shows that the target's limit refused, not the sender's.
  EXPECT_EQ(guild_budget_refusal(t.w, player(2), M(M::GuildInvite{"Anna"}), now + 1),
            (GuildOutcome{false, "«Anna» ha ricevuto troppi inviti: riprova fra un minuto"}));
}

TEST(Guilds, CommandsCheckInOrderAndAnswerWithTheirTexts) {
  // In UTF-8 each of these letters takes two bytes, so the name is 48 bytes long but 24
  // characters: the limit must count characters.
  std::string kTwentyFourAccented;
  for (int k = 0; k < 24; ++k) kTwentyFourAccented += "è";
  Town t;
  // The steps share one world, so each relies on those before it and cannot be moved freely.
  // Carla, for example, can no longer be invited once she has founded her own guild, and the first
  // guild dissolves only when Bea, its last member, leaves after Anna.
  const std::vector<Step> steps = {
      {1, Op::Found, "", false, "il nome deve stare tra 1 e 24 caratteri"},
      {1, Op::Found, "   \x01 ", false, "il nome deve stare tra 1 e 24 caratteri"},
      {1, Op::Found, std::string(25, 'a'), false, "il nome deve stare tra 1 e 24 caratteri"},
      {1, Op::Found, " Lega dei Castelli ", true, "gilda «Lega dei Castelli» fondata"},
      {1, Op::Found, "Altra", false, "sei già in «Lega dei Castelli»: esci prima di fondarne un'altra"},
      {2, Op::Found, "LEGA DEI CASTELLI", false, "«LEGA DEI CASTELLI» esiste già"},
      {2, Op::Found, "  lega dei castelli  ", false, "«lega dei castelli» esiste già"},
      {2, Op::Invite, "Anna", false, "non sei in nessuna gilda"},
      {1, Op::Invite, "Zed", false, "«Zed» non ha mai giocato su questo server"},
      {1, Op::Invite, " ANNA ", false, "non puoi invitare te stesso"},
      {1, Op::Invite, "bea", true, "invito mandato a «bea»"},
      {1, Op::Invite, "Bea", false, "«Bea» è già stato invitato"},
      {2, Op::Accept, "Altra", false, "«Altra» non esiste"},
      {3, Op::Accept, "lega dei castelli", false, "non hai un invito per «lega dei castelli»"},
      {2, Op::Accept, "lega dei castelli", true, "sei entrato in «Lega dei Castelli»"},
      {3, Op::Found, "Ducato di Çàèìòù Ülmß", true, "gilda «Ducato di Çàèìòù Ülmß» fondata"},
      {1, Op::Invite, "Carla", false, "«Carla» è già in una gilda"},
      {2, Op::Accept, "Ducato di Çàèìòù Ülmß", false, "sei già in una gilda: esci prima di entrare in un'altra"},
      {1, Op::Leave, "", true, "sei uscito da «Lega dei Castelli»"},
      {4, Op::Leave, "", false, "non sei in nessuna gilda"},
      {2, Op::Leave, "", true, "sei uscito da «Lega dei Castelli», che si è sciolta"},
      {4, Op::Found, kTwentyFourAccented, true, "gilda «" + kTwentyFourAccented + "» fondata"},
  };
  for (const auto& s : steps) {
    const auto out = run(t.w, s);
    EXPECT_EQ(out, (GuildOutcome{s.ok, s.text})) << s.arg;
    // Checked in mid-sequence, while Bea is still a member; a later step has her leave and the
    // guild is gone.
    if (s.op == Op::Leave && s.who == 1) {
      const auto g = guild_view(t.w, player(2));
      ASSERT_TRUE(g);
      EXPECT_EQ(g->founder, player(2)) << "the earliest member who stays inherits the founder";
    }
  }
  // Three foundings succeed and one guild dissolves, which leaves two. The next id is 4 all the
  // same: a dissolved guild's id is not handed out again.
  EXPECT_EQ(t.w.guilds.size(), 2u);
  EXPECT_EQ(t.w.next_guild_id, 4u);
  EXPECT_TRUE(t.w.world_dirty);
}

TEST(Guilds, RepliesAndStatesReachThePlayersConcerned) {
  Town t;
  ASSERT_TRUE(found_guild(t.w, player(1), "Lega").ok);
  // Throws away what founding sent, so that the counts below cover only the messages of the
  // commands that follow.
  for (auto& c : t.clients) c.drain();
  send_guild_reply(t.w, player(2), invite_to_guild(t.w, player(2), "Anna"));
  // A refusal is sent with the prefix "gilda: ", whereas the success text further down goes out as
  // it is.
  EXPECT_EQ(t.clients[1].drain_of<ServerMsg::GuildNotice>().front().text, "gilda: non sei in nessuna gilda");

  send_guild_reply(t.w, player(1), invite_to_guild(t.w, player(1), "Bea"));
  const auto invitations = t.clients[1].drain_of<ServerMsg::GuildInvitation>();
  ASSERT_EQ(invitations.size(), 1u);
  EXPECT_EQ(invitations[0].guild, "Lega");
  EXPECT_EQ(invitations[0].from, "Anna");
  auto anna = t.clients[0].drain();
  // The order counts: the invitation sends the new state at once, and the reply comes after it
  // from send_guild_reply.
  ASSERT_EQ(anna.size(), 2u);
  EXPECT_EQ(std::get<ServerMsg::GuildState>(anna[0].value).guild->invites, std::vector<std::string>{"Bea"});
  EXPECT_EQ(std::get<ServerMsg::GuildNotice>(anna[1].value).text, "invito mandato a «Bea»");

  ASSERT_TRUE(join_guild(t.w, player(2), "Lega").ok);
  for (int k : {0, 1}) {
    const auto states = t.clients[static_cast<std::size_t>(k)].drain_of<ServerMsg::GuildState>();
    ASSERT_EQ(states.size(), 1u);
    ASSERT_EQ(states[0].guild->members.size(), 2u);
    // Members are kept in order of joining, so the founder is at 0 and Bea at 1.
    EXPECT_EQ(states[0].guild->members[1].name, "Bea");
  }
  // The asking player is left out of the result.
  EXPECT_EQ(guild_of_player(t.w, player(1)), std::vector<PlayerId>{player(2)});
  EXPECT_EQ(guild_name_of(t.w, player(2)), "Lega");

  // Removes the client from the world only; the test's own inbox for Bea lives on in Town and can
  // still show that nothing arrived.
  t.w.clients.erase(player(2));  // Bea goes offline: sent nothing
  ASSERT_TRUE(leave_guild(t.w, player(1)).ok);
  EXPECT_FALSE(t.clients[0].drain_of<ServerMsg::GuildState>().front().guild) << "the leaver is told it has none";
  EXPECT_TRUE(t.clients[1].drain().empty());
}

TEST(Guilds, TheMemberLimitRefusesInvitationsAndAcceptancesButKeepsThemPending) {
  Town t;
  ASSERT_TRUE(found_guild(t.w, player(1), "Piena").ok);
  ASSERT_TRUE(invite_to_guild(t.w, player(1), "Bea").ok);
  // Members are added by hand, since inviting and joining one by one would need many more named
  // players. guild_of is filled along with the list because the two tables must agree. Ids from
  // 100 up stay clear of the four in Town, and Bea is invited before the guild is full.
  Guild& g = t.w.guilds.begin()->second;
  for (std::uint8_t k = 0; g.members.size() < kGuildMembersMax; ++k) {
    const PlayerId extra = player(100 + k);
    g.members.push_back(extra);
    t.w.guild_of[extra] = g.id;
  }
  EXPECT_EQ(invite_to_guild(t.w, player(1), "Carla"), (GuildOutcome{false, "la gilda è al completo (24 membri)"}));
  EXPECT_EQ(join_guild(t.w, player(2), "piena"), (GuildOutcome{false, "«piena» è al completo (24 membri)"}));
  // Bea's invitation outlives the refused acceptance, and the refused one for Carla left no entry.
  EXPECT_EQ(g.invitations, std::vector<PlayerId>{player(2)});
}

TEST(Guilds, AnInviteeNameSharedByTwoReachesTheSmallerId) {
  Town t;
  // The larger id is entered first, so neither the order of entry nor the spelling can explain the
  // result.
  t.w.player_names[player(9)] = "Eco";
  t.w.player_names[player(8)] = "ECO";
  ASSERT_TRUE(found_guild(t.w, player(1), "Lega").ok);
  ASSERT_TRUE(invite_to_guild(t.w, player(1), "eco").ok);
  EXPECT_EQ(t.w.guilds.begin()->second.invitations, std::vector<PlayerId>{player(8)});
}

}  // namespace
}  // namespace quarn::server
