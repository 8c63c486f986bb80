/*
 * Carries the edited document over to the entities shown in the viewport. A rebuild respawns the
 * whole part tree, while the other passes adjust what is already there: origin, transforms,
 * per-kind settings, tints and the reference character. Parts are matched to entities by
 * CompositePart index and not by stored handles, so a respawn needs no bookkeeping, and indices
 * beyond the document's part list are skipped. The passes share the Doc resource with its request
 * flags, and the retint state that remembers which inputs were last applied.
 */
#include "dev/editor/scene_sync.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "dev/editor/editor_doc.hpp"
#include "dev/editor/editor_state.hpp"
#include "gameplay/units/unit_scale.hpp"
#include "kit/composite/composite_types.hpp"
#include "kit/composite/spawn_composite.hpp"
#include "kit/composite/tints.hpp"
#include "quarn/core/composite_helpers.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/scene/scene.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::plugins::editor {
namespace comp = composite;
using engine::Entity;
using engine::World;

// Scans the part entities on each call. A rebuild despawns them, so look the entity up again
// afterwards instead of keeping it.
std::optional<Entity> part_entity(World& world, std::size_t index) {
  for (auto [e, part] : world.query<Entity, comp::CompositePart>()) {
    if (part.index == index) return e;
  }
  return std::nullopt;
}

void rebuild_parts(World& world) {
  if (!world.resource<Doc>().needs_rebuild) return;
  Doc& doc = world.resource_mut<Doc>();
  // The request counts as served from here on, even when the root check below returns without
  // spawning.
  doc.needs_rebuild = false;
  doc.needs_retint = false;
  doc.materials.clear();
  world.resource_mut<RetintState>().applied.reset();  // the spawn tints the new tree itself
  // Parts may have been removed: with 3 parts left, selection 2 stays and selection 3 is dropped.
  if (doc.selected && *doc.selected >= doc.def.parts.size()) doc.selected.reset();
  std::vector<Entity> roots;
  for (Entity e : world.query<Entity, engine::With<EditorRootTag>>()) roots.push_back(e);
  if (roots.size() != 1) return;
  const Entity root = roots.front();
  if (const auto* children = world.get<engine::Children>(root)) {
    // Copied first, because despawning a child may alter the root's own list while the loop walks
    // it.
    const std::vector<Entity> old = children->entities;
    for (Entity c : old) world.despawn_recursive(c);
  }
  // Spawning only records commands; the new parts exist once the queue is applied at the end.
  engine::CommandQueue queue;
  engine::Commands commands(world, queue);
  engine::ChildSpawner spawner(commands, root);
  comp::spawn_composite(spawner, world.resource_mut<engine::AssetServer>(), doc.def, active_palette_name(doc));
  queue.apply(world);
}

// Shifts the origin entity by the negated document origin, so that point lands on the parent's
// zero: an origin of (1, 0, 2) gives a translation of (-1, 0, -2).
void sync_origin(World& world) {
  const Doc& doc = world.resource<Doc>();
  const glm::dvec3 want = -glm::dvec3(doc.def.origin);
  for (auto t : world.query<engine::Mut<engine::Transform>, engine::With<comp::CompositeOrigin>>()) {
    if (t.read().translation != want) t->translation = want;
  }
}

namespace {

// Exact comparison on purpose: a tolerance would swallow very small edits.
bool same_transform(const engine::Transform& a, const engine::Transform& b) {
  return a.translation == b.translation && a.rotation == b.rotation && a.scale == b.scale;
}

// The entity already has the part's values as stored (the common, still case).
bool holds_part_values(const engine::Transform& t, const core::PartDef& p) {
  // Stored in the order x, y, z, w. Translations are widened to double for the comparison, which
  // is exact for values that were copied from the same floats.
  const auto& q = p.rotation;
  return t.translation.x == double(p.translation.x) && t.translation.y == double(p.translation.y) &&
         t.translation.z == double(p.translation.z) && t.rotation.x == q[0] && t.rotation.y == q[1] &&
         t.rotation.z == q[2] && t.rotation.w == q[3] && t.scale.x == p.scale.x && t.scale.y == p.scale.y &&
         t.scale.z == p.scale.z;
}

}  // namespace

// For each part entity: leave early if nothing can differ, refuse non-finite values, bring the
// transform up to date, then copy the settings of the part's kind. Settings go only to a component
// the entity already has.
void sync_parts(World& world) {
  const Doc& doc = world.resource<Doc>();
  const auto& parts = doc.def.parts;
  for (auto [e, part, t] : world.query<Entity, comp::CompositePart, engine::Mut<engine::Transform>>()) {
    if (part.index >= parts.size()) continue;
    const core::PartDef& p = parts[part.index];
    // For these three kinds only the transform is copied here, so a match ends the work. Parts of
    // other kinds go on, since their settings can change while the transform stays the same.
    const bool has_settings = !std::holds_alternative<core::ModelPart>(p.kind) &&
                              !std::holds_alternative<core::SocketPart>(p.kind) &&
                              !std::holds_alternative<core::ColliderPart>(p.kind);
    if (holds_part_values(t.read(), p) && !has_settings) continue;
    if (!comp::part_is_finite(p)) continue;  // a non-finite value never reaches the scene
    // The spawn normalises the rotation: compare with what it would make.
    const engine::Transform want = comp::part_transform(p);
    // A part stored with rotation (0, 0, 0, 2) fails the quick test above each time, but its
    // normalised form (0, 0, 0, 1) matches the entity, so nothing is written.
    if (!same_transform(t.read(), want)) *t = want;
    if (const auto* l = std::get_if<core::LightPart>(&p.kind)) {
      if (auto* light = world.get_mut<engine::render::PointLight3d>(e)) {
        // The document holds sRGB colour and the light takes linear values; the alpha is only
        // there to complete the colour and is dropped.
        const glm::vec4 linear = engine::ui::Color::srgba(l->color.x, l->color.y, l->color.z, 1.0f).linear;
        light->light.color = glm::vec3(linear);
        light->light.intensity = l->intensity;
        light->light.range = l->range;
        light->light.shadows = l->shadows;
      }
    } else if (const auto* em = std::get_if<core::EmitterPart>(&p.kind)) {
      if (auto* c = world.get_mut<comp::CompositeEmitter>(e)) {
        if (c->effect != em->effect) c->effect = em->effect;
        c->color = em->color;
        c->rate = em->rate;
      }
    } else if (const auto* g = std::get_if<core::GroundPart>(&p.kind)) {
      if (auto* c = world.get_mut<comp::CompositeGround>(e)) {
        if (c->surface != g->surface) c->surface = g->surface;
        c->edge_fade = g->edge_fade;
      }
    } else if (const auto* s = std::get_if<core::ScatterPart>(&p.kind)) {
      const auto* c = world.get<comp::CompositeScatter>(e);
      // Replaced as a whole, and only when a field differs. The test of c means the insert
      // overwrites an existing component and never adds one.
      if (c && (c->prop != s->prop || c->density != s->density || c->height != s->height || c->jitter != s->jitter ||
                c->stiffness != s->stiffness || c->row_pitch != s->row_pitch)) {
        world.insert(e, comp::CompositeScatter{s->prop, s->density, s->height, s->jitter, s->stiffness, s->row_pitch});
      }
    }
  }
}

// Takes a snapshot of what the tints depend on, for same_as() to compare later. The palette name
// arrives as a view, so it is copied into a string.
TintInputs TintInputs::of(const core::CompositeDef& def, std::optional<std::string_view> palette) {
  TintInputs in;
  in.slots = def.slots;
  in.palettes = def.palettes;
  if (palette) in.palette = std::string(*palette);
  in.parts.reserve(def.parts.size());
  for (const auto& p : def.parts) {
    if (const auto* m = std::get_if<core::ModelPart>(&p.kind)) {
      in.parts.push_back(Model{m->model, m->texture, m->tints});
    } else {
      // An empty entry for a part that is not a model keeps entry i in step with part i.
      in.parts.emplace_back();
    }
  }
  return in;
}

// Compares against the live document without building a second snapshot. The size check comes
// first because the loop indexes both lists together; a part that became a model, or stopped being
// one, counts as a change.
bool TintInputs::same_as(const core::CompositeDef& def, std::optional<std::string_view> pal) const {
  if (parts.size() != def.parts.size() || palette.has_value() != pal.has_value() || (pal && *palette != *pal) ||
      slots != def.slots || palettes != def.palettes)
    return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto* m = std::get_if<core::ModelPart>(&def.parts[i].kind);
    if (m == nullptr) {
      if (parts[i]) return false;
      continue;
    }
    if (!parts[i] || parts[i]->model != m->model || parts[i]->texture != m->texture || parts[i]->tints != m->tints)
      return false;
  }
  return true;
}

// Runs while the left button is held, for a few frames after its release, or when the document
// asks. Without that request, an unchanged snapshot ends the pass before any asset is loaded.
void retint_parts(World& world) {
  const Doc& doc = world.resource<Doc>();
  RetintState& state = world.resource_mut<RetintState>();
  const auto* mouse = world.get_resource<engine::ButtonInput<engine::MouseButton>>();
  bool go = false;
  if (mouse && mouse->pressed(engine::MouseButton::Left)) {
    // Refilled on each held frame, so it counts down only after release: 5 to 0 gives five more
    // passes, which pick up an edit that lands just after the button goes up.
    state.frames = 5;
    go = true;
  } else if (state.frames > 0) {
    --state.frames;
    go = true;
  } else if (doc.needs_retint) {
    go = true;
  }
  if (!go) return;
  const auto palette = active_palette_name(doc);
  // Held without an edit: the last application still stands.
  if (!doc.needs_retint && state.applied && state.applied->same_as(doc.def, palette)) return;
  if (doc.needs_retint) world.resource_mut<Doc>().needs_retint = false;
  state.applied = TintInputs::of(doc.def, palette);
  auto& assets = world.resource_mut<engine::AssetServer>();
  // Collected first and inserted after the loop, since adding components can move entities'
  // storage while the query is still walking it.
  std::vector<std::pair<Entity, comp::TintSpec>> inserts;
  for (auto [e, part] : world.query<Entity, comp::CompositePart>()) {
    if (part.index >= doc.def.parts.size()) continue;
    const auto* m = std::get_if<core::ModelPart>(&doc.def.parts[part.index].kind);
    if (!m) continue;
    comp::TintSpec spec;
    spec.model = assets.load<engine::scene::GltfModel>(m->model);
    spec.texture = assets.load<engine::Image>(comp::part_texture_path(*m));
    for (core::ResolvedTint& t : core::resolve_part_tints(doc.def, part.index, palette))
      spec.tints.emplace_back(std::move(t.material), t.color);
    // Unchanged tints, model and texture: nothing to apply (no new materials).
    if (const auto* now = world.get<comp::TintSpec>(e);
        now && now->tints == spec.tints && now->model == spec.model && now->texture == spec.texture)
      continue;
    inserts.emplace_back(e, std::move(spec));
  }
  for (auto& [e, spec] : inserts) {
    // The order matters: the task takes a copy, then the original is moved into the TintSpec
    // component that the next pass compares with.
    world.insert(e, comp::TintTask{spec});
    world.insert(e, std::move(spec));
  }
}

// Walks the selected model's entities depth first and stores their distinct material names,
// sorted.
void collect_materials(World& world) {
  const Doc& doc = world.resource<Doc>();
  // A new selection empties the list at once, so the previous part's names do not linger while the
  // new ones are unavailable.
  if (doc.materials_part != doc.selected) {
    Doc& edit = world.resource_mut<Doc>();
    edit.materials_part = edit.selected;
    edit.materials.clear();
  }
  if (!doc.selected || *doc.selected >= doc.def.parts.size()) return;
  if (!std::holds_alternative<core::ModelPart>(doc.def.parts[*doc.selected].kind)) return;
  const auto start = part_entity(world, *doc.selected);
  if (!start) return;
  std::vector<std::string> names;
  std::vector<Entity> stack{*start};
  std::size_t visited = 0;
  // Bounds the walk: at most 99,999 entities are examined.
  while (!stack.empty() && ++visited < 100000) {
    const Entity e = stack.back();
    stack.pop_back();
    if (const auto* sm = world.get<comp::SourceMat>(e)) {
      if (std::find(names.begin(), names.end(), sm->name) == names.end()) names.push_back(sm->name);
    }
    // Children that are parts themselves are not entered; their materials belong to another part.
    if (const auto* ch = world.get<engine::Children>(e)) {
      for (Entity c : ch->entities)
        if (!world.get<comp::CompositePart>(c)) stack.push_back(c);
    }
  }
  // Sorting makes the comparison below independent of the order of the walk. Finding no names
  // leaves the stored list alone, and the next call tries again.
  std::sort(names.begin(), names.end());
  if (names.empty() || names == doc.materials) return;
  world.resource_mut<Doc>().materials = std::move(names);
}

// Compares the wanted state with whether a tagged entity exists, so repeated calls act only on a
// change. The tag given at spawn is what later calls find.
void toggle_ref_char(World& world) {
  const Doc& doc = world.resource<Doc>();
  std::optional<Entity> existing;
  for (Entity e : world.query<Entity, engine::With<RefCharTag>>()) {
    existing = e;
    break;
  }
  if (doc.show_ref_char && !existing) {
    auto model = world.resource_mut<engine::AssetServer>().load<engine::scene::GltfModel>(
        "models/characters/peasant_male.glb");
    engine::Transform t = engine::Transform::from_xyz(-2.0, 0.0, 0.0);
    t.scale = glm::vec3(units::unit_scale());
    world.spawn(RefCharTag{}, engine::scene::SceneRoot{model, 0}, t, engine::GlobalTransform{},
                engine::Visibility::Inherited);
  } else if (!doc.show_ref_char && existing) {
    world.despawn_recursive(*existing);
  }
}

}  // namespace quarn::plugins::editor
