/*
 * Swaps the materials of a model part's meshes for recoloured copies, driven by a TintTask on the
 * part's entity. apply_tint_tasks works through the tasks, builds or reuses copies in TintCache
 * and records on each finished mesh, in SourceMat, where its material came from. retint_respawned
 * sets a new task when a mesh without that record turns up below a part. free_unused_tints
 * compares the keys still held by meshes with the cache once a SourceMat has gone. The keys are
 * quantised, so nearly equal colours meet in one cache entry.
 */
#include "kit/composite/tints.hpp"

#include <algorithm>
#include <unordered_set>

#include "quarn/core/hash.hpp"
#include "quarn/core/log.hpp"
#include "quarn/engine/render/renderer.hpp"

namespace quarn::plugins::composite {

namespace {

// Cannot collide with a real colour, since quantise_channel returns at most 4096.
constexpr std::uint32_t kNoTint = 0xFFFFFFFFu;

// The meshes below a model part, not entering nested parts.
template <typename Visit>
void walk_part(engine::World& w, engine::Entity root, Visit&& visit) {
  // The root is visited even if it is itself a CompositePart, as only children are tested. Pushing
  // them in reverse keeps their order: for children A, B the stack holds B, A, so A and its
  // subtree come first.
  std::vector<engine::Entity> stack{root};
  while (!stack.empty()) {
    const engine::Entity e = stack.back();
    stack.pop_back();
    visit(e);
    if (const auto* kids = w.get<engine::Children>(e)) {
      for (auto it = kids->entities.rbegin(); it != kids->entities.rend(); ++it) {
        if (!w.has<CompositePart>(*it)) stack.push_back(*it);
      }
    }
  }
}

// An empty optional leaves that component of the mesh as it is.
struct Change {
  engine::Entity mesh;
  std::optional<SourceMat> source;  // to insert
  std::optional<engine::render::MaterialId> material;
};

}  // namespace

// Takes in the same fields that equality compares, so equal keys hash alike. Each step depends on
// the hash so far, which makes the order of the channels count.
std::size_t TintKeyHash::operator()(const TintKey& k) const {
  std::size_t h = std::hash<std::uint64_t>{}(k.model);
  auto mix = [&h](std::uint64_t v) { h ^= std::hash<std::uint64_t>{}(v) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
  mix(k.material ? *k.material : 0xFFFFFFFFFFull);
  for (std::uint32_t c : k.color) mix(c);
  mix(k.texture ? *k.texture : 0xFFFFFFFFFFFull);
  return h;
}

std::uint32_t quantise_channel(float c) {
  // The negated test also catches NaN, for which every comparison is false; converting NaN to an
  // unsigned integer would be undefined.
  if (!(c > 0.0f)) return 0;  // NaN counts as 0
  // Clamping comes before the conversion, so infinity also ends at 4096. For example 0.5002 gives
  // 512.2 and is cut to 512, the same as 0.5.
  return static_cast<std::uint32_t>(std::min(c, 4.0f) * 1024.0f);
}

std::array<std::uint32_t, 4> quantise_color(const std::optional<core::Color>& c) {
  if (!c) return {kNoTint, kNoTint, kNoTint, kNoTint};
  return {quantise_channel((*c)[0]), quantise_channel((*c)[1]), quantise_channel((*c)[2]), quantise_channel((*c)[3])};
}

// The cache forgets the returned ids, so the caller has to remove these materials from the
// renderer. An empty in_use empties the cache.
std::vector<engine::render::MaterialId> unused_tints(TintCache& cache, const std::vector<TintKey>& in_use) {
  std::unordered_set<TintKey, TintKeyHash> used(in_use.begin(), in_use.end());
  std::vector<engine::render::MaterialId> out;
  for (auto it = cache.materials.begin(); it != cache.materials.end();) {
    if (used.count(it->first)) {
      ++it;
      continue;
    }
    out.push_back(it->second);
    it = cache.materials.erase(it);
  }
  return out;
}

void apply_tint_tasks(engine::World& w) {
  // Entities are gathered first because the loop below removes TintTask, the component being
  // queried.
  std::vector<engine::Entity> tasks;
  for (auto [e, task] : w.query<engine::Entity, TintTask>()) tasks.push_back(e);
  if (tasks.empty()) return;
  auto* render = w.get_resource_mut<engine::render::RenderContext>();
  auto& server = w.resource_mut<engine::AssetServer>();
  const auto* models = w.get_resource<engine::Assets<engine::scene::GltfModel>>();
  const auto* gpu = w.get_resource<engine::scene::GltfGpuCache>();
  const auto* images = w.get_resource<engine::Assets<engine::Image>>();
  auto& cache = w.resource_mut<TintCache>();
  for (engine::Entity e : tasks) {
    TintTask* task = w.get_mut<TintTask>(e);
    if (!task) continue;
    TintSpec& spec = task->spec;
    // A model that failed never loads: the task ends with one warning. A
    // texture that failed is left out.
    if (server.load_state(spec.model) == engine::LoadState::Failed) {
      core::log("composite")->warn("tinta abbandonata: il modello non si carica");
      w.remove<TintTask>(e);
      continue;
    }
    if (spec.texture && server.load_state(*spec.texture) == engine::LoadState::Failed) {
      core::log("composite")->warn("tinta senza texture: la texture non si carica");
      // Clears the task's own copy of the spec, so later runs of this task go on with the colours
      // alone and do not warn again.
      spec.texture.reset();
    }
    const engine::scene::GltfModel* model = models ? models->get(spec.model) : nullptr;
    // Leaving the task in place means the next run tries again.
    if (!model || !render || !render->renderer || !gpu) continue;
    auto up = gpu->models.find(spec.model.id().index);
    if (up == gpu->models.end()) continue;
    std::optional<engine::render::ImageId> texture;
    bool pending = false;
    if (spec.texture) {
      auto id = images ? render->image(*images, *spec.texture) : core::Result<engine::render::ImageId>(core::Error("-"));
      if (id) texture = *id; else pending = true;
    }
    // A loaded model may have no meshes below the part yet; without this flag the task would end
    // before colouring anything.
    bool seen = false;
    std::vector<Change> changes;
    walk_part(w, e, [&](engine::Entity m) {
      const auto* mat = w.get<engine::render::MeshMaterial3d>(m);
      if (!mat) return;
      seen = true;
      const auto* source_now = w.get<SourceMat>(m);
      SourceMat source;
      // A mesh handled before keeps its recorded name and index, so a new tint starts from the
      // model's material again and not from the copy it shows.
      if (source_now) {
        source = *source_now;
      } else if (const auto* name = w.get<engine::scene::GltfMaterialName>(m)) {
        source.name = name->value;
        source.index = name->index;
      } else {
        pending = true;  // a material made at run time: nothing to copy
        return;
      }
      std::optional<core::Color> tint;
      for (const auto& [name, color] : spec.tints) {
        if (name == source.name) {
          tint = color;
          // The first entry with the material's name wins.
          break;
        }
      }
      // A missing or out-of-range index falls back to the model's fallback material, and the key
      // then carries no index.
      const bool valid_index = source.index && *source.index < up->second.materials.size();
      const engine::render::MaterialId own = valid_index ? up->second.materials[*source.index] : up->second.fallback;
      Change change{m, std::nullopt, std::nullopt};
      // Nothing to apply: the mesh goes back to the model's own material and drops its key, so it
      // no longer keeps a copy in use.
      if (!tint && !spec.texture) {
        source.key.reset();
        if (mat->id != own) change.material = own;
      } else if (texture || !spec.texture) {
        const TintKey key{spec.model.id().index, valid_index ? source.index : std::nullopt, quantise_color(tint),
                          spec.texture ? std::optional(spec.texture->id().index) : std::nullopt};
        auto found = cache.materials.find(key);
        if (found == cache.materials.end()) {
          engine::render::StandardMaterial base;
          if (valid_index) {
            const auto& gm = model->materials[*source.index];
            base = gm.base;
            // The model names its image by position, which is translated here to the image on the
            // GPU. A texture from the spec replaces it below.
            if (gm.base_color_image && *gm.base_color_image < up->second.images.size()) {
              base.base_color_texture = up->second.images[*gm.base_color_image];
            }
          }
          // The tint replaces the base colour instead of multiplying it. The exact colour is used,
          // so among colours sharing a key the first one sets the copy's shade.
          if (tint) base.base_color = glm::vec4((*tint)[0], (*tint)[1], (*tint)[2], (*tint)[3]);
          if (texture) base.base_color_texture = *texture;
          auto id = render->renderer->add_material(base);
          if (!id) {
            pending = true;
            return;
          }
          found = cache.materials.emplace(key, *id).first;
        }
        source.key = key;
        if (mat->id != found->second) change.material = found->second;
      } else {
        pending = true;
        return;
      }
      // A mesh left with its own material gets a SourceMat too, without a key; otherwise
      // retint_respawned would take it for a new mesh and ask for a task again.
      if (!source_now || source_now->key != source.key) change.source = std::move(source);
      changes.push_back(std::move(change));
    });
    // Applied after the walk, which holds pointers to components while it reads them. Finished
    // meshes change even if others are pending; the next run finds their id and key already equal.
    for (Change& c : changes) {
      if (auto* m = c.material ? w.get_mut<engine::render::MeshMaterial3d>(c.mesh) : nullptr) m->id = *c.material;
      if (c.source) w.insert(c.mesh, std::move(*c.source));
    }
    if (seen && !pending) w.remove<TintTask>(e);
  }
}

// Parts that still have a task are skipped by the query.
void retint_respawned(engine::Commands commands,
                      engine::Query<engine::Entity, TintSpec, engine::Without<TintTask>> specs,
                      engine::Query<engine::Children> children, engine::Query<engine::Entity, engine::With<CompositePart>> parts,
                      engine::Query<engine::Entity, engine::With<engine::render::MeshMaterial3d>, engine::Without<SourceMat>> untinted) {
  for (auto [e, spec] : specs) {
    std::vector<engine::Entity> stack{e};
    while (!stack.empty()) {
      const engine::Entity m = stack.back();
      stack.pop_back();
      if (untinted.contains(m)) {
        commands.entity(e).insert(TintTask{spec});
        // One new mesh is enough, since the task covers the whole part.
        break;
      }
      if (auto kids = children.get(m)) {
        for (engine::Entity k : kids->entities) {
          if (!parts.contains(k)) stack.push_back(k);
        }
      }
    }
  }
}

void free_unused_tints(engine::RemovedComponents<SourceMat> removed, engine::ResMut<TintCache> cache,
                       std::optional<engine::ResMut<engine::render::RenderContext>> render,
                       engine::Query<SourceMat> meshes) {
  // The scan over the meshes is only made after a SourceMat was removed and while there are copies
  // to free.
  if (removed.empty() || cache.read().materials.empty()) return;
  std::vector<TintKey> in_use;
  for (const SourceMat& s : meshes) {
    if (s.key) in_use.push_back(*s.key);
  }
  for (engine::render::MaterialId id : unused_tints(*cache, in_use)) {
    if (render && (*render)->renderer) (*render)->renderer->remove_material(id);
  }
}

}  // namespace quarn::plugins::composite
