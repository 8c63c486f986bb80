/*
 * Builds a composite's entity tree from its definition. spawn_composite sorts the flat part list
 * into a PartTree, spawns an origin entity that undoes the definition's pivot, and lets Spawner
 * walk down from the roots. For a part, Spawner checks the numbers, spawns the entity with its
 * local transform, adds the components of its kind, then recurses into the children. Entities
 * carry the part's index in the definition, so skipped parts do not renumber the rest.
 */
#include "kit/composite/spawn_composite.hpp"

#include <cmath>
#include <string>

#include "kit/composite/composite_types.hpp"
#include "quarn/core/composite_helpers.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/scene/scene.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::plugins::composite {

namespace {

bool finite(float v) { return std::isfinite(v); }
bool finite(const core::Vec3f& v) { return finite(v.x) && finite(v.y) && finite(v.z); }
template <std::size_t N>
bool finite(const std::array<float, N>& a) {
  for (float v : a)
    if (!finite(v)) return false;
  return true;
}

// Used as a std::visit visitor, so even kinds without numbers to check need an overload. A tint
// without a colour passes.
struct KindFinite {
  bool operator()(const core::ModelPart& m) const {
    for (const core::TintDef& t : m.tints)
      if (t.color && !finite(*t.color)) return false;
    return true;
  }
  bool operator()(const core::LightPart& l) const { return finite(l.color) && finite(l.intensity) && finite(l.range); }
  bool operator()(const core::EmitterPart& e) const { return finite(e.color) && finite(e.rate); }
  bool operator()(const core::SocketPart&) const { return true; }
  bool operator()(const core::ColliderPart&) const { return true; }
  bool operator()(const core::GroundPart& g) const { return finite(g.edge_fade); }
  bool operator()(const core::ScatterPart& s) const {
    return finite(s.density) && finite(s.height) && finite(s.jitter) && finite(s.stiffness) && finite(s.row_pitch);
  }
};

struct Spawner {
  engine::AssetServer& assets;
  const core::CompositeDef& def;
  std::optional<std::string_view> palette;
  const PartTree& tree;

  void part(engine::ChildSpawner& parent, std::size_t index, std::size_t depth) {
    // Roots start at depth 0, so 65 levels can appear; a part at depth 65 is dropped with all
    // below it, without a warning.
    if (depth > kMaxPartDepth) return;
    const core::PartDef& p = def.parts[index];
    // Returning before with_children is what leaves out the whole subtree; no child moves up to
    // another parent.
    if (!part_is_finite(p)) {
      core::log("composite")->warn("composito \"{}\": parte {} ignorata, valori non finiti", def.name, index);
      return;
    }
    engine::EntityCommands e = parent.spawn(CompositePart{index}, part_transform(p), engine::Visibility::Inherited);
    if (!p.name.empty()) e.insert(engine::Name{p.name});
    // Overload resolution picks the add_kind for the stored kind, so a new kind needs an overload
    // of it before this compiles.
    std::visit([&](const auto& kind) { add_kind(e, index, kind); }, p.kind);
    e.with_children([&](engine::ChildSpawner& below) {
      for (std::size_t child : tree.children[index]) part(below, child, depth + 1);
    });
  }

  void add_kind(engine::EntityCommands& e, std::size_t index, const core::ModelPart& m) {
    auto model = assets.load<engine::scene::GltfModel>(m.model);
    TintSpec spec;
    for (core::ResolvedTint& t : core::resolve_part_tints(def, index, palette))
      spec.tints.emplace_back(std::move(t.material), t.color);
    spec.model = model;
    spec.texture = assets.load<engine::Image>(part_texture_path(m));
    e.insert(engine::scene::SceneRoot{model, 0});
    // Must come before the next line, which moves spec away; swapped, the task would be built from
    // a moved-from spec.
    e.insert(TintTask{spec});
    e.insert(std::move(spec));
  }
  void add_kind(engine::EntityCommands& e, std::size_t, const core::LightPart& l) {
    engine::render::PointLight light;
    // The definition's colour is read as sRGB while the light takes linear values: an sRGB 0.5
    // becomes about 0.21.
    const glm::vec4 linear = engine::ui::Color::srgba(l.color.x, l.color.y, l.color.z, 1.0f).linear;
    light.color = glm::vec3(linear);
    light.intensity = l.intensity;
    light.range = l.range;
    light.shadows = l.shadows;
    light.shadow_depth_bias = 0.08f;
    light.shadow_normal_bias = 0.6f;
    light.shadow_near = 0.1f;
    e.insert(engine::render::PointLight3d{light});
  }
  void add_kind(engine::EntityCommands& e, std::size_t, const core::EmitterPart& m) {
    e.insert(CompositeEmitter{m.effect, m.color, m.rate});
  }
  void add_kind(engine::EntityCommands& e, std::size_t, const core::SocketPart&) { e.insert(CompositeSocket{}); }
  void add_kind(engine::EntityCommands& e, std::size_t, const core::ColliderPart& c) {
    e.insert(CompositeCollider{c.shape});
  }
  void add_kind(engine::EntityCommands& e, std::size_t, const core::GroundPart& g) {
    e.insert(CompositeGround{g.surface, g.edge_fade});
  }
  void add_kind(engine::EntityCommands& e, std::size_t, const core::ScatterPart& s) {
    e.insert(CompositeScatter{s.prop, s.density, s.height, s.jitter, s.stiffness, s.row_pitch});
  }
};

}  // namespace

PartTree part_tree(const core::CompositeDef& def) {
  const std::size_t n = def.parts.size();
  PartTree tree;
  tree.children.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    const auto& parent = def.parts[j].parent;
    // Parts that name each other as parents pass this test and become children only. The walk from
    // the roots never reaches them, so the recursion cannot run in a circle.
    if (parent && *parent < n && *parent != j) {
      tree.children[*parent].push_back(j);
    } else {
      tree.roots.push_back(j);
    }
  }
  return tree;
}

bool part_is_finite(const core::PartDef& part) {
  return finite(part.translation) && finite(part.rotation) && finite(part.scale) &&
         std::visit(KindFinite{}, part.kind);
}

engine::Transform part_transform(const core::PartDef& part) {
  engine::Transform t;
  t.translation = glm::dvec3(part.translation.x, part.translation.y, part.translation.z);
  const auto& q = part.rotation;
  // The squares are summed in double, where no finite float overflows. If the length is 1e-12 or
  // less, the rotation keeps its default.
  const double len = std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] + double(q[2]) * q[2] + double(q[3]) * q[3]);
  if (std::isfinite(len) && len > 1e-12) {
    // The definition stores x, y, z, w, but glm::quat takes w first. A rotation of {0, 2, 0, 0}
    // has length 2 and becomes w = 0, y = 1.
    t.rotation = glm::quat(static_cast<float>(q[3] / len), static_cast<float>(q[0] / len),
                           static_cast<float>(q[1] / len), static_cast<float>(q[2] / len));
  }
  t.scale = glm::vec3(part.scale.x, part.scale.y, part.scale.z);
  return t;
}

std::string part_texture_path(const core::ModelPart& model) {
  return "textures/" + model.texture.value_or("PolygonFantasyKingdom_Texture_01_A") + ".png";
}

void spawn_composite(engine::ChildSpawner& parent, engine::AssetServer& assets, const core::CompositeDef& def,
                     std::optional<std::string_view> palette) {
  const PartTree tree = part_tree(def);
  // With an origin of (1, 0, 2) the pivot is (-1, 0, -2), so a root part placed at (1, 0, 2) lands
  // exactly on the holder.
  engine::Transform pivot =
      engine::Transform::from_xyz(-double(def.origin.x), -double(def.origin.y), -double(def.origin.z));
  parent.spawn(CompositeOrigin{}, pivot, engine::Visibility::Inherited).with_children([&](engine::ChildSpawner& o) {
    Spawner s{assets, def, palette, tree};
    for (std::size_t root : tree.roots) s.part(o, root, 0);
  });
}

}  // namespace quarn::plugins::composite
