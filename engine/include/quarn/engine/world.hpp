#pragma once
// The world: entities, their components (in archetype tables, see archetype.hpp)
// and resources (at most one value per type). Single-threaded: the app runs
// systems one after another on the main thread; background work talks to the
// world through channels.
//
// Direct writes through World mark values changed at the world's current tick.
// Systems see changes newer than their previous run (see change.hpp).
// Adding or removing a component moves the entity's row to another table, so a
// pointer to a component is good only until the next structural change.

#include <array>
#include <cassert>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quarn/engine/archetype.hpp"
#include "quarn/engine/change.hpp"
#include "quarn/engine/component.hpp"
#include "quarn/engine/entity.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/type_id.hpp"

namespace quarn::engine {

template <typename... Items>
class Query;

// A spawn command: a reserved entity and the values it is to get.
template <typename... C>
struct SpawnOrder {
  Entity entity;
  std::tuple<C...> values;
};

namespace detail {
struct QueryStateBase {
  virtual ~QueryStateBase() = default;
};
template <typename... C>
struct BundleKey {};
template <typename... C>
struct Distinct : std::true_type {};
template <typename T, typename... Rest>
struct Distinct<T, Rest...> : std::bool_constant<(!std::is_same_v<T, Rest> && ...) && Distinct<Rest...>::value> {};
}  // namespace detail

class World {
 public:
  World();
  // Resources go in the reverse order of their insertion, so that a resource
  // built on an earlier one (a GPU surface on a window) is dropped first.
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // ---- entities
  Entity spawn();
  template <typename... C>
  Entity spawn(C&&... components) {
    const Entity e = reserve_entity();
    place_bundle(e, std::forward<C>(components)...);
    return e;
  }
  // An id for an entity to be filled in later (by commands): alive at once, but in
  // no table, and so in no query, until a component is inserted or it is spawned.
  Entity reserve_entity() { return entities_.allocate(); }
  // Changes whenever an id reserved for commands (alive, in no table) is freed
  // or given components other than by spawn_reserved: the entities of a spawn
  // run queued since the last change are all still reserved and unplaced.
  std::uint64_t reservation_stamp() const { return reservations_changed_; }
  // Gives reserved entities their components (spawn commands), in order. An
  // entity that already has components gets them inserted one by one; stale ids
  // are skipped. The values are moved from. `stamp` is reservation_stamp() as it
  // was when the first of them was queued.
  template <typename... C>
  void spawn_reserved(SpawnOrder<C...>* orders, std::uint32_t count, std::uint64_t stamp) {
    const Bundle& b = bundle<C...>();
    Archetype& a = archetypes_[b.archetype];
    // All the run's writes are at this tick: each column's mark is found once.
    std::vector<TickMark>& marks = b.marks;
    for (std::size_t k = 0; k < marks.size(); ++k) marks[k] = a.mark_for(a.column_at(b.all[k]), change_tick_);
    std::uint32_t i = 0;
    if (stamp == reservations_changed_) {
      // Nothing touched a reserved id since: no slot needs a look.
      i = place_fresh(b, a, orders, count);
    }
    while (i < count) {
      // A stretch of new entities goes straight into the table's free rows...
      a.reserve(a.size() + (count - i));
      RowWriter<sizeof...(C)> out(a, b);
      Entity* entities = a.entities_to_fill();
      const std::uint32_t first = a.size();
      std::uint32_t row = first;
      for (; i < count; ++i) {
        SpawnOrder<C...>& o = orders[i];
        EntityLocation* loc = entities_.live_location(o.entity);
        if (!loc) continue;
        if (loc->archetype != kNoArchetype) break;
        out.place(row, o.values, std::index_sequence_for<C...>{});
        entities[row] = o.entity;
        *loc = {b.archetype, row};
        ++row;
      }
      finish_rows(b, a, first, row);
      // ...until one that has components already.
      if (i < count) {
        SpawnOrder<C...>& o = orders[i++];
        std::apply([&](C&... v) { (insert(o.entity, std::move(v)), ...); }, o.values);
      }
    }
  }
  bool alive(Entity e) const { return entities_.alive(e); }
  std::uint32_t entity_count() const { return entities_.alive_count(); }
  const EntityAllocator& entities() const { return entities_; }
  // The entity's table and row; no table when the id is stale or only reserved.
  EntityLocation location(Entity e) const { return alive(e) ? entities_.location(e) : EntityLocation{}; }
  // The type names of an entity's components, in its table's order (empty for
  // a stale or reserved id): what inspectors list, without reflection.
  std::vector<std::string_view> component_types_of(Entity e) const;
  // A component or resource as an inspector sees it: its type name, its field
  // table (empty when the type has none) and its bytes (read-only; write
  // through write_*_field).
  struct ValueView {
    std::string_view name;
    std::span<const FieldInfo> fields;
    const void* data = nullptr;
  };
  // The entity's components in component_types_of's order.
  std::vector<ValueView> component_views(Entity e) const;
  // Writes field `field` (an index in its table) of the entity's component
  // number `column` (component_views' order) from `bytes` (field_size of the
  // field's type) and marks it changed. False for a stale entity, a column or
  // field that does not exist, or a value whose table the field does not fit.
  bool write_component_field(Entity e, std::size_t column, std::size_t field, std::span<const std::byte> bytes);

  // Removes the entity and all its components; its children become roots and it
  // leaves its parent's `Children`. False when the id is stale.
  bool despawn(Entity e);
  // Despawns the entity and all its descendants.
  void despawn_recursive(Entity e);
  // Despawns many at once, as despawn() would one by one (stale ids are skipped).
  void despawn_batch(std::span<const Entity> entities) {
    gather_despawns(entities);
    finish_despawns();
  }
  // despawn_batch in steps, for runs of despawn commands: gathering frees the ids
  // and notes the removals at once; the rows leave their tables together at the
  // finish. In between, only more gathering may touch the world.
  void gather_despawns(std::span<const Entity> entities);
  void finish_despawns();

  // ---- components
  template <typename T, typename U = std::remove_cvref_t<T>>
  bool insert(Entity e, T&& value) {
    if (!alive(e)) return false;
    const ComponentInfo& info = component_info<U>();
    const EntityLocation loc = entities_.location(e);
    if (loc.archetype != kNoArchetype) {
      Archetype& a = archetypes_[loc.archetype];
      if (Column* c = a.column(info.id)) {
        c->values<U>()[loc.row] = std::forward<T>(value);
        a.mark_changed(*c, loc.row, change_tick_);
        return true;
      }
    }
    // The value is taken first: a copy may throw, and the value may sit in a table
    // that grows when the entity moves.
    U taken(std::forward<T>(value));
    Archetype& to = archetypes_[with_added(loc.archetype, info)];
    const std::uint32_t row = move_entity(e, to);
    construct_at<U>(to, to.column_of(info.id), row, std::move(taken));
    construct_missing(to, row, loc.archetype, info.id);
    return true;
  }
  template <typename T>
  bool remove(Entity e) {
    if (!has<T>(e)) return false;
    remove_component(e, type_id<T>());
    return true;
  }
  template <typename T>
  std::optional<T> take(Entity e) {
    T* value = get_untracked<T>(e);
    if (!value) return std::nullopt;
    std::optional<T> out(std::move(*value));
    remove_component(e, type_id<T>());
    return out;
  }
  template <typename T>
  bool has(Entity e) const {
    const EntityLocation loc = location(e);
    return loc.archetype != kNoArchetype && archetypes_[loc.archetype].has(type_id<T>());
  }
  template <typename T>
  const T* get(Entity e) const {
    return const_cast<World*>(this)->get_untracked<T>(e);
  }
  // Mutable access marks the component changed.
  template <typename T>
  T* get_mut(Entity e) {
    const EntityLocation loc = location(e);
    if (loc.archetype == kNoArchetype) return nullptr;
    Archetype& a = archetypes_[loc.archetype];
    Column* c = a.column(type_id<T>());
    if (!c) return nullptr;
    a.mark_changed(*c, loc.row, change_tick_);
    return c->values<T>() + loc.row;
  }
  template <typename T>
  std::optional<ComponentTicks> component_ticks(Entity e) const {
    const EntityLocation loc = location(e);
    if (loc.archetype == kNoArchetype) return std::nullopt;
    const Column* c = archetypes_[loc.archetype].column(type_id<T>());
    if (!c) return std::nullopt;
    return ComponentTicks{c->added()[loc.row], c->changed(loc.row)};
  }

  // ---- hierarchy
  // Attaches child under parent (detaching it from a previous parent). Refuses
  // (returns false) dead entities and links that would make a cycle.
  bool set_parent(Entity child, Entity parent);
  void remove_parent(Entity child);
  const std::vector<Entity>& children(Entity e) const;

  // ---- resources
  template <typename T>
  T& insert_resource(T value) {
    auto& slot = resource_slot(type_id<T>());
    if (slot) {
      auto& box = static_cast<ResourceBox<T>&>(*slot);
      box.value = std::move(value);
      box.ticks.changed = change_tick_;
      return box.value;
    }
    auto box = std::make_unique<ResourceBox<T>>(std::move(value));
    box->ticks = {change_tick_, change_tick_};
    T& out = box->value;
    slot = std::move(box);
    resource_order_.push_back(type_id<T>());
    return out;
  }
  // Inserts a default-constructed value unless one exists.
  template <typename T>
  T& init_resource() {
    if (T* existing = get_resource_mut_untracked<T>()) return *existing;
    return insert_resource<T>(T{});
  }
  template <typename T>
  bool remove_resource() {
    const auto id = type_id<T>();
    if (id >= resources_.size() || !resources_[id]) return false;
    resources_[id].reset();
    std::erase(resource_order_, id);
    return true;
  }
  template <typename T>
  bool contains_resource() const {
    return find_box<T>() != nullptr;
  }
  // The type names of the resources, in the order they were inserted.
  std::vector<std::string_view> resource_type_names() const;
  // The resources in resource_type_names' order; write_resource_field as
  // write_component_field, `index` in that order.
  std::vector<ValueView> resource_views() const;
  bool write_resource_field(std::size_t index, std::size_t field, std::span<const std::byte> bytes);
  template <typename T>
  const T* get_resource() const {
    const auto* box = find_box<T>();
    return box ? &box->value : nullptr;
  }
  // Mutable access marks the resource changed.
  template <typename T>
  T* get_resource_mut() {
    auto* box = find_box<T>();
    if (!box) return nullptr;
    box->ticks.changed = change_tick_;
    return &box->value;
  }
  template <typename T>
  const T& resource() const {
    const T* r = get_resource<T>();
    if (!r) fatal(fmt::format("risorsa mancante: {}", type_name<T>()));
    return *r;
  }
  template <typename T>
  T& resource_mut() {
    T* r = get_resource_mut<T>();
    if (!r) fatal(fmt::format("risorsa mancante: {}", type_name<T>()));
    return *r;
  }
  // Resource access for system parameters: value and ticks, no change mark.
  template <typename T>
  std::pair<T*, ComponentTicks*> resource_parts() {
    auto* box = find_box<T>();
    return box ? std::pair<T*, ComponentTicks*>{&box->value, &box->ticks}
               : std::pair<T*, ComponentTicks*>{nullptr, nullptr};
  }

  // ---- queries (defined in query.hpp); changes count since the last frame end
  template <typename... Items>
  Query<Items...> query();

  // ---- tables, for queries
  std::size_t archetype_count() const { return archetypes_.size(); }
  Archetype& archetype(ArchetypeId id) { return archetypes_[id]; }
  const Archetype& archetype(ArchetypeId id) const { return archetypes_[id]; }
  // The table matches of one query type, kept across runs and updated as tables appear.
  template <typename State>
  State& query_state() {
    const auto id = type_id<State>();
    if (id >= query_states_.size()) query_states_.resize(id + 1);
    auto& slot = query_states_[id];
    if (!slot) slot = std::make_unique<State>();
    return static_cast<State&>(*slot);
  }

  // ---- ticks
  Tick change_tick() const { return change_tick_; }
  Tick increment_change_tick() { return ++change_tick_; }
  Tick last_change_tick() const { return last_change_tick_; }

  // Entities whose T was removed (or that were despawned with a T) at a tick newer
  // than `since`. Kept for about two frames (see clear_trackers).
  template <typename T>
  std::vector<Entity> removed_since(Tick since) const {
    return removed_since(type_id<T>(), since);
  }
  std::vector<Entity> removed_since(TypeId component, Tick since) const;

  // End of a frame: forgets removals older than the previous frame end and starts
  // a new tick; now and then, moves old ticks up (check_change_ticks).
  void clear_trackers();
  // Moves every tick of the world older than kMaxTickAge up to that age, so that
  // tick distances never wrap. Systems hold ticks of their own: the app clamps
  // those when this tick changes.
  void check_change_ticks();
  Tick last_tick_check() const { return last_tick_check_; }

 private:
  struct ResourceBase {
    virtual ~ResourceBase() = default;
    virtual std::string_view type_name() const = 0;
    virtual std::span<const FieldInfo> fields() const = 0;
    virtual void* data() = 0;
    virtual std::size_t size() const = 0;
    ComponentTicks ticks;
  };
  template <typename T>
  struct ResourceBox final : ResourceBase {
    explicit ResourceBox(T v) : value(std::move(v)) {}
    std::string_view type_name() const override { return engine::type_name<T>(); }
    std::span<const FieldInfo> fields() const override { return table_fields<T>(); }
    void* data() override { return &value; }
    std::size_t size() const override { return sizeof(T); }
    T value;
  };
  // Removed entities of one component type in the order of removal, for this
  // frame and the one before. A piece is a run of removals at one tick: entities
  // of the type's own list, or a whole despawn batch, whose list is kept once
  // for every type its entities had.
  static constexpr std::uint32_t kOwnList = std::numeric_limits<std::uint32_t>::max();
  struct RemovalPiece {
    Tick tick;
    std::uint32_t batch;  // index in the frame's batches, or kOwnList
    std::uint32_t begin;  // in the own list
    std::uint32_t end;
  };
  struct RemovalFrame {
    EntityList entities;
    std::vector<RemovalPiece> pieces;  // ticks increasing
  };
  struct RemovalLog {
    RemovalFrame previous;
    RemovalFrame current;
  };
  struct DespawnBatches {
    std::vector<EntityList> lists;  // lists beyond `used` are kept for their memory
    std::size_t used = 0;
  };
  // The table of a spawn bundle and its columns: first those its values go to,
  // in order, then those of required components it lacks.
  struct Bundle {
    ArchetypeId archetype = kNoArchetype;
    std::size_t values = 0;  // how many of `all` the bundle's values fill
    std::vector<std::uint16_t> all;
    mutable std::vector<TickMark> marks;  // scratch: the mark of each column for a run
  };
  // Raw pointers to the value columns of a spawn bundle, for a stretch of spawns.
  template <std::size_t N>
  struct RowWriter {
    std::array<std::byte*, N> data{};

    RowWriter(Archetype& a, const Bundle& b) {
      for (std::size_t k = 0; k < N; ++k) data[k] = a.column_at(b.all[k]).data();
    }
    template <typename... C, std::size_t... K>
    void place([[maybe_unused]] std::uint32_t row, std::tuple<C...>& values, std::index_sequence<K...>) {
      (::new (reinterpret_cast<C*>(data[K]) + row) C(std::move(std::get<K>(values))), ...);
    }
  };
  // Places a run of spawns whose ids are known to be reserved and unplaced, from
  // the first; stops early only at an id this world never handed out.
  template <typename... C>
  std::uint32_t place_fresh(const Bundle& b, Archetype& a, SpawnOrder<C...>* orders, std::uint32_t count) {
    a.reserve(a.size() + count);
    const std::uint32_t first = a.size();
    const std::uint32_t placed = place_fresh_rows(b, a, orders, count, first, std::index_sequence_for<C...>{});
    finish_rows(b, a, first, first + placed);
    return placed;
  }
  template <typename... C, std::size_t... K>
  std::uint32_t place_fresh_rows(const Bundle& b, Archetype& a, SpawnOrder<C...>* orders, std::uint32_t count,
                                 std::uint32_t first, std::index_sequence<K...>) {
    // Locals only in the loop: the compiler keeps them in registers.
    const std::tuple<C*...> columns{reinterpret_cast<C*>(a.column_at(b.all[K]).data()) + first...};
    Entity* entities = a.entities_to_fill() + first;
    const ArchetypeId archetype = b.archetype;
    const std::uint32_t slots = entities_.slot_count();
    std::uint32_t i = 0;
    for (; i < count; ++i) {
      SpawnOrder<C...>& o = orders[i];
      if (o.entity.index >= slots) [[unlikely]] break;
      (::new (std::get<K>(columns) + i) C(std::move(std::get<K>(o.values))), ...);
      entities[i] = o.entity;
      entities_.location(o.entity) = {archetype, first + i};
    }
    return i;
  }
  // Stamps rows [first, end) of a bundle's table, default-constructs its
  // required columns there and commits them.
  void finish_rows(const Bundle& b, Archetype& a, std::uint32_t first, std::uint32_t end) {
    for (std::size_t k = 0; k < b.all.size(); ++k) {
      Column& c = a.column_at(b.all[k]);
      if (k >= b.values) {
        for (std::uint32_t r = first; r < end; ++r) c.info().construct_default(c.at(r));
      }
      a.stamp_rows(c, first, end, change_tick_, b.marks[k]);
    }
    a.commit_rows(end);
  }

  std::unique_ptr<ResourceBase>& resource_slot(TypeId id) {
    if (id >= resources_.size()) resources_.resize(id + 1);
    return resources_[id];
  }
  template <typename T>
  ResourceBox<T>* find_box() const {
    const auto id = type_id<T>();
    return id < resources_.size() ? static_cast<ResourceBox<T>*>(resources_[id].get()) : nullptr;
  }
  template <typename T>
  T* get_resource_mut_untracked() {
    auto* box = find_box<T>();
    return box ? &box->value : nullptr;
  }
  template <typename T>
  T* get_untracked(Entity e) {
    const EntityLocation loc = location(e);
    if (loc.archetype == kNoArchetype) return nullptr;
    Column* c = archetypes_[loc.archetype].column(type_id<T>());
    return c ? c->values<T>() + loc.row : nullptr;
  }

  template <typename... C>
  const Bundle& bundle() {
    static_assert(detail::Distinct<C...>::value, "a spawn lists each component type once");
    const auto id = type_id<detail::BundleKey<C...>>();
    if (id >= bundles_.size()) bundles_.resize(id + 1);
    if (!bundles_[id]) bundles_[id] = make_bundle({&component_info<C>()...});
    return *bundles_[id];
  }
  // Puts a new entity (reserved, in no table) straight into the table of its
  // bundle. The values are taken first, as in insert().
  template <typename... C>
  void place_bundle(Entity e, C&&... components) {
    place_taken(e, std::remove_cvref_t<C>(std::forward<C>(components))...);
  }
  template <typename... U>
  void place_taken(Entity e, U&&... taken) {
    const Bundle& b = bundle<U...>();
    place_in(b, archetypes_[b.archetype], e, std::move(taken)...);
  }
  template <typename... C>
  void place_in(const Bundle& b, Archetype& a, Entity e, C&&... components) {
    const std::uint32_t row = a.push_row(e);
    const std::uint16_t* column = b.all.data();
    (construct_at<std::remove_cvref_t<C>>(a, a.column_at(*column++), row, std::forward<C>(components)), ...);
    for (std::size_t d = sizeof...(C); d < b.all.size(); ++d) construct_default_at(a, a.column_at(b.all[d]), row);
    entities_.location(e) = {b.archetype, row};
  }
  template <typename U, typename V>
  void construct_at(Archetype& a, Column& c, std::uint32_t row, V&& value) {
    ::new (c.values<U>() + row) U(std::forward<V>(value));
    a.stamp(c, row, change_tick_);
  }
  void construct_default_at(Archetype& a, Column& c, std::uint32_t row) {
    c.info().construct_default(c.at(row));
    a.stamp(c, row, change_tick_);
  }

  std::unique_ptr<Bundle> make_bundle(std::vector<const ComponentInfo*> infos);
  // The table for a set of types (any order, with duplicates), made when new.
  ArchetypeId archetype_for(std::vector<const ComponentInfo*> infos);
  // The table reached from `from` (kNoArchetype: none) by adding a type and the
  // types it requires.
  ArchetypeId with_added(ArchetypeId from, const ComponentInfo& info);
  ArchetypeId with_removed(ArchetypeId from, TypeId type);
  // Moves e's row (or, when reserved, a new row) into `to`; returns its row there.
  std::uint32_t move_entity(Entity e, Archetype& to);
  // Default-constructs the columns of `to` at row that table `from` lacks, except `skip`.
  void construct_missing(Archetype& to, std::uint32_t row, ArchetypeId from, TypeId skip);
  void remove_component(Entity e, TypeId type);
  void note_removed(TypeId component, Entity e);
  // Notes a despawn batch for each of `types`; takes the list's contents.
  void note_despawned(std::span<const TypeId> types, EntityList& entities);
  RemovalFrame& removal_frame(TypeId component);
  bool in_hierarchy(ArchetypeId a) const { return hierarchy_[a] != 0; }
  void detach_from_parent(Entity child);
  void leave_children_of(Entity parent, Entity child);

  EntityAllocator entities_;
  std::deque<Archetype> archetypes_;  // by id; a deque never moves its elements
  std::vector<std::uint8_t> hierarchy_;  // by archetype id: has Parent or Children
  std::vector<std::pair<std::vector<TypeId>, ArchetypeId>> archetype_index_;  // sorted by types
  std::vector<std::unique_ptr<Bundle>> bundles_;                             // by bundle key type id
  std::vector<std::unique_ptr<detail::QueryStateBase>> query_states_;      // by state type id
  std::vector<std::unique_ptr<ResourceBase>> resources_;
  std::vector<TypeId> resource_order_;
  std::vector<RemovalLog> removed_;  // by component type id
  DespawnBatches batches_;           // of this frame
  DespawnBatches previous_batches_;
  // Scratch for despawn_batch, kept to reuse its memory: the rows to go from
  // one table, and their entities. While the rows follow one another they are
  // the stretch [first, end), listed in neither vector.
  struct DespawnGroup {
    ArchetypeId archetype;
    bool listed = false;
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    std::vector<std::uint32_t> rows;
    EntityList entities;
  };
  // The group of a table, new (its stretch starting at `row`) when none is.
  DespawnGroup& despawn_group(ArchetypeId archetype, std::uint32_t row);
  // Gathers batch[i...] into g while they are live entities of g's table;
  // returns where it stopped.
  std::size_t gather_stretch(DespawnGroup& g, std::span<const Entity> batch, std::size_t i);
  std::vector<DespawnGroup> despawn_groups_;
  std::size_t gathered_groups_ = 0;
  std::uint64_t reservations_changed_ = 0;
  Tick change_tick_ = 1;
  Tick last_change_tick_ = 0;
  Tick last_tick_check_ = 0;
};

}  // namespace quarn::engine
