#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "quarn/core/cube.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/server/persistence.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/world_geometry.hpp"
#include "quarn/server/world_queries.hpp"
#include "save_convert.hpp"

namespace quarn::server {
namespace {

namespace fs = std::filesystem;

constexpr auto by_id = [](const auto& a, const auto& b) { return a.id < b.id; };

template <typename K, typename V, typename Less>
std::vector<std::pair<K, V>> sorted_pairs(const auto& table, Less less) {
  std::vector<std::pair<K, V>> out;
  out.reserve(table.size());
  for (const auto& [k, v] : table) out.emplace_back(static_cast<K>(k), v);
  std::sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); });
  return out;
}

template <typename K, typename V>
std::vector<std::pair<K, V>> by_key(const auto& table) {
  return sorted_pairs<K, V>(table, std::less<K>());
}

save::WorldSave world_record(const WorldState& w) {
  save::WorldSave s;
  s.settings = header_from_config(w.config);
  s.game_time = w.game_time;
  s.game_started = w.game_started;
  std::vector<PlayerId> ids;
  ids.reserve(w.player_names.size() + w.clients.size());
  for (const auto& [id, name] : w.player_names) ids.push_back(id);
  for (const auto& [id, c] : w.clients) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (const PlayerId& id : ids) {
    save::PlayerRecord p;
    p.id = id;
    if (const auto c = w.clients.find(id); c != w.clients.end()) {
      p.name = c->second.name;
    } else if (const auto n = w.player_names.find(id); n != w.player_names.end()) {
      p.name = n->second;
    }
    if (const auto t = territory_of(w, id)) p.territory = save::StoredTerritory{t->centre, t->radius};
    p.home = player_position(w, id);
    s.players.push_back(std::move(p));
  }
  s.next_unit_id = w.next_unit_id;
  s.next_building_id = w.next_building_id;
  s.buildings = collect_unattached_buildings(w);
  std::sort(s.buildings.begin(), s.buildings.end(), by_id);
  for (const auto& [id, g] : w.guilds) s.guilds.push_back(g);
  std::sort(s.guilds.begin(), s.guilds.end(), by_id);
  s.next_guild_id = w.next_guild_id;
  return s;
}

// The ids of the settlement's buildings or units among its owner's (a few
// settlements' worth, not the whole world's).
std::vector<std::uint64_t> members_of(const PlayerMap<IdSet>& by_owner, const IdMap<std::uint64_t>& home,
                                      const PlayerId& owner, std::uint64_t settlement) {
  std::vector<std::uint64_t> out;
  const auto owned = by_owner.find(owner);
  if (owned == by_owner.end()) return out;
  for (const std::uint64_t id : owned->second) {
    if (const auto h = home.find(id); h != home.end() && h->second == settlement) out.push_back(id);
  }
  return out;
}

template <typename Record>
std::vector<Record> records_of(const IdMap<Record>& table, const std::vector<std::uint64_t>& ids) {
  std::vector<Record> out;
  out.reserve(ids.size());
  for (const std::uint64_t id : ids) {
    if (const auto it = table.find(id); it != table.end()) out.push_back(it->second);
  }
  std::sort(out.begin(), out.end(), by_id);
  return out;
}

// The earliest live wake-up of each of the wanted units: one pass over the queue.
IdMap<double> wake_times_of(const WorldState& w, const IdSet& wanted) {
  IdMap<double> out;
  for (const WakeEntry& e : w.wake_queue.entries()) {
    if (!wanted.contains(e.unit)) continue;
    const auto g = w.wake_generations.find(e.unit);
    if (e.generation != (g == w.wake_generations.end() ? 0 : g->second)) continue;
    auto [it, fresh] = out.try_emplace(e.unit, e.time);
    if (!fresh) it->second = std::min(it->second, e.time);
  }
  return out;
}

std::vector<save::JobRecord> jobs_of(const WorldState& w, const std::vector<protocol::UnitRecord>& units,
                                     const IdMap<double>& wake_times) {
  std::vector<save::JobRecord> out;
  for (auto& j : join_for_save(w, units, wake_times)) out.push_back({j.unit, std::move(j.job), j.wake_at});
  return out;
}

save::SettlementSave settlement_record(const WorldState& w, const Settlement& s, std::uint64_t id) {
  save::SettlementSave r;
  r.id = id;
  r.owner = s.owner;
  r.center = s.center;
  r.miners = by_key<std::uint64_t, std::uint32_t>(s.vein_workers);
  r.workers = by_key<std::uint64_t, std::uint32_t>(s.building_workers);
  r.gatherers = sorted_pairs<protocol::Resource, std::uint32_t>(s.resource_workers, save::resource_name_less);
  r.builders = s.builder_count;
  r.idle = s.idle_count;
  r.produced_until = s.collapsed_at;
  r.gather_rates = sorted_pairs<protocol::Resource, double>(s.delivery_rates, save::resource_name_less);
  r.live = s.live;
  r.next_step_at = s.next_day_at;
  r.population = s.population;
  r.housing = s.housing;
  r.hungry_days = s.famine_days;
  r.morale = s.morale;
  r.buildings = records_of(w.buildings, members_of(w.buildings_by_owner, w.building_settlement, s.owner, id));
  r.units = records_of(w.units, members_of(w.units_by_owner, w.unit_homes, s.owner, id));
  return r;
}

// The files' records first (the settlements still to write, the six faces when
// marked), then their jobs with the wake-up times of just their units.
struct Pending {
  std::vector<std::pair<std::uint64_t, std::optional<save::SettlementSave>>> settlements;  // none: removed
  std::optional<std::array<save::TravelerSave, 6>> faces;
};

Pending pending_records(const WorldState& w) {
  Pending p;
  IdSet wanted;
  for (const std::uint64_t id : w.dirty_settlements) {
    const auto s = w.settlements.find(id);
    if (s == w.settlements.end()) {
      p.settlements.emplace_back(id, std::nullopt);
      continue;
    }
    p.settlements.emplace_back(id, settlement_record(w, s->second, id));
    for (const auto& u : p.settlements.back().second->units) wanted.insert(u.id);
  }
  if (w.travellers_dirty) {
    p.faces.emplace();
    for (const auto& [id, u] : w.units) {
      if (w.unit_homes.contains(id)) continue;
      (*p.faces)[static_cast<std::size_t>(traveler_face(u, w.game_time))].units.push_back(u);
      wanted.insert(id);
    }
    for (auto& f : *p.faces) std::sort(f.units.begin(), f.units.end(), by_id);
  }
  const IdMap<double> wake_times = wake_times_of(w, wanted);
  for (auto& [id, s] : p.settlements) {
    if (s) s->jobs = jobs_of(w, s->units, wake_times);
  }
  if (p.faces) {
    for (auto& f : *p.faces) f.jobs = jobs_of(w, f.units, wake_times);
  }
  return p;
}

}  // namespace

int traveler_face(const protocol::UnitRecord& unit, double game_time) {
  const Vec3d at = protocol::position_on_path(unit.route, game_time, kPlanet).position;
  if (!(core::dot3(at, at) > 0.0)) return 0;  // no route point: the unit stands nowhere in particular
  return std::min<int>(core::dir_to_face_uv(at).face, 5);
}

fs::path traveler_save_path(const fs::path& dir, int face) {
  return dir / "travelers" / fmt::format("{}.qsave", face);
}

fs::path settlement_save_path(const fs::path& dir, std::uint64_t id) {
  return dir / "settlements" / fmt::format("{}.qsave", id);
}

void mark_everything_for_saving(WorldState& world) {
  world.world_dirty = true;
  world.overlays_dirty = true;
  world.travellers_dirty = true;
  for (const auto& [id, s] : world.settlements) world.dirty_settlements.insert(id);
}

core::Status write_save_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  return core::write_file_atomic(path, bytes, 0644, core::FolderSync::Later);
}

SaveBatch take_save(WorldState& w, const fs::path& dir) {
  SaveBatch batch;
  // False when the file could not be encoded: the taking ends there.
  auto add = [&](fs::path path, core::Result<std::vector<std::uint8_t>> bytes, SaveMark mark) {
    if (!bytes) {
      batch.encoded = std::move(bytes).error();
      return false;
    }
    batch.files.push_back({std::move(path), std::move(*bytes), mark});
    return true;
  };
  using Kind = SaveMark::Kind;
  if (w.world_dirty) {
    if (!add(dir / "world.qsave", save::write_world_file(world_record(w)), {Kind::World})) return batch;
    w.world_dirty = false;
  }
  if (w.overlays_dirty) {
    save::OverlaySave o;
    o.vein_remaining = by_key<std::uint64_t, std::uint32_t>(w.vein_remaining);
    o.felled_trees = by_key<std::uint64_t, double>(w.felled_trees);
    if (!add(dir / "overlays.qsave", save::write_overlays_file(o), {Kind::Overlays})) return batch;
    w.overlays_dirty = false;
  }
  if (w.dirty_settlements.empty() && !w.travellers_dirty) return batch;
  Pending p = pending_records(w);
  for (const auto& [id, s] : p.settlements) {
    const SaveMark mark{Kind::Settlement, id};
    if (s) {
      if (!add(settlement_save_path(dir, id), save::write_settlement_file(*s), mark)) return batch;
    } else {
      batch.files.push_back({settlement_save_path(dir, id), std::nullopt, mark});
    }
    w.dirty_settlements.erase(id);
  }
  if (p.faces) {
    for (int face = 0; face < 6; ++face) {
      const auto& t = (*p.faces)[static_cast<std::size_t>(face)];
      if (!add(traveler_save_path(dir, face), save::write_traveler_file(t), {Kind::Travellers})) return batch;
    }
    w.travellers_dirty = false;
  }
  return batch;
}

// Each file's data is synced before its rename, so after a crash a name holds
// either its old file or its new one, whole. The renames (and removals) are
// made durable by one sync of each folder after the last of them instead of
// one per file: a crash before that sync may bring back older files under
// some names, which a crash halfway through the files could always do (a save
// was never one atomic step across files), and the save reports success only
// after the folders are synced. A folder that fails its sync leaves every file
// of the batch marked again, as none of them is known to be durable.
SaveWritten write_save_files(const SaveBatch& batch, const SaveFileWriter& write) {
  SaveWritten out;
  std::vector<fs::path> folders;
  const auto sync_folders = [&]() -> core::Status {
    for (const fs::path& dir : folders) {
      if (auto st = core::sync_folder(dir); !st) {
        out.files = 0;
        return st;
      }
    }
    return core::ok();
  };
  for (const SaveFile& f : batch.files) {
    if (f.bytes) {
      if (auto st = write(f.path, *f.bytes); !st) {
        const auto synced = sync_folders();  // what was renamed stays renamed
        out.status = synced ? std::move(st) : synced;
        return out;
      }
    } else {
      std::error_code ec;
      fs::remove(f.path, ec);  // it may never have been written
    }
    ++out.files;
    fs::path dir = f.path.parent_path();
    if (std::find(folders.begin(), folders.end(), dir) == folders.end()) folders.push_back(std::move(dir));
  }
  if (auto st = sync_folders(); !st) {
    out.status = std::move(st);
    return out;
  }
  out.status = batch.encoded;
  return out;
}

void mark_unwritten(WorldState& w, const SaveBatch& batch, std::size_t from) {
  for (std::size_t k = from; k < batch.files.size(); ++k) {
    const SaveMark& m = batch.files[k].mark;
    switch (m.kind) {
      case SaveMark::Kind::World: w.world_dirty = true; break;
      case SaveMark::Kind::Overlays: w.overlays_dirty = true; break;
      case SaveMark::Kind::Settlement: w.dirty_settlements.insert(m.settlement); break;
      case SaveMark::Kind::Travellers: w.travellers_dirty = true; break;
    }
  }
}

core::Status write_save(WorldState& w, const fs::path& dir, const SaveFileWriter& write) {
  const SaveBatch batch = take_save(w, dir);
  SaveWritten written = write_save_files(batch, write);
  mark_unwritten(w, batch, written.files);
  return std::move(written.status);
}

}  // namespace quarn::server
