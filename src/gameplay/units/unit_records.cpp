/*
 * Applies the server's unit messages to UnitRegistry and turns queued ids into rig entities. Apply
 * changes only the registry and collects the entity work in ApplyEffects, which
 * apply_units_messages carries out message by message. drain_spawn_backlog takes ids off the
 * backlog, spawns a rig for those that still need one and enters it in `entities`, where later
 * records look up the rig to update. `route_points` has to follow each change of `units`, because
 * the point bound is checked against it alone.
 */
#include "gameplay/units/unit_records.hpp"

#include "gameplay/units/unit_scale.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/log_limit.hpp"
#include "quarn/engine/scene/scene.hpp"

namespace quarn::plugins::units {

namespace {

struct Apply {
  UnitRegistry& r;
  ApplyEffects& out;

  // The entities are copied out before the map is cleared, as the effects list is then the only
  // record of what to despawn. The log limiters keep their state, so a reset lets no extra
  // warnings through.
  void operator()(const game::units::UnitsMsg::Reset&) {
    for (const auto& [id, e] : r.entities) out.despawn.push_back(e);
    r.entities.clear();
    r.units.clear();
    r.backlog.clear();
    r.queued.clear();
    r.route_points = 0;
  }
  void operator()(const game::units::UnitsMsg::List& list) {
    std::optional<std::pair<std::uint64_t, std::string_view>> first_fault;
    for (const protocol::UnitRecord& rec : list.rows) {
      if (auto fault = route_fault(rec.route)) {
        if (!first_fault) first_fault = {rec.id, *fault};
        ++out.refused;
        continue;
      }
      const auto known = r.units.find(rec.id);
      const std::size_t before = known == r.units.end() ? 0 : known->second.record.route.points.size();
      const bool room = known != r.units.end() || r.units.size() < kMaxUnitRecords;
      // A known unit's old points come off before its new ones go on: with 100 points held, 10 of
      // them this unit's, a new route of 15 gives 105. A known id passes the record bound even in
      // a full registry but must still fit the point bound; if it does not, its previous record
      // stays.
      if (!room || r.route_points - before + rec.route.points.size() > kMaxUnitRoutePoints) {
        ++out.over_bound;
        continue;
      }
      // Counts the points as sent, not those prepare_route keeps, so Gone has to subtract the same
      // record size.
      r.route_points = r.route_points - before + rec.route.points.size();
      UnitEntry entry{rec, std::make_shared<const UnitRoute>(prepare_route(rec.route))};
      auto [it, fresh] = r.units.insert_or_assign(rec.id, std::move(entry));
      // The pointer survives later insertions, since unordered_map does not move its elements, but
      // not the erasing of this id.
      if (auto e = r.entities.find(rec.id); e != r.entities.end()) out.update.emplace_back(e->second, &it->second);
    }
    if (out.over_bound != 0) {
      if (auto held = r.over_bound.admit(core::steady_seconds())) {
        core::log("units")->warn("il server manda più di {} unità o {} punti di percorso: {} ignorate{}",
                                 kMaxUnitRecords, kMaxUnitRoutePoints, out.over_bound, core::left_out_note(*held));
      }
    }
    if (first_fault) {
      if (auto held = r.refused.admit(core::steady_seconds())) {
        core::log("units")->warn("unità scartate dal server: {} (prima: id {}, {}), tengo i dati precedenti{}",
                                 out.refused, first_fault->first, first_fault->second, core::left_out_note(*held));
      }
    }
  }
  void operator()(const game::units::UnitsMsg::Gone& gone) {
    for (std::uint64_t id : gone.ids) {
      if (auto u = r.units.find(id); u != r.units.end()) {
        // Must come before the erase, which destroys the record being measured.
        r.route_points -= u->second.record.route.points.size();
        r.units.erase(u);
      }
      r.queued.erase(id);  // its backlog entry, if any, is skipped by the drain
      if (auto e = r.entities.find(id); e != r.entities.end()) {
        out.despawn.push_back(e->second);
        r.entities.erase(e);
      }
    }
  }
};

}  // namespace

std::string_view unit_kind_name(protocol::UnitKind kind) {
  switch (kind) {
    case protocol::UnitKind::Soldier: return "Soldier";
    case protocol::UnitKind::Villager: return "Villager";
    case protocol::UnitKind::Scout: return "Scout";
  }
  return "Unknown";
}

void apply_units_message(UnitRegistry& registry, const game::units::UnitsMsg& msg, ApplyEffects& out) {
  std::visit(Apply{registry, out}, msg.value);
}

const game::units::UnitAssets::Model& rig_model(const game::units::UnitAssets& assets,
                                                const protocol::UnitRecord& record) {
  if (record.kind == protocol::UnitKind::Villager) return record.id % 2 ? assets.peasant_female : assets.peasant_male;
  return assets.king;
}

std::vector<std::uint64_t> take_spawn_batch(UnitRegistry& r, std::size_t budget) {
  std::vector<std::uint64_t> out;
  for (std::size_t n = 0; n < budget && !r.backlog.empty(); ++n) {
    const std::uint64_t id = r.backlog.front();
    r.backlog.pop_front();
    // An id listed twice is returned once, as its first turn takes it out of `queued`. With budget
    // 3, backlog 7, 8, 9, 10 and 8 no longer queued, the result is 7 and 9 (if both have records
    // and no rig) and 10 waits.
    if (r.queued.erase(id) == 0) continue;  // removed by the server meanwhile
    if (r.entities.count(id) || !r.units.count(id)) continue;
    out.push_back(id);
  }
  return out;
}

void apply_units_messages(engine::MessageReader<game::units::UnitsMsg> messages, engine::ResMut<UnitRegistry> registry,
                          engine::Query<engine::Mut<Unit>> rigs, engine::Commands commands) {
  for (const game::units::UnitsMsg& msg : messages.read()) {
    // Fresh for each message: `update` points into the registry, and a later Reset or Gone could
    // erase those entries.
    ApplyEffects fx;
    apply_units_message(*registry, msg, fx);
    for (engine::Entity e : fx.despawn) commands.entity(e).despawn_recursive();
    for (const auto& [e, entry] : fx.update) {
      // A rig the query does not find is passed over; the registry already holds the new record.
      if (auto unit = rigs.get(e)) {
        (*unit)->record = entry->record;
        (*unit)->route = entry->route;
        (*unit)->settled = false;
      }
    }
  }
}

void drain_spawn_backlog(engine::ResMut<UnitRegistry> registry, std::optional<engine::Res<game::units::UnitAssets>> assets,
                         engine::Commands commands) {
  if (registry.read().backlog.empty()) return;
  UnitRegistry& r = *registry;
  const float s = unit_scale();
  for (std::uint64_t id : take_spawn_batch(r, kSpawnBudget)) {
    // Cannot throw: take_spawn_batch returns only ids that have a record, and nothing in this loop
    // erases one.
    const UnitEntry& entry = r.units.at(id);
    engine::EntityCommands e = commands.spawn(Unit{entry.record, entry.route, std::nullopt, false}, AnimState{},
                                              AnimRig{false}, engine::Transform::from_scale(glm::vec3(s)),
                                              engine::Visibility::Inherited);
    if (assets) e.insert(engine::scene::SceneRoot{rig_model(**assets, entry.record), 0});
    r.entities.emplace(id, e.id());
  }
}

}  // namespace quarn::plugins::units
