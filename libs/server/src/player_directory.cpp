/*
 * Builds the directory of known players with their villages, packs it into a message and caches
 * the encoded frames. Ids are gathered from the saved names, the connected clients and the chat
 * roster, and each becomes one row unless it is a connected spectator. Rows are sorted so that the
 * most relevant come first, which matters because the message keeps only the first batch that fits
 * the byte budget. DirectoryCache calls the builder it is given only when its frames have aged
 * past the interval.
 */
#include "quarn/server/player_directory.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>

#include "quarn/protocol/batching.hpp"
#include "quarn/server/outbox.hpp"

#include "quarn/server/unicode_case.hpp"

namespace quarn::server {
namespace {

// The name of the live connection wins over the saved name, and that over the chat roster; an id
// found in none of them shows as a question mark.
std::string known_name(const WorldState& world, const PlayerId& id) {
  if (const auto c = world.clients.find(id); c != world.clients.end()) return c->second.name;
  if (const auto n = world.player_names.find(id); n != world.player_names.end()) return n->second;
  if (const auto r = world.chat.roster.find(id); r != world.chat.roster.end()) return r->second.name;
  return "?";
}

std::vector<protocol::VillageSummary> villages_of(const WorldState& world, const std::vector<std::uint64_t>& halls,
                                                  const std::string& name) {
  std::vector<protocol::VillageSummary> out;
  for (const std::uint64_t hall_id : halls) {
    const Settlement& s = world.settlements.at(hall_id);
    const auto hall = world.buildings.find(hall_id);
    // A settlement whose hall building is gone is still listed, as level 1 and not a capital.
    const bool capital = hall != world.buildings.end() && hall->second.capital;
    out.push_back({protocol::village_name(name, capital, hall_id), s.center, s.population,
                   hall != world.buildings.end() ? hall->second.level : std::uint8_t{1}, capital});
  }
  // The capital comes first, then the larger populations; ties keep the order of the halls.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.capital != b.capital) return a.capital;
    return a.inhabitants > b.inhabitants;
  });
  return out;
}

}  // namespace

std::vector<protocol::PlayerDirectoryRow> build_player_directory(const WorldState& world, const GuildNameOf& guild_name,
                                                                 std::uint64_t now_unix) {
  std::vector<PlayerId> ids;
  for (const auto& [id, n] : world.player_names) ids.push_back(id);
  for (const auto& [id, c] : world.clients) ids.push_back(id);
  for (const auto& [id, m] : world.chat.roster) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  // One player can appear in all three sources. Sorting first puts the duplicates side by side,
  // which unique needs.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  // Each player's settlements, found in one pass (not one pass per player).
  PlayerMap<std::vector<std::uint64_t>> halls;
  for (const auto& [hall_id, s] : world.settlements) halls[s.owner].push_back(hall_id);
  const std::vector<std::uint64_t> none;

  struct Keyed {
    protocol::PlayerDirectoryRow row;
    std::string lower;
  };
  std::vector<Keyed> rows;
  for (const PlayerId& id : ids) {
    const auto client = world.clients.find(id);
    if (client != world.clients.end() && client->second.spectator) continue;
    protocol::PlayerDirectoryRow row;
    row.identity = id;
    row.name = known_name(world, id);
    row.online = client != world.clients.end();
    const auto meta = world.chat.roster.find(id);
    std::optional<std::uint64_t> ago;
    // Unsigned subtraction would wrap if the last visit lay ahead of now_unix, so that case counts
    // as 0 seconds ago. Without a roster entry the value stays empty, which is different from 0.
    if (meta != world.chat.roster.end()) ago = now_unix > meta->second.last_seen_unix ? now_unix - meta->second.last_seen_unix : 0;
    row.last_seen = protocol::last_seen_for(row.online, ago);
    if (guild_name) row.guild = guild_name(world, id);
    const auto own = halls.find(id);
    row.villages = villages_of(world, own == halls.end() ? none : own->second, row.name);
    for (const auto& v : row.villages) row.inhabitants += v.inhabitants;
    if (meta != world.chat.roster.end()) {
      row.years = std::max(0.0, (world.game_time - meta->second.first_game_time) / kGameYearSeconds);
    }
    // The lower-case name is computed once per row, not in each comparison, and has to be taken
    // before the row is moved.
    std::string lower = unicode_lower(row.name);
    rows.push_back({std::move(row), std::move(lower)});
  }
  // Online players first, then by inhabitants from high to low, then by name without regard to
  // case.
  std::stable_sort(rows.begin(), rows.end(), [](const Keyed& a, const Keyed& b) {
    if (a.row.online != b.row.online) return a.row.online;
    if (a.row.inhabitants != b.row.inhabitants) return a.row.inhabitants > b.row.inhabitants;
    return a.lower < b.lower;
  });
  std::vector<protocol::PlayerDirectoryRow> out;
  out.reserve(rows.size());
  for (auto& k : rows) out.push_back(std::move(k.row));
  return out;
}

// Sends only the first batch, limited by bytes and not by a number of rows. With rows sorted by
// build_player_directory, those left out come from the end of the list, and their number goes to
// left_out if the caller asked for it.
protocol::ServerMsg player_directory_message(std::vector<protocol::PlayerDirectoryRow> rows, std::size_t* left_out) {
  using Row = protocol::PlayerDirectoryRow;
  const std::size_t total = rows.size();
  const auto ranges =
      protocol::plan_batches<Row>(rows, std::numeric_limits<std::size_t>::max(), protocol::kBatchByteBudget);
  protocol::ServerMsg::PlayerDirectory msg;
  if (!ranges.empty()) {
    const auto [b, e] = ranges.front();
    msg.rows.assign(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(b)),
                    std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(e)));
  }
  if (left_out) *left_out = total - msg.rows.size();
  return msg;
}

// True only when the number differs from the last one seen, so a caller can react to a change and
// not to each message.
bool DirectoryCache::left_out_changed(std::size_t left_out) {
  if (left_out == left_out_) return false;
  left_out_ = left_out;
  return true;
}

// The returned reference points at the cache's own vector, whose contents the next rebuild
// replaces.
const std::vector<Frame>& DirectoryCache::frames(Clock::time_point now,
                                                const std::function<std::vector<protocol::ServerMsg>()>& build) {
  // A time before the last build also forces a rebuild, so a clock that steps back cannot keep old
  // frames alive.
  if (built_ && now >= *built_ && now - *built_ < kDirectoryInterval) return frames_;
  frames_.clear();
  for (const auto& m : build()) {
    // Messages that cannot be encoded come back as null and are left out.
    if (auto f = encode_frame(m)) frames_.push_back(std::move(f));
  }
  built_ = now;
  return frames_;
}

}  // namespace quarn::server
