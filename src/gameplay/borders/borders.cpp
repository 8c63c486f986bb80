/*
 * Draws coloured ground rings around territories and settlements. At intervals rebuild_borders has
 * session_rings list the rings the session calls for and compares their signature with the last
 * one; only a changed list is built, spread over several frames. BorderState carries this work
 * between calls: ring i of `wanted` is drawn by slot i of `drawn`, and `built` counts the slots
 * already brought up to date. Both the ring order and the slot order therefore have to stay
 * stable.
 */
#include "gameplay/borders/borders.hpp"

#include <cmath>
#include <cstring>

#include "gameplay/borders/ring_ribbon.hpp"
#include "gameplay/borders/wall_preview.hpp"
#include "quarn/core/cube.hpp"
#include "quarn/engine/render/material.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::plugins::borders {

namespace {


// Has to pass before a centre is normalised: a zero vector would divide by zero, and NaN or
// infinity would spread into the mesh. Testing the squared length covers all three coordinates at
// once. A radius of 0 is allowed.
bool sound(const core::Vec3d& c, double radius) {
  const double l = glm::dot(c, c);
  return std::isfinite(l) && l > 0.0 && std::isfinite(radius) && radius >= 0.0;
}

// Distance along the planet's surface, as the angle between the two directions times the radius.
// Rounding can push the dot product of equal directions slightly above 1, where acos gives NaN,
// hence the clamp. Neither vector may be zero.
double arc(const core::Vec3d& a, const core::Vec3d& b) {
  return std::acos(std::clamp(glm::dot(glm::normalize(a), glm::normalize(b)), -1.0, 1.0)) * core::PLANET_RADIUS;
}

// Folds one word into the running hash with the SplitMix64 steps. Each result feeds the next call,
// so the order of the words matters.
std::uint64_t mix(std::uint64_t h, std::uint64_t w) {
  std::uint64_t z = (h ^ w) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Gives the raw bit pattern, zero-filled to 64 bits, for types of at most 8 bytes. On a
// little-endian machine a float lands in the low 32 bits, which the material key and the signature
// rely on.
template <typename T>
std::uint64_t bits(T v) {
  std::uint64_t out = 0;
  std::memcpy(&out, &v, sizeof v);
  return out;
}

// Rings of the same colour and alpha share one material. Without a renderer the result is an
// invalid id that is not cached, so a later call can still create the material.
engine::render::MaterialId ring_material(engine::World& world, BorderState& state, const Ring& ring) {
  const auto key = std::pair(ring.colour, static_cast<std::uint32_t>(bits(ring.alpha)));
  if (auto it = state.materials.find(key); it != state.materials.end()) return it->second;
  auto* ctx = world.get_resource_mut<engine::render::RenderContext>();
  if (!ctx || !ctx->renderer) return {};
  const glm::vec3 s = border_palette(ring.colour);
  const glm::vec3 lin(engine::ui::srgb_to_linear(s.r), engine::ui::srgb_to_linear(s.g),
                      engine::ui::srgb_to_linear(s.b));
  engine::render::StandardMaterial m;
  m.base_color = glm::vec4(lin, ring.alpha);
  m.emissive = glm::vec4(lin * 0.5f, 1.0f);
  m.alpha_mode = engine::render::AlphaMode::Blend;
  m.unlit = true;
  m.double_sided = true;
  auto made = ctx->renderer->add_material(m);
  const engine::render::MaterialId id = made ? *made : engine::render::MaterialId{};
  state.materials[key] = id;
  return id;
}

// Removes slots from the back until `keep` remain, so the indices of the others still match
// `wanted`. The entity may already have been despawned elsewhere, hence the alive check. Materials
// stay cached, since other rings may share them.
void drop_drawn(engine::World& world, BorderState& state, std::size_t keep) {
  auto* ctx = world.get_resource_mut<engine::render::RenderContext>();
  while (state.drawn.size() > keep) {
    const DrawnRing d = state.drawn.back();
    state.drawn.pop_back();
    if (world.alive(d.entity)) world.despawn_recursive(d.entity);
    if (ctx && d.mesh.valid()) ctx->remove_mesh(d.mesh);
  }
}

}  // namespace

glm::vec3 border_palette(std::uint8_t colour) {
  static constexpr std::array<glm::vec3, 8> kPalette{
      glm::vec3(0.2f, 0.62f, 1.0f), glm::vec3(1.0f, 0.35f, 0.25f), glm::vec3(0.45f, 0.9f, 0.35f),
      glm::vec3(1.0f, 0.8f, 0.2f),  glm::vec3(0.75f, 0.4f, 1.0f),  glm::vec3(0.2f, 0.9f, 0.85f),
      glm::vec3(1.0f, 0.55f, 0.85f), glm::vec3(0.95f, 0.6f, 0.25f)};
  // Any byte is valid: the mask wraps it into the eight entries, so 9 gives entry 1.
  return kPalette[colour & 7];
}

std::uint8_t colour_byte(const protocol::PlayerId& id) { return protocol::territory_hue(id); }

// Collects foreign settlements, own settlements and territories, in that order, each group sorted.
// The fixed order keeps the signature equal while nothing has changed.
std::vector<Ring> session_rings(const game::Session& session) {
  struct Territory {
    std::optional<protocol::PlayerId> owner;
    core::Vec3d centre;
    double radius;
    std::uint8_t colour;
  };
  std::vector<Territory> territories;
  territories.reserve(session.territories.size() + 1);
  bool own_listed = false;
  for (const auto& [owner, t] : session.territories) {
    territories.push_back({t.owner, t.center, t.radius, t.hue});
    own_listed = own_listed || (session.me && t.owner == *session.me);
  }
  // The player's own territory can also be held outside the map; it is added only when the map
  // does not list it, so its ring is not drawn twice.
  if (session.me && session.territory && !own_listed) {
    territories.push_back({*session.me, session.territory->center, session.territory->radius, colour_byte(*session.me)});
  }
  // Map order is not stable between runs: draw in a fixed order.
  std::sort(territories.begin(), territories.end(), [](const Territory& a, const Territory& b) {
    return std::tie(a.owner, a.centre.x, a.centre.y, a.centre.z) < std::tie(b.owner, b.centre.x, b.centre.y, b.centre.z);
  });
  std::vector<const protocol::SettlementView::Foreign*> foreign;
  for (const auto& [id, s] : session.foreign_settlements) foreign.push_back(&s);
  std::sort(foreign.begin(), foreign.end(), [](auto* a, auto* b) { return a->id < b->id; });
  std::vector<const protocol::SettlementView::Own*> own;
  for (const auto& [id, s] : session.own_settlements) own.push_back(&s);
  std::sort(own.begin(), own.end(), [](auto* a, auto* b) { return a->id < b->id; });

  std::vector<Ring> rings;
  auto add = [&](const core::Vec3d& c, double radius, float width, std::uint8_t colour, float alpha) {
    // Unsound rings are left out here. Normalising the centre and masking the colour first means
    // that hues 1 and 9 give the same signature and material.
    if (sound(c, radius)) rings.push_back({glm::normalize(c), radius, width, static_cast<std::uint8_t>(colour & 7), alpha});
  };
  for (const auto* s : foreign) {
    const std::uint8_t c = colour_byte(s->owner);
    add(s->at, s->inner_radius, 2.5f, c, 0.3f);
    add(s->at, s->outer_radius, 2.5f, c, 0.3f);
    add(s->at, 4.0, 6.4f, c, 0.5f);
  }
  const auto alpha_for = [&](const std::optional<protocol::PlayerId>& owner) {
    return session.me && owner && *owner == *session.me ? 0.75f : 0.45f;
  };
  for (const auto* s : own) {
    // This check comes first because arc normalises the position.
    if (!sound(s->at, 0.0)) continue;
    bool inside = false;
    for (const Territory& t : territories) {
      // The edge counts as inside: with a territory radius of 500, a settlement 500 away gets no
      // ring of its own, while one at 501 gets the 140 ring.
      if (sound(t.centre, t.radius) && arc(t.centre, s->at) <= t.radius) inside = true;
    }
    if (!inside) add(s->at, 140.0, 2.5f, colour_byte(s->owner), alpha_for(s->owner));
  }
  for (const Territory& t : territories) add(t.centre, t.radius, 2.5f, t.colour, alpha_for(t.owner));
  return rings;
}

// Hashes exact bit patterns, so the smallest change of a value, or a new order, is meant to give a
// new signature and start a rebuild.
std::uint64_t rings_signature(const std::vector<Ring>& rings) {
  std::uint64_t h = mix(0x51C0FFEEull, rings.size());
  for (const Ring& r : rings) {
    h = mix(h, bits(r.centre.x));
    h = mix(h, bits(r.centre.y));
    h = mix(h, bits(r.centre.z));
    h = mix(h, bits(r.radius));
    h = mix(h, bits(r.width));
    h = mix(h, std::uint64_t{r.colour} << 32 | bits(r.alpha));
  }
  return h;
}

void rebuild_borders(engine::World& world) {
  if (!world.get_resource<BorderState>()) world.insert_resource(BorderState{});
  const auto* time = world.get_resource<engine::Time>();
  const auto* session = world.get_resource<game::Session>();
  if (!session) return;
  {
    auto& state = world.resource_mut<BorderState>();
    state.timer += time ? time->delta : 0.0;
    // A list being built is finished before the session is looked at again; otherwise frequent
    // changes could restart it over and over. The timer keeps running meanwhile.
    const bool unfinished = state.built < state.wanted.size();
    if (!unfinished) {
      if (state.timer < kBorderInterval) return;
      state.timer = 0.0;
      std::vector<Ring> wanted = session_rings(*session);
      const std::uint64_t sig = rings_signature(wanted);
      if (state.signature == sig) return;
      state.signature = sig;
      state.wanted = std::move(wanted);
      state.built = 0;
    }
  }
  static const core::TerrainHeights kNone;
  const auto* heights_res = world.get_resource<core::TerrainHeights>();
  const core::TerrainHeights& heights = heights_res ? *heights_res : kNone;
  auto& state = world.resource_mut<BorderState>();
  std::size_t vertices = 0;
  // The budget is tested before each ring, so at least one is built per call and the last may
  // overshoot. With a budget of 10,000 and rings of 4,000 vertices, three are built, 12,000 in
  // all, and the rest wait for the next frame.
  while (state.built < state.wanted.size() && vertices < kRingVerticesPerFrame) {
    const Ring ring = state.wanted[state.built];
    engine::render::MeshData mesh = build_ring_ribbon(ring.centre, heights, false, ring.radius, ring.width, 0.0f);
    vertices += mesh.vertices.size();
    const engine::render::MaterialId material = ring_material(world, state, ring);
    auto* ctx = world.get_resource_mut<engine::render::RenderContext>();
    // A slot from the previous list is reused: its mesh is replaced in place and its entity kept.
    // Only rings beyond the old count spawn new entities.
    if (state.built < state.drawn.size()) {
      DrawnRing& d = state.drawn[state.built];
      if (ctx && d.mesh.valid()) static_cast<void>(ctx->update_mesh(d.mesh, std::move(mesh), true));
      if (material.valid() && world.alive(d.entity)) world.insert(d.entity, engine::render::MeshMaterial3d{material});
    } else {
      DrawnRing d;
      if (ctx && ctx->renderer) {
        if (auto id = ctx->add_mesh(std::move(mesh), true)) d.mesh = *id;
      }
      // The entity is spawned and recorded even when no mesh or material could be made, because a
      // skipped slot would shift every later ring against `wanted`.
      d.entity = world.spawn(BorderRibbon{}, engine::Transform{}, engine::Visibility::Inherited,
                             engine::render::NotShadowCaster{});
      if (d.mesh.valid() && material.valid()) {
        world.insert(d.entity, engine::render::Mesh3d{d.mesh});
        world.insert(d.entity, engine::render::MeshMaterial3d{material});
      }
      state.drawn.push_back(d);
    }
    ++state.built;
  }
  // Surplus old rings go only once the new list is complete. Going from five rings to three, slots
  // 0 to 2 are rewritten, then 3 and 4 are removed. An empty list clears everything in the same
  // call.
  if (state.built == state.wanted.size()) drop_drawn(world, state, state.wanted.size());
}

void despawn_borders(engine::World& world) {
  if (auto* state = world.get_resource_mut<BorderState>()) {
    drop_drawn(world, *state, 0);
    // Without this reset, an unchanged session would match the old signature and the removed rings
    // would not be built again.
    state->signature.reset();
    state->wanted.clear();
    state->built = 0;
    state->timer = kBorderInterval;  // back at once on entering a world state
  }
  despawn_wall_preview(world);
}

}  // namespace quarn::plugins::borders
