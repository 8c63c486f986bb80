/*
 * Turns entries of the vein table into rock clusters near the camera and keeps them in step with
 * terrain and ore material. cull_vein_patches compares distances and fills the spawn queue or
 * drops patches; drain_vein_spawn takes ids from that queue and spawns a patch root with its rocks
 * as children. Rocks are spawned with a default transform, and place_vein_rocks later computes the
 * real one from direction, yaw and terrain. The layout comes from hashes of the vein id, so a
 * patch that is dropped and rebuilt looks the same. VeinRegistry is the shared state: patches,
 * patch_rocks, spawn_queue and queued have to change together.
 */
#include "gameplay/veins/vein_patches.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "gameplay/veins/vein_registry.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/core/env.hpp"
#include "quarn/core/saturate.hpp"
#include "quarn/core/terrain_probe.hpp"
#include "quarn/engine/scene/scene.hpp"

namespace quarn::game::veins {

namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

float parse_vein_rock_scale(const std::optional<std::string>& text) {
  if (!text) return 1.0f;
  const std::optional<float> v = core::parse_number<float>(*text);
  // "0", "-2" and "250" fall back to 1.0, while "100" is still accepted.
  if (!v || !std::isfinite(*v) || !(*v > 0.0f) || *v > 100.0f) return 1.0f;
  return *v;
}

float vein_rock_scale() {
  // The static is set on the first call, so a later change of the variable has no effect until
  // restart.
  static const float scale = parse_vein_rock_scale(core::env_string("QUARN_VEIN_ROCK_SCALE"));
  return scale;
}

std::array<double, 5> rock_draws(std::uint64_t id, std::uint32_t i) {
  const std::uint64_t h = mix((id ^ 0xC0CC5EEDull) + kGolden);
  // The state depends on the id and the rock index alone, not on earlier rocks. Rock 3 is
  // therefore the same whether the patch shows 4 rocks or 10, and a shrinking patch loses rocks
  // from the end.
  std::uint64_t s = mix((h ^ i) + kGolden) | 1;
  std::array<double, 5> u{};
  for (double& x : u) {
    s = mix(s + kGolden);
    // The top 53 bits fit a double exactly; the largest value is (2^53 - 1) / 2^53, so a draw
    // never reaches 1.
    x = static_cast<double>(s >> 11) * 0x1.0p-53;
  }
  return u;
}

std::vector<RockPlan> rock_layout(const Vein& vein, std::uint32_t n, float scale) {
  std::vector<RockPlan> out;
  const double len = glm::length(vein.position);
  // A zero or non-finite position has no direction to build a tangent plane from, so the vein gets
  // no rocks.
  if (!(len > 0.0) || !std::isfinite(len)) return out;
  const glm::dvec3 d = vein.position / len;
  // The helper axis must not be nearly parallel to `d`, or the cross product below would be close
  // to zero and could not be normalised. Near the y axis the x axis is used instead.
  const glm::dvec3 a = std::abs(d.y) < 0.9 ? glm::dvec3(0, 1, 0) : glm::dvec3(1, 0, 0);
  const glm::dvec3 t = glm::normalize(glm::cross(a, d));
  const glm::dvec3 b = glm::cross(d, t);
  // The radius grows with the root of the size: size 4 at scale 1 gives 0.8 + 0.5 × 2 = 1.8, size
  // 16 gives 2.8.
  const float spread = (0.8f + 0.5f * std::sqrt(static_cast<float>(vein.size))) * scale;
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto u = rock_draws(vein.id, i);
    const double theta = 2.0 * std::numbers::pi * u[0];
    // The square root spreads rocks evenly over the disc's area; using the draw directly would
    // crowd them at the centre. A draw of 0.25 lands at half the radius.
    const double rho = static_cast<double>(std::sqrt(static_cast<float>(u[1])) * spread);
    // `d` has length 1, so the offset is divided by the planet radius to bring it to the same
    // scale.
    const glm::dvec3 o = (t * (rho * std::cos(theta)) + b * (rho * std::sin(theta))) / core::PLANET_RADIUS;
    RockPlan p;
    p.rock.dir = glm::normalize(d + o);
    p.rock.scale = scale * (0.7f + 0.7f * static_cast<float>(u[2]));
    p.rock.yaw = static_cast<float>(u[3] * 2.0 * std::numbers::pi);
    p.rock.kind = vein.kind;
    // A draw of 0.5 gives 0.5 × 7 = 3.5, so model 3; the min keeps the index within the rock
    // models.
    p.model = std::min<std::size_t>(static_cast<std::size_t>(u[4] * kRockModels), kRockModels - 1);
    out.push_back(p);
  }
  return out;
}

float entity_quality(std::uint8_t level) {
  static constexpr std::array<float, 5> q{0.35f, 0.55f, 0.8f, 1.0f, 1.25f};
  return q[std::min<std::size_t>(level, 4)];
}

engine::Transform rock_transform(const VeinRock& rock, const core::TerrainHeights& heights) {
  const core::Vec3f nf = core::terrain_normal_at(heights, rock.dir);
  const glm::dvec3 u = glm::normalize(rock.dir);
  const std::optional<float> h = core::terrain_height_at(heights, u);
  // Missing terrain and heights below zero both count as 0, so a rock is never placed below the
  // planet radius.
  const double r = core::PLANET_RADIUS + (h ? std::max(static_cast<double>(*h), 0.0) : 0.0);
  const glm::vec3 n(nf.x, nf.y, nf.z);
  // Branch-free orthonormal basis around n.
  const float s = std::copysign(1.0f, n.z);
  // `s` has the sign of n.z, so the sum cannot cancel to zero for a unit normal: n.z = -1 gives -1
  // / -2 = 0.5.
  const float a = -1.0f / (s + n.z);
  const float bb = n.x * n.y * a;
  const glm::vec3 t2(bb, s + n.y * n.y * a, -n.y);
  const glm::vec3 t1 = glm::cross(n, t2);
  // Yaw turns the rock around the terrain normal; at yaw 0 it faces along t2.
  glm::vec3 f = std::sin(rock.yaw) * t1 + std::cos(rock.yaw) * t2;
  const float fl = glm::length(f);
  f = (fl > 0.0f && std::isfinite(fl)) ? f / fl : glm::vec3(0.0f);
  const float f_len = glm::length(f);
  const glm::vec3 back = f_len > 0.0f ? -f / f_len : glm::vec3(0, 0, 1);
  const float n_len = glm::length(n);
  const glm::vec3 up = (n_len > 0.0f && std::isfinite(n_len)) ? n / n_len : glm::vec3(0, 1, 0);
  glm::vec3 right = glm::cross(up, back);
  const float r_len = glm::length(right);
  // Falls back to an arbitrary side axis when `up` and `back` are parallel or the result is not
  // finite, since dividing by that length would put NaN into the rotation.
  if (r_len > 1e-6f && std::isfinite(r_len)) {
    right /= r_len;
  } else {
    right = std::abs(up.x) < 0.9f ? glm::normalize(glm::cross(up, glm::vec3(1, 0, 0)))
                                  : glm::normalize(glm::cross(up, glm::vec3(0, 1, 0)));
  }
  // Recomputed from the other two axes so that the matrix is a pure rotation, as quat_cast
  // expects.
  const glm::vec3 up2 = glm::cross(back, right);
  engine::Transform tr;
  tr.translation = glm::dvec3(glm::vec3(u * r));
  tr.rotation = glm::quat_cast(glm::mat3(right, up2, back));
  tr.scale = glm::vec3(rock.scale);
  return tr;
}

void cull_vein_patches(engine::Query<engine::GlobalTransform, engine::With<engine::render::Camera3d>> cameras,
                       std::optional<engine::Res<net::Settings>> settings, engine::ResMut<VeinRegistry> registry,
                       engine::Commands commands) {
  auto cam = cameras.first();
  if (!cam) return;
  const glm::vec3 c(cam->translation);
  const float q = entity_quality(settings ? (*settings)->graphics.entities : net::GraphicsConfig{}.entities);
  const float spawn = 380.0f * q;
  // Keeping reaches further than spawning, so a camera moving around the limit does not build and
  // drop the same patch repeatedly. At level 3 these are 380 and 520; at level 0 they are 133 and
  // 182.
  const float keep = 520.0f * q;
  VeinRegistry& r = *registry;
  std::vector<std::uint64_t> drop;
  for (const auto& [id, vein] : r.veins) {
    const float d = glm::length(glm::vec3(vein.position) * static_cast<float>(core::PLANET_RADIUS) - c);
    if (r.patches.contains(id)) {
      if (d > keep || r.exhausted.contains(id)) drop.push_back(id);
      continue;
    }
    // The insert comes last in the condition, so an id is marked as queued only when it is really
    // pushed, and is pushed once however many culls pass before it is drained.
    if (!r.exhausted.contains(id) && d <= spawn && r.queued.insert(id).second) r.spawn_queue.push_back(id);
  }
  for (std::uint64_t id : drop) drop_patch(r, id, commands);
}

void drain_vein_spawn(std::optional<engine::Res<VeinAssets>> assets, engine::ResMut<VeinRegistry> registry,
                      engine::Commands commands) {
  // Waits for the full set of rock models because RockPlan::model indexes `rocks` directly below.
  // Queued ids stay in place until then.
  if (!assets || (*assets)->rocks.size() < kRockModels || registry.read().spawn_queue.empty()) return;
  VeinRegistry& r = *registry;
  const float scale = vein_rock_scale();
  for (std::size_t k = 0; k < kPatchesPerFrame && !r.spawn_queue.empty(); ++k) {
    const std::uint64_t id = r.spawn_queue.front();
    r.spawn_queue.pop_front();
    r.queued.erase(id);
    const auto vein = r.veins.find(id);
    // The queue may be older than the table's state, so the id is checked again here. A skipped id
    // still uses one of this frame's turns.
    if (r.patches.contains(id) || r.exhausted.contains(id) || vein == r.veins.end()) continue;
    const std::uint32_t remaining = remaining_amount(r, id);
    if (remaining == 0) continue;
    const std::uint32_t n = rock_count(remaining, vein->second.amount, vein->second.size);
    if (n == 0) continue;
    // The root keeps an identity transform because the rocks beneath it are given planet
    // coordinates, not offsets from the patch.
    const engine::Entity patch =
        commands.spawn(VeinPatch{id}, engine::Transform{}, engine::Visibility::Inherited).id();
    engine::ChildSpawner children(commands, patch);
    for (const RockPlan& p : rock_layout(vein->second, n, scale)) {
      children.spawn(p.rock, engine::scene::SceneRoot{(*assets)->rocks[p.model], 0}, engine::Transform{},
                     engine::Visibility::Inherited);
    }
    r.patches[id] = patch;
    // Apply compares this count with the one a new amount would give, to decide whether the patch
    // has to be rebuilt.
    r.patch_rocks[id] = n;
  }
}

void place_vein_rocks(std::optional<engine::Res<core::TerrainHeights>> heights,
                      engine::Query<VeinRock, engine::Mut<engine::Transform>> rocks) {
  static const core::TerrainHeights kNone;
  const core::TerrainHeights& h = heights ? **heights : kNone;
  for (auto [rock, transform] : rocks) {
    const engine::Transform t = rock_transform(rock, h);
    // Compared through read() first, so a rock that has not moved is not written to.
    if (transform.read().translation != t.translation || transform.read().rotation != t.rotation ||
        transform.read().scale != t.scale) {
      *transform = t;
    }
  }
}

void retint_vein_rocks(engine::World& world) {
  const VeinAssets* assets = world.get_resource<VeinAssets>();
  if (!assets || assets->materials.empty()) return;
  // The roots are collected before the walk, so that no material is inserted into the world while
  // the query is being iterated.
  std::vector<std::pair<engine::Entity, VeinKind>> roots;
  for (auto [e, rock] : world.query<engine::Entity, VeinRock>()) roots.emplace_back(e, rock.kind);
  std::vector<engine::Entity> stack;
  for (const auto& [root, kind] : roots) {
    const auto m = assets->materials.find(kind);
    // A kind with no valid material leaves its rocks with the materials they came with.
    if (m == assets->materials.end() || !m->second.valid()) continue;
    stack.assign(1, root);
    while (!stack.empty()) {
      const engine::Entity e = stack.back();
      stack.pop_back();
      if (const auto* children = world.get<engine::Children>(e)) {
        stack.insert(stack.end(), children->entities.begin(), children->entities.end());
      }
      // Runs on each pass over the whole subtree, so meshes that appear under a rock later are
      // still tinted; those already right are skipped.
      if (const auto* mat = world.get<engine::render::MeshMaterial3d>(e); mat && mat->id != m->second) {
        world.insert(e, engine::render::MeshMaterial3d{m->second});
      }
    }
  }
}

}  // namespace quarn::game::veins
