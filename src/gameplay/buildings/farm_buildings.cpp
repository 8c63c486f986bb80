#include "gameplay/buildings/farm_buildings.hpp"

#include "gameplay/buildings/buildings_types.hpp"
#include "world/farm/farm_site.hpp"
#include "world/scatter/scatter_sowing.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/commands.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/protocol/kinds.hpp"

namespace quarn::plugins::farm {

namespace {

FarmSite site_of(const protocol::BuildingRecord& r) {
  return {r.id, static_cast<std::uint8_t>(r.kind), r.complete,
          r.crop ? static_cast<std::uint8_t>(*r.crop) : std::uint8_t{0}};
}

// A building whose record changed gets its site again; one whose fields
// change (it completed, or became another kind or crop) loses the crops it
// grew and is visited again by the sowing.
void follow_buildings(engine::Query<engine::Entity, game::buildings::Building, engine::Opt<FarmSite>,
                                    engine::Opt<scatter::ScatterSown>, engine::Changed<game::buildings::Building>>
                          buildings,
                      engine::Commands commands) {
  for (auto [e, b, old, sown] : buildings) {
    const FarmSite site = site_of(b.record);
    if (old && old->building_id == site.building_id && old->kind == site.kind &&
        old->completed == site.completed && old->crop == site.crop) {
      continue;
    }
    auto cmd = commands.entity(e);
    cmd.insert(FarmSite(site));
    if (!old || !sown) continue;
    for (const auto& field : sown->fields) {
      if (!field.crop.is_null()) commands.entity(field.crop).despawn_recursive();
    }
    cmd.remove<scatter::ScatterSown>();
  }
}

void fill_composites(std::optional<engine::Res<game::buildings::BuildingAssets>> assets,
                     std::optional<engine::Res<FarmComposites>> done, engine::Commands commands) {
  if (!assets || done) return;
  FarmComposites c;
  for (const auto& [kind, def] : (*assets)->composites) {
    c.by_kind[kind] = {core::composite_scatter_rects(def), core::composite_ground_rects(def)};
  }
  // The building assets give every kind a composite (a fallback when its file
  // fails); a kind without one grows no plots or crops, and says so once.
  for (std::size_t kind = 0; kind < protocol::kBuildingKindCount; ++kind) {
    if (!c.by_kind.contains(std::uint8_t(kind))) {
      core::log("farm")->error("composite mancante per un tipo di edificio: {}", protocol::kBuildingKindNames[kind]);
    }
  }
  commands.insert_resource(std::move(c));
}

}  // namespace

void FarmBuildingsPlugin::build(engine::App& app) const {
  app.add_systems(engine::Update, engine::chain(fill_composites, follow_buildings));
}

}  // namespace quarn::plugins::farm
