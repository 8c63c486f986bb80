/*
 * Keeps guild membership in the world state and tells the members' clients what changed. Two
 * tables have to agree: w.guilds holds each guild with its member list, and w.guild_of leads from
 * a player to a guild id, so joining and leaving touch both. Founding, inviting and joining make
 * every check before the first change, then mark the world dirty and send the new state. Commands
 * hand back a GuildOutcome, which send_guild_reply turns into a notice. The rate limit in
 * guild_budget_refusal is a separate step that the commands do not run themselves.
 */
#include "quarn/server/guilds.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quarn/protocol/handshake.hpp"
#include "quarn/server/chat.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/unicode_case.hpp"

namespace quarn::server {
namespace {

using protocol::ServerMsg;

GuildOutcome ok(std::string text) { return {true, std::move(text)}; }
GuildOutcome refused(std::string text) { return {false, std::move(text)}; }

// A typed name as the commands read it: controls dropped, trimmed, bounded.
std::string typed_name(std::string_view text) { return clean_typed_text(text, kChatTextMax); }

// Follows both tables, player to id and id to guild. Null means either that the player is in no
// guild or that the id leads to no guild, so callers that need to tell these apart look at
// w.guild_of first.
Guild* guild_of(WorldState& w, const PlayerId& player) {
  const auto g = w.guild_of.find(player);
  if (g == w.guild_of.end()) return nullptr;
  const auto it = w.guilds.find(g->second);
  return it == w.guilds.end() ? nullptr : &it->second;
}

bool contains(const std::vector<PlayerId>& list, const PlayerId& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// The player known under the typed name (after lower-casing); the smallest id of several.
std::optional<PlayerId> player_named(const WorldState& w, const std::string& name) {
  const std::string wanted = unicode_lower(name);
  std::optional<PlayerId> found;
  for (const auto& [id, known] : w.player_names) {
    // Comparing ids before names makes the result independent of the table's iteration order, and
    // skips the lower-casing for ids that could not win anyway.
    if ((!found || id < *found) && unicode_lower(known) == wanted) found = id;
  }
  return found;
}

}  // namespace

// An empty result means the message may go on, either because it is not a create, invite or leave,
// or because its budget allows it.
std::optional<GuildOutcome> guild_budget_refusal(WorldState& w, const PlayerId& sender, const protocol::ClientMsg& msg,
                                                 std::uint64_t now) {
  using M = protocol::ClientMsg;
  const auto* invite = std::get_if<M::GuildInvite>(&msg.value);
  if (!invite && !std::holds_alternative<M::GuildCreate>(msg.value) && !std::holds_alternative<M::GuildLeave>(msg.value))
    return std::nullopt;
  // Create, invite and leave share one window per sender, so a mix of them counts towards the same
  // limit. Indexing creates the window on a sender's first action.
  if (!admit_in_window(w.chat.guild_windows[sender], now, kGuildActionsPerMinute, 60))
    return refused("troppe azioni di gilda: riprova fra un minuto");
  if (invite) {
    const auto invitee = player_named(w, typed_name(invite->username));
    // An unknown name or the sender's own name touches no invitee window; invite_to_guild refuses
    // those cases with a clearer text. The invitee's window is shared by everyone who invites that
    // player.
    if (invitee && *invitee != sender &&
        !admit_in_window(w.chat.invitation_windows[*invitee], now, kInvitationsPerTargetPerMinute, 60)) {
      return refused(
          fmt::format("«{}» ha ricevuto troppi inviti: riprova fra un minuto", player_display_name(w, *invitee)));
    }
  }
  return std::nullopt;
}

// Ignores case, so «Lupi» and «LUPI» are the same guild. Should several guilds match, the smallest
// id wins, whatever the iteration order.
std::optional<std::uint64_t> find_guild_by_name(const WorldState& w, std::string_view name) {
  const std::string wanted = unicode_lower(name);
  std::optional<std::uint64_t> best;
  for (const auto& [id, g] : w.guilds) {
    if ((!best || id < *best) && unicode_lower(g.name) == wanted) best = id;
  }
  return best;
}

// Falls back to a short form of the identity, so a player without a recorded name still shows up
// as something.
std::string player_display_name(const WorldState& w, const PlayerId& player) {
  if (const auto n = w.player_names.find(player); n != w.player_names.end()) return n->second;
  return protocol::short_identity_hex(player);
}

// Builds the client's picture of the guild. Members carry their identity along with the name,
// while invited players are given by name alone.
std::optional<protocol::Guild> guild_view(const WorldState& w, const PlayerId& player) {
  const auto g = w.guild_of.find(player);
  if (g == w.guild_of.end()) return std::nullopt;
  const auto it = w.guilds.find(g->second);
  if (it == w.guilds.end()) return std::nullopt;
  const Guild& guild = it->second;
  protocol::Guild v;
  v.id = guild.id;
  v.name = guild.name;
  v.founder = guild.founder;
  for (const auto& m : guild.members) v.members.push_back({m, player_display_name(w, m)});
  for (const auto& i : guild.invitations) v.invites.push_back(player_display_name(w, i));
  return v;
}

std::optional<std::string> guild_name_of(const WorldState& w, const PlayerId& player) {
  const auto g = w.guild_of.find(player);
  if (g == w.guild_of.end()) return std::nullopt;
  const auto it = w.guilds.find(g->second);
  if (it == w.guilds.end()) return std::nullopt;
  return it->second.name;
}

// A player in no guild gets a GuildState with an empty view, which is how a client learns that it
// has left. Players who are not connected are skipped.
void send_guild_state(const WorldState& w, const PlayerId& player) {
  if (const auto c = w.clients.find(player); c != w.clients.end()) {
    send_to_client(c->second.sender, ServerMsg::GuildState{guild_view(w, player)});
  }
}

// Reaches the current members only. Somebody who has just been removed needs a send_guild_state of
// their own, as leave_guild does.
void broadcast_guild_state(const WorldState& w, std::uint64_t guild) {
  const auto it = w.guilds.find(guild);
  if (it == w.guilds.end()) return;
  for (const auto& m : it->second.members) send_guild_state(w, m);
}

void send_guild_reply(const WorldState& w, const PlayerId& player, const GuildOutcome& outcome) {
  const auto c = w.clients.find(player);
  if (c == w.clients.end()) return;
  send_to_client(c->second.sender,
                 ServerMsg::GuildNotice{outcome.ok ? outcome.text : fmt::format("gilda: {}", outcome.text)});
}

GuildOutcome found_guild(WorldState& w, const PlayerId& sender, std::string_view text) {
  const std::string name = typed_name(text);
  // The limit applies to the cleaned name and counts characters, so accented letters do not use up
  // more of it than plain ones.
  const std::size_t chars = char_count(name);
  if (chars == 0 || chars > kGuildNameMax) {
    return refused(fmt::format("il nome deve stare tra 1 e {} caratteri", kGuildNameMax));
  }
  if (const Guild* mine = guild_of(w, sender)) {
    return refused(fmt::format("sei già in «{}»: esci prima di fondarne un'altra", mine->name));
  }
  if (find_guild_by_name(w, name)) return refused(fmt::format("«{}» esiste già", name));
  const std::uint64_t id = w.next_guild_id++;
  // The founder is also the first member, so a guild never starts empty. The id was already
  // advanced above, which keeps the next guild from reusing it.
  w.guilds.insert_or_assign(id, Guild{id, name, sender, {sender}, {}});
  w.guild_of.insert_or_assign(sender, id);
  w.world_dirty = true;
  send_guild_state(w, sender);
  return ok(fmt::format("gilda «{}» fondata", name));
}

GuildOutcome invite_to_guild(WorldState& w, const PlayerId& sender, std::string_view text) {
  const std::string name = typed_name(text);
  if (!w.guild_of.contains(sender)) return refused("non sei in nessuna gilda");
  const auto invitee = player_named(w, name);
  if (!invitee) return refused(fmt::format("«{}» non ha mai giocato su questo server", name));
  if (*invitee == sender) return refused("non puoi invitare te stesso");
  if (w.guild_of.contains(*invitee)) return refused(fmt::format("«{}» è già in una gilda", name));
  // The membership test above only proves that an id is recorded; the guild behind it is looked up
  // here and may still be absent.
  Guild* guild = guild_of(w, sender);
  if (!guild) return refused("gilda sparita");
  // Pending invitations do not count towards the limit, so more players can be invited than there
  // are places. join_guild checks the limit again for that reason.
  if (guild->members.size() >= kGuildMembersMax) {
    return refused(fmt::format("la gilda è al completo ({} membri)", kGuildMembersMax));
  }
  if (contains(guild->invitations, *invitee)) return refused(fmt::format("«{}» è già stato invitato", name));
  guild->invitations.push_back(*invitee);
  w.world_dirty = true;
  // An invitee who is offline gets no message now, but the invitation is stored in the guild and
  // can be used later.
  if (const auto c = w.clients.find(*invitee); c != w.clients.end()) {
    send_to_client(c->second.sender, ServerMsg::GuildInvitation{guild->name, player_display_name(w, sender)});
  }
  broadcast_guild_state(w, guild->id);
  return ok(fmt::format("invito mandato a «{}»", name));
}

GuildOutcome join_guild(WorldState& w, const PlayerId& sender, std::string_view text) {
  const std::string name = typed_name(text);
  if (w.guild_of.contains(sender)) return refused("sei già in una gilda: esci prima di entrare in un'altra");
  const auto id = find_guild_by_name(w, name);
  if (!id) return refused(fmt::format("«{}» non esiste", name));
  // The id was found in this same table just above, so at() cannot throw here.
  Guild& guild = w.guilds.at(*id);
  if (!contains(guild.invitations, sender)) return refused(fmt::format("non hai un invito per «{}»", name));
  if (guild.members.size() >= kGuildMembersMax) {
    return refused(fmt::format("«{}» è al completo ({} membri)", name, kGuildMembersMax));
  }
  // Joining uses up the invitation: a player who leaves later needs a new one to come back.
  // Invitations from other guilds stay where they are.
  std::erase(guild.invitations, sender);
  guild.members.push_back(sender);
  w.guild_of.insert_or_assign(sender, *id);
  w.world_dirty = true;
  broadcast_guild_state(w, *id);
  return ok(fmt::format("sei entrato in «{}»", guild.name));
}

GuildOutcome leave_guild(WorldState& w, const PlayerId& sender) {
  const auto g = w.guild_of.find(sender);
  if (g == w.guild_of.end()) return refused("non sei in nessuna gilda");
  const std::uint64_t id = g->second;
  w.guild_of.erase(g);
  const auto it = w.guilds.find(id);
  if (it == w.guilds.end()) return ok("uscito");
  Guild& guild = it->second;
  // Copied because erasing a dissolved guild destroys the object that the reference points to, and
  // the reply still needs the name.
  const std::string name = guild.name;
  std::erase(guild.members, sender);
  const bool dissolved = guild.members.empty();
  if (dissolved) {
    w.guilds.erase(it);
  } else if (guild.founder == sender) {
    // Members are appended as they join, so the front is the longest-standing one left. With
    // members A, B, C and founder A, A's leaving makes B the founder.
    guild.founder = guild.members.front();
  }
  w.world_dirty = true;
  send_guild_state(w, sender);
  if (dissolved) return ok(fmt::format("sei uscito da «{}», che si è sciolta", name));
  broadcast_guild_state(w, id);
  return ok(fmt::format("sei uscito da «{}»", name));
}

}  // namespace quarn::server
