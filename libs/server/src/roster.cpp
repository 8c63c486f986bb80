/*
 * Keeps the list of known players, in memory and in roster.json, and answers what role a player
 * has. Loading parses the text into a JSON tree and then reads that tree into typed records,
 * stopping at the first failure, whose offset becomes a position in the error message. Saving goes
 * the other way and hands the bytes to a writer supplied by the caller. touch_roster changes only
 * the map in memory, so its changes reach the disk when save_roster is next called with that map.
 */
#include "quarn/server/roster.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "quarn/core/file_io.hpp"
#include "quarn/core/json/messages.hpp"
#include "quarn/core/json/reader.hpp"
#include "quarn/core/json/writer.hpp"
#include "quarn/core/log.hpp"
#include "quarn/protocol/admin.hpp"
#include "quarn/server/dispatch.hpp"

namespace quarn::server {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;

auto logger() { return core::log("quarn_server"); }

// The order matters: read_field selects by this index, and the array form of a record lists its
// values in the same order. The first three are required, the role is optional.
constexpr std::array<std::string_view, 4> kMetaFields{"name", "first_game_time", "last_seen_unix", "role"};

// One failure of the typed reading: its text and where it is reported.
struct Failure {
  std::string message;
  std::size_t offset = 0;
};

using Read = std::optional<Failure>;

// A filled Read means failure and an empty one success, which is why callers write `if (auto f =
// ...) return f`.
Read fail(std::string message, std::size_t offset) { return Failure{std::move(message), offset}; }

Read read_id(const json::Value& v, PlayerId& out) {
  if (!v.is_array()) return fail(json::invalid_type(v, "an array of 32 bytes"), v.end);
  if (v.items.size() != out.size()) return fail(json::invalid_length(v.items.size(), "an array of 32 bytes"), v.end);
  for (std::size_t k = 0; k < out.size(); ++k) {
    const auto& b = v.items[k];
    // A byte must be an unsigned whole number up to 255; 256 or a string is refused, not cut down
    // to fit.
    if (b.type != json::Type::Unsigned || b.u > 255) return fail(json::invalid_value(b, "u8"), b.end);
    out[k] = static_cast<std::uint8_t>(b.u);
  }
  return std::nullopt;
}

Read read_field(std::size_t k, const json::Value& v, PlayerMeta& m) {
  switch (k) {
    case 0:
      if (!v.is_string()) return fail(json::invalid_type(v, "a string"), v.end);
      m.name = v.string;
      return std::nullopt;
    case 1:
      // Game time may be written as any JSON number, while last_seen_unix below must be an
      // unsigned integer.
      if (!v.is_number()) return fail(json::invalid_type(v, "f64"), v.end);
      m.first_game_time = v.as_double();
      return std::nullopt;
    case 2:
      if (v.type != json::Type::Unsigned) return fail(json::invalid_type(v, "u64"), v.end);
      m.last_seen_unix = v.u;
      return std::nullopt;
    default:
      if (!v.is_string()) return fail(json::invalid_type(v, "a string"), v.end);
      m.role = protocol::parse_role(v.string);
      return std::nullopt;
  }
}

// Accepts a record in two shapes: an array of three or four values by position, or an object with
// named fields. Without a role, m.role keeps the value it came in with.
Read read_meta(const json::Value& v, PlayerMeta& m) {
  if (v.is_array()) {
    if (v.items.size() < 3 || v.items.size() > 4) {
      return fail(json::invalid_length(v.items.size(), "struct PlayerMeta with 3 elements"), v.end);
    }
    for (std::size_t k = 0; k < v.items.size(); ++k) {
      if (auto f = read_field(k, v.items[k], m)) return f;
    }
    return std::nullopt;
  }
  if (!v.is_object()) return fail(json::invalid_type(v, "struct PlayerMeta"), v.end);
  std::array<bool, kMetaFields.size()> seen{};
  for (const auto& member : v.members) {
    const auto it = std::find(kMetaFields.begin(), kMetaFields.end(), member.key);
    if (it == kMetaFields.end()) continue;  // other keys are skipped
    const auto k = static_cast<std::size_t>(it - kMetaFields.begin());
    // Only known fields are checked for repeats; an unknown key is skipped above however often it
    // occurs.
    if (seen[k]) return fail(json::duplicate_field(member.key), member.key_end);
    seen[k] = true;
    if (auto f = read_field(k, member.value, m)) return f;
  }
  // The role is left out of this check because roster_json does not write it for a plain user.
  for (std::size_t k = 0; k < 3; ++k) {
    if (!seen[k]) return fail(json::missing_field(kMetaFields[k]), v.end);
  }
  return std::nullopt;
}

// One bad entry fails the whole roster. By then `out` may hold earlier entries, and parse_roster
// drops them by returning the error instead.
Read read_roster(const json::Value& root, PlayerMap<PlayerMeta>& out) {
  if (!root.is_array()) return fail(json::invalid_type(root, "a sequence"), root.end);
  for (const auto& entry : root.items) {
    if (!entry.is_array()) return fail(json::invalid_type(entry, "a tuple of size 2"), entry.end);
    if (entry.items.size() != 2) return fail(json::invalid_length(entry.items.size(), "a tuple of size 2"), entry.end);
    PlayerId id{};
    PlayerMeta meta;
    if (auto f = read_id(entry.items[0], id)) return f;
    if (auto f = read_meta(entry.items[1], meta)) return f;
    out.insert_or_assign(id, std::move(meta));  // a later entry of the same id wins
  }
  return std::nullopt;
}

// The unreadable file kept beside the new one: "roster.json.bad", or a free numbered name.
fs::path bad_copy_path(const fs::path& file) {
  std::error_code ec;
  fs::path bad = file;
  bad += ".bad";
  // With "roster.json.bad" and "roster.json.bad.1" both present the loop ends at
  // "roster.json.bad.2". A failed existence check returns false, so it ends the loop too.
  for (int n = 1; fs::exists(bad, ec); ++n) {
    bad = file;
    bad += fmt::format(".bad.{}", n);
  }
  return bad;
}

}  // namespace

// Writes the entries sorted by id, so the same roster gives the same text whatever the map's own
// order. The sorted list points into the map instead of copying the records, so it is valid only
// while the roster stays unchanged.
std::string roster_json(const PlayerMap<PlayerMeta>& roster) {
  std::vector<std::pair<PlayerId, const PlayerMeta*>> entries;
  entries.reserve(roster.size());
  for (const auto& [id, m] : roster) entries.emplace_back(id, &m);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  json::Value root = json::Value::array();
  for (const auto& [id, m] : entries) {
    json::Value bytes = json::Value::array();
    for (const std::uint8_t b : id) bytes.push(json::Value::from_unsigned(b));
    json::Value meta = json::Value::object();
    meta.add("name", json::Value::from_string(m->name));
    meta.add("first_game_time", json::Value::from_double(m->first_game_time));
    meta.add("last_seen_unix", json::Value::from_unsigned(m->last_seen_unix));
    if (m->role != protocol::Role::User) meta.add("role", json::Value::from_string(std::string(protocol::role_name(m->role))));
    json::Value entry = json::Value::array();
    entry.push(std::move(bytes));
    entry.push(std::move(meta));
    root.push(std::move(entry));
  }
  return json::write_pretty(root);
}

// Syntax errors and wrongly typed values both come back as an Error that ends with their position
// in the text.
core::Result<PlayerMap<PlayerMeta>> parse_roster(std::string_view text) {
  json::Value root;
  json::SyntaxError syntax;
  if (!json::parse(text, root, syntax)) return core::Error(syntax.message + json::position_suffix(text, syntax.offset));
  PlayerMap<PlayerMeta> out;
  if (auto f = read_roster(root, out)) return core::Error(f->message + json::position_suffix(text, f->offset));
  return out;
}

// Never reports failure to its caller: an unreadable file is logged and the world keeps the roster
// it had.
void load_roster(WorldState& world, const fs::path& dir) {
  const fs::path file = dir / "roster.json";
  auto text = core::read_text_file(file);
  if (!text) return;  // none yet
  auto roster = parse_roster(*text);
  if (!roster) {
    logger()->warn("anagrafica illeggibile ({}): riparto da vuota", roster.error().what());
    const fs::path bad = bad_copy_path(file);
    std::error_code ec;
    // Renaming frees the name "roster.json", so the next save does not overwrite the unreadable
    // data. If the rename fails, only a warning is logged.
    fs::rename(file, bad, ec);
    if (ec) {
      logger()->warn("anagrafica illeggibile non messa da parte in {}: {}", bad.string(), ec.message());
    } else {
      logger()->warn("anagrafica illeggibile conservata in {}", bad.string());
    }
    return;
  }
  world.chat.roster = std::move(*roster);
  logger()->info("anagrafica: {} giocatori da {}", world.chat.roster.size(), file.string());
  // Without an account registry the owner is the one superadmin the roster remembers.
  if (!world.owner) {
    std::optional<PlayerId> owner;
    for (const auto& [id, m] : world.chat.roster) {
      // Of several superadmins the smallest id wins, so the choice does not depend on the map's
      // iteration order. With none, the owner stays unset.
      if (m.role == protocol::Role::Superadmin && (!owner || id < *owner)) owner = id;
    }
    world.owner = owner;
  }
}

core::Status save_roster(const PlayerMap<PlayerMeta>& roster, const fs::path& dir, const SaveFileWriter& write) {
  const std::string text = roster_json(roster);
  // This view points into `text`, which has to stay alive until the write has returned.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto st = write(dir / "roster.json", std::span(bytes, text.size()));
  // The folder is synced only after a successful write, so a write error is the one logged and
  // returned.
  if (st) st = core::sync_folder(dir);  // the save's writer leaves the folder's sync to its caller
  if (!st) logger()->warn("anagrafica non salvata: {}", st.error().what());
  return st;
}

// Adds the player or refreshes the record. first_game_time is set only on the first visit; name,
// last visit and role are overwritten on each call.
void touch_roster(WorldState& world, const PlayerId& player, const std::string& name, protocol::Role role,
                  std::uint64_t now_unix) {
  auto [it, fresh] = world.chat.roster.try_emplace(player);
  if (fresh) it->second.first_game_time = world.game_time;
  it->second.name = name;
  it->second.last_seen_unix = now_unix;
  it->second.role = role;
}

// For the console and connected players role_of decides. The roster's remembered role serves only
// those who are away, and a player it does not know counts as User.
protocol::Role known_role(const WorldState& world, const PlayerId& player) {
  if (player == kConsoleId || world.clients.contains(player)) return role_of(world, player);
  if (const auto m = world.chat.roster.find(player); m != world.chat.roster.end()) return m->second.role;
  return protocol::Role::User;
}

}  // namespace quarn::server
