/*
 * Turns a fixed table of building shapes into composite models. building_stems() gives the table's
 * names in row order, and building_composite() looks a name up and assembles its parts from the
 * row's size, work spots, ground and crop, then adds extras chosen by name, such as a chimney or a
 * lamp. Parts refer to their parent by index in the part list, so the order in which they are
 * pushed matters. Nothing here depends on the seed.
 */
#include <fmt/format.h>

#include "quarn/worldgen/planet.hpp"

namespace quarn::worldgen {
namespace {

using core::ColliderPart;
using core::ColliderShape;
using core::CompositeDef;
using core::PartDef;
using core::Vec3f;

constexpr core::Quat kIdentity{0, 0, 0, 1};
// 90 degrees about the y axis: the quaternion holds the sine and cosine of half the angle, and
// both are 0.7071 at 45 degrees.
constexpr core::Quat kQuarterTurn{0, 0.70710677f, 0, 0.70710677f};

struct Shape {
  std::string_view stem;
  Vec3f size;        // collider box
  int work_spots;    // sockets named work_N
  const char* ground;
  const char* scatter;  // crop sown on the ground patch, or nullptr
  float row_pitch;
};

// The row order is the kind order that building_stems() reports, and the first row lends its shape
// to names not found here.
constexpr Shape kShapes[] = {
    {"warehouse", {8, 5, 6}, 2, "trampled", nullptr, 0},
    {"house", {5, 4, 5}, 0, "dirt", nullptr, 0},
    {"town_hall", {12, 8, 12}, 3, "trampled", nullptr, 0},
    {"wall_segment", {6, 3, 1}, 0, "dirt", nullptr, 0},
    {"watch_tower", {3, 8, 3}, 1, "dirt", nullptr, 0},
    {"cereal_field", {16, 0.3f, 16}, 2, "plowed", "wheat", 0.45f},
    {"pasture", {18, 0.3f, 18}, 2, "trampled", "tall_grass", 0},
    {"orchard", {14, 0.3f, 14}, 2, "dirt", "tall_grass", 0},
    {"olive_grove", {12, 0.3f, 16}, 2, "trampled", "tall_grass", 2.0f},
    {"vegetable_garden", {10, 0.3f, 10}, 2, "garden", "maize", 0.6f},
    {"vineyard", {14, 0.3f, 12}, 2, "plowed", "maize", 1.2f},
    {"fishing_pier", {4, 1, 10}, 1, "trampled", nullptr, 0},
};

PartDef part(std::string name, std::optional<std::size_t> parent, Vec3f t, Vec3f scale, core::PartKind kind,
             core::Quat rotation = kIdentity) {
  return {std::move(name), parent, t, rotation, scale, std::move(kind)};
}

}  // namespace

// Built on the first call and kept for the whole run, so callers may hold the reference. The views
// point at string literals in the table.
const std::vector<std::string_view>& building_stems() {
  static const std::vector<std::string_view> stems = [] {
    std::vector<std::string_view> s;
    for (const Shape& k : kShapes) s.push_back(k.stem);
    return s;
  }();
  return stems;
}

// An unknown stem is not an error: it gets the warehouse's size, ground and work spots, but keeps
// its own name and model path.
CompositeDef building_composite(std::string_view stem) {
  const Shape* shape = &kShapes[0];
  for (const Shape& k : kShapes)
    if (k.stem == stem) shape = &k;
  CompositeDef d;
  d.name = std::string(stem);
  d.slots = {{"wall", {0.82f, 0.74f, 0.6f, 1}}, {"roof", {0.55f, 0.2f, 0.15f, 1}}, {"trim", {0.35f, 0.25f, 0.15f, 1}}};
  d.palettes = {{"winter", {{"roof", {0.9f, 0.92f, 0.95f, 1}}}}, {"stone", {{"wall", {0.6f, 0.6f, 0.58f, 1}}}}};
  const Vec3f s = shape->size;
  // Has to stay the first part pushed: the door, chimney, brazier, lamp and post name it as their
  // parent by index 0.
  d.parts.push_back(part("body", std::nullopt, {0, 0, 0}, {1, 1, 1},
                         core::ModelPart{fmt::format("models/buildings/{}.glb", stem),
                                         {{"Wall", std::string("wall"), std::nullopt},
                                          {"Roof", std::string("roof"), std::nullopt},
                                          {"Trim", std::nullopt, core::Color{0.3f, 0.2f, 0.1f, 1}}},
                                         std::nullopt}));
  // Lifted by half its height so that a centred box rests on the ground: the warehouse, 5 high,
  // has its centre at 2.5 and reaches from 0 to 5.
  d.parts.push_back(part("footprint", std::nullopt, {0, s.y * 0.5f, 0}, s, ColliderPart{ColliderShape::Box}));
  for (int k = 0; k < shape->work_spots; ++k) {
    // Spreads the spots 2 apart, centred on the middle of the front: three spots stand at x = -2,
    // 0 and 2, two at -1 and 1, a single one at 0.
    const float x = (static_cast<float>(k) - 0.5f * static_cast<float>(shape->work_spots - 1)) * 2.0f;
    d.parts.push_back(part(fmt::format("work_{}", k), std::nullopt, {x, 0, s.z * 0.5f + 1.5f}, {1, 1, 1}, core::SocketPart{}));
  }
  d.parts.push_back(part("door", 0, {0, 0, s.z * 0.5f}, {1, 1, 1}, core::SocketPart{}));
  // Reaches 2 past the building on each side, so the 8 by 6 warehouse gets a 12 by 10 yard. The
  // crop below covers only the building's own size.
  d.parts.push_back(part("yard", std::nullopt, {0, 0, 0}, {s.x + 4, 1, s.z + 4},
                         core::GroundPart{shape->ground, 0.4f}, stem == "vineyard" ? kQuarterTurn : kIdentity));
  if (shape->scatter) {
    d.parts.push_back(part("crop", std::nullopt, {0, 0, 0}, {s.x, 1, s.z},
                           core::ScatterPart{shape->scatter, 12.0f, 0.55f, 0.6f, 0.15f, shape->row_pitch}));
  }
  if (stem == "town_hall" || stem == "house") {
    d.parts.push_back(part("chimney", 0, {s.x * 0.3f, s.y + 0.5f, 0}, {1, 1, 1}, core::EmitterPart{"smoke", {1, 1, 1, 0.6f}, 2.0f}));
  }
  if (stem == "town_hall") {
    // A brazier by the door, drawn by the GPU particle system (its preset sets the rate).
    d.parts.push_back(part("brazier", 0, {s.x * 0.25f, 1.0f, s.z * 0.5f + 0.8f}, {1, 1, 1},
                           core::EmitterPart{"h:fire", {1, 0.6f, 0.2f, 1}, 0.0f}));
  }
  if (stem == "watch_tower" || stem == "fishing_pier") {
    d.parts.push_back(part("lamp", 0, {0, s.y, 0}, {1, 1, 1}, core::LightPart{{1.0f, 0.8f, 0.5f}, 80000.0f, 10.0f, false}));
  }
  if (stem == "wall_segment" || stem == "watch_tower") {
    d.parts.push_back(part("post", 0, {0, 0, 0}, {0.6f, s.y, 0.6f}, ColliderPart{ColliderShape::Cylinder}));
  }
  return d;
}

}  // namespace quarn::worldgen
