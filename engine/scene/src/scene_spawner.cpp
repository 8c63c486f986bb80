/*
 * Turns glTF models into entity trees and looks after their GPU copies. spawn_scenes runs in
 * PreUpdate: it uploads a model on first use, then spawn_instance builds nodes, primitives and
 * skins below the holder. extract_skins turns joint transforms into matrices for the renderer, and
 * release_gpu_copies, in Last, frees what has gone. They share GltfGpuCache, which holds one
 * upload per model and one posed mesh per skinned entity.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "quarn/core/log.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/scene/animation.hpp"
#include "quarn/engine/scene/scene.hpp"

namespace quarn::engine::scene {

// Appends one matrix per joint, taking a vertex from bind space to the joint, to the world and
// back into the mesh's own space. The product is formed in doubles and narrowed at the end, so
// large world positions cancel before precision is lost. A joint without a transform yields
// identity instead of being skipped, which keeps later joints at their index. The mesh transform
// must be invertible; extract_skins checks this first.
void skin_matrices(const GlobalTransform& mesh_world, std::span<const std::optional<GlobalTransform>> joints,
                   std::span<const glm::mat4> inverse_binds, std::vector<glm::mat4>& out) {
  const glm::dmat4 mesh_from_world = glm::inverse(mesh_world.compute_matrix());
  for (std::size_t j = 0; j < joints.size(); ++j) {
    const glm::dmat4 ibm = j < inverse_binds.size() ? glm::dmat4(inverse_binds[j]) : glm::dmat4(1.0);
    out.push_back(joints[j] ? glm::mat4(mesh_from_world * joints[j]->compute_matrix() * ibm) : glm::mat4(1.0f));
  }
}

// Bounds a posed mesh without touching its vertices. A skinned vertex is a weighted mean of its
// position under several joints, so with weights that sum to one it lies within the union of the
// moved joint boxes. The result can be larger than the tightest box.
render::Aabb posed_bounds(std::span<const render::Aabb> joint_boxes, std::span<const glm::mat4> joint_matrices) {
  glm::vec3 lo(std::numeric_limits<float>::max());
  glm::vec3 hi(std::numeric_limits<float>::lowest());
  const std::size_t n = std::min(joint_boxes.size(), joint_matrices.size());
  for (std::size_t j = 0; j < n; ++j) {
    const render::Aabb& b = joint_boxes[j];
    // A box with min above max belongs to a joint that moves no vertex; its huge corners would
    // ruin the union.
    if (b.min.x > b.max.x) continue;
    for (int c = 0; c < 8; ++c) {
      // The three bits of c choose max or min on x, y and z: c = 5 gives max x, min y, max z.
      const glm::vec3 corner((c & 1) ? b.max.x : b.min.x, (c & 2) ? b.max.y : b.min.y, (c & 4) ? b.max.z : b.min.z);
      const glm::vec3 p = glm::vec3(joint_matrices[j] * glm::vec4(corner, 1.0f));
      lo = glm::min(lo, p);
      hi = glm::max(hi, p);
    }
  }
  // If no box was used, lo and hi still hold their inverted start values, and a default box is
  // returned.
  return lo.x > hi.x ? render::Aabb{} : render::Aabb{lo, hi};
}

namespace {

using render::RenderContext;

core::Result<GltfModel> load_model(std::span<const std::uint8_t> bytes, LoadContext&) { return read_glb(bytes); }

// Per joint, the box of the bind-space positions of the vertices it moves.
std::vector<render::Aabb> joint_boxes_of(const render::MeshData& mesh, std::size_t joints) {
  // Boxes start inverted so that the first vertex sets both ends. A joint that gets no vertex
  // keeps the inverted box, which posed_bounds recognises.
  std::vector<render::Aabb> boxes(joints, render::Aabb{glm::vec3(std::numeric_limits<float>::max()),
                                                       glm::vec3(std::numeric_limits<float>::lowest())});
  for (std::size_t i = 0; i < mesh.skin.size(); ++i) {
    for (int c = 0; c < 4; ++c) {
      const std::size_t j = mesh.skin[i].joints[c];
      if (mesh.skin[i].weights[c] <= 0.0f || j >= joints) continue;
      boxes[j].min = glm::min(boxes[j].min, mesh.vertices[i].position);
      boxes[j].max = glm::max(boxes[j].max, mesh.vertices[i].position);
    }
  }
  return boxes;
}

// Also used on a half-built upload when upload_model fails, so it must cope with lists of any
// length. Invalid mesh ids are the placeholders for empty primitives and have nothing to remove.
void free_upload(RenderContext& ctx, const UploadedModel& up) {
  for (const auto& mesh : up.meshes) {
    for (render::MeshId id : mesh) {
      if (id.valid()) ctx.remove_mesh(id);
    }
  }
  for (render::MaterialId id : up.materials) ctx.renderer->remove_material(id);
  if (up.fallback.valid()) ctx.renderer->remove_material(up.fallback);
  for (render::ImageId id : up.images) ctx.renderer->remove_image(id);
}

// Uploads in dependency order, images before the materials that refer to them. The id lists keep
// the order of the model's own lists, so a glTF index works directly as an index into them. On an
// error, everything added so far is removed again.
core::Result<UploadedModel> upload_model(RenderContext& ctx, const GltfModel& m) {
  UploadedModel up;
  auto fail = [&](core::Error e) -> core::Result<UploadedModel> {
    free_upload(ctx, up);
    return e;
  };
  for (const Image& img : m.images) {
    auto id = ctx.renderer->add_image(img);
    if (!id) return fail(std::move(id).error());
    up.images.push_back(*id);
  }
  for (const GltfMaterial& mat : m.materials) {
    render::StandardMaterial base = mat.base;
    if (mat.base_color_image) base.base_color_texture = up.images[*mat.base_color_image];
    auto id = ctx.renderer->add_material(base);
    if (!id) return fail(std::move(id).error());
    up.materials.push_back(*id);
  }
  auto fallback = ctx.renderer->add_material(render::StandardMaterial{});
  if (!fallback) return fail(std::move(fallback).error());
  up.fallback = *fallback;
  for (const GltfMesh& mesh : m.meshes) {
    up.meshes.emplace_back();
    for (const GltfPrimitive& p : mesh.primitives) {
      if (p.mesh.indices.empty()) {
        // The placeholder keeps primitive k of the model at slot k here, as spawn_instance
        // expects.
        up.meshes.back().push_back({});
        continue;
      }
      auto id = ctx.add_mesh(p.mesh);
      if (!id) return fail(std::move(id).error());
      up.meshes.back().push_back(*id);
    }
  }
  for (const GltfNode& node : m.nodes) {
    if (!node.mesh || !node.skin) continue;
    // Mesh index in the high half, skin index in the low half: mesh 2 with skin 1 gives
    // 0x200000001. spawn_instance builds the same key, so both places must change together.
    const std::uint64_t key = (std::uint64_t{*node.mesh} << 32) | *node.skin;
    // Several nodes can share a mesh and skin; their boxes are the same and are computed once.
    if (up.joint_boxes.count(key)) continue;
    auto& boxes = up.joint_boxes[key];
    for (const GltfPrimitive& p : m.meshes[*node.mesh].primitives) {
      boxes.push_back(std::make_shared<const std::vector<render::Aabb>>(
          joint_boxes_of(p.mesh, m.skins[*node.skin].joints.size())));
    }
  }
  return up;
}

// Instantiates one scene of a loaded model under `holder`.
void spawn_instance(World& world, Entity holder, const SceneRoot& root, const GltfModel& m, const UploadedModel* up) {
  // The instance entity carries the animation player, and the nodes' AnimationTarget points back
  // to it, so two instances of a model can play different clips.
  const Entity instance = world.spawn(Transform{}, Visibility::Inherited, SceneInstanceOf{root.model}, AnimationPlayer{},
                                      AnimationTargets{});
  world.set_parent(instance, holder);
  // This component takes the holder out of the query in spawn_scenes; without it the scene would
  // be spawned again on the next run.
  world.insert(holder, SceneInstance{instance});

  std::vector<std::uint32_t> roots;
  if (root.scene < m.scenes.size()) {
    roots = m.scenes[root.scene].roots;
  } else if (m.scenes.empty() && root.scene == 0) {
    // A file that lists no scenes is treated as one scene made of the nodes without a parent.
    for (std::uint32_t i = 0; i < m.nodes.size(); ++i) {
      if (!m.nodes[i].parent) roots.push_back(i);
    }
  } else {
    core::log("engine::scene")->warn("il modello non ha la scena {} ({} scene)", root.scene, m.scenes.size());
  }

  // Nodes, parents before children.
  std::vector<Entity> entity_of(m.nodes.size());
  std::vector<std::pair<std::uint32_t, Entity>> stack;
  // The stack gives back the last entry first, so pushing in reverse keeps file order: roots 0 and
  // 3 are pushed as 3, 0 and spawned as 0, 3. Children are pushed the same way below.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.emplace_back(*it, instance);
  while (!stack.empty()) {
    const auto [n, parent] = stack.back();
    stack.pop_back();
    const GltfNode& node = m.nodes[n];
    const Entity e = world.spawn(node.local, Visibility::Inherited, GltfNodeRef{n}, AnimationTarget{node.target, instance});
    if (!node.name.empty()) world.insert(e, Name{node.name});
    world.set_parent(e, parent);
    entity_of[n] = e;
    for (auto c = node.children.rbegin(); c != node.children.rend(); ++c) stack.emplace_back(*c, e);
  }

  auto* ctx = world.get_resource_mut<RenderContext>();
  auto* cache = world.get_resource_mut<GltfGpuCache>();
  // A second pass, because a skin may name joints anywhere in the tree and their entities must
  // exist before they are looked up. Nodes outside the chosen scene have a null entity and are
  // skipped.
  for (std::uint32_t n = 0; n < m.nodes.size(); ++n) {
    const GltfNode& node = m.nodes[n];
    if (!node.mesh || entity_of[n].is_null()) continue;
    const GltfMesh& mesh = m.meshes[*node.mesh];
    for (std::size_t k = 0; k < mesh.primitives.size(); ++k) {
      const GltfPrimitive& p = mesh.primitives[k];
      GltfMaterialName name{p.material ? m.materials[*p.material].name : std::string{}, p.material};
      const Entity e = world.spawn(Transform{}, Visibility::Inherited, std::move(name));
      world.set_parent(e, entity_of[n]);
      // Without a GPU upload the primitive entity still exists with its material name, so the tree
      // has the same shape in a headless app.
      if (!up || !ctx || !ctx->renderer || !cache) continue;
      const render::MeshId source = up->meshes[*node.mesh][k];
      if (!source.valid()) continue;
      const render::MaterialId material = p.material ? up->materials[*p.material] : up->fallback;
      world.insert(e, render::MeshMaterial3d{material});
      // Unskinned primitives share the uploaded mesh between instances.
      if (!node.skin || p.mesh.skin.empty()) {
        world.insert(e, render::Mesh3d{source});
        continue;
      }
      // Each skinned entity needs its own output mesh, since its pose differs from that of other
      // instances; the source stays shared.
      auto posed = ctx->renderer->add_skinned_mesh(source);
      if (!posed) {
        core::log("engine::scene")->error("mesh con skin non creata: {}", posed.error().what());
        continue;
      }
      const GltfSkin& skin = m.skins[*node.skin];
      SkinnedMesh s;
      s.source = source;
      for (std::uint32_t j : skin.joints) s.joints.push_back(entity_of[j]);
      s.inverse_binds = std::make_shared<const std::vector<glm::mat4>>(skin.inverse_binds);
      // The key is present because upload_model visited the same nodes; at() would throw
      // otherwise.
      s.joint_boxes = up->joint_boxes.at((std::uint64_t{*node.mesh} << 32) | *node.skin)[k];
      world.insert(e, render::Mesh3d{*posed});
      world.insert(e, std::move(s));
      // Remembered by entity so that release_gpu_copies can find the mesh after the component is
      // gone.
      cache->posed[e.to_bits()] = *posed;
    }
  }
}

void spawn_scenes(World& world) {
  // Collected first, since spawning and inserting change the world that the query walks over.
  std::vector<std::pair<Entity, SceneRoot>> pending;
  for (auto [e, root] : world.query<Entity, SceneRoot, Without<SceneInstance>>()) pending.emplace_back(e, root);
  if (pending.empty()) return;
  const auto& models = world.resource<Assets<GltfModel>>();
  for (auto& [holder, root] : pending) {
    const GltfModel* m = models.get(root.model);
    // A model that is not available yet leaves the holder unmarked, so it is tried again on the
    // next run.
    if (!m) continue;
    const UploadedModel* up = nullptr;
    auto* ctx = world.get_resource_mut<RenderContext>();
    if (ctx && ctx->renderer) {
      auto& cache = world.init_resource<GltfGpuCache>();
      auto it = cache.models.find(root.model.id().index);
      if (it == cache.models.end()) {
        auto made = upload_model(*ctx, *m);
        if (!made) {
          core::log("engine::scene")->error("modello non caricato sulla GPU: {}", made.error().what());
          // An empty SceneInstance marks the failure, so the upload is not repeated and logged on
          // each run.
          world.insert(holder, SceneInstance{});
          continue;
        }
        it = cache.models.emplace(root.model.id().index, std::move(*made)).first;
      }
      up = &it->second;
    }
    spawn_instance(world, holder, root, *m, up);
  }
}

// Posed meshes go with their entities; GPU copies with their model.
void release_gpu_copies(RemovedComponents<SkinnedMesh> removed, MessageReader<AssetEvent<GltfModel>> events,
                        ResMut<GltfGpuCache> cache, std::optional<ResMut<RenderContext>> ctx) {
  // Cache entries are erased even when there is no renderer left to free them in.
  const bool renderer = ctx && (*ctx)->renderer;
  for (Entity e : removed) {
    auto it = cache->posed.find(e.to_bits());
    if (it == cache->posed.end()) continue;
    if (renderer) (*ctx)->remove_mesh(it->second);
    cache->posed.erase(it);
  }
  for (const AssetEvent<GltfModel>& ev : events.read()) {
    if (ev.kind != AssetEvent<GltfModel>::Kind::Removed) continue;
    auto it = cache->models.find(ev.id.index);
    if (it == cache->models.end()) continue;
    if (renderer) free_upload(**ctx, it->second);
    cache->models.erase(it);
  }
}

void extract_skins(World& world, render::Scene& scene, glm::dvec3) {
  auto* ctx = world.get_resource_mut<RenderContext>();
  std::vector<std::optional<GlobalTransform>> joints;
  for (auto [skinned, mesh, gt, vis] :
       world.query<SkinnedMesh, render::Mesh3d, GlobalTransform, Opt<InheritedVisibility>>()) {
    // skin_matrices inverts this transform, so a flattened mesh is left out. Written as a negated
    // comparison, the test also rejects a NaN determinant.
    if ((vis && !vis->visible) || !(std::abs(glm::determinant(gt.basis)) > 1e-30)) continue;
    joints.clear();
    for (Entity j : skinned.joints) {
      const GlobalTransform* g = world.get<GlobalTransform>(j);
      joints.push_back(g ? std::optional<GlobalTransform>(*g) : std::nullopt);
    }
    // All skins share one matrix list and each records its range: skins of 3 and 5 joints get
    // first 0, count 3 and first 3, count 5.
    const auto first = static_cast<std::uint32_t>(scene.joint_matrices.size());
    skin_matrices(gt, joints, *skinned.inverse_binds, scene.joint_matrices);
    const auto count = static_cast<std::uint32_t>(scene.joint_matrices.size() - first);
    if (count == 0) continue;
    scene.skins.push_back({skinned.source, mesh.id, first, count});
    // The posed mesh gets new bounds with each extraction, because those of the bind pose no
    // longer fit once joints move.
    if (ctx && ctx->renderer && skinned.joint_boxes) {
      ctx->renderer->set_mesh_aabb(
          mesh.id, posed_bounds(*skinned.joint_boxes, std::span(scene.joint_matrices).subspan(first, count)));
    }
  }
}

}  // namespace

void ScenePlugin::build(App& app) const {
  init_asset<GltfModel>(app);
  if (auto* server = app.world().get_resource_mut<AssetServer>()) server->register_loader<GltfModel>({"glb"}, &load_model);
  if (!app.is_plugin_added<AnimationPlugin>()) app.add_plugins(AnimationPlugin{});
  // Created up front because release_gpu_copies takes the cache as a required resource, even if no
  // model is ever uploaded.
  app.init_resource<GltfGpuCache>();
  app.world().init_resource<render::SceneExtractors>().extractors.push_back(&extract_skins);
  app.add_systems(PreUpdate, spawn_scenes);
  app.add_systems(Last, release_gpu_copies);
}

}  // namespace quarn::engine::scene
