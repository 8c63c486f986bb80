// Skeletal animation and model loading at the sizes the game asks for:
//   - pose evaluation of 500 rigs running the unit graph's clips (ten nodes,
//     masked and not) against the same rigs sampling one clip (the bare
//     sampling every blend starts from);
//   - joint matrices of 500 rigs (CPU), and frames of 500 skinned characters
//     on the GPU against the same 500 meshes drawn unskinned in bind pose;
//   - reading the 21 tree models (read_glb: parse, checks and conversion)
//     against tinygltf's parse of the same bytes alone.
// Run with
//   VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json build/bench/scene/scene_bench
#include <benchmark/benchmark.h>

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <glm/gtc/matrix_transform.hpp>

#include "quarn/engine/render/renderer.hpp"
#include "quarn/engine/scene/animation.hpp"
#include "quarn/engine/scene/glb_writer.hpp"
#include "quarn/engine/scene/gltf.hpp"
#include "quarn/engine/scene/scene.hpp"
#include "quarn/modelgen/models.hpp"

namespace {

using namespace quarn::engine;
using namespace quarn::engine::scene;
using quarn::modelgen::Character;

constexpr int kRigs = 500;

GltfModel read(const quarn::core::Result<std::vector<std::uint8_t>>& bytes) { return *read_glb(*bytes); }

// The king's bones (sorted by id, as players keep them) and the unit clips.
struct Rigs {
  Assets<AnimationClip> clips{std::make_shared<std::atomic<AssetIndex>>(1)};
  GltfModel character = read(quarn::modelgen::character_glb(Character::King));
  std::vector<AnimationTargetId> targets;
  AnimationGraph unit_graph;  // the units' eleven nodes
  AnimationGraph one_clip;
  std::vector<AnimationPlayer> blending;
  std::vector<AnimationPlayer> sampling;

  Rigs() {
    for (const GltfNode& n : character.nodes) targets.push_back(n.target);
    std::sort(targets.begin(), targets.end());
    auto clip = [&](std::string_view name) {
      return clips.add(std::move(read(quarn::modelgen::animation_glb(name)).animations[0]));
    };
    const auto idle = clip("idle");
    const auto walking = clip("walking");
    const auto running = clip("running");
    const std::pair<Handle<AnimationClip>, std::uint64_t> nodes[] = {
        {idle, 0}, {walking, 0}, {running, 0}, {clip("fight_punching"), 0}, {clip("mining"), 0},
        {clip("digging"), 0}, {clip("gathering"), 0}, {clip("carrying_arm_only"), 0b01}, {idle, 0b10},
        {walking, 0b10}, {running, 0b10}};
    for (const auto& [h, mask] : nodes) unit_graph.add_clip_with_mask(h, mask, 1.0f, unit_graph.root());
    for (const GltfNode& n : character.nodes) {
      unit_graph.add_target_to_mask_group(n.target, quarn::modelgen::is_upper_body_bone(n.name) ? 1 : 0);
    }
    const AnimationNodeIndex walk_only = one_clip.add_clip(walking, 1.0f, one_clip.root());
    for (int r = 0; r < kRigs; ++r) {
      AnimationPlayer p;
      // As a walking unit: idle fading out, walking in, the rest running at weight 0 except a carrying rig's.
      for (AnimationNodeIndex n = 1; n <= 11; ++n) {
        if (n == 4) continue;  // the punch runs only on demand
        p.play(n).repeat().set_weight(0.0f).seek_to(0.01f * float(r % 50));
      }
      p.animation_mut(1)->set_weight(0.2f);
      p.animation_mut(2)->set_weight(0.8f);
      if (r % 3 == 0) {
        p.animation_mut(8)->set_weight(1.0f);
        p.animation_mut(10)->set_weight(0.8f);
      }
      blending.push_back(std::move(p));
      AnimationPlayer s;
      s.play(walk_only).repeat().seek_to(0.01f * float(r % 50));
      sampling.push_back(std::move(s));
    }
  }
};

Rigs& rigs() {
  static Rigs r;
  return r;
}

void pose_all(benchmark::State& state, const AnimationGraph& graph, std::vector<AnimationPlayer>& players) {
  Rigs& r = rigs();
  PoseScratch scratch;
  std::vector<Transform> pose(r.targets.size());
  for (auto _ : state) {
    for (AnimationPlayer& p : players) {
      advance_player(p, graph, r.clips, 1.0f / 60.0f);
      evaluate_pose(graph, r.clips, p, r.targets, pose, scratch);
    }
    benchmark::DoNotOptimize(pose.data());
  }
  state.counters["rigs"] = kRigs;
  state.counters["us_per_rig"] =
      benchmark::Counter(double(kRigs), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Pose500Rigs_UnitGraph(benchmark::State& state) { pose_all(state, rigs().unit_graph, rigs().blending); }
BENCHMARK(BM_Pose500Rigs_UnitGraph)->Unit(benchmark::kMillisecond);

// Baseline: one clip per rig, no blending.
void BM_Pose500Rigs_OneClip(benchmark::State& state) { pose_all(state, rigs().one_clip, rigs().sampling); }
BENCHMARK(BM_Pose500Rigs_OneClip)->Unit(benchmark::kMillisecond);

// Joint matrices of 500 rigs from their joints' world transforms (per frame, on the CPU).
void BM_JointMatrices500Rigs(benchmark::State& state) {
  Rigs& r = rigs();
  const GltfSkin& skin = r.character.skins[0];
  std::vector<std::optional<GlobalTransform>> joints;
  for (std::uint32_t j : skin.joints) {
    GlobalTransform g;
    for (auto n = std::optional<std::uint32_t>(j); n; n = r.character.nodes[*n].parent) {
      g = GlobalTransform::from(r.character.nodes[*n].local).mul(g.to_transform());
    }
    joints.push_back(g);
  }
  std::vector<glm::mat4> out;
  for (auto _ : state) {
    out.clear();
    for (int i = 0; i < kRigs; ++i) {
      GlobalTransform at = GlobalTransform::from(Transform::from_xyz(double(i % 25), 0, double(i / 25)));
      skin_matrices(at, joints, skin.inverse_binds, out);
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_JointMatrices500Rigs)->Unit(benchmark::kMillisecond);

// ---- GPU skinning

struct Gpu {
  std::unique_ptr<render::Renderer> renderer;
  render::Scene skinned;
  render::Scene still;
  render::Scene grouped;  // the same vertices as `skinned`, ten bodies to a mesh: a tenth of the dispatches
};

Gpu& gpu() {
  static Gpu g = [] {
    Gpu x;
    render::RendererOptions o;
    o.width = 640;
    o.height = 360;
    auto r = render::Renderer::create_offscreen(o);
    if (!r) return x;
    x.renderer = std::move(*r);
    Rigs& rg = rigs();
    const GltfPrimitive& body = rg.character.meshes[0].primitives[0];
    const render::MeshId source = *x.renderer->add_mesh(body.mesh);
    render::StandardMaterial m;
    m.base_color = {0.8f, 0.5f, 0.4f, 1.0f};
    const render::MaterialId mat = *x.renderer->add_material(m);
    for (render::Scene* s : {&x.skinned, &x.still}) {
      s->camera.world_from_view =
          glm::inverse(glm::lookAt(glm::vec3(12, 14, 40), glm::vec3(12, 0, 10), glm::vec3(0, 1, 0)));
      render::DirectionalLight sun;
      sun.direction = glm::normalize(glm::vec3(0.3f, -1, -0.2f));
      s->directional_lights.push_back(sun);
    }
    const std::size_t joints = rg.character.skins[0].joints.size();
    for (int i = 0; i < kRigs; ++i) {
      const glm::mat4 at = glm::translate(glm::mat4(1.0f), glm::vec3(float(i % 25), 0, float(i / 25)));
      const render::MeshId posed = *x.renderer->add_skinned_mesh(source);
      x.skinned.instances.push_back({posed, mat, at, true});
      x.skinned.skins.push_back({source, posed, std::uint32_t(x.skinned.joint_matrices.size()), std::uint32_t(joints)});
      for (std::size_t j = 0; j < joints; ++j) {
        x.skinned.joint_matrices.push_back(glm::rotate(glm::mat4(1.0f), 0.01f * float(j + i), glm::vec3(1, 0, 0)));
      }
      x.still.instances.push_back({source, mat, at, true});
    }
    render::MeshData ten;
    for (int k = 0; k < 10; ++k) {
      render::MeshData copy = body.mesh;
      for (auto& v : copy.vertices) v.position.x += float(k);
      const auto base = static_cast<std::uint32_t>(ten.vertices.size());
      ten.vertices.insert(ten.vertices.end(), copy.vertices.begin(), copy.vertices.end());
      ten.skin.insert(ten.skin.end(), copy.skin.begin(), copy.skin.end());
      for (std::uint32_t i : copy.indices) ten.indices.push_back(base + i);
    }
    ten.aabb = render::compute_aabb(ten.vertices);
    const render::MeshId ten_source = *x.renderer->add_mesh(ten);
    x.grouped.camera = x.skinned.camera;
    x.grouped.directional_lights = x.skinned.directional_lights;
    for (int i = 0; i < kRigs / 10; ++i) {
      const glm::mat4 at = glm::translate(glm::mat4(1.0f), glm::vec3(float(i % 3) * 10.0f, 0, float(i / 3)));
      const render::MeshId posed = *x.renderer->add_skinned_mesh(ten_source);
      x.grouped.instances.push_back({posed, mat, at, true});
      x.grouped.skins.push_back({ten_source, posed, std::uint32_t(x.grouped.joint_matrices.size()), std::uint32_t(joints)});
      for (std::size_t j = 0; j < joints; ++j) {
        x.grouped.joint_matrices.push_back(glm::rotate(glm::mat4(1.0f), 0.01f * float(j + i), glm::vec3(1, 0, 0)));
      }
    }
    return x;
  }();
  return g;
}

void frames(benchmark::State& state, const render::Scene& scene) {
  Gpu& g = gpu();
  if (!g.renderer) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  for (auto _ : state) {
    if (!g.renderer->render(scene).ok()) state.SkipWithError("frame failed");
  }
  (void)g.renderer->read_pixels();  // waits for the last frame
}

void BM_Frame500SkinnedCharacters(benchmark::State& state) { frames(state, gpu().skinned); }
BENCHMARK(BM_Frame500SkinnedCharacters)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same vertices skinned in 50 dispatches instead of 500: what one dispatch costs.
void BM_Frame500SkinnedCharactersIn50Dispatches(benchmark::State& state) { frames(state, gpu().grouped); }
BENCHMARK(BM_Frame500SkinnedCharactersIn50Dispatches)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the same meshes in bind pose, drawn without skinning.
void BM_Frame500StillCharacters(benchmark::State& state) { frames(state, gpu().still); }
BENCHMARK(BM_Frame500StillCharacters)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- loading the tree models

std::vector<std::vector<std::uint8_t>>& tree_files() {
  static std::vector<std::vector<std::uint8_t>> files = [] {
    std::vector<std::vector<std::uint8_t>> f;
    for (const auto& t : quarn::modelgen::tree_model_files()) f.push_back(*quarn::modelgen::tree_glb(t));
    return f;
  }();
  return files;
}

// As the asset loader reads them (images decoded), or for their geometry alone.
void BM_Read21TreeModels(benchmark::State& state) {
  std::size_t vertices = 0;
  GltfLimits limits;
  limits.skip_images = state.range(0) == 0;
  for (auto _ : state) {
    for (const auto& bytes : tree_files()) {
      auto m = read_glb(bytes, limits);
      if (!m) state.SkipWithError("a tree did not read");
      vertices += m->meshes.empty() ? 0 : m->meshes[0].primitives.size();
    }
  }
  benchmark::DoNotOptimize(vertices);
  state.counters["files"] = double(tree_files().size());
}
BENCHMARK(BM_Read21TreeModels)->ArgName("images")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Baseline: tinygltf's parse alone (no bounds checks, no conversion, no images decoded).
bool no_images(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
  return true;
}

void BM_Parse21TreeModelsTinygltfOnly(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& bytes : tree_files()) {
      tinygltf::TinyGLTF loader;
      loader.SetImageLoader(&no_images, nullptr);
      tinygltf::Model model;
      std::string err;
      std::string warn;
      if (!loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), static_cast<unsigned>(bytes.size()))) {
        state.SkipWithError("tinygltf refused a tree");
      }
      benchmark::DoNotOptimize(model.accessors.data());
    }
  }
}
BENCHMARK(BM_Parse21TreeModelsTinygltfOnly)->Unit(benchmark::kMicrosecond);

// A file whose `range(0)` nodes all draw one skinned mesh of 130 000 vertices
// (a crowd placed in the file): reading it should cost about the mesh once
// plus a little per node, not the mesh once per node.
void BM_ReadGlbManyNodesOfOneSkinnedMesh(benchmark::State& state) {
  GlbWriter w;
  GlbPrimitive p;
  p.mesh = render::make_uv_sphere(1.0f, 512, 256);
  p.mesh.skin.assign(p.mesh.vertices.size(), render::SkinInfluence{glm::u16vec4(0, 1, 0, 0), glm::vec4(0.5f, 0.5f, 0, 0)});
  const std::uint32_t mesh = w.add_mesh("crowd", {p});
  const std::uint32_t a = w.add_node({"a", Transform{}, {}, {}, {}});
  const std::uint32_t b = w.add_node({"b", Transform{}, {}, {}, {}});
  const std::uint32_t skin = w.add_skin("s", {a, b}, {glm::mat4(1.0f), glm::mat4(1.0f)});
  std::vector<std::uint32_t> roots{a, b};
  for (std::int64_t n = 0; n < state.range(0); ++n) roots.push_back(w.add_node({"", Transform{}, mesh, skin, {}}));
  w.add_scene("scene", roots);
  const auto bytes = w.write();
  if (!bytes) {
    state.SkipWithError("the file was not written");
    return;
  }
  for (auto _ : state) {
    auto m = read_glb(*bytes);
    if (!m) state.SkipWithError("the file did not read");
    benchmark::DoNotOptimize(m);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadGlbManyNodesOfOneSkinnedMesh)->RangeMultiplier(4)->Range(16, 1024)->Unit(benchmark::kMillisecond)->Complexity();

// A clip that moves `range(0)` bones, one curve each: reading it should cost
// about the same per bone however many there are.
void BM_ReadGlbClipOfManyBones(benchmark::State& state) {
  GlbWriter w;
  std::vector<std::uint32_t> roots;
  std::vector<GlbChannel> channels;
  for (std::int64_t n = 0; n < state.range(0); ++n) {
    const std::uint32_t node = w.add_node({"bone" + std::to_string(n), Transform{}, {}, {}, {}});
    roots.push_back(node);
    channels.push_back({node, AnimatedProperty::Translation, Interpolation::Linear, {0.0f}, {glm::vec4(0.0f)}});
  }
  w.add_scene("scene", roots);
  w.add_animation("wave", std::move(channels));
  const auto bytes = w.write();
  if (!bytes) {
    state.SkipWithError("the file was not written");
    return;
  }
  for (auto _ : state) {
    auto m = read_glb(*bytes);
    if (!m) state.SkipWithError("the file did not read");
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadGlbClipOfManyBones)->RangeMultiplier(4)->Range(1024, 65536)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
