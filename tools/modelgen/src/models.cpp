// The texture atlas and the unskinned models: trees, rocks, tools and goods,
// buildings, and writing the whole set.
#include <cmath>
#include <deque>

#include <glm/gtc/matrix_transform.hpp>

#include "quarn/core/file_io.hpp"
#include "quarn/core/hash.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/scene/glb_writer.hpp"
#include "quarn/modelgen/icons.hpp"
#include "quarn/modelgen/models.hpp"
#include "quarn/worldgen/planet.hpp"
#include "shapes.hpp"

namespace quarn::modelgen {

namespace {

using engine::Transform;
using engine::scene::GlbPrimitive;
using engine::scene::GlbWriter;

constexpr std::uint32_t kAtlasSide = 256;
constexpr std::uint32_t kCell = kAtlasSide / 8;

// A fraction in [0, 1) drawn from a seed and a salt.
float frac(std::uint32_t seed, std::uint32_t salt) {
  // The seed fills the high 32 bits and the salt the low 32, so different pairs never share an
  // input, and the same pair gives the same fraction on every run.
  return static_cast<float>(core::splitmix_frac(core::splitmix_next((std::uint64_t{seed} << 32) | salt)));
}

glm::mat4 at(glm::vec3 p) { return glm::translate(glm::mat4(1.0f), p); }
glm::mat4 at(glm::vec3 p, float degrees, glm::vec3 axis) {
  // The rotation acts first, about the piece's own origin, and the translation then moves the
  // turned piece to p.
  return glm::rotate(at(p), glm::radians(degrees), axis);
}

// One mesh per material name, with the atlas as every material's texture.
struct ModelBuilder {
  struct Slot {
    std::string material;
    glm::vec4 color;
    engine::render::MeshData mesh;
  };
  std::deque<Slot> slots;  // references to meshes stay valid as slots are added

  // Finds the slot by name or adds an empty one, so merely naming a material creates it. Slots
  // keep the order of first use, which is also the order of the primitives in the file.
  engine::render::MeshData& operator[](std::string_view material) {
    for (Slot& s : slots) {
      if (s.material == material) return s.mesh;
    }
    slots.push_back({std::string(material), glm::vec4(1.0f), {}});
    return slots.back().mesh;
  }
  // Moves the meshes out of the slots, so call it once, after the last piece is appended. Slots
  // without vertices get no material or primitive: a stump, for instance, names "Leaves" but never
  // fills it.
  core::Result<std::vector<std::uint8_t>> write(std::string_view name) {
    GlbWriter w;
    const std::uint32_t atlas = w.add_png(atlas_png(), "atlas");
    std::vector<GlbPrimitive> prims;
    for (Slot& s : slots) {
      if (s.mesh.vertices.empty()) continue;
      const std::uint32_t mat = w.add_material({.name = s.material, .base_color = s.color, .base_color_image = atlas});
      prims.push_back({.mesh = std::move(s.mesh), .material = mat});
    }
    const std::uint32_t mesh = w.add_mesh(std::string(name), std::move(prims));
    w.add_scene(std::string(name), {w.add_node({std::string(name), Transform{}, mesh, {}, {}})});
    return w.write();
  }
};

// A tree of about unit height at the origin (the loader scales it to 1).
ModelBuilder tree(const TreeModelFile& t, std::uint32_t seed) {
  ModelBuilder b;
  auto& bark = b["Bark"];
  auto& leaves = b["Leaves"];
  const float j = 0.85f + 0.3f * frac(seed, 1);  // a little variety between files
  // The seed is the file's position in tree_model_files(), so neighbours in the list differ in
  // leaf colour: seed 7 gives 7 % 3 = 1, LeafDark.
  const Swatch leaf = seed % 3 == 0 ? Swatch::Leaf : seed % 3 == 1 ? Swatch::LeafDark : Swatch::LeafLight;
  if (t.category == 2) {  // stump
    append(bark, cylinder(0.22f * j, 0.18f * j, 0.25f, 9, Swatch::Bark));
    // A very flat cone closes the cut in a paler wood. Its radius stays just under the stump's top
    // radius of 0.18 * j, so it does not overhang.
    append(bark, transformed(cylinder(0.17f * j, 0.0f, 0.02f, 9, Swatch::DeadWood), at({0, 0.25f, 0})));
    return b;
  }
  const float trunk_r = (t.thin ? 0.04f : t.large ? 0.12f : 0.07f) * j;
  // The factor j applies only to living trunks; a dead one is 3.0 high whatever its seed.
  const float trunk_h = t.category == 1 ? 3.0f : (t.thin ? 1.8f : 1.2f) * j;
  append(bark, cylinder(trunk_r, trunk_r * 0.6f, trunk_h, 8, t.category == 1 ? Swatch::DeadWood : Swatch::Bark));
  if (t.category == 1) {  // dead: bare branches
    for (int k = 0; k < 3; ++k) {
      const float y = trunk_h * (0.45f + 0.18f * float(k));
      // Branches start 120 degrees apart and each turns by less than 40 more, so neighbours stay
      // at least 80 degrees apart. The matrix first leans the upright cylinder 50 degrees towards
      // +X, then spins it about the trunk by the yaw, then lifts it to y.
      const float yaw = 120.0f * float(k) + 40.0f * frac(seed, std::uint32_t(10 + k));
      const glm::mat4 m = glm::rotate(glm::rotate(at({0, y, 0}), glm::radians(yaw), glm::vec3(0, 1, 0)),
                                      glm::radians(-50.0f), glm::vec3(0, 0, 1));
      append(bark, transformed(cylinder(trunk_r * 0.45f, trunk_r * 0.15f, 0.9f * j, 6, Swatch::DeadWood), m));
    }
    if (t.large) append(bark, transformed(cylinder(trunk_r * 0.5f, 0.01f, 1.0f, 6, Swatch::DeadWood), at({0, trunk_h, 0})));
    return b;
  }
  const std::string_view name = t.name;
  // The name decides here, ahead of the `large` and `thin` flags, so a file with "Round" in its
  // name gets the single ball crown.
  if (name.find("Round") != std::string_view::npos) {
    append(leaves, transformed(icosphere(0.75f * j, 1, leaf), at({0, trunk_h + 0.45f * j, 0})));
  } else if (t.large) {
    append(leaves, transformed(icosphere(1.1f * j, 1, leaf), at({0, trunk_h + 0.8f, 0})));
    append(leaves, transformed(icosphere(0.8f * j, 1, Swatch::LeafLight), at({0.5f, trunk_h + 1.5f, 0.2f})));
  } else if (t.thin) {
    append(leaves, transformed(cylinder(0.35f * j, 0.0f, 1.8f * j, 8, leaf), at({0, trunk_h * 0.5f, 0})));
  } else {  // generic: stacked cones
    // Base radii shrink from 0.9 to 0.68 to 0.46 (times j). The bases are 0.55 apart while each
    // cone is at least 0.85 high, so the tiers overlap without gaps.
    for (int k = 0; k < 3; ++k) {
      const float r = (0.9f - 0.22f * float(k)) * j;
      append(leaves, transformed(cylinder(r, 0.0f, 1.0f * j, 10, leaf), at({0, trunk_h * 0.6f + 0.55f * float(k), 0})));
    }
  }
  return b;
}

ModelBuilder rock(std::uint32_t seed, bool chunk) {
  ModelBuilder b;
  engine::render::MeshData m = icosphere(chunk ? 0.25f : 0.6f, 1, seed % 2 ? Swatch::Stone : Swatch::StoneDark);
  for (auto& v : m.vertices) {
    const glm::vec3 n = glm::normalize(v.position);
    // The salt comes from the vertex's direction, so the bump, from 0.75 up to 1.25, is fixed by
    // seed and direction alone. A negative sum wraps when cast and is still a valid salt:
    // direction (0, -1, 0) gives -131, which becomes 4294967165.
    const float bump = 0.75f + 0.5f * frac(seed, std::uint32_t(std::lround(n.x * 97 + n.y * 131 + n.z * 173)));
    v.position *= glm::vec3(bump * 1.2f, bump * 0.7f, bump);
  }
  // Flat shading: every triangle its own vertices and normal.
  engine::render::MeshData flat;
  // This must follow the displacement, because the face normals come from the moved corners. The
  // cross product points outwards because icosphere() winds its faces counter-clockwise seen from
  // outside.
  for (std::size_t i = 0; i < m.indices.size(); i += 3) {
    const glm::vec3 a = m.vertices[m.indices[i]].position;
    const glm::vec3 bb = m.vertices[m.indices[i + 1]].position;
    const glm::vec3 c = m.vertices[m.indices[i + 2]].position;
    const glm::vec3 n = glm::normalize(glm::cross(bb - a, c - a));
    for (const glm::vec3& p : {a, bb, c}) {
      // Copied for the swatch coordinates, which are the same on all vertices of the mesh;
      // position and normal are replaced.
      engine::render::Vertex v = m.vertices[m.indices[i]];
      v.position = p;
      v.normal = n;
      flat.indices.push_back(static_cast<std::uint32_t>(flat.vertices.size()));
      flat.vertices.push_back(v);
    }
  }
  flat.aabb = engine::render::compute_aabb(flat.vertices);
  append(b["Rock"], flat);
  return b;
}

// A building of the footprint of its composite: walls, a pitched roof, a door and trims.
ModelBuilder building(glm::vec3 size) {
  ModelBuilder b;
  // Naming the three slots up front fixes their order as Wall, Roof, Trim. A low building leaves
  // Roof empty, and write() then drops it.
  b["Wall"];
  b["Roof"];
  b["Trim"];
  // The floor keeps flat pieces visible as a slab: a height of 0.2 would give 0.12 and is raised
  // to 0.3, while 2.2 gives 1.32.
  const float wall_h = std::max(size.y * 0.6f, 0.3f);
  append(b["Wall"], transformed(box({size.x, wall_h, size.z}, Swatch::Plaster), at({0, wall_h * 0.5f, 0})));
  if (size.y > 1.0f) {
    // A roof prism: a box turned 45 degrees about X, squashed.
    const float side = size.z / std::sqrt(2.0f);
    const glm::mat4 roof = glm::scale(at({0, wall_h, 0}, 45.0f, glm::vec3(1, 0, 0)), glm::vec3(1.0f, 1.0f, 1.0f));
    append(b["Roof"], transformed(box({size.x * 1.05f, side, side}, Swatch::RoofRed), roof));
    // The extra 0.02 brings the door's face out in front of the wall, so the two surfaces do not
    // coincide.
    append(b["Trim"], transformed(box({size.x * 0.2f, wall_h * 0.7f, 0.05f}, Swatch::WoodDark),
                                  at({0, wall_h * 0.35f, size.z * 0.5f + 0.02f})));
  }
  append(b["Trim"], transformed(box({size.x + 0.1f, 0.12f, size.z + 0.1f}, Swatch::Wood), at({0, 0.06f, 0})));
  return b;
}

// Passes on a generation error without touching the disk or the count. Otherwise `count` rises
// before the write, and a write error carries the relative path as context.
core::Status put(const std::filesystem::path& root, std::string_view path, const core::Result<std::vector<std::uint8_t>>& bytes,
                 std::size_t& count) {
  if (!bytes) return bytes.error();
  ++count;
  return core::write_file(root / path, *bytes).context(std::string(path));
}

}  // namespace

// The order matters: tree_glb() uses a file's position as its seed, so inserting or moving an
// entry changes the shape and colour of the trees after it.
const std::vector<TreeModelFile>& tree_model_files() {
  static const std::vector<TreeModelFile> files = {
      {"SM_Generic_Tree_01", 0, false, false},    {"SM_Generic_Tree_03", 0, false, false},
      {"SM_Generic_Tree_04", 0, false, false},    {"SM_Env_Tree_Round_01", 0, false, false},
      {"SM_Env_Tree_Round_02", 0, false, false},  {"SM_Env_Tree_Round_03", 0, false, false},
      {"SM_Env_Tree_Round_04", 0, false, false},  {"SM_Env_Tree_Large_01", 0, false, true},
      {"SM_Env_Tree_Large_02", 0, false, true},   {"SM_Env_Tree_Thin_01", 0, true, false},
      {"SM_Env_Tree_Thin_02", 0, true, false},    {"SM_Env_Tree_Thin_03", 0, true, false},
      {"SM_Env_Tree_Thin_04", 0, true, false},    {"SM_Env_Tree_Thin_05", 0, true, false},
      {"SM_Generic_Tree_02", 0, true, false},     {"SM_Env_Tree_Dead_01", 1, false, false},
      {"SM_Env_Tree_Dead_02", 1, false, false},   {"SM_Env_Tree_Dead_03", 1, false, false},
      {"SM_Generic_TreeDead_01", 1, false, false}, {"SM_Env_Tree_Dead_04", 1, false, true},
      {"SM_Generic_TreeStump_01", 2, false, false},
  };
  return files;
}

std::vector<std::uint8_t> atlas_png() {
  std::vector<std::uint8_t> px(std::size_t(kAtlasSide) * kAtlasSide * 4, 255);
  for (std::uint32_t y = 0; y < kAtlasSide; ++y) {
    for (std::uint32_t x = 0; x < kAtlasSide; ++x) {
      // Cells run row by row, eight to a row, and must match swatch_uv(). Pixel (40, 70) lies in
      // column 1, row 2, so its cell is 2 * 8 + 1 = 17. Cells past the last swatch are magenta,
      // which makes a wrong coordinate easy to spot.
      const std::uint32_t cell = (y / kCell) * 8 + x / kCell;
      const glm::u8vec3 c = cell < std::uint32_t(Swatch::kCount) ? swatch_color(Swatch(cell)) : glm::u8vec3(255, 0, 255);
      std::uint8_t* p = &px[(std::size_t(y) * kAtlasSide + x) * 4];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
  return engine::encode_png(kAtlasSide, kAtlasSide, px);
}

// The seed is the index of the first entry with this name; a name not in the list gets the list's
// size.
core::Result<std::vector<std::uint8_t>> tree_glb(const TreeModelFile& t) {
  std::uint32_t seed = 0;
  for (const TreeModelFile& f : tree_model_files()) {
    if (f.name == t.name) break;
    ++seed;
  }
  return tree(t, seed).write(t.name);
}

// item_glb() picks the geometry by position in this list, so reordering it swaps the models
// between paths.
const std::vector<std::string_view>& item_model_paths() {
  static const std::vector<std::string_view> paths = {
      "models/instruments/SM_Item_Pickaxe_01.glb", "models/instruments/SM_Item_Shovel_01.glb",
      "models/nature/trees/SM_Prop_Log_01.glb", "models/items/misc/SM_Item_Crate_01.glb"};
  return paths;
}

// Tools and goods, in metres: the unit's hand scales them up from its bone's
// centimetres.
core::Result<std::vector<std::uint8_t>> item_glb(std::string_view path) {
  const std::string stem = std::filesystem::path(path).stem().string();
  ModelBuilder b;
  if (path == item_model_paths()[0]) {
    append(b["Handle"], cylinder(0.018f, 0.018f, 0.7f, 6, Swatch::Wood));
    append(b["Head"], transformed(box({0.4f, 0.05f, 0.05f}, Swatch::Iron), at({0, 0.68f, 0})));
  } else if (path == item_model_paths()[1]) {
    append(b["Handle"], cylinder(0.018f, 0.018f, 0.8f, 6, Swatch::Wood));
    append(b["Blade"], transformed(box({0.2f, 0.26f, 0.02f}, Swatch::Iron), at({0, -0.1f, 0})));
  } else if (path == item_model_paths()[2]) {
    // Turning by -90 degrees about Z lays the cylinder along +X, and the shift of half its length
    // centres it: it spans x from -0.45 to 0.45.
    append(b["Bark"], transformed(cylinder(0.12f, 0.12f, 0.9f, 8, Swatch::Bark), at({-0.45f, 0, 0}, -90.0f, {0, 0, 1})));
  } else if (path == item_model_paths()[3]) {
    append(b["Wood"], transformed(box({0.5f, 0.4f, 0.4f}, Swatch::Wood), at({0, 0.2f, 0})));
    append(b["Trim"], transformed(box({0.52f, 0.06f, 0.42f}, Swatch::WoodDark), at({0, 0.38f, 0})));
  } else {
    return core::Error::format("oggetto sconosciuto: {}", path);
  }
  return b.write(stem);
}

// `st` holds the first failure. Each later step tests it before generating anything, so one error
// skips the rest, but files already written stay on disk. Only files that go through put() are
// counted; the atlas, icons and grading tables are not.
core::Result<ModelSummary> write_models(const std::filesystem::path& out) {
  ModelSummary sum;
  std::size_t clips = 0;
  core::Status st = core::write_file(out / kAtlasPath, atlas_png());
  const std::pair<Character, std::string_view> characters[] = {{Character::King, "models/characters/king.glb"},
                                                               {Character::PeasantMale, "models/characters/peasant_male.glb"},
                                                               {Character::PeasantFemale, "models/characters/peasant_female.glb"}};
  for (const auto& [c, path] : characters) {
    if (st) st = put(out, path, character_glb(c), sum.models);
  }
  for (std::string_view clip : animation_names()) {
    if (st) st = put(out, fmt::format("animations/{}.glb", clip), animation_glb(clip), clips);
  }
  for (const TreeModelFile& t : tree_model_files()) {
    if (st) st = put(out, fmt::format("{}/{}.glb", kTreeFolder, t.name), tree_glb(t), sum.models);
  }
  const std::string_view rocks[] = {"SM_Env_Rock_01", "SM_Env_Rock_02", "SM_Env_Rock_03", "SM_Env_Rock_04",
                                    "SM_Env_Rock_Chunk_01", "SM_Env_Rock_Chunk_02", "SM_Env_Rock_Chunk_03"};
  for (std::uint32_t i = 0; i < std::size(rocks); ++i) {
    // The index is both the rock's seed and the test for a chunk: entries 4 to 6 are the small
    // ones, so the array's order matters.
    if (st) st = put(out, fmt::format("models/nature/rocks/{}.glb", rocks[i]), rock(i, i >= 4).write(rocks[i]), sum.models);
  }
  for (std::string_view path : item_model_paths()) {
    if (st) st = put(out, path, item_glb(path), sum.models);
  }
  // Buildings: one per composite, the size of its footprint, and the two fallbacks.
  for (std::string_view stem : worldgen::building_stems()) {
    // Stands when the composite has no part named "footprint"; with several, the last one wins.
    glm::vec3 size(4.0f);
    for (const core::PartDef& p : worldgen::building_composite(stem).parts) {
      if (p.name == "footprint") size = {p.scale.x, p.scale.y, p.scale.z};
    }
    if (st) st = put(out, fmt::format("models/buildings/{}.glb", stem), building(size).write(stem), sum.models);
  }
  if (st) {
    st = put(out, "models/buildings/SM_Bld_Preset_Outhouse_01_Optimized.glb", building({1.4f, 2.2f, 1.4f}).write("outhouse"),
             sum.models);
  }
  if (st) {
    // At 0.2 high this stays under the 1.0 limit in building(), so it gets neither roof nor door.
    st = put(out, "models/buildings/house/SM_Bld_House_Floor_Wood_01.glb", building({4.0f, 0.2f, 4.0f}).write("floor"),
             sum.models);
  }
  if (st) st = core::write_file(out / kWarehouseIconPath, warehouse_icon_png());
  if (st) st = core::write_file(out / kHouseIconPath, house_icon_png());
  for (const GradingTable& t : grading_tables()) {
    if (!st) break;
    const std::string text = grading_cube(t);
    // The span only views the bytes of `text`, which therefore has to live until the write
    // returns.
    st = core::write_file(out / t.path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  if (!st) return std::move(st).error().context("scrittura dei modelli");
  sum.animations = clips;
  return sum;
}

}  // namespace quarn::modelgen
