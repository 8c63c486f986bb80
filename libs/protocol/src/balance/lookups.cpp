/*
 * Answers game questions from the current balance: building parameters, unit speeds, construction
 * progress, and the collision shapes and work spots found in composite files. Scalar answers read
 * this thread's balance by reference and keep nothing, while answers that expose a whole stock
 * carry a BalancePtr that keeps their source alive. stock_add and stock_take are independent of
 * the balance and change only the stock they are given.
 */
#include "quarn/protocol/balance/lookups.hpp"

#include <algorithm>

#include "quarn/core/log.hpp"
#include "one_lookup.hpp"

namespace quarn::protocol::balance {

// The result refers into b, or to the shared fallback when the kind has no entry, so it must not
// outlive b.
const BuildingParams& building_params(const Balance& b, BuildingKind kind) {
  const auto it = b.buildings.find(kind);
  return it == b.buildings.end() ? fallback_building_params() : it->second;
}

namespace {
// Callers must take their value or copy before this thread reads the balance again, because that
// read may release the balance being referred to.
const BuildingParams& params_now(BuildingKind kind) { return building_params(balance_for_one_lookup(), kind); }
}  // namespace

StockView building_build_cost(BuildingKind kind) {
  BalancePtr b = current_balance();
  // The address is taken before b is moved into the view. Moving the pointer leaves the Balance
  // where it is, so s stays valid for as long as the view holds it.
  const Stock* s = &building_params(*b, kind).build_cost;
  return StockView{std::move(b), s};
}

StockView building_inputs(BuildingKind kind) {
  BalancePtr b = current_balance();
  const Stock* s = &building_params(*b, kind).inputs;
  return StockView{std::move(b), s};
}

bool building_has_inputs(BuildingKind kind) { return !params_now(kind).inputs.empty(); }
double building_produce_secs(BuildingKind kind) { return params_now(kind).produce_secs; }
std::uint32_t building_worker_slots(BuildingKind kind) { return params_now(kind).worker_slots; }
std::uint32_t building_housing(BuildingKind kind) { return params_now(kind).housing; }

// With no outputs, or amounts that sum to 0, the answer is 5, so callers never receive zero.
std::uint32_t building_output_total(BuildingKind kind) {
  std::uint32_t sum = 0;
  for (const auto& e : params_now(kind).outputs) sum += e.amount;  // wraps
  return sum == 0 ? 5u : sum;
}

Stock building_outputs(const BuildingRecord& building) {
  // A copy, because the crop replacement below must not alter the balance shared with other
  // readers. Only the resource changes: amounts stay, and two cereal entries become two entries of
  // the same crop.
  Stock out = params_now(building.kind).outputs;
  if (building.crop) {
    for (auto& e : out) {
      if (is_cereal(e.resource)) e.resource = *building.crop;
    }
  }
  return out;
}

float construction_progress(const BuildingRecord& building) {
  if (building.complete) return 1.0f;
  // Sums are 64-bit so that several large 32-bit amounts cannot wrap. With a cost of 30 and 12
  // still owed, 18 are done and the result is 0.6. Owing more than the present cost gives 0
  // instead of an unsigned underflow.
  std::uint64_t cost = 0;
  for (const auto& e : params_now(building.kind).build_cost) cost += e.amount;
  if (cost == 0) return 1.0f;
  std::uint64_t owed = 0;
  for (const auto& e : building.owed) owed += e.amount;
  const std::uint64_t done = owed >= cost ? 0 : cost - owed;
  return static_cast<float>(done) / static_cast<float>(cost);
}

// A distance equal to the limit still walks; anything longer runs. A kind without speeds yields
// 0.0, so check the result before dividing by it.
double balance_kind_value(UnitKind kind, double distance) {
  const Balance& b = balance_for_one_lookup();
  const auto it = b.people.speeds.find(kind);
  if (it == b.people.speeds.end()) return 0.0;
  return distance <= b.people.walk_max_distance_gu ? it->second.walk : it->second.run;
}

// Adding zero creates no entry, and a sum too large for 32 bits stops at the maximum: 4294967290
// plus 10 gives 4294967295.
void stock_add(Stock& stock, Resource r, std::uint32_t amount) {
  if (amount == 0) return;
  for (auto& e : stock) {
    if (e.resource == r) {
      e.amount = e.amount > UINT32_MAX - amount ? UINT32_MAX : e.amount + amount;
      return;
    }
  }
  stock.push_back({r, amount});
}

// Takes what is there, up to amount, and returns it: asking for 10 from an entry of 7 returns 7.
// Only the first entry for the resource is used.
std::uint32_t stock_take(Stock& stock, Resource r, std::uint32_t amount) {
  for (auto& e : stock) {
    if (e.resource != r) continue;
    const std::uint32_t before = e.amount;
    const std::uint32_t taken = std::min(amount, before);
    e.amount -= taken;
    // Erasing invalidates e, which is why the figures were copied out first and the loop ends
    // here. It drops every empty entry in the stock, not just this one.
    if (before <= amount) std::erase_if(stock, [](const StockEntry& x) { return x.amount == 0; });
    return taken;
  }
  return 0;
}

namespace {
std::filesystem::path composite_file(const std::filesystem::path& assets_dir, BuildingKind kind) {
  return assets_dir / "composites" / (std::string(file_stem(kind)) + ".json");
}
}  // namespace

// Every kind gets an entry. A composite that cannot be read, or that has no colliders, is logged
// and left with an empty list, so one bad file does not stop the rest.
FootprintTable building_composite_table(const std::filesystem::path& assets_dir) {
  FootprintTable table;
  for (std::size_t i = 0; i < kBuildingKindCount; ++i) {
    const auto kind = static_cast<BuildingKind>(i);
    const auto path = composite_file(assets_dir, kind);
    auto def = core::parse_composite(path);
    if (!def) {
      core::tagged("footprint", "{}: {} — edificio senza collisione", path.string(), def.error().what());
      table[kind] = {};
      continue;
    }
    auto shapes = collider_footprints(*def);
    if (shapes.empty()) {
      core::tagged("footprint", "{}: nessun collider nel composite '{}'", path.string(), file_stem(kind));
    }
    table[kind] = std::move(shapes);
  }
  return table;
}

WorkSpotTable building_composite_refs(const std::filesystem::path& assets_dir) {
  WorkSpotTable table;
  for (std::size_t i = 0; i < kBuildingKindCount; ++i) {
    const auto kind = static_cast<BuildingKind>(i);
    // Kinds without worker slots in the current balance get no entry at all, while an unreadable
    // composite gets an empty one. The table reflects the balance at the time of the call.
    if (building_worker_slots(kind) == 0) continue;
    auto def = core::parse_composite(composite_file(assets_dir, kind));
    table[kind] = def ? work_spots(*def) : std::vector<std::pair<double, double>>{};
  }
  return table;
}

std::vector<std::pair<double, double>> work_spots(const core::CompositeDef& def) {
  std::vector<const core::PartDef*> sockets;
  for (const auto& part : def.parts) {
    if (std::holds_alternative<core::SocketPart>(part.kind) && part.name.size() >= 4 &&
        part.name.compare(0, 4, "work") == 0) {
      sockets.push_back(&part);
    }
  }
  // Names are compared as text, so "work10" sorts before "work2". Equal names keep their order in
  // the composite, which keeps spot indexes repeatable.
  std::stable_sort(sockets.begin(), sockets.end(),
                   [](const core::PartDef* a, const core::PartDef* b) { return a->name < b->name; });
  std::vector<std::pair<double, double>> out;
  out.reserve(sockets.size());
  for (const auto* p : sockets) {
    // Spots are relative to the composite's origin on the x and z axes; height is dropped.
    out.emplace_back(static_cast<double>(p->translation.x - def.origin.x),
                     static_cast<double>(p->translation.z - def.origin.z));
  }
  return out;
}

}  // namespace quarn::protocol::balance
