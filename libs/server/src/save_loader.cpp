#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "quarn/core/cube.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/log.hpp"
#include "quarn/server/identity.hpp"
#include "quarn/server/persistence.hpp"
#include "quarn/server/server.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/wall_clock.hpp"
#include "quarn/server/world_geometry.hpp"
#include "save_convert.hpp"

namespace quarn::server {
namespace {

namespace fs = std::filesystem;

auto logger() { return core::log("quarn_server"); }

// The save's files as decoded, before any of it touches the world.
struct LoadedSave {
  save::WorldSave world;
  std::optional<save::OverlaySave> overlays;
  std::vector<save::SettlementSave> settlements;  // in file-name order
  std::vector<save::TravelerSave> travelers;      // by face
};

core::Result<std::vector<std::uint8_t>> read_save_file(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (!ec && size > save::kMaxSaveFileBytes) {
    return core::Error::format("{}: file troppo grande ({} byte, al massimo {})", path.string(), size,
                               save::kMaxSaveFileBytes);
  }
  return core::read_file(path);
}

template <typename T, typename Reader>
core::Result<T> read_record(const fs::path& path, Reader reader) {
  auto bytes = read_save_file(path);
  if (!bytes) return std::move(bytes).error();
  return reader(*bytes, path);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Files of the folder whose extension is exactly "qsave", by name byte by byte.
core::Result<std::vector<fs::path>> list_settlement_files(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return core::Error::format("{}: {}", dir.string(), ec.message());
  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().filename().extension() == ".qsave") out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return out;
}

// Moves one unreadable file out of the save's way ("NAME.illeggibile", or a
// free numbered name), so that the rest of the save loads and the next save
// does not write over it.
core::Status set_aside_file(const fs::path& file, const core::Error& why) {
  std::error_code ec;
  fs::path target = file;
  target += ".illeggibile";
  for (int n = 1; fs::exists(target, ec); ++n) {
    target = file;
    target += fmt::format(".illeggibile.{}", n);
  }
  fs::rename(file, target, ec);
  if (ec) {
    return core::Error::format("{} illeggibile ({}) e non messo da parte: {}", file.string(), why.what(), ec.message());
  }
  logger()->warn("file di salvataggio illeggibile messo da parte in {}: {}", target.string(), why.what());
  return core::ok();
}

// One file beside the world file: its record, or none when it was unreadable
// and set aside; an error only when it could not be set aside.
template <typename T, typename Reader>
core::Result<std::optional<T>> read_or_set_aside(const fs::path& path, Reader reader) {
  auto record = read_record<T>(path, reader);
  if (record) return std::optional<T>(std::move(*record));
  if (auto st = set_aside_file(path, record.error()); !st) return std::move(st).error();
  return std::optional<T>();
}

// Only an unreadable world file fails the whole save; an unreadable overlay,
// settlement or traveller file is set aside alone and the rest loads.
core::Result<LoadedSave> read_directory(const fs::path& dir) {
  LoadedSave loaded;
  auto world = read_record<save::WorldSave>(dir / "world.qsave", save::read_world_file);
  if (!world) return std::move(world).error();
  loaded.world = std::move(*world);
  if (const fs::path p = dir / "overlays.qsave"; is_file(p)) {
    auto overlays = read_or_set_aside<save::OverlaySave>(p, save::read_overlays_file);
    if (!overlays) return std::move(overlays).error();
    loaded.overlays = std::move(*overlays);
  }
  if (const fs::path folder = dir / "settlements"; is_dir(folder)) {
    auto files = list_settlement_files(folder);
    if (!files) return std::move(files).error();
    for (const auto& f : *files) {
      auto s = read_or_set_aside<save::SettlementSave>(f, save::read_settlement_file);
      if (!s) return std::move(s).error();
      if (*s) loaded.settlements.push_back(std::move(**s));
    }
  }
  if (is_dir(dir / "travelers")) {
    for (int face = 0; face < 6; ++face) {
      const fs::path p = traveler_save_path(dir, face);
      if (!is_file(p)) continue;
      auto t = read_or_set_aside<save::TravelerSave>(p, save::read_traveler_file);
      if (!t) return std::move(t).error();
      if (*t) loaded.travelers.push_back(std::move(**t));
    }
  }
  return loaded;
}

std::uint64_t after(std::uint64_t id) { return id == std::numeric_limits<std::uint64_t>::max() ? id : id + 1; }

void raise_next_unit(WorldState& w, std::uint64_t id) { w.next_unit_id = std::max(w.next_unit_id, after(id)); }
void raise_next_building(WorldState& w, std::uint64_t id) {
  w.next_building_id = std::max(w.next_building_id, after(id));
}

// A stored password in clear (an older save) becomes its verifier.
core::Result<ServerConfig> stored_config(const save::WorldHeader& h) {
  ServerConfig c = config_from_header(h);
  if (c.password && !is_password_verifier(*c.password)) {
    auto verifier = make_password_verifier(*c.password);
    if (!verifier) return std::move(verifier).error().context("password del mondo salvato");
    c.password = std::move(*verifier);
  }
  return c;
}

void apply_world_save(WorldState& w, ServerConfig config, const save::WorldSave& s) {
  w.config = std::move(config);
  w.clock_rate = s.settings.speed;
  w.game_time = s.game_time;
  w.game_started = s.game_started;
  w.player_names.clear();
  w.territories.clear();
  w.planet_full = false;
  w.homes.clear();
  for (const auto& p : s.players) {
    w.player_names.insert_or_assign(p.id, p.name);
    if (p.territory) w.territories.insert_or_assign(p.id, Territory{p.territory->centre, p.territory->radius});
    if (p.home) w.homes.insert_or_assign(p.id, *p.home);
  }
  w.next_unit_id = s.next_unit_id == 0 ? 1 : s.next_unit_id;
  w.next_building_id = s.next_building_id == 0 ? 1 : s.next_building_id;
  for (const auto& b : s.buildings) {
    raise_next_building(w, b.id);
    w.buildings.insert_or_assign(b.id, b);
  }
  w.next_guild_id = s.next_guild_id == 0 ? 1 : s.next_guild_id;
  for (Guild g : s.guilds) {
    w.next_guild_id = std::max(w.next_guild_id, after(g.id));
    // A player belongs to one guild: a repeated membership is dropped.
    std::erase_if(g.members, [&](const PlayerId& m) {
      const auto in = w.guild_of.find(m);
      return in != w.guild_of.end() && in->second != g.id;
    });
    if (g.members.empty()) continue;
    for (const auto& m : g.members) w.guild_of.insert_or_assign(m, g.id);
    w.guilds.insert_or_assign(g.id, std::move(g));
  }
}

void restore_jobs(WorldState& w, const std::vector<save::JobRecord>& jobs) {
  for (const auto& j : jobs) {
    w.unit_jobs.insert_or_assign(j.unit, j.job);
    if (j.job.claim) w.claims.insert_or_assign(*j.job.claim, j.unit);
    const double t = std::isfinite(j.wake_at) && j.wake_at > w.game_time ? j.wake_at : w.game_time;
    schedule_unit_wakeup(w, j.unit, t);
  }
}

Settlement settlement_from(const save::SettlementSave& r) {
  Settlement s;
  for (const auto& [k, v] : r.miners) s.vein_workers.insert_or_assign(k, v);
  for (const auto& [k, v] : r.workers) s.building_workers.insert_or_assign(k, v);
  for (const auto& [k, v] : r.gatherers) s.resource_workers.insert_or_assign(static_cast<std::uint8_t>(k), v);
  for (const auto& [k, v] : r.gather_rates) s.delivery_rates.insert_or_assign(static_cast<std::uint8_t>(k), v);
  s.owner = r.owner;
  s.id = r.id;
  s.center = r.center;
  s.collapsed_at = r.produced_until;
  s.next_day_at = r.next_step_at;
  s.builder_count = r.builders;
  s.idle_count = r.idle;
  s.population = r.population;
  s.housing = r.housing;
  s.famine_days = r.hungry_days;
  s.morale = r.morale;
  s.live = r.live;
  return s;
}

// The walking units' entries in the path index, as a move order leaves them.
void rebuild_path_index(WorldState& w) {
  for (const auto& [id, u] : w.units) {
    if (u.route.points.size() < 2) continue;
    record_unit_path(w, id, unit(u.route.points.back()), cells_along_path(u.route.points));
  }
}

void clear_save_marks(WorldState& w) {
  w.world_dirty = false;
  w.overlays_dirty = false;
  w.travellers_dirty = false;
  w.dirty_settlements.clear();
}

// The tables that are not stored, and the markers cleared; settlements a load
// had to found or drop stay marked so that the next save stores them.
void finish_load(WorldState& w) {
  rebuild_owner_indexes(w);
  rebuild_path_index(w);
  clear_save_marks(w);
  sync_settlements_with_town_halls(w);
}

void apply_directory(WorldState& w, ServerConfig config, LoadedSave& loaded) {
  if (loaded.world.record_version == 0) logger()->info("save globale in v2: lo porto alla v3 (gilde vuote)");
  apply_world_save(w, std::move(config), loaded.world);
  if (loaded.overlays) {
    w.vein_remaining.clear();
    for (const auto& [id, left] : loaded.overlays->vein_remaining) w.vein_remaining.insert_or_assign(id, left);
    w.felled_trees.clear();
    for (const auto& [id, at] : loaded.overlays->felled_trees) w.felled_trees.insert_or_assign(id, at);
    rebuild_felled_tree_index(w);
  }
  for (auto& s : loaded.settlements) {
    for (auto& b : s.buildings) {
      raise_next_building(w, b.id);
      w.building_settlement.insert_or_assign(b.id, s.id);
      w.buildings.insert_or_assign(b.id, std::move(b));
    }
    for (auto& u : s.units) {
      raise_next_unit(w, u.id);
      w.unit_homes.insert_or_assign(u.id, s.id);
      w.units.insert_or_assign(u.id, std::move(u));
    }
    w.settlements.insert_or_assign(s.id, settlement_from(s));
    restore_jobs(w, s.jobs);
  }
  for (auto& t : loaded.travelers) {
    for (auto& u : t.units) {
      // Travellers count too: an id is never handed out twice.
      raise_next_unit(w, u.id);
      w.units.insert_or_assign(u.id, std::move(u));
    }
    restore_jobs(w, t.jobs);
  }
  finish_load(w);
}

core::Status load_single_file(WorldState& w, const fs::path& path) {
  auto bytes = read_save_file(path);
  if (!bytes) return std::move(bytes).error();
  auto v1 = save::read_v1_file(*bytes, path);
  if (!v1) return std::move(v1).error();
  auto config = stored_config(v1->settings);
  if (!config) return std::move(config).error();
  logger()->info("save v1 riconosciuto ({} unità, {} edifici): converto in v2", v1->units.size(), v1->buildings.size());
  save::WorldSave head;
  head.settings = v1->settings;
  head.game_time = v1->game_time;
  head.game_started = v1->game_started;
  head.players = std::move(v1->players);
  head.next_unit_id = v1->next_unit_id;
  head.next_building_id = v1->next_building_id;
  apply_world_save(w, std::move(*config), head);
  w.vein_remaining.clear();
  for (const auto& [id, left] : v1->vein_remaining) w.vein_remaining.insert_or_assign(id, left);
  w.felled_trees.clear();
  for (const auto& [id, at] : v1->felled_trees) w.felled_trees.insert_or_assign(id, at);
  rebuild_felled_tree_index(w);
  for (auto& b : v1->buildings) {
    raise_next_building(w, b.id);
    w.buildings.insert_or_assign(b.id, std::move(b));
  }
  for (auto& u : v1->units) {
    raise_next_unit(w, u.id);
    w.units.insert_or_assign(u.id, std::move(u));
  }
  sync_settlements_with_town_halls(w);
  std::vector<std::uint64_t> ids;
  ids.reserve(w.buildings.size());
  for (const auto& [id, b] : w.buildings) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  for (const std::uint64_t id : ids) attach_building_to_settlement(w, id);
  finish_load(w);
  // The conversion reaches the disk with the next save, in the directory beside the file.
  mark_everything_for_saving(w);
  return core::ok();
}

// The process id in a temporary's name ".NAME.tmp-PID-N", none for any other name.
std::optional<long> temporary_owner(const std::string& name) {
  const auto at = name.rfind(".tmp-");
  if (name.empty() || name[0] != '.' || at == std::string::npos || at == 0) return std::nullopt;
  const std::string rest = name.substr(at + 5);
  const auto dash = rest.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == rest.size()) return std::nullopt;
  const auto digits = [](std::string_view t) { return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }); };
  if (!digits(std::string_view(rest).substr(0, dash)) || !digits(std::string_view(rest).substr(dash + 1)) || dash > 9)
    return std::nullopt;
  return std::stol(rest.substr(0, dash));
}

// Whether the process that named a temporary may still be writing it: a
// process of that id is running this same program. Not this process: at its
// start it has written nothing yet, so a temporary with its id is an earlier
// run's whose id came round again (a container's server often has the same
// id at every start). A process it may not inspect counts as running.
bool writer_may_be_running(long pid) {
  if (pid == static_cast<long>(::getpid())) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  std::error_code a, b;
  const fs::path theirs = fs::read_symlink(fmt::format("/proc/{}/exe", pid), a);
  const fs::path mine = fs::read_symlink("/proc/self/exe", b);
  if (a || b) return true;
  return theirs == mine;
}

}  // namespace

std::vector<fs::path> sweep_stale_temporaries(const fs::path& dir) {
  std::vector<fs::path> removed;
  for (const fs::path& folder : {dir, dir / "settlements", dir / "travelers"}) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto pid = temporary_owner(it->path().filename().string());
      if (!pid || !it->is_regular_file(ec) || writer_may_be_running(*pid)) continue;
      std::error_code rm;
      if (fs::remove(it->path(), rm)) {
        logger()->info("temporaneo di un salvataggio interrotto rimosso: {}", it->path().string());
        removed.push_back(it->path());
      } else if (rm) {
        logger()->warn("temporaneo {} non rimosso: {}", it->path().string(), rm.message());
      }
    }
  }
  return removed;
}

void rebuild_owner_indexes(WorldState& w) {
  w.units_by_owner.clear();
  for (const auto& [id, u] : w.units) w.units_by_owner[u.owner].insert(id);
  w.buildings_by_owner.clear();
  w.town_halls_by_owner.clear();
  for (auto& bucket : w.building_buckets) bucket.clear();
  for (const auto& [id, b] : w.buildings) {
    w.buildings_by_owner[b.owner].insert(id);
    if (b.kind == protocol::BuildingKind::TownHall) w.town_halls_by_owner[b.owner].insert(id);
    w.building_buckets[view_bucket(b.at)].push_back(id);
  }
}

void sync_settlements_with_town_halls(WorldState& w) {
  std::vector<std::uint64_t> halls;
  for (const auto& [id, b] : w.buildings) {
    if (b.kind == protocol::BuildingKind::TownHall) halls.push_back(id);
  }
  std::sort(halls.begin(), halls.end());
  std::vector<std::uint64_t> orphans;
  for (const auto& [id, s] : w.settlements) {
    if (!std::binary_search(halls.begin(), halls.end(), id)) orphans.push_back(id);
  }
  // Their buildings and villagers move to where they now belong (marked for saving there).
  for (const std::uint64_t id : orphans) remove_settlement(w, id);
  for (const std::uint64_t id : halls) {
    if (w.settlements.contains(id)) continue;
    found_settlement(w, id);
    w.dirty_settlements.insert(id);
  }
}

void rebuild_felled_tree_index(WorldState& w) {
  w.felled_tree_cells.clear();
  w.regrow_queue.clear();
  for (const auto& [id, at] : w.felled_trees) {
    if (const auto p = core::cell_center_dir(id)) index_felled_tree(w, id, *p);
    if (std::isfinite(at)) w.regrow_queue.emplace_back(at, id);
  }
  std::make_heap(w.regrow_queue.begin(), w.regrow_queue.end(), std::greater<>());
}

SaveSource find_save(const fs::path& save_path) {
  if (is_file(save_path)) {
    fs::path converted = save_path;
    converted += ".d";
    if (is_file(converted / "world.qsave")) return {SaveSource::Kind::Directory, converted};
    return {SaveSource::Kind::SingleFile, save_path};
  }
  if (is_file(save_path / "world.qsave")) return {SaveSource::Kind::Directory, save_path};
  return {};
}

core::Status load_save(WorldState& world, const fs::path& save_path) {
  const SaveSource source = find_save(save_path);
  // Every file is decoded before any of it is applied; applying cannot fail.
  if (source.kind == SaveSource::Kind::SingleFile) return load_single_file(world, source.path);
  const fs::path dir = source.kind == SaveSource::Kind::Directory ? source.path : save_path;
  auto loaded = read_directory(dir);
  if (!loaded) return std::move(loaded).error();
  auto config = stored_config(loaded->world.settings);
  if (!config) return std::move(config).error();
  apply_directory(world, std::move(*config), *loaded);
  return core::ok();
}

core::Result<std::optional<fs::path>> set_aside_save_files(const fs::path& dir) {
  // The world file last: while it stays, the save still counts as unreadable.
  const std::array<const char*, 4> names{"settlements", "travelers", "overlays.qsave", "world.qsave"};
  std::vector<const char*> present;
  std::error_code ec;
  for (const char* n : names) {
    if (fs::exists(dir / n, ec)) present.push_back(n);
  }
  if (present.empty()) return std::optional<fs::path>();
  const std::uint64_t now = now_unix_secs();
  fs::path target = dir / fmt::format("illeggibile-{}", now);
  for (int n = 1; fs::exists(target, ec); ++n) target = dir / fmt::format("illeggibile-{}-{}", now, n);
  if (!fs::create_directory(target, ec)) {
    return core::Error::format("{}: cartella non creata: {}", target.string(), ec.message());
  }
  for (const char* n : present) {
    fs::rename(dir / n, target / n, ec);
    if (ec) return core::Error::format("{} non spostato in {}: {}", (dir / n).string(), target.string(), ec.message());
  }
  return std::optional<fs::path>(target);
}

core::Status load_world_at_start(WorldState& world, const fs::path& save_path, const SaveLoader& load,
                                 UnreadableWorld unreadable) {
  const SaveSource source = find_save(save_path);
  const fs::path dir = source.kind == SaveSource::Kind::Directory ? source.path : save_path;
  // Where this server writes: beside a single-file save, its ".d" folder.
  if (const fs::path written = save_dir_path(save_path); is_dir(written)) sweep_stale_temporaries(written);
  if (source.kind == SaveSource::Kind::Nothing) {
    // Files of an older world without its world file would mix into the new one at the next load.
    if (!is_dir(dir)) return core::ok();
    auto moved = set_aside_save_files(dir);
    if (!moved) return std::move(moved).error();
    if (*moved) logger()->warn("file di salvataggio senza world.qsave messi da parte in {}", (*moved)->string());
    return core::ok();
  }
  auto st = load(world, save_path);
  if (st) {
    world.loaded_from_save = true;
    logger()->info("mondo ripristinato da {}", source.path.string());
    return core::ok();
  }
  if (unreadable == UnreadableWorld::Refuse) {
    // Every player's progress is in there: a new world only when the operator asks.
    return core::Error::format("save illeggibile ({}): avvio rifiutato; per cominciare un mondo nuovo (il save viene "
                               "messo da parte, non cancellato) avviare con --new-world",
                               st.error().what());
  }
  if (source.kind == SaveSource::Kind::SingleFile) {
    // The single file is never written: the new world goes to the directory beside it.
    logger()->warn("save illeggibile ({}); nuovo mondo", st.error().what());
    return core::ok();
  }
  auto moved = set_aside_save_files(dir);
  if (!moved) {
    return core::Error::format("save illeggibile ({}) e non messo da parte ({}): avvio rifiutato per non sovrascriverlo",
                               st.error().what(), moved.error().what());
  }
  logger()->warn("save illeggibile ({}); messo da parte in {}; nuovo mondo", st.error().what(),
                 moved->value_or(dir).string());
  return core::ok();
}

}  // namespace quarn::server
