#pragma once
// The server's one authoritative world, behind one poisoning lock shared by
// every task (`WorldHandle`): players, units and their jobs, buildings and
// settlements, veins and felled trees, with the indexes over them. The world
// operations keep the indexes in step with the tables they index.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <glm/vec3.hpp>

#include "quarn/core/veins.hpp"
#include "quarn/protocol/chat.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/protocol/records.hpp"
#include "quarn/protocol/server_msg.hpp"
#include "quarn/protocol/types.hpp"
#include "quarn/quic/quic.hpp"
#include "quarn/server/client_queue.hpp"
#include "quarn/server/guild_record.hpp"
#include "quarn/server/identity.hpp"
#include "quarn/server/path_budget.hpp"
#include "quarn/server/poison_lock.hpp"
#include "quarn/server/world_records.hpp"

namespace quarn::server {

using protocol::Vec3d;

struct PlayerIdHash {
  std::size_t operator()(const PlayerId& id) const noexcept {
    std::size_t h = 0;
    for (std::size_t i = 0; i < sizeof(std::size_t); ++i) h = (h << 8) | id[i];
    return h;
  }
};
template <typename V>
using PlayerMap = std::unordered_map<PlayerId, V, PlayerIdHash>;

// Ids hash to themselves. The server hands them out in sequence, and a table
// keyed by them then keeps neighbouring ids in neighbouring buckets, linked to
// nodes made one after another: a look-up touches memory that the look-up of
// the next id touches too, and a pass over many units or buildings (a jobs
// step, the world step) reads it mostly in order. The standard tables' bucket
// counts are primes, which spread packed cell ids as well.
struct IdHash {
  std::size_t operator()(std::uint64_t x) const noexcept { return static_cast<std::size_t>(x); }
};
template <typename V>
using IdMap = std::unordered_map<std::uint64_t, V, IdHash>;
using IdSet = std::unordered_set<std::uint64_t, IdHash>;

struct ServerConfig {
  std::optional<std::string> password;  // the join password's verifier (Argon2id, PHC string)
  std::uint64_t world_seed = 517194;
  double time_rate = 60.0;
  double spawn_lat_deg = 42.5;
  double spawn_lon_deg = 12.5;
  double spawn_radius = 700.0;
  float min_land_fraction = 0.9f;
  std::uint32_t max_players = 8;
  std::uint32_t players_to_start = 1;
  std::uint32_t start_day = 15;
  std::uint32_t start_month = 7;
  bool late_join = false;
};

struct Territory {
  Vec3d centre{0.0};
  double radius = 0.0;
};

// A visibility zone: p is inside when dot(direction, p) >= threshold.
struct Zone {
  Vec3d direction{0.0};
  double threshold = 0.0;
  bool operator==(const Zone&) const = default;
};

// The view a client's felled trees were last looked for from, in which sweep.
// While the view stays, every felled tree it can see is known to the client
// but those felled since: the next sweep looks at these only.
struct FelledTreeSweep {
  std::uint64_t sweep = 0;
  std::optional<Vec3d> viewpoint;
  std::vector<Zone> zones;
  bool operator==(const FelledTreeSweep&) const = default;
};

struct ConnectedClient {
  std::optional<Territory> territory;
  std::optional<Vec3d> home;
  std::optional<Vec3d> focus;
  std::optional<float> zoom;
  std::string name;
  // Where the connection comes from, as log lines show it ("1.2.3.4:5").
  std::string address;
  std::vector<Zone> zones;
  IdSet known_units;
  IdSet known_buildings;
  IdSet known_felled_trees;
  IdSet known_veins;
  std::optional<FelledTreeSweep> felled_sweep;
  // Other players' units whose changes came in a large batch: sent with the
  // next sweep, each once however often it changed (what one message can
  // make the server send to others is bounded).
  IdSet deferred_units;
  ClientSender sender;
  std::uint64_t connection_id = 0;
  quic::ConnectionPtr connection;
  bool spectator = false;
  protocol::Role role = protocol::Role::User;
  std::uint8_t loading_percent = 0;
  // The version of the player list this client was last sent, and when.
  std::uint64_t player_list_version = 0;
  std::optional<std::chrono::steady_clock::time_point> player_list_at;
  // When this client was last sent the player directory.
  std::optional<std::chrono::steady_clock::time_point> directory_at;
  // The path searches this client's orders may still cause (shared with the planners).
  std::shared_ptr<PathBudget> path_budget = std::make_shared<PathBudget>();
  // The bytes of navigation-region answers it may still get.
  std::shared_ptr<RegionBudget> region_budget = std::make_shared<RegionBudget>();
};

// One recent chat line with who may read it again: a whisper's addressee, a guild line's guild.
struct ChatLine {
  protocol::ChatLogLine line;
  std::optional<PlayerId> to;
  std::optional<std::uint64_t> guild;
};

struct PlayerMeta {
  std::string name;
  double first_game_time = 0.0;
  std::uint64_t last_seen_unix = 0;
  // The role the player held at the last join: what staff checks use while the player is away.
  protocol::Role role = protocol::Role::User;
  bool operator==(const PlayerMeta&) const = default;
};

inline constexpr std::size_t kChatRing = 240;

struct ChatState {
  std::vector<ChatLine> recent;  // oldest first, at most kChatRing
  PlayerMap<PlayerMeta> roster;
  // The daily logs' folder (none: no logging) and the date of the last file used.
  std::optional<std::filesystem::path> log_dir;
  std::string log_date;
  // Unix seconds of each player's counted attempts in the last minute, oldest first.
  PlayerMap<std::deque<std::uint64_t>> rate_windows;
  // The same for guild actions (founding, inviting, leaving) per player, and
  // for the invitations each player receives.
  PlayerMap<std::deque<std::uint64_t>> guild_windows;
  PlayerMap<std::deque<std::uint64_t>> invitation_windows;
  std::uint64_t last_seq = 0;
};

// A restart or shutdown scheduled by staff; wall-clock seconds, not game time.
struct Countdown {
  std::uint64_t deadline = 0;
  bool restart = false;
  std::optional<std::string> reason;
  std::vector<std::uint64_t> announced;  // marks already announced
  // Who asked: told at the end how the last save went.
  std::optional<PlayerId> requester;
};

// Where a command's answers go instead of the network (a console): takes one text.
using ReplyChannel = std::function<void(const std::string&)>;

struct WorldState {
  explicit WorldState(ServerConfig cfg);

  // Configuration and persistence
  ServerConfig config;
  std::optional<std::filesystem::path> save_dir;
  ChatState chat;
  // Clock
  double game_time = 0.0;
  double clock_rate = 60.0;
  bool clock_frozen = false;
  std::uint64_t started_unix = 0;
  double mean_step_ms = 0.0;
  // Game flags
  bool game_started = false;
  std::optional<PlayerId> owner;
  // A world read from a save never hands its ownership to a newcomer: its
  // owner is the superadmin its roster remembers, or nobody.
  bool loaded_from_save = false;
  bool maintenance = false;
  bool embedded = false;
  // Counters
  std::uint64_t next_unit_id = 1;
  std::uint64_t next_building_id = 1;
  std::uint64_t next_guild_id = 1;
  std::uint64_t wake_sequence = 0;
  std::uint64_t join_counter = 0;
  // Players
  PlayerMap<ConnectedClient> clients;
  // Players admitted (their Welcome decided) whose join is not recorded yet:
  // they hold their place, so that two hellos at once cannot both take the
  // last one. How many admissions each key has on the way.
  PlayerMap<std::uint32_t> admitting;
  PlayerMap<std::string> player_names;
  PlayerMap<Territory> territories;
  // The last territory search found no room: later joins do not search again
  // until a territory is released.
  bool planet_full = false;
  PlayerMap<Vec3d> homes;
  PlayerMap<std::uint64_t> mutes;
  PlayerMap<std::uint64_t> guild_of;
  IdMap<Guild> guilds;
  PlayerMap<ReplyChannel> session_channels;
  std::optional<Countdown> countdown;
  // Units
  IdMap<protocol::UnitRecord> units;
  IdMap<std::uint64_t> unit_homes;  // unit id -> home settlement (its town hall's id)
  PlayerMap<IdSet> units_by_owner;
  IdMap<UnitJob> unit_jobs;
  IdMap<std::uint64_t> claims;  // target (tree, vein, building) -> unit holding it
  IdMap<std::uint64_t> wake_generations;
  WakeQueue wake_queue;
  // Path index: a unit's goal, the coarse cells its path crosses, and back.
  IdMap<Vec3d> path_goals;
  IdMap<std::vector<std::uint64_t>> path_cells;
  IdMap<IdSet> cell_paths;
  // Buildings and settlements
  IdMap<protocol::BuildingRecord> buildings;
  PlayerMap<IdSet> buildings_by_owner;
  PlayerMap<IdSet> town_halls_by_owner;  // the Town Halls of buildings_by_owner
  IdMap<std::vector<std::uint64_t>> building_grid;   // 626-grid cell -> building ids
  IdMap<std::vector<std::uint64_t>> building_cells;  // building id -> fine cells it covers
  BucketLists<std::uint64_t> building_buckets;
  IdMap<Settlement> settlements;
  IdMap<std::uint64_t> building_settlement;
  // Veins and trees. Veins are regenerated on every start, installed whole by
  // the vein thread (empty until then); only what was mined is world state.
  IdMap<core::Vein> veins;
  IdMap<std::uint32_t> vein_remaining;
  IdMap<double> felled_trees;  // tree id (fine cell) -> game time felled; +inf: never regrows
  IdMap<std::vector<std::uint64_t>> felled_tree_cells;  // 626-grid cell -> felled tree ids
  // Trees added to felled_tree_cells since the last view sweep (emptied by
  // every sweep), and how many sweeps there were.
  std::vector<std::uint64_t> felled_since_sweep;
  std::uint64_t view_sweeps = 0;
  // The felled trees that may grow back, as (time felled, tree): a min-heap
  // (std::greater) read by regrow_trees, so it touches only the trees due. An entry whose time no longer matches the table is stale and dropped
  // when it comes up; fell_tree and rebuild_felled_tree_index keep it filled.
  std::vector<std::pair<double, std::uint64_t>> regrow_queue;
  // Scratch of the view sweep: unit positions now, and their indices by view bucket.
  std::vector<std::pair<std::uint64_t, Vec3d>> unit_positions;
  BucketLists<std::uint32_t> unit_buckets;
  std::vector<std::array<float, 4>> nav_debug_marks;
  // Units changed by the threads of a running jobs step, per thread, sent
  // once each when the step ends (hold_unit_updates, view_updates.hpp).
  std::vector<std::pair<std::thread::id, std::vector<std::uint64_t>>> held_unit_updates;
  // The latest player list, its encoding and its version (raised when its
  // contents change); dirty when it may have changed since it was built
  // (outbox.hpp sends it, coalesced).
  std::optional<protocol::ServerMsg::PlayerList> last_player_list;
  Frame player_list_frame;
  std::uint64_t player_list_version = 0;
  bool player_list_dirty = false;
  // Save marks
  bool world_dirty = false;
  bool overlays_dirty = false;
  bool travellers_dirty = false;
  std::set<std::uint64_t> dirty_settlements;
};

// Game seconds at the start day and month (days of 30, months of 30 days).
double start_game_time(std::uint32_t start_day, std::uint32_t start_month);

// Whoever holds the world lock queues frames to clients: their consumers are
// woken once it is released.
using SharedWorld = PoisonLock<WorldState, DeferredWakes>;
using WorldHandle = std::shared_ptr<SharedWorld>;
using WorldGuard = SharedWorld::Guard;

}  // namespace quarn::server
