#pragma once
// Assets: typed values in Assets<T>, reached through handles.
//
// A Handle<T> is valid at once; AssetServer::load<T>(path) reads the bytes from
// the registered AssetSource and decodes them on the async task pool, and the
// value appears in Assets<T> on a later frame (load states tell where it is).
// Handles are strong: when the last handle of an asset goes, the asset is
// dropped at the end of a frame. Writes through Assets<T>::get_mut are announced
// as AssetEvent Modified, so a renderer re-uploads. All of this runs on the main
// thread, except sources and loaders, which must be safe to call from workers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/task_pool.hpp"
#include "quarn/engine/unique_function.hpp"

namespace quarn::engine {

// ---- sources

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // Reads a whole asset; paths are relative to the asset root, with '/' separators.
  virtual core::Result<std::vector<std::uint8_t>> read(std::string_view path) const = 0;
  virtual bool exists(std::string_view path) const = 0;
  // Direct children of a directory ("" is the root) as asset paths, in byte order,
  // without hidden entries (names starting with '.').
  virtual core::Result<std::vector<std::string>> read_directory(std::string_view path) const = 0;
  virtual bool is_directory(std::string_view path) const = 0;
  // For the "[asset] ..." start-up line: what this source is.
  virtual std::string label() const = 0;
};

// Refuses absolute paths, "." and ".." segments, backslashes and NUL: an asset
// path from a file or the network can never leave its source.
core::Status validate_asset_path(std::string_view path);

// The asset folder as the program reads it: every path goes through the core
// readers (quarn/core/asset_source.hpp), so a packed bundle installed at start-up
// serves what it holds and the folder the rest. Engine path p is the file
// root/p, and its bundle key is that path's key ("assets/ui/a.png"). Directory
// listings leave out hidden entries and ".meta" companions.
class BundleAssetReader final : public AssetSource {
 public:
  explicit BundleAssetReader(std::string root = "assets") : root_(std::move(root)) {}
  core::Result<std::vector<std::uint8_t>> read(std::string_view path) const override;
  bool exists(std::string_view path) const override;
  core::Result<std::vector<std::string>> read_directory(std::string_view path) const override;
  bool is_directory(std::string_view path) const override;
  // The start-up choice: "bundle … (n file)" or "filesystem (…)".
  std::string label() const override;

 private:
  std::string root_;
};

// The source for the app, registered before AssetPlugin is built.
struct AssetSourceRegistration {
  std::shared_ptr<const AssetSource> source;
};
void register_asset_source(App& app, std::shared_ptr<const AssetSource> source);
// The program's own source: a BundleAssetReader of "assets".
void register_asset_source(App& app);

// ---- ids and handles

using AssetIndex = std::uint64_t;

template <typename T>
struct AssetId {
  AssetIndex index = 0;
  bool operator==(const AssetId&) const = default;
  auto operator<=>(const AssetId&) const = default;
};

namespace detail {
struct HandleSlot {
  AssetIndex index;
};
}  // namespace detail

template <typename T>
class Handle {
 public:
  Handle() = default;
  explicit Handle(std::shared_ptr<const detail::HandleSlot> slot) : slot_(std::move(slot)) {}
  AssetId<T> id() const { return {slot_ ? slot_->index : 0}; }
  bool valid() const { return slot_ != nullptr; }
  bool operator==(const Handle& o) const { return id() == o.id(); }
  const std::shared_ptr<const detail::HandleSlot>& slot() const { return slot_; }

 private:
  std::shared_ptr<const detail::HandleSlot> slot_;
};

enum class LoadState : std::uint8_t { NotLoaded, Loading, Loaded, Failed };

template <typename T>
struct AssetEvent {
  enum class Kind : std::uint8_t { Added, Modified, Removed };
  Kind kind;
  AssetId<T> id;
  bool operator==(const AssetEvent&) const = default;
};

// Ids are shared by every asset type of an app, so an index names one asset.
using AssetIdCounter = std::shared_ptr<std::atomic<AssetIndex>>;

// The app's one source of asset ids (a resource): every Assets<T> and the asset
// server draw from it, whichever of them is set up first.
struct AssetIdSource {
  AssetIdCounter ids = std::make_shared<std::atomic<AssetIndex>>(1);
};

template <typename T>
class Assets {
 public:
  explicit Assets(AssetIdCounter ids) : ids_(std::move(ids)) {}

  Handle<T> add(T value) {
    Handle<T> h = reserve_handle();
    insert(h.id(), std::move(value));
    return h;
  }
  // A handle whose value comes later (a load).
  Handle<T> reserve_handle() {
    auto slot = std::make_shared<detail::HandleSlot>(detail::HandleSlot{ids_->fetch_add(1)});
    entries_[slot->index].handle = slot;
    return Handle<T>(std::move(slot));
  }
  // A loaded value for a handle made elsewhere (the asset server).
  void insert_loaded(std::weak_ptr<const detail::HandleSlot> slot, T value) {
    auto strong = slot.lock();
    if (!strong) return;
    entries_[strong->index].handle = slot;
    insert(AssetId<T>{strong->index}, std::move(value));
  }
  void insert(AssetId<T> id, T value) {
    Entry& e = entries_[id.index];
    const bool had = e.value.has_value();
    e.value = std::move(value);
    events_.push_back({had ? AssetEvent<T>::Kind::Modified : AssetEvent<T>::Kind::Added, id});
  }
  const T* get(AssetId<T> id) const {
    auto it = entries_.find(id.index);
    return it != entries_.end() && it->second.value ? &*it->second.value : nullptr;
  }
  const T* get(const Handle<T>& h) const { return get(h.id()); }
  // Mutable access announces a modification.
  T* get_mut(AssetId<T> id) {
    auto it = entries_.find(id.index);
    if (it == entries_.end() || !it->second.value) return nullptr;
    if (!it->second.modified) events_.push_back({AssetEvent<T>::Kind::Modified, id});
    it->second.modified = true;
    return &*it->second.value;
  }
  T* get_mut(const Handle<T>& h) { return get_mut(h.id()); }
  bool contains(AssetId<T> id) const { return get(id) != nullptr; }
  std::size_t size() const {
    std::size_t n = 0;
    for (const auto& [i, e] : entries_) n += e.value ? 1 : 0;
    return n;
  }
  // Calls f(id, value) for every present asset.
  template <typename F>
  void for_each(F&& f) const {
    for (const auto& [i, e] : entries_) {
      if (e.value) f(AssetId<T>{i}, *e.value);
    }
  }
  bool remove(AssetId<T> id) {
    auto it = entries_.find(id.index);
    if (it == entries_.end()) return false;
    const bool had = it->second.value.has_value();
    entries_.erase(it);
    if (had) events_.push_back({AssetEvent<T>::Kind::Removed, id});
    return had;
  }

  // End of frame: drops assets whose handles are all gone and hands out the events.
  std::vector<AssetEvent<T>> collect_events() {
    for (auto it = entries_.begin(); it != entries_.end();) {
      it->second.modified = false;
      if (it->second.handle.expired()) {
        if (it->second.value) events_.push_back({AssetEvent<T>::Kind::Removed, AssetId<T>{it->first}});
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    return std::exchange(events_, {});
  }

 private:
  struct Entry {
    std::optional<T> value;
    std::weak_ptr<const detail::HandleSlot> handle;
    bool modified = false;
  };
  AssetIdCounter ids_;
  std::map<AssetIndex, Entry> entries_;
  std::vector<AssetEvent<T>> events_;
};

// ---- loading

// What a loader may ask for besides its own bytes.
class LoadContext {
 public:
  explicit LoadContext(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  // Declares that this asset needs another one; it is loaded when this one is.
  template <typename U>
  void add_dependency(std::string path);
  std::vector<UniqueFunction<void(class AssetServer&, AssetIndex)>>& dependencies() { return deps_; }

 private:
  std::string path_;
  std::vector<UniqueFunction<void(AssetServer&, AssetIndex)>> deps_;
};

template <typename T>
using AssetLoader = std::function<core::Result<T>(std::span<const std::uint8_t> bytes, LoadContext& ctx)>;

class AssetServer {
 public:
  AssetServer(std::shared_ptr<const AssetSource> source, std::shared_ptr<TaskPool> pool, AssetIdCounter ids)
      : source_(std::move(source)), pool_(std::move(pool)), ids_(std::move(ids)) {}

  const AssetSource& source() const { return *source_; }
  // Raw bytes, read now (for code that parses files itself, off the frame if large).
  core::Result<std::vector<std::uint8_t>> read_bytes(std::string_view path) const;

  // Loaders are chosen by the path's extension (lower case, without the dot).
  template <typename T>
  void register_loader(std::vector<std::string> extensions, AssetLoader<T> loader) {
    for (auto& ext : extensions) loaders_[{type_id<T>(), std::move(ext)}] = std::make_shared<AssetLoader<T>>(loader);
  }

  // The same path and type give the same asset while a handle to it lives.
  template <typename T>
  Handle<T> load(std::string path);

  LoadState load_state(AssetIndex id) const;
  template <typename T>
  LoadState load_state(const Handle<T>& h) const { return load_state(h.id().index); }
  // The asset's own state combined with its dependencies', recursively.
  LoadState recursive_dependency_load_state(AssetIndex id) const;
  template <typename T>
  LoadState recursive_dependency_load_state(const Handle<T>& h) const {
    return recursive_dependency_load_state(h.id().index);
  }
  std::optional<std::string> load_error(AssetIndex id) const;

  // Moves finished loads into their Assets<T> (system in PreUpdate).
  void poll(World& world);
  std::size_t pending_loads() const { return pending_.size(); }

  // Used by LoadContext dependencies.
  void add_dependency(AssetIndex of, std::shared_ptr<const detail::HandleSlot> dep);

 private:
  struct Info {
    std::weak_ptr<const detail::HandleSlot> handle;
    LoadState state = LoadState::Loading;
    std::string error;
    std::vector<std::shared_ptr<const detail::HandleSlot>> dependencies;
  };
  std::string extension_of(std::string_view path) const;
  void fail(AssetIndex id, const std::string& path, const std::string& error);

  std::shared_ptr<const AssetSource> source_;
  std::shared_ptr<TaskPool> pool_;
  AssetIdCounter ids_;
  std::map<std::pair<TypeId, std::string>, std::shared_ptr<void>> loaders_;
  std::map<std::pair<TypeId, std::string>, std::weak_ptr<const detail::HandleSlot>> by_path_;
  std::unordered_map<AssetIndex, Info> infos_;
  std::vector<UniqueFunction<bool(World&)>> pending_;  // true when finished
};

template <typename U>
void LoadContext::add_dependency(std::string path) {
  deps_.push_back([path = std::move(path)](AssetServer& server, AssetIndex of) mutable {
    server.add_dependency(of, server.load<U>(std::move(path)).slot());
  });
}

template <typename T>
Handle<T> AssetServer::load(std::string path) {
  auto key = std::make_pair(type_id<T>(), path);
  if (auto it = by_path_.find(key); it != by_path_.end()) {
    if (auto slot = it->second.lock()) return Handle<T>(std::move(slot));
  }
  Handle<T> handle(std::make_shared<detail::HandleSlot>(detail::HandleSlot{ids_->fetch_add(1)}));
  const AssetIndex id = handle.id().index;
  by_path_[key] = handle.slot();
  infos_[id].handle = handle.slot();

  auto found = loaders_.find({type_id<T>(), extension_of(path)});
  if (found == loaders_.end()) {
    fail(id, path, "nessun loader per questo tipo di file");
    return handle;
  }
  if (auto valid = validate_asset_path(path); !valid) {
    fail(id, path, valid.error().what());
    return handle;
  }
  struct Loaded {
    core::Result<T> value;
    std::vector<UniqueFunction<void(AssetServer&, AssetIndex)>> deps;
  };
  auto loader = std::static_pointer_cast<AssetLoader<T>>(found->second);
  auto task = pool_->spawn([source = source_, loader, path]() -> std::shared_ptr<Loaded> {
    LoadContext ctx(path);
    auto bytes = source->read(path);
    if (!bytes) return std::make_shared<Loaded>(Loaded{std::move(bytes).error(), {}});
    auto value = (*loader)(*bytes, ctx);
    return std::make_shared<Loaded>(Loaded{std::move(value), std::move(ctx.dependencies())});
  });
  std::weak_ptr<const detail::HandleSlot> weak = handle.slot();
  pending_.push_back([this, task = std::move(task), weak, id, path](World& w) mutable {
    if (weak.expired()) {  // nobody wants it any more: dropping the task cancels it
      infos_.erase(id);
      return true;
    }
    if (task.failed()) {
      fail(id, path, "il loader è terminato con un'eccezione");
      return true;
    }
    auto done = task.poll();
    if (!done) return false;
    Loaded& loaded = **done;
    if (!loaded.value) {
      fail(id, path, loaded.value.error().what());
      return true;
    }
    w.resource_mut<Assets<T>>().insert_loaded(weak, std::move(loaded.value).value());
    infos_[id].state = LoadState::Loaded;
    for (auto& dep : loaded.deps) dep(*this, id);
    return true;
  });
  return handle;
}

// The asset types of the app, one per init_asset, each with the number of
// assets it holds now (what an inspector lists).
struct AssetTypes {
  struct Entry {
    std::string_view name;
    std::size_t (*count)(const World& world);
  };
  std::vector<Entry> types;
};

// Registers Assets<T>, its AssetEvent<T> messages and its end-of-frame upkeep.
template <typename T>
void init_asset(App& app) {
  World& w = app.world();
  if (w.contains_resource<Assets<T>>()) return;
  w.insert_resource(Assets<T>(w.init_resource<AssetIdSource>().ids));
  w.init_resource<AssetTypes>().types.push_back({type_name<T>(), [](const World& world) -> std::size_t {
                                                   const auto* assets = world.get_resource<Assets<T>>();
                                                   return assets ? assets->size() : 0;
                                                 }});
  app.add_message<AssetEvent<T>>();
  app.add_systems(Last, [](ResMut<Assets<T>> assets, MessageWriter<AssetEvent<T>> out) {
    for (auto& e : assets.bypass_change_detection().collect_events()) out.write(e);
  });
}

// Adds the asset server (after TaskPoolPlugin) with the registered source, or
// a BundleAssetReader of `folder` when none was registered.
struct AssetPlugin {
  std::string folder = "assets";
  void build(App& app) const;
};

}  // namespace quarn::engine
