/*
 * Keeps the server's buildings as records and draws the near ones as entities. Messages change
 * `buildings`; culling measures each record's distance from the camera, queues near ids and
 * despawns far entities; draining turns queued ids into entities with a model. An id is in
 * `backlog` exactly when it is in `queued`, so a removal must touch both. The Building component
 * is a copy of the record and has to be updated along with it.
 */
#include "gameplay/buildings/building_registry.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "gameplay/buildings/surface_frame.hpp"
#include "gameplay/veins/vein_patches.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/log_limit.hpp"
#include "quarn/protocol/balance/lookups.hpp"
#include "quarn/protocol/handshake.hpp"

namespace quarn::game::buildings {

namespace {

auto logger() { return core::log("buildings"); }

// The static empty heights give callers a reference that outlives the call when the resource is
// absent.
const core::TerrainHeights& heights_or_none(const std::optional<engine::Res<core::TerrainHeights>>& h) {
  static const core::TerrainHeights kNone;
  return h ? **h : kNone;
}

// Spawning and the later refresh both use this, so a new building starts where the refresh would
// put it.
engine::Transform building_transform(const protocol::BuildingRecord& r, const core::TerrainHeights& heights) {
  return surface_transform_with_roll(r.at, heights, r.yaw, roll_half_width(r.kind));
}

// Removes every trace of an id. Erasing from the backlog is a linear search, so it runs only when
// `queued` says the id is there; an unknown id has no effect.
void forget(BuildingRegistry& r, std::uint64_t id, engine::Commands& commands) {
  r.buildings.erase(id);
  if (r.queued.erase(id) != 0) std::erase(r.backlog, id);
  if (auto e = r.entities.find(id); e != r.entities.end()) {
    commands.entity(e->second).despawn_recursive();
    r.entities.erase(e);
  }
}

}  // namespace

bool record_is_sound(const protocol::BuildingRecord& r) {
  // One sum tests all coordinates: a NaN or infinity in any of them makes it non-finite, and so
  // does a value whose square overflows. A zero vector is refused because it gives no direction
  // from the planet's centre.
  const double len2 = glm::dot(r.at, r.at);
  return std::isfinite(len2) && len2 > 0.0 && std::isfinite(r.yaw);
}

float roll_half_width(protocol::BuildingKind kind) {
  return kind == protocol::BuildingKind::WallSegment ? 1.175f : 0.0f;
}

std::optional<std::string> construction_news(const protocol::BuildingRecord* before,
                                             const protocol::BuildingRecord& now) {
  if (!before || before->complete) return std::nullopt;
  const std::string_view kind = protocol::name(now.kind);
  if (now.complete) return fmt::format("edificio proprio completato: {} {}", kind, now.id);
  // Progress is cut to whole quarters: 0.30 gives 1 and 0.55 gives 2, reported as 50%. A jump over
  // several quarters gives one line for the latest, and progress that falls gives none.
  const auto quarter = [](const protocol::BuildingRecord& r) {
    return static_cast<int>(std::floor(protocol::balance::construction_progress(r) * 4.0f));
  };
  const int q = quarter(now);
  if (q <= quarter(*before)) return std::nullopt;
  return fmt::format("cantiere {} {}: costruzione al {}%", kind, now.id, q * 25);
}

std::optional<std::string> stock_news(const protocol::BuildingRecord* before, const protocol::BuildingRecord& now) {
  if (!before) return std::nullopt;
  std::string goods;
  for (const protocol::StockEntry& e : now.contents) {
    // An old entry with amount 0 counts as not held, so a good going from 0 to 5 is news while one
    // going from 5 to 8 is not.
    const bool held = std::ranges::any_of(before->contents, [&](const protocol::StockEntry& b) {
      return b.resource == e.resource && b.amount != 0;
    });
    if (e.amount == 0 || held) continue;
    goods += fmt::format("{}{} {}", goods.empty() ? "" : ", ", e.amount, protocol::name(e.resource));
  }
  if (goods.empty()) return std::nullopt;
  return fmt::format("{} {}: primo deposito di {}", protocol::name(now.kind), now.id, goods);
}

// List rows add or update buildings and never remove them; removal comes through Gone or Reset.
// Each row is compared with the stored record before replacing it, because the news and the
// finished-site test both need the old state.
void apply_buildings_messages(engine::MessageReader<BuildingsMsg> messages, engine::ResMut<BuildingRegistry> registry,
                              engine::Query<engine::Mut<Building>> shown,
                              std::optional<engine::ResMut<placement::PlacementMode>> mode,
                              std::optional<engine::Res<Session>> session,
                              std::optional<engine::Res<plugins::clock::GameClock>> clock, engine::Commands commands) {
  // Without a known player id no building news is logged, but the records are stored all the same.
  const std::optional<protocol::PlayerId> me = session ? (*session)->me : std::nullopt;
  const std::string when = clock ? fmt::format(" (ora di gioco {:.0f} s)", (*clock)->time) : std::string();
  std::size_t refused = 0, over_bound = 0;
  for (const BuildingsMsg& m : messages.read()) {
    BuildingRegistry& r = *registry;
    if (std::holds_alternative<BuildingsMsg::Reset>(m.value)) {
      for (const auto& [id, e] : r.entities) commands.entity(e).despawn_recursive();
      r.backlog.clear();
      r.buildings.clear();
      r.entities.clear();
      r.queued.clear();
    } else if (const auto* list = std::get_if<BuildingsMsg::List>(&m.value)) {
      for (const protocol::BuildingRecord& rec : list->rows) {
        if (!record_is_sound(rec)) {
          ++refused;
          continue;
        }
        const auto old = r.buildings.find(rec.id);
        // The bound stops new ids only: buildings already known keep receiving updates when the
        // table is full.
        if (old == r.buildings.end() && r.buildings.size() >= kMaxBuildingRecords) {
          ++over_bound;
          continue;
        }
        // Has to be read before the assignment below, since `old` points at the entry that gets
        // overwritten.
        const bool was_complete = old != r.buildings.end() && old->second.complete;
        if (me && *me == rec.owner) {
          const protocol::BuildingRecord* before = old == r.buildings.end() ? nullptr : &old->second;
          if (auto news = construction_news(before, rec)) logger()->info("{}{}", *news, when);
          if (auto news = stock_news(before, rec)) logger()->info("{}{}", *news, when);
        } else if (me && old == r.buildings.end()) {
          if (auto held = r.others_log.admit(core::steady_seconds())) {
            logger()->info("edificio di {} in vista: {} {}{}", protocol::short_identity_hex(rec.owner),
                           protocol::name(rec.kind), rec.id, core::left_out_note(*held));
          }
        }
        r.buildings[rec.id] = rec;
        const auto e = r.entities.find(rec.id);
        if (e == r.entities.end()) continue;
        // The drawn copy is updated in place unless this row turns an unfinished site into a
        // finished one.
        if (was_complete || !rec.complete) {
          if (auto b = shown.get(e->second)) (*b)->record = rec;
        } else {
          // A finished site is drawn afresh, without the construction look.
          commands.entity(e->second).despawn_recursive();
          // With the entity entry gone, a later culling pass queues the id again if it is in
          // range, and draining then spawns it from the new record.
          r.entities.erase(e);
          if (r.queued.erase(rec.id) != 0) std::erase(r.backlog, rec.id);
        }
      }
    } else if (const auto* gone = std::get_if<BuildingsMsg::Gone>(&m.value)) {
      for (std::uint64_t id : gone->ids) forget(r, id, commands);
    } else if (const auto* rejected = std::get_if<BuildingsMsg::Rejected>(&m.value)) {
      if (mode) (*mode)->rejected = rejected->reason;
    }
  }
  if (refused == 0 && over_bound == 0) return;
  // One line a frame at most, and a few a second: a server can send bad
  // records every frame.
  if (auto held = registry->refused_log.admit(core::steady_seconds())) {
    if (refused != 0) {
      logger()->warn("{} edifici con posizione o orientamento non validi ignorati{}", refused,
                     core::left_out_note(*held));
    } else {
      logger()->warn("il server manda più di {} edifici: {} ignorati{}", kMaxBuildingRecords, over_bound,
                     core::left_out_note(*held));
    }
  }
}

void spawn_kind_model(engine::Commands& commands, engine::Entity holder, engine::AssetServer* server,
                      const BuildingAssets& assets, std::uint8_t kind) {
  const auto def = assets.composites.find(kind);
  if (def == assets.composites.end()) {
    logger()->error("composite mancante per un tipo di edificio");
    return;
  }
  // Without an asset server the holder stays as it is, with no model below it.
  if (!server) return;
  spawn_composite_model(commands, holder, *server, def->second);
}

void drain_building_backlog(engine::ResMut<BuildingRegistry> registry,
                            std::optional<engine::Res<BuildingAssets>> assets,
                            std::optional<engine::ResMut<engine::AssetServer>> server,
                            std::optional<engine::Res<core::TerrainHeights>> heights, engine::Commands commands) {
  if (registry.read().backlog.empty()) return;
  BuildingRegistry& r = *registry;
  const core::TerrainHeights& h = heights_or_none(heights);
  // Skipped ids count towards the 64 too, so the bound is on ids taken from the queue, not on
  // entities spawned.
  for (std::size_t k = 0; k < kBacklogPerFrame && !r.backlog.empty(); ++k) {
    const std::uint64_t id = r.backlog.front();
    r.backlog.pop_front();
    r.queued.erase(id);
    const auto rec = r.buildings.find(id);
    // Spawning an id that is already drawn would overwrite its entry in `entities` and leave the
    // first entity untracked.
    if (r.entities.contains(id) || rec == r.buildings.end()) continue;
    const engine::Entity e =
        commands.spawn(Building{rec->second}, building_transform(rec->second, h), engine::Visibility::Inherited).id();
    if (assets) {
      spawn_kind_model(commands, e, server ? &**server : nullptr, **assets,
                       static_cast<std::uint8_t>(rec->second.kind));
    }
    r.entities[id] = e;
  }
}

void refresh_building_transforms(std::optional<engine::Res<core::TerrainHeights>> heights,
                                 engine::Query<Building, engine::Mut<engine::Transform>> buildings) {
  const core::TerrainHeights& h = heights_or_none(heights);
  for (auto [b, transform] : buildings) {
    const engine::Transform t = building_transform(b.record, h);
    // The pose is computed anew on each run because the loaded heights may differ, but it is
    // written only when it moved or turned.
    if (transform.read().translation != t.translation || transform.read().rotation != t.rotation) *transform = t;
  }
}

void cull_building_rigs(engine::Query<engine::GlobalTransform, engine::With<engine::render::Camera3d>> cameras,
                        std::optional<engine::Res<net::Settings>> settings, engine::ResMut<BuildingRegistry> registry,
                        engine::Commands commands) {
  auto cam = cameras.first();
  // Without a camera there is no distance to judge, so nothing is queued or dropped.
  if (!cam) return;
  const glm::vec3 c(cam->translation);
  const float q = veins::entity_quality(settings ? (*settings)->graphics.entities : net::GraphicsConfig{}.entities);
  BuildingRegistry& r = *registry;
  std::vector<std::uint64_t> drop;
  for (const auto& [id, rec] : r.buildings) {
    // Record positions are in planet radii; the scaling brings them to the camera's units.
    const float d = glm::length(glm::vec3(rec.at) * static_cast<float>(core::PLANET_RADIUS) - c);
    if (auto e = r.entities.find(id); e != r.entities.end()) {
      // The two limits leave a gap so that a camera moving about near one of them does not spawn
      // and despawn the same building repeatedly. At quality 1 a building is dropped beyond 2300
      // but queued only within 1700; at 0.5 the limits are 1150 and 850.
      if (d > 2300.0f * q) drop.push_back(id);
    } else if (d <= 1700.0f * q && r.queued.insert(id).second) {
      r.backlog.push_back(id);
    }
  }
  for (std::uint64_t id : drop) {
    commands.entity(r.entities[id]).despawn_recursive();
    r.entities.erase(id);
  }
}

}  // namespace quarn::game::buildings
