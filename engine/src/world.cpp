#include "quarn/engine/world.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "quarn/core/log.hpp"

namespace quarn::engine {

namespace detail {
TypeId next_type_id() {
  static std::atomic<TypeId> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace detail

void fatal(std::string_view message) {
  core::log("engine")->critical("{}", message);
  core::log("engine")->flush();
  std::abort();
}

World::~World() {
  for (auto it = resource_order_.rbegin(); it != resource_order_.rend(); ++it) resources_[*it].reset();
}

Entity EntityAllocator::allocate() {
  ++alive_count_;
  if (!free_.empty()) {
    const auto index = free_.back();
    free_.pop_back();
    alive_[index] = true;
    return {index, generations_[index]};
  }
  const auto index = static_cast<std::uint32_t>(generations_.size());
  generations_.push_back(0);
  alive_.push_back(true);
  return {index, 0};
}

bool EntityAllocator::free(Entity e) {
  if (!alive(e)) return false;
  alive_[e.index] = false;
  ++generations_[e.index];
  free_.push_back(e.index);
  --alive_count_;
  return true;
}

void World::note_removed(TypeId component, Entity e) {
  if (component >= removed_.size()) removed_.resize(component + 1);
  removed_[component].push_back({e, change_tick_});
}

std::vector<Entity> World::removed_since(TypeId component, Tick since) const {
  std::vector<Entity> out;
  if (component >= removed_.size()) return out;
  for (const auto& r : removed_[component]) {
    if (r.tick > since) out.push_back(r.entity);
  }
  return out;
}

void World::clear_trackers() {
  for (auto& list : removed_) {
    std::erase_if(list, [&](const Removal& r) { return r.tick <= previous_frame_end_; });
  }
  previous_frame_end_ = change_tick_;
  last_change_tick_ = change_tick_;
  ++change_tick_;
}

void World::leave_children_of(Entity parent, Entity child) {
  if (Children* siblings = get_mut<Children>(parent)) {
    std::erase(siblings->entities, child);
    if (siblings->entities.empty()) remove<Children>(parent);
  }
}

void World::detach_from_parent(Entity child) {
  const Parent* p = get<Parent>(child);
  if (!p) return;
  leave_children_of(p->entity, child);
  remove<Parent>(child);
}

bool World::despawn(Entity e) {
  if (!alive(e)) return false;
  detach_from_parent(e);
  if (const Children* kids = get<Children>(e)) {
    for (const Entity c : std::vector<Entity>(kids->entities)) remove<Parent>(c);
  }
  for (TypeId id = 0; id < storages_.size(); ++id) {
    if (storages_[id] && storages_[id]->erase(e)) note_removed(id, e);
  }
  entities_.free(e);
  return true;
}

void World::despawn_recursive(Entity e) {
  if (!alive(e)) return;
  if (const Children* kids = get<Children>(e)) {
    for (const Entity c : std::vector<Entity>(kids->entities)) despawn_recursive(c);
  }
  despawn(e);
}

bool World::set_parent(Entity child, Entity parent) {
  if (!alive(child) || !alive(parent) || child == parent) return false;
  for (Entity up = parent; const Parent* p = get<Parent>(up); up = p->entity) {
    if (p->entity == child) return false;
  }
  if (const Parent* old = get<Parent>(child)) {
    if (old->entity == parent) return true;
    leave_children_of(old->entity, child);  // Parent is replaced below, not removed
  }
  insert(child, Parent{parent});
  if (Children* kids = get_mut<Children>(parent)) {
    kids->entities.push_back(child);
  } else {
    insert(parent, Children{{child}});
  }
  return true;
}

void World::remove_parent(Entity child) { detach_from_parent(child); }

const std::vector<Entity>& World::children(Entity e) const {
  static const std::vector<Entity> kNone;
  const Children* kids = get<Children>(e);
  return kids ? kids->entities : kNone;
}

}  // namespace quarn::engine
