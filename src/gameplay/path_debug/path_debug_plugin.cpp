/*
 * Draws the server's navigation cells around the camera's latitude and longitude as a coloured
 * overlay on the terrain. While debugging is on, request_region asks for the cells, receive_region
 * stores the last reply in NavRegion and sets dirty, rebuild_mesh turns dirty cells into a mesh
 * and outline segments, and draw_edges submits the segments each frame. NavRegion is the state
 * they share; code that changes its cells while the overlay is on must set dirty, or the old mesh
 * stays. console_walkable and clear_when_disabled also run while it is off.
 */
#include "gameplay/path_debug/path_debug_plugin.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include "gameplay/veins/vein_assets.hpp"
#include "net/bridge.hpp"
#include "shared/console_registry.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/core/env.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/terrain_probe.hpp"
#include "quarn/engine/render/material.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::game::path_debug {

namespace {

constexpr double kFarDistance = 2600.0;

// d must be a unit vector. An unknown height counts as 0 and a height below 0 is raised to it, so
// cells over low ground lie at the planet radius; the 0.6 along the normal lifts them off the
// surface.
glm::dvec3 lifted(const glm::dvec3& d, const core::TerrainHeights& heights) {
  const std::optional<float> h = core::terrain_height_at(heights, d);
  const core::Vec3f n = core::terrain_normal_at(heights, d);
  return d * (core::PLANET_RADIUS + std::max(static_cast<double>(h.value_or(0.0f)), 0.0)) + glm::dvec3(n) * 0.6;
}

// Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN; the
// clamp turns that into an angle of 0.
double arc(const glm::dvec3& a, const glm::dvec3& b) { return std::acos(std::clamp(glm::dot(a, b), -1.0, 1.0)); }

bool debug_on(engine::Res<PathDebug> debug) { return debug->enabled; }

void setup_nav_region(engine::World& world) {
  NavRegion region;
  engine::render::StandardMaterial m;
  m.unlit = true;
  m.double_sided = true;
  m.alpha_mode = engine::render::AlphaMode::Blend;
  m.depth_bias = 100000.0f;
  region.material = veins::add_standard_material(world, m);
  // Without a renderer the mesh id stays unset, so later code tests valid() before it uses the id.
  if (auto* ctx = world.get_resource_mut<engine::render::RenderContext>(); ctx && ctx->renderer) {
    if (auto id = ctx->add_mesh(engine::render::MeshData{}, true)) region.mesh = *id;
  }
  world.insert_resource(std::move(region));
}

void request_region(engine::Res<engine::Time> time, engine::Res<plugins::camera::OrbitCam> cam,
                    engine::Res<PathDebug> debug, engine::ResMut<NavRegion> region,
                    std::optional<engine::Res<net::NetBridge>> bridge) {
  if (cam->distance >= kFarDistance) {
    // Marked dirty only when there was something to clear, so one empty mesh is built and not one
    // per frame.
    if (!region.read().cells.empty()) {
      region->cells.clear();
      region->dirty = true;
    }
    if (region.read().last_center) region->last_center.reset();
    return;
  }
  const glm::dvec3 d(std::cos(cam->lat) * std::sin(cam->lon), std::sin(cam->lat), std::cos(cam->lat) * std::cos(cam->lon));
  const double now = time->elapsed;
  const double since = now - region.read().last_request_time;
  if (since < kMinRequestGap) return;  // a turning camera asks at most ten times a second
  // A camera that moved no more than 0.01 rad still asks again after half a second, which picks up
  // changes in the grid.
  if (region.read().last_center && arc(d, *region.read().last_center) <= 0.01 && since < 0.5) return;
  region->last_request_time = now;
  region->last_center = d;
  if (!bridge) return;
  net::send_to_server(**bridge, protocol::ClientMsg::RequestNavRegion{d / std::max(glm::length(d), 1e-12),
                                                                      static_cast<float>(request_radius(cam->distance)),
                                                                      debug->fine});
}

void receive_region(engine::MessageReader<NavRegionMsg> messages, engine::ResMut<NavRegion> region) {
  const NavRegionMsg* last = nullptr;
  // Each reply replaces the whole region, so only the newest of several is worth unpacking.
  for (const NavRegionMsg& m : messages.read()) last = &m;
  if (!last) return;
  std::vector<protocol::NavCell> cells;
  cells.reserve(last->cells.size());
  std::size_t dropped = 0;
  for (const auto& c : last->cells) {
    // The mesh and outline code normalises corners without a check, so bad cells have to stop
    // here.
    if (cell_is_sound(c)) {
      cells.push_back(c);
    } else {
      ++dropped;
    }
  }
  if (dropped != 0) core::log("path_debug")->warn("{} celle di navigazione non valide ignorate", dropped);
  region->cells = std::move(cells);
  region->dirty = true;
}

void rebuild_mesh(engine::World& world) {
  auto* region = world.get_resource_mut<NavRegion>();
  if (!region || !region->dirty) return;
  region->dirty = false;
  static const core::TerrainHeights kNone;
  const auto* heights_res = world.get_resource<core::TerrainHeights>();
  const core::TerrainHeights& heights = heights_res ? *heights_res : kNone;
  engine::render::MeshData mesh = build_region_mesh(region->cells, heights);
  // Outline points, once per reply.
  region->edges.clear();
  if (region->cells.size() <= kMaxOutlinedCells) {
    for (const auto& c : region->cells) {
      const glm::vec4 colour = c.walkable ? glm::vec4(0.4f, 1.0f, 0.5f, 0.9f) : glm::vec4(1.0f, 0.45f, 0.4f, 0.95f);
      for (int k = 0; k < 4; ++k) {
        const glm::dvec3 a = glm::normalize(c.corners[k]);
        const glm::dvec3 b = glm::normalize(c.corners[(k + 1) % 4]);
        // Pieces are at most about 6 units long so that the line follows the ground: a 20 unit
        // edge gives ceil(20 / 6) = 4 pieces of 5. Past 288 units the cap of 48 makes them longer.
        const int m = std::clamp(static_cast<int>(std::ceil(arc(a, b) * core::PLANET_RADIUS / 6.0)), 1, 48);
        glm::dvec3 prev = lifted(a, heights);
        for (int i = 1; i <= m; ++i) {
          const double t = static_cast<double>(i) / m;
          const glm::dvec3 p = lifted(glm::normalize((1.0 - t) * a + t * b), heights);
          region->edges.push_back({{prev, p}, colour});
          prev = p;
        }
      }
    }
  }
  auto* ctx = world.get_resource_mut<engine::render::RenderContext>();
  // The ids are copied out before the spawn and NavRegion is fetched again after it, so no pointer
  // into the world is used across the change.
  const engine::render::MeshId mesh_id = region->mesh;
  const engine::render::MaterialId material = region->material;
  const std::optional<engine::Entity> shown = region->mesh_entity;
  if (ctx && mesh_id.valid()) static_cast<void>(ctx->update_mesh(mesh_id, std::move(mesh), true));
  if (shown && world.alive(*shown)) return;
  const engine::Entity e = world.spawn(engine::Transform{}, engine::Visibility::Inherited,
                                       engine::render::NotShadowCaster{});
  if (mesh_id.valid() && material.valid()) {
    world.insert(e, engine::render::Mesh3d{mesh_id});
    world.insert(e, engine::render::MeshMaterial3d{material});
  }
  world.resource_mut<NavRegion>().mesh_entity = e;
}

void draw_edges(engine::Res<plugins::camera::OrbitCam> cam, engine::Res<NavRegion> region,
                std::optional<engine::ResMut<engine::render::DebugLines>> lines) {
  if (!lines || cam->distance >= kFarDistance || region->cells.empty() ||
      region->cells.size() > kMaxOutlinedCells) {
    return;
  }
  for (const auto& [ends, colour] : region->edges) (*lines)->line(ends.first, ends.second, colour);
}

void console_walkable(engine::MessageReader<WalkableCommand> commands, engine::ResMut<PathDebug> debug,
                      std::optional<engine::ResMut<NavRegion>> region) {
  for (const WalkableCommand& c : commands.read()) {
    const WalkableCommand* w = &c;
    // grid is 0 for coarse, 1 for fine and 2 for the bare command, which toggles the overlay and
    // keeps the chosen grid.
    if (w->grid == 2) {
      debug->enabled = !debug.read().enabled;
    } else {
      const bool fine = w->grid == 1;
      const bool changed = fine != debug.read().fine;
      debug->fine = fine;
      debug->enabled = true;
      // Cells of the other grid are dropped at once, and clearing last_center spares the half
      // second wait, so the next request needs only the minimum gap.
      if (region && changed) {
        (*region)->last_center.reset();
        (*region)->cells.clear();
        (*region)->dirty = true;
      }
    }
    core::log("path_debug")->info("/walkable: {} ({})", debug.read().enabled ? "acceso" : "spento",
                                  debug.read().fine ? "fine" : "coarse");
  }
}

void clear_when_disabled(engine::World& world) {
  const auto* debug = world.get_resource<PathDebug>();
  auto* region = world.get_resource_mut<NavRegion>();
  if (!debug || !region || debug->enabled) return;
  const std::optional<engine::Entity> shown = region->mesh_entity;
  region->mesh_entity.reset();
  if (shown && world.alive(*shown)) world.despawn_recursive(*shown);
  region = &world.resource_mut<NavRegion>();
  if (!region->cells.empty()) {
    region->cells.clear();
    region->edges.clear();
    // The overlay mesh is emptied too, so a later view starts clean.
    if (auto* ctx = world.get_resource_mut<engine::render::RenderContext>(); ctx && region->mesh.valid()) {
      static_cast<void>(ctx->update_mesh(region->mesh, engine::render::MeshData{}, true));
    }
  }
  region->last_center.reset();
}

}  // namespace

bool path_debug_on_at_start(bool debug_path_arg, const std::optional<std::string>& env) {
  return debug_path_arg || (env && !env->empty() && *env != "0");
}

// The result is an angle. Distance 400 asks for 600 units, 20 is raised from 30 to 60, and 1000 is
// cut from 1500 to 1400, each then divided by the planet radius.
double request_radius(double distance) { return std::min(std::max(distance * 1.5, 60.0), 1400.0) / core::PLANET_RADIUS; }

bool cell_is_sound(const protocol::NavCell& cell) {
  for (const auto& c : cell.corners) {
    const double l = glm::dot(c, c);
    // The squared length catches each bad case: a NaN or infinite part makes it non-finite, and a
    // zero corner has no direction to normalise.
    if (!std::isfinite(l) || !(l > 0.0)) return false;
  }
  return true;
}

engine::render::MeshData build_region_mesh(const std::vector<protocol::NavCell>& cells,
                                           const core::TerrainHeights& heights) {
  engine::render::MeshData mesh;
  for (const auto& c : cells) {
    std::array<glm::dvec3, 4> q;
    for (int k = 0; k < 4; ++k) q[k] = glm::normalize(c.corners[k]);
    const double diag = arc(q[0], q[2]) * core::PLANET_RADIUS / 6.0;
    // n is the number of steps per side, one for about 6 units of diagonal: 50 units give
    // ceil(8.33) = 9 and 100 vertices. NaN is replaced first, because casting it to int is
    // undefined.
    const int n = std::clamp(static_cast<int>(std::ceil(std::isfinite(diag) ? diag : 1.0)), 1, 14);
    const std::size_t add = static_cast<std::size_t>(n + 1) * static_cast<std::size_t>(n + 1);
    // Stops before a cell that would not fit, so no cell is left half built; the cells after it
    // are left out.
    if (mesh.vertices.size() + add > kMaxOverlayVertices) break;
    const glm::vec4 colour = c.walkable ? glm::vec4(0.15f, 0.9f, 0.4f, 0.3f) : glm::vec4(1.0f, 0.18f, 0.15f, 0.62f);
    const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
    for (int s = 0; s <= n; ++s) {
      for (int j = 0; j <= n; ++j) {
        const double p = static_cast<double>(s) / n, t = static_cast<double>(j) / n;
        // Bilinear blend of the corners: p = 0, t = 0 gives q[0], p = 1, t = 1 gives q[2], and p =
        // 1, t = 0 gives q[3]. Normalising puts the blend back on the sphere.
        const glm::dvec3 d =
            glm::normalize((1 - p) * (1 - t) * q[0] + (1 - p) * t * q[1] + p * t * q[2] + p * (1 - t) * q[3]);
        engine::render::Vertex v;
        v.position = glm::vec3(lifted(d, heights));
        v.normal = glm::vec3(d);
        v.color = colour;
        mesh.vertices.push_back(v);
      }
    }
    // Rows hold n + 1 vertices: with n = 2, at(1, 2) is base + 5.
    const auto at = [&](int k, int j) { return base + static_cast<std::uint32_t>(k * (n + 1) + j); };
    for (int k = 0; k < n; ++k) {
      for (int j = 0; j < n; ++j) {
        mesh.indices.insert(mesh.indices.end(),
                            {at(k, j), at(k, j + 1), at(k + 1, j), at(k, j + 1), at(k + 1, j + 1), at(k + 1, j)});
      }
    }
  }
  mesh.aabb = engine::render::compute_aabb(mesh.vertices);
  return mesh;
}

void PathDebugPlugin::build(engine::App& app) const {
  const bool on = path_debug_on_at_start(debug_path_arg, core::env_string("QUARN_PATH_DEBUG"));
  if (on) core::log("path_debug")->info("debug quadtree nav ATTIVO (alto zoom): tessere verdi/rosse");
  app.insert_resource(PathDebug{on, true});
  app.add_message<NavRegionMsg>();
  app.add_message<WalkableCommand>();
  plugins::console::add_console_command(
      app, {"/walkable", "nav grid: [fine|coarse], no arg = on/off", protocol::Role::User, 10,
            [](const plugins::console::CommandLine& l, plugins::console::CommandOutput& out) -> std::string {
              auto a = l.arg(0);
              if (!a) return out.emit(WalkableCommand{2});
              if (*a == "fine") return out.emit(WalkableCommand{1});
              if (*a == "coarse") return out.emit(WalkableCommand{0});
              return fmt::format("/walkable: '{}' — use fine or coarse", *a);
            }});
  app.add_systems(engine::Startup, setup_nav_region);
  app.add_systems(engine::Update,
                  engine::systems(request_region, receive_region, rebuild_mesh, draw_edges).run_if(debug_on));
  // These two have no run condition: the command has to be heard while the overlay is off, and the
  // clean-up does its work only then.
  app.add_systems(engine::Update, engine::systems(console_walkable, clear_when_disabled));
}

}  // namespace quarn::game::path_debug
