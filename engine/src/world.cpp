/*
 * Stores entities as rows of tables, one table per distinct set of components, and tracks each
 * entity's table and row in entities_. Adding or removing a component moves the row to another
 * table, so a component pointer must be fetched again after such a call. Removals are logged by
 * tick for the current and the previous frame, which clear_trackers rotates. Batch despawning
 * takes two steps: gather_despawns releases ids and notes their rows, then finish_despawns erases
 * them. Parent and Children are edited as a pair so that both sides of a link agree.
 */
#include "quarn/engine/world.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "quarn/core/log.hpp"

namespace quarn::engine {

namespace detail {
TypeId next_type_id() {
  // Ids are handed out in the order of the calls. Relaxed ordering is enough because callers need
  // distinct numbers, not synchronisation of other data.
  static std::atomic<TypeId> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace detail

void fatal(std::string_view message) {
  core::log("engine")->critical("{}", message);
  // std::abort does not flush buffered output, so the message is pushed out first.
  core::log("engine")->flush();
  std::abort();
}

World::World() {
  archetype_for({});  // table 0: entities without components
}

World::~World() {
  // Runs from the last entry to the first, so a resource is still there while the ones listed
  // after it are destroyed.
  for (auto it = resource_order_.rbegin(); it != resource_order_.rend(); ++it) resources_[*it].reset();
}

// ---- entities

std::vector<std::string_view> World::component_types_of(Entity e) const {
  std::vector<std::string_view> out;
  const EntityLocation loc = location(e);
  if (loc.archetype == kNoArchetype) return out;
  const Archetype& a = archetypes_[loc.archetype];
  out.reserve(a.column_count());
  for (std::size_t i = 0; i < a.column_count(); ++i) out.push_back(a.column_at(i).info().name);
  return out;
}

std::vector<World::ValueView> World::component_views(Entity e) const {
  std::vector<ValueView> out;
  const EntityLocation loc = location(e);
  if (loc.archetype == kNoArchetype) return out;
  const Archetype& a = archetypes_[loc.archetype];
  out.reserve(a.column_count());
  for (std::size_t i = 0; i < a.column_count(); ++i) {
    const Column& c = a.column_at(i);
    out.push_back({c.info().name, c.info().fields, c.at(loc.row)});
  }
  return out;
}

namespace {

// Copies one field of a value of `size` bytes at `value` from `bytes`, when
// the field exists in the table and fits the value.
bool write_field(void* value, std::size_t size, std::span<const FieldInfo> fields, std::size_t field,
                 std::span<const std::byte> bytes) {
  if (field >= fields.size()) return false;
  const FieldInfo& f = fields[field];
  // The input must have exactly the size of the field's type; shorter or longer input is refused
  // before anything is written.
  if (!field_fits(f, size) || bytes.size() != field_size(f.type)) return false;
  std::memcpy(static_cast<std::byte*>(value) + f.offset, bytes.data(), bytes.size());
  return true;
}

}  // namespace

bool World::write_component_field(Entity e, std::size_t column, std::size_t field, std::span<const std::byte> bytes) {
  const EntityLocation loc = location(e);
  if (loc.archetype == kNoArchetype) return false;
  Archetype& a = archetypes_[loc.archetype];
  if (column >= a.column_count()) return false;
  Column& c = a.column_at(column);
  if (!write_field(c.at(loc.row), c.info().size, c.info().fields, field, bytes)) return false;
  // The bytes were written through a raw pointer, so the change has to be marked by hand for
  // change queries to see it.
  a.mark_changed(c, loc.row, change_tick_);
  return true;
}

std::vector<World::ValueView> World::resource_views() const {
  std::vector<ValueView> out;
  out.reserve(resource_order_.size());
  for (TypeId id : resource_order_) {
    if (id < resources_.size() && resources_[id]) {
      ResourceBase& r = *resources_[id];
      out.push_back({r.type_name(), r.fields(), r.data()});
    }
  }
  return out;
}

// The index counts only resources that are present, which matches the positions in resource_views.
// If the order lists ids 4, 7, 2 and 7 is absent, index 1 means id 2.
bool World::write_resource_field(std::size_t index, std::size_t field, std::span<const std::byte> bytes) {
  std::size_t k = 0;
  for (TypeId id : resource_order_) {
    if (id >= resources_.size() || !resources_[id]) continue;
    if (k++ != index) continue;
    ResourceBase& r = *resources_[id];
    if (!write_field(r.data(), r.size(), r.fields(), field, bytes)) return false;
    r.ticks.changed = change_tick_;
    return true;
  }
  return false;
}

std::vector<std::string_view> World::resource_type_names() const {
  std::vector<std::string_view> out;
  out.reserve(resource_order_.size());
  for (TypeId id : resource_order_) {
    if (id < resources_.size() && resources_[id]) out.push_back(resources_[id]->type_name());
  }
  return out;
}

Entity World::spawn() {
  const Entity e = reserve_entity();
  Archetype& empty = archetypes_[0];
  // Table 0 holds entities without components, so a spawned entity has a row at once, unlike one
  // that is only reserved.
  entities_.location(e) = {0, empty.push_row(e)};
  return e;
}

bool World::despawn(Entity e) {
  if (!alive(e)) return false;
  if (entities_.location(e).archetype != kNoArchetype && in_hierarchy(entities_.location(e).archetype)) {
    // The parent link goes first because it may move e to another table; Children is looked up
    // only afterwards.
    detach_from_parent(e);
    if (const Children* kids = get<Children>(e)) {
      // Works on a copy: taking Parent off a child moves rows, which can relocate the very list
      // being walked. The children stay alive as roots.
      for (const Entity c : std::vector<Entity>(kids->entities)) remove<Parent>(c);
    }
  }
  // Read again: the hierarchy work above may have moved e's row.
  const EntityLocation loc = entities_.location(e);
  if (loc.archetype != kNoArchetype) {
    Archetype& a = archetypes_[loc.archetype];
    // Each component of the dying entity counts as removed, so this has to read the types while
    // e's table is still known.
    for (const TypeId t : a.types()) note_removed(t, e);
    // Another row may fill the gap. Its entity is returned, and its stored row has to follow or
    // later lookups would read the wrong data.
    const Entity moved = a.erase_row(loc.row);
    if (!moved.is_null()) entities_.location(moved).row = loc.row;
  } else {
    // The id was reserved but never placed in a table, so there is no row to erase.
    ++reservations_changed_;
  }
  entities_.free(e);
  return true;
}

void World::despawn_recursive(Entity e) {
  if (!alive(e)) return;
  if (const Children* kids = get<Children>(e)) {
    // A copy again, since every child that is despawned erases itself from this list.
    for (const Entity c : std::vector<Entity>(kids->entities)) despawn_recursive(c);
  }
  despawn(e);
}

// Has to be followed by finish_despawns. In between, the ids of grouped entities are already stale
// while their rows still sit in the tables.
void World::gather_despawns(std::span<const Entity> batch) {
  // Entities in the hierarchy go one by one (their links are edited); the rest
  // are grouped by table. Despawning one by one moves rows only within hierarchy
  // tables and appends to others, so the rows gathered so far stay where they are.
  std::size_t i = 0;
  while (i < batch.size()) {
    const Entity e = batch[i];
    const EntityLocation* loc = entities_.live_location(e);
    if (!loc) {
      ++i;
      continue;
    }
    const ArchetypeId archetype = loc->archetype;
    if (archetype != kNoArchetype && !in_hierarchy(archetype)) {
      // Takes as many following entities of the same table as it can and returns the index of the
      // first one it did not handle.
      i = gather_stretch(despawn_group(archetype, loc->row), batch, i);
      continue;
    }
    if (archetype == kNoArchetype) {
      ++reservations_changed_;
      entities_.free_live(e);
    } else {
      despawn(e);
    }
    ++i;
  }
}

std::size_t World::gather_stretch(DespawnGroup& g, std::span<const Entity> batch, std::size_t i) {
  // Each id is released at once: it is stale for the rest of the batch, which
  // skips repeats. The ids are recycled when the rows go.
  if (!g.listed) {
    // Rows that follow one another (as when a batch despawns what a run of
    // spawns placed) are kept as a stretch, the ids read back from the table.
    std::uint32_t end = g.end;
    // Grows the stretch while rows follow on. Rows 5, 6, 7 give first = 5 and end = 8; a following
    // row 3 ends the loop and turns the group into the list 5, 6, 7, 3.
    for (; i < batch.size(); ++i) {
      const Entity e = batch[i];
      const EntityLocation* loc = entities_.live_location(e);
      if (!loc) continue;
      if (loc->archetype != g.archetype || loc->row != end) break;
      entities_.release(e);
      ++end;
    }
    // The count is reported once for the whole stretch, while release runs per id; the list path
    // below reports one at a time.
    entities_.released(end - g.end);
    g.end = end;
    // The loop stopped at a live entity, so its location can be read. If it belongs to another
    // table, the stretch stays as it is and may continue later in the batch.
    if (i == batch.size() || entities_.location(batch[i]).archetype != g.archetype) return i;
    // A row out of order: the stretch becomes a list.
    const Entity* ids = archetypes_[g.archetype].entities();
    g.listed = true;
    g.rows.clear();
    g.entities.clear();
    // The released entities can still be read here because their rows are erased only in
    // finish_despawns.
    append_entities(g.entities, std::span(ids + g.first, g.end - g.first));
    for (std::uint32_t r = g.first; r < g.end; ++r) g.rows.push_back(r);
  }
  for (; i < batch.size(); ++i) {
    const Entity e = batch[i];
    const EntityLocation* loc = entities_.live_location(e);
    if (!loc) continue;
    if (loc->archetype != g.archetype) break;
    g.rows.push_back(loc->row);
    g.entities.push_back(e);
    entities_.release(e);
    entities_.released(1);
  }
  return i;
}

// Finds the table's group among the first gathered_groups_ entries or starts one. Entries beyond
// that count are left from earlier batches and reused, so every field is reset. A new group is an
// empty stretch at the given row.
World::DespawnGroup& World::despawn_group(ArchetypeId archetype, std::uint32_t row) {
  const auto begin = despawn_groups_.begin();
  const auto end = begin + static_cast<std::ptrdiff_t>(gathered_groups_);
  auto it = std::find_if(begin, end, [&](const DespawnGroup& g) { return g.archetype == archetype; });
  if (it != end) return *it;
  if (gathered_groups_ == despawn_groups_.size()) despawn_groups_.emplace_back();
  DespawnGroup& g = despawn_groups_[gathered_groups_++];
  g.archetype = archetype;
  g.listed = false;
  g.first = row;
  g.end = row;
  g.rows.clear();
  g.entities.clear();
  return g;
}

void World::finish_despawns() {
  for (std::size_t i = 0; i < gathered_groups_; ++i) {
    DespawnGroup& g = despawn_groups_[i];
    Archetype& a = archetypes_[g.archetype];
    if (!g.listed) {
      // A stretch kept only its bounds, so its ids are read back from the table before the rows
      // go.
      g.entities.clear();
      append_entities(g.entities, std::span(a.entities() + g.first, g.end - g.first));
    }
    // Comes before note_despawned, which swaps the list away and leaves g.entities empty.
    entities_.recycle(g.entities);
    note_despawned(a.types(), g.entities);
    // Called for rows that are shifted to close the gaps, so that surviving entities keep a
    // correct location.
    auto on_move = [&](Entity moved, std::uint32_t row) { entities_.location(moved).row = row; };
    if (g.listed) {
      a.erase_rows(g.rows, on_move);
    } else {
      a.erase_stretch(g.first, g.end, g.rows, on_move);
    }
  }
  gathered_groups_ = 0;
}

// ---- tables

ArchetypeId World::archetype_for(std::vector<const ComponentInfo*> infos) {
  // Sorting and dropping repeats makes the set independent of order: ids 7, 3, 7 and 3, 7 both
  // give the key 3, 7 and so the same table.
  std::sort(infos.begin(), infos.end(), [](const ComponentInfo* a, const ComponentInfo* b) { return a->id < b->id; });
  infos.erase(std::unique(infos.begin(), infos.end()), infos.end());
  std::vector<TypeId> types;
  types.reserve(infos.size());
  for (const ComponentInfo* i : infos) types.push_back(i->id);
  auto it = std::lower_bound(archetype_index_.begin(), archetype_index_.end(), types,
                             [](const auto& entry, const std::vector<TypeId>& t) { return entry.first < t; });
  if (it != archetype_index_.end() && it->first == types) return it->second;
  const auto id = static_cast<ArchetypeId>(archetypes_.size());
  const Archetype& a = archetypes_.emplace_back(id, std::move(infos));
  // Indexed by archetype id, so it must grow in step with archetypes_.
  hierarchy_.push_back(a.has(type_id<Parent>()) || a.has(type_id<Children>()));
  // The position comes from the binary search above, so inserting there keeps the index sorted for
  // the next lookup.
  archetype_index_.insert(it, {std::move(types), id});
  return id;
}

namespace {
// Adds what the listed components require, and what those require, to the list.
void add_required(std::vector<const ComponentInfo*>& infos) {
  std::vector<const ComponentInfo*> more;
  // The list grows while it is walked by index, so requirements of requirements are reached too.
  // If A needs B and B needs C and A, the list goes from A to A, B to A, B, C; the duplicate check
  // ends the cycle.
  for (std::size_t i = 0; i < infos.size(); ++i) {
    more.clear();
    infos[i]->required(more);
    for (const ComponentInfo* r : more) {
      if (std::find(infos.begin(), infos.end(), r) == infos.end()) infos.push_back(r);
    }
  }
}

std::vector<const ComponentInfo*> infos_of(const Archetype& a) {
  std::vector<const ComponentInfo*> infos;
  infos.reserve(a.column_count());
  for (std::size_t i = 0; i < a.column_count(); ++i) infos.push_back(&a.column_at(i).info());
  return infos;
}
}  // namespace

std::unique_ptr<World::Bundle> World::make_bundle(std::vector<const ComponentInfo*> infos) {
  auto b = std::make_unique<Bundle>();
  // Counted before the required components are appended, so the first `values` entries are the
  // ones the caller supplies and the rest are extras.
  b->values = infos.size();
  add_required(infos);
  // Passes a copy, because archetype_for sorts its list and the loop below needs the original
  // order to map each entry to its column.
  b->archetype = archetype_for(infos);
  const Archetype& a = archetypes_[b->archetype];
  for (const ComponentInfo* info : infos) b->all.push_back(static_cast<std::uint16_t>(a.find(info->id)));
  b->marks.resize(infos.size());
  return b;
}

// Finds the table reached by adding one component, along with whatever it requires. The result is
// cached as an edge on the source table, so the set is worked out once per pair. A reserved entity
// without a table counts as coming from table 0.
ArchetypeId World::with_added(ArchetypeId from, const ComponentInfo& info) {
  Archetype& source = archetypes_[from == kNoArchetype ? 0 : from];
  if (const ArchetypeId to = source.add_edge(info.id); to != kNoArchetype) return to;
  std::vector<const ComponentInfo*> infos = infos_of(source);
  infos.push_back(&info);
  add_required(infos);
  const ArchetypeId to = archetype_for(std::move(infos));
  archetypes_[source.id()].set_add_edge(info.id, to);
  return to;
}

ArchetypeId World::with_removed(ArchetypeId from, TypeId type) {
  Archetype& source = archetypes_[from];
  if (const ArchetypeId to = source.remove_edge(type); to != kNoArchetype) return to;
  std::vector<const ComponentInfo*> infos = infos_of(source);
  // Only the named type is dropped; components that were added because it required them stay.
  std::erase_if(infos, [&](const ComponentInfo* i) { return i->id == type; });
  const ArchetypeId to = archetype_for(std::move(infos));
  archetypes_[from].set_remove_edge(type, to);
  return to;
}

std::uint32_t World::move_entity(Entity e, Archetype& to) {
  const EntityLocation loc = entities_.location(e);
  std::uint32_t row = 0;
  if (loc.archetype == kNoArchetype) {
    // A reserved entity gets its first row here, so there is nothing to move out of an old table.
    ++reservations_changed_;
    row = to.push_row(e);
  } else {
    Entity moved;
    row = Archetype::move_row(archetypes_[loc.archetype], loc.row, to, moved);
    // The old table may have filled the hole with another entity, which now lives at e's former
    // row.
    if (!moved.is_null()) entities_.location(moved).row = loc.row;
  }
  entities_.location(e) = {to.id(), row};
  return row;
}

void World::construct_missing(Archetype& to, std::uint32_t row, ArchetypeId from, TypeId skip) {
  const Archetype* source = from == kNoArchetype ? nullptr : &archetypes_[from];
  for (std::size_t i = 0; i < to.column_count(); ++i) {
    Column& c = to.column_at(i);
    // Two kinds of cell are left alone: the skipped type, which the caller fills, and those the
    // source table already had, which came along with the move.
    if (c.type() == skip || (source && source->has(c.type()))) continue;
    construct_default_at(to, c, row);
  }
}

// The entity must already have a row, because with_removed indexes the table list with its
// archetype directly.
void World::remove_component(Entity e, TypeId type) {
  const ArchetypeId to = with_removed(entities_.location(e).archetype, type);
  move_entity(e, archetypes_[to]);
  note_removed(type, e);
}

// ---- removal tracking

World::RemovalFrame& World::removal_frame(TypeId component) {
  if (component >= removed_.size()) removed_.resize(component + 1);
  return removed_[component].current;
}

void World::note_removed(TypeId component, Entity e) {
  RemovalFrame& f = removal_frame(component);
  const auto at = static_cast<std::uint32_t>(f.entities.size());
  f.entities.push_back(e);
  // Consecutive removals in one tick share a piece. Three removals give a single piece 0 to 3, and
  // one in the next tick starts another, 3 to 4.
  if (!f.pieces.empty() && f.pieces.back().tick == change_tick_ && f.pieces.back().batch == kOwnList) {
    f.pieces.back().end = at + 1;
  } else {
    f.pieces.push_back({change_tick_, kOwnList, at, at + 1});
  }
}

// Stores the ids once and lets each component type point at them: 40 entities with 3 components
// cost one list of 40 and three pieces. The caller's list comes back empty.
void World::note_despawned(std::span<const TypeId> types, EntityList& entities) {
  if (entities.empty()) return;
  const auto batch = static_cast<std::uint32_t>(batches_.used);
  if (batches_.used == batches_.lists.size()) batches_.lists.emplace_back();
  EntityList& list = batches_.lists[batches_.used++];
  list.swap(entities);
  entities.clear();  // the memory of an older batch, for the next gathering
  for (const TypeId t : types) {
    removal_frame(t).pieces.push_back({change_tick_, batch, 0, static_cast<std::uint32_t>(list.size())});
  }
}

std::vector<Entity> World::removed_since(TypeId component, Tick since) const {
  std::vector<Entity> out;
  if (component >= removed_.size()) return out;
  const RemovalLog& log = removed_[component];
  // The previous frame comes first so that the result runs from older to newer removals. Each log
  // is paired with the batches of its own frame, since a piece's batch number means nothing in the
  // other.
  const std::pair<const RemovalFrame*, const DespawnBatches*> frames[] = {{&log.previous, &previous_batches_},
                                                                          {&log.current, &batches_}};
  for (const auto& [f, batches] : frames) {
    // Pieces are appended as ticks advance, so everything after the first one that is new enough
    // qualifies as well.
    const auto first = std::find_if(f->pieces.begin(), f->pieces.end(),
                                    [&](const RemovalPiece& p) { return is_newer(p.tick, since, change_tick_); });
    for (auto p = first; p != f->pieces.end(); ++p) {
      const EntityList& list = p->batch == kOwnList ? f->entities : batches->lists[p->batch];
      out.insert(out.end(), list.begin() + p->begin, list.begin() + p->end);
    }
  }
  return out;
}

void World::clear_trackers() {
  // The frame that ends becomes the previous one; the one before is forgotten.
  for (RemovalLog& log : removed_) {
    std::swap(log.previous, log.current);
    log.current.entities.clear();
    log.current.pieces.clear();
  }
  // Rotated together with the logs, whose pieces refer to these lists by index. A removal
  // therefore survives one call of clear_trackers and is dropped by the second.
  std::swap(previous_batches_, batches_);
  for (std::size_t i = 0; i < batches_.used; ++i) batches_.lists[i].clear();
  batches_.used = 0;
  last_change_tick_ = change_tick_;
  ++change_tick_;
  if (change_tick_ - last_tick_check_ >= kCheckTickInterval) check_change_ticks();
}

void World::check_change_ticks() {
  for (Archetype& a : archetypes_) a.clamp_ticks(change_tick_);
  for (auto& r : resources_) {
    if (!r) continue;
    clamp_tick(r->ticks.added, change_tick_);
    clamp_tick(r->ticks.changed, change_tick_);
  }
  clamp_tick(last_change_tick_, change_tick_);
  // Restarts the interval, which keeps clear_trackers from repeating this full pass on every call.
  last_tick_check_ = change_tick_;
}

// ---- hierarchy

void World::leave_children_of(Entity parent, Entity child) {
  if (Children* siblings = get_mut<Children>(parent)) {
    std::erase(siblings->entities, child);
    // An empty list is not kept: the component goes with the last child.
    if (siblings->entities.empty()) remove<Children>(parent);
  }
}

void World::detach_from_parent(Entity child) {
  const Parent* p = get<Parent>(child);
  if (!p) return;
  // After this call p may point at a row that has moved, so only the child's id is used from here
  // on.
  leave_children_of(p->entity, child);
  remove<Parent>(child);
}

bool World::set_parent(Entity child, Entity parent) {
  if (!alive(child) || !alive(parent) || child == parent) return false;
  // Climbs from the new parent to its root and refuses a loop. With A above B above C,
  // set_parent(A, C) looks at C, finds B, then at B finds A, and returns false.
  for (Entity up = parent; const Parent* p = get<Parent>(up); up = p->entity) {
    if (p->entity == child) return false;
  }
  if (const Parent* old = get<Parent>(child)) {
    // Returning early keeps the child from being listed twice under the same parent.
    if (old->entity == parent) return true;
    leave_children_of(old->entity, child);  // Parent is replaced below, not removed
  }
  insert(child, Parent{parent});
  // Looked up only after the insert above, which can move rows and with them the parent's list.
  if (Children* kids = get_mut<Children>(parent)) {
    kids->entities.push_back(child);
  } else {
    insert(parent, Children{{child}});
  }
  return true;
}

void World::remove_parent(Entity child) { detach_from_parent(child); }

// The reference points into the table, or to a shared empty list, so copy it before changing the
// hierarchy.
const std::vector<Entity>& World::children(Entity e) const {
  static const std::vector<Entity> kNone;
  const Children* kids = get<Children>(e);
  return kids ? kids->entities : kNone;
}

}  // namespace quarn::engine
