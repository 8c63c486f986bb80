/*
 * Takes a typed chat line from a player to the clients that should see it, to the recent list and
 * to the log on disk. The text is cleaned first, then the mute and the rate limit are checked, and
 * then the channel decides who receives it. A step that stops the message returns early, before a
 * sequence number is used. Delivery encodes one frame and shares it among the recipients.
 */
#include "quarn/server/chat.hpp"

#include <glm/geometric.hpp>

#include "quarn/core/log.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/protocol/text.hpp"
#include "quarn/server/identity.hpp"
#include "quarn/server/outbox.hpp"
#include "quarn/server/replies.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/unicode_case.hpp"
#include "quarn/server/world_queries.hpp"

namespace quarn::server {
namespace {

using protocol::ChatChannel;

auto logger() { return core::log("quarn_server"); }

// Length of the UTF-8 sequence led by byte b (texts here are valid UTF-8).
std::size_t sequence_length(unsigned char b) {
  // The high bits of the lead byte give the length: 0xe2 >> 4 is 0xe, so three bytes follow as one
  // character. Must be called on a lead byte.
  return b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : 4;
}

// U+0000-U+001F, U+007F-U+009F.
bool is_control(std::string_view seq) {
  const auto b0 = static_cast<unsigned char>(seq[0]);
  if (seq.size() == 1) return b0 < 0x20 || b0 == 0x7f;
  // U+0080 to U+009F are encoded as 0xc2 followed by 0x80 to 0x9f, while U+00A0 is 0xc2 0xa0 and
  // so is kept.
  return seq.size() == 2 && b0 == 0xc2 && static_cast<unsigned char>(seq[1]) <= 0x9f;
}

std::string sender_name(const WorldState& w, const PlayerId& sender) {
  if (const auto c = w.clients.find(sender); c != w.clients.end()) return c->second.name;
  if (const auto n = w.player_names.find(sender); n != w.player_names.end()) return n->second;
  return "?";
}

// True when the attempt is within the limit (and counts it).
bool admit_attempt(ChatState& chat, const PlayerId& sender, std::uint64_t now) {
  return admit_in_window(chat.rate_windows[sender], now, kChatRateLimit, kChatRateWindow);
}

// The ids serve delivery alone; the addressee and the guild are stored with the line in the recent
// list.
struct Recipients {
  std::vector<PlayerId> ids;
  std::optional<PlayerId> to;  // the whisper's addressee
  std::optional<std::string> to_name;
  std::optional<std::uint64_t> guild;
};

// A sender without a position hears just themselves, and other players without one are left out.
std::optional<Recipients> zone_recipients(const WorldState& w, const PlayerId& sender) {
  Recipients r;
  const auto mine = player_position(w, sender);
  if (!mine) {
    r.ids.push_back(sender);
    return r;
  }
  // With both directions at unit length the dot product is the cosine of the angle between them,
  // so a larger value means closer and no arc cosine is needed.
  const Vec3d me = glm::normalize(*mine);
  for (const PlayerId& id : connected_player_ids(w)) {
    if (id == sender) {
      r.ids.push_back(id);
      continue;
    }
    const auto theirs = player_position(w, id);
    if (theirs && glm::dot(me, glm::normalize(*theirs)) >= kZoneChatCos) r.ids.push_back(id);
  }
  return r;
}

std::optional<Recipients> whisper_recipients(WorldState& w, const PlayerId& sender,
                                             const std::optional<std::string>& to) {
  constexpr const char* kNobody = "nessun giocatore con quel nome è collegato";
  // Cleaned like chat text; a target longer than any name matches nobody.
  const std::string target = to ? clean_typed_text(*to, kChatTextMax) : std::string();
  if (target.empty() || char_count(target) > kMaxNameChars) {
    send_notice(w, sender, kNobody);
    return std::nullopt;
  }
  const std::string wanted = unicode_lower(target);
  // The first connected player whose lowercased name matches is taken.
  for (const PlayerId& id : connected_player_ids(w)) {
    if (unicode_lower(w.clients.at(id).name) != wanted) continue;
    Recipients r;
    r.ids.push_back(id);
    // Whispering to oneself must not deliver the line twice.
    if (id != sender) r.ids.push_back(sender);
    r.to = id;
    // Keeps the name as typed after cleaning, so "ANNA" stays "ANNA" even when it reached "Anna".
    r.to_name = target;
    return r;
  }
  send_notice(w, sender, kNobody);
  return std::nullopt;
}

// An empty result means the message goes nowhere; the guild and whisper cases have sent their
// notice by then.
std::optional<Recipients> recipients(WorldState& w, const PlayerId& sender, ChatChannel channel,
                                     const std::optional<std::string>& to) {
  switch (channel) {
    case ChatChannel::Global: return Recipients{connected_player_ids(w), std::nullopt, std::nullopt, std::nullopt};
    case ChatChannel::Zone: return zone_recipients(w, sender);
    case ChatChannel::Guild: {
      const auto g = w.guild_of.find(sender);
      if (g == w.guild_of.end()) {
        send_notice(w, sender, "non sei in nessuna gilda");
        return std::nullopt;
      }
      Recipients r;
      r.ids = guild_of_player(w, sender);
      r.ids.push_back(sender);
      r.guild = g->second;
      return r;
    }
    case ChatChannel::Whisper: return whisper_recipients(w, sender, to);
  }
  return std::nullopt;
}

}  // namespace

// Sliding window over admitted times. With limit 3 and 10 seconds, entries at 100, 101 and 102
// refuse an attempt at 105, while at 110 the first has aged out and the attempt passes. Refused
// attempts are not recorded, so they don't prolong the wait. If the clock steps back, the age
// counts as 0 instead of wrapping.
bool admit_in_window(std::deque<std::uint64_t>& window, std::uint64_t now, std::size_t limit, std::uint64_t secs) {
  while (!window.empty() && (now > window.front() ? now - window.front() : 0) >= secs) window.pop_front();
  if (window.size() >= limit) return false;
  window.push_back(now);
  return true;
}

// Counts bytes that don't continue a character: "però" has five bytes but gives 4.
std::size_t char_count(std::string_view utf8) {
  std::size_t n = 0;
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
  return n;
}

// Control characters are dropped and don't count towards the limit. White space is trimmed after
// the cut, so the result can be shorter than the limit even for long input.
std::string clean_typed_text(std::string_view text, std::size_t max_chars) {
  std::string kept;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < max_chars;) {
    // The length is capped at what is left, so a sequence cut off at the end doesn't run past the
    // text.
    const std::size_t len = std::min(sequence_length(static_cast<unsigned char>(text[i])), text.size() - i);
    const std::string_view seq = text.substr(i, len);
    i += len;
    if (is_control(seq)) continue;
    kept += seq;
    ++chars;
  }
  return std::string(protocol::trim_white(kept));
}

bool handle_chat_message(WorldState& w, const PlayerId& sender, const protocol::ClientMsg::Chat& msg,
                         std::uint64_t now) {
  std::string text = clean_typed_text(msg.text, kChatTextMax);
  if (text.empty()) return false;
  if (const auto m = w.mutes.find(sender); m != w.mutes.end()) {
    // The mute ends at the stored second itself, and its entry is cleared by the player's next
    // message rather than by a timer.
    if (now < m->second) {
      send_notice(w, sender, fmt::format("non puoi scrivere in chat fino a {}", protocol::format_unix_time(m->second)));
      return false;
    }
    w.mutes.erase(m);
  }
  // Comes after the mute check, so muted attempts use up no allowance; a whisper to an unknown
  // name does.
  if (!admit_attempt(w.chat, sender, now)) {
    logger()->debug("chat: {} oltre il limite, messaggio scartato", protocol::short_identity_hex(sender));
    return false;
  }
  const std::string from_name = sender_name(w, sender);
  auto to = recipients(w, sender, msg.channel, msg.to);
  if (!to) return false;

  protocol::ChatLogLine line;
  // Numbers are given out after the last refusal, so dropped messages leave no holes.
  line.seq = ++w.chat.last_seq;
  line.game_time = w.game_time;
  line.unix = now;
  line.channel = msg.channel;
  line.from = sender;
  line.from_name = from_name;
  line.to_name = std::move(to->to_name);
  line.text = std::move(text);

  const Frame frame = encode_frame(protocol::ServerMsg::ChatMessage{line});
  for (const PlayerId& id : to->ids) {
    if (const auto c = w.clients.find(id); c != w.clients.end() && frame) send_frame(c->second.sender, frame);
  }
  w.chat.recent.push_back({line, to->to, to->guild});
  // One line is added per call, so removing the oldest is enough to hold the list at kChatRing.
  if (w.chat.recent.size() > kChatRing) w.chat.recent.erase(w.chat.recent.begin());
  append_chat_log(w.chat, line, now);
  return true;
}

}  // namespace quarn::server
