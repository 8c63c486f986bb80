/*
 * Reads asset files by path relative to a root and keeps the load state of each asset. The reader
 * checks a path before it reaches the file system, while the server holds state, error and
 * dependencies by asset index. Unfinished loads wait as callables in pending_, and a system in
 * PreUpdate polls them every frame. The same poll forgets assets whose handles have expired, so a
 * state or error can be queried only while its record lasts.
 */
#include "quarn/engine/asset.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "quarn/core/asset_source.hpp"
#include "quarn/core/log.hpp"

namespace quarn::engine {

// Accepts "a/b.png" and refuses "/a", "a//b", "a/" and "../a", so a joined path cannot climb above
// the root by its segments.
core::Status validate_asset_path(std::string_view path) {
  auto bad = [&] { return core::Error::format("percorso asset non valido: {:?}", std::string(path)); };
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos) {
    return bad();
  }
  std::size_t start = 0;
  // The <= matters for a trailing slash: "a/" leaves start at 2, equal to the size, and the empty
  // last segment is refused. After "a/b" start is 4 and the loop ends.
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return bad();
    start = end + 1;
  }
  return {};
}

namespace {
// A directory path may also be the root ("").
core::Status validate_directory_path(std::string_view path) {
  return path.empty() ? core::Status{} : validate_asset_path(path);
}

// Compares from the end backwards and lowers only the name's letters, so "tree.META" matches as
// well.
bool is_meta(std::string_view name) {
  constexpr std::string_view kMeta = ".meta";
  return name.size() >= kMeta.size() &&
         std::equal(kMeta.rbegin(), kMeta.rend(), name.rbegin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}
}  // namespace

core::Result<std::vector<std::uint8_t>> BundleAssetReader::read(std::string_view path) const {
  if (auto ok = validate_asset_path(path); !ok) return std::move(ok).error();
  return core::read_asset_bytes(std::filesystem::path(root_) / std::string(path));
}

bool BundleAssetReader::exists(std::string_view path) const {
  return validate_asset_path(path) && core::asset_file_exists(std::filesystem::path(root_) / std::string(path));
}

core::Result<std::vector<std::string>> BundleAssetReader::read_directory(std::string_view path) const {
  if (auto ok = validate_directory_path(path); !ok) return std::move(ok).error();
  auto listed = core::asset_list_dir(std::filesystem::path(root_) / std::string(path));
  if (!listed) return core::Error::format("cartella asset {} non leggibile: {}", path, listed.error().what());
  std::vector<std::string> out;
  for (const std::filesystem::path& p : *listed) {
    const std::string name = p.filename().string();
    if (name.empty() || name.front() == '.' || is_meta(name)) continue;
    // Entries are given from the asset root, not from the listed folder, so they can be passed
    // straight back to read().
    out.push_back(path.empty() ? name : std::string(path) + "/" + name);
  }
  return out;
}

bool BundleAssetReader::is_directory(std::string_view path) const {
  return validate_directory_path(path) && core::asset_is_dir(std::filesystem::path(root_) / std::string(path));
}

std::string BundleAssetReader::label() const { return core::asset_source_label(core::asset_source()); }

void register_asset_source(App& app, std::shared_ptr<const AssetSource> source) {
  app.insert_resource(AssetSourceRegistration{std::move(source)});
}

void register_asset_source(App& app) { register_asset_source(app, std::make_shared<BundleAssetReader>()); }

core::Result<std::vector<std::uint8_t>> AssetServer::read_bytes(std::string_view path) const {
  return source_->read(path);
}

// "a.b/Tree.GLB" gives "glb", while "tree" and ".png" give an empty string. Cutting at the last
// slash first keeps dots in folder names out of the search.
std::string AssetServer::extension_of(std::string_view path) const {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

void AssetServer::fail(AssetIndex id, const std::string& path, const std::string& error) {
  core::log("engine::asset")->warn("caricamento di {} non riuscito: {}", path, error);
  Info& info = infos_[id];
  info.state = LoadState::Failed;
  info.error = error;
}

LoadState AssetServer::load_state(AssetIndex id) const {
  auto it = infos_.find(id);
  return it == infos_.end() ? LoadState::NotLoaded : it->second.state;
}

LoadState AssetServer::recursive_dependency_load_state(AssetIndex id) const {
  // Walk the dependency graph once; any failure wins, then any unfinished load.
  std::vector<AssetIndex> stack{id};
  std::vector<AssetIndex> seen;
  LoadState result = LoadState::Loaded;
  while (!stack.empty()) {
    const AssetIndex cur = stack.back();
    stack.pop_back();
    // Ends cycles and visits a dependency shared by several assets once.
    if (std::find(seen.begin(), seen.end(), cur) != seen.end()) continue;
    seen.push_back(cur);
    const LoadState s = load_state(cur);
    if (s == LoadState::Failed) return LoadState::Failed;
    // NotLoaded stands only while a single visited asset is unfinished; a second unfinished one
    // turns the result into Loading.
    if (s != LoadState::Loaded) result = s == LoadState::NotLoaded && result == LoadState::Loaded ? s : LoadState::Loading;
    if (auto it = infos_.find(cur); it != infos_.end()) {
      for (const auto& dep : it->second.dependencies) stack.push_back(dep->index);
    }
  }
  return result;
}

std::optional<std::string> AssetServer::load_error(AssetIndex id) const {
  auto it = infos_.find(id);
  if (it == infos_.end() || it->second.state != LoadState::Failed) return std::nullopt;
  return it->second.error;
}

void AssetServer::add_dependency(AssetIndex of, std::shared_ptr<const detail::HandleSlot> dep) {
  // Creates the record if there is none. The shared pointer keeps the dependency's slot alive for
  // as long as this record exists.
  infos_[of].dependencies.push_back(std::move(dep));
}

void AssetServer::poll(World& world) {
  // Finishing a load may start its dependencies' loads: keep the list stable meanwhile.
  auto pending = std::move(pending_);
  pending_.clear();
  std::vector<UniqueFunction<bool(World&)>> still;
  for (auto& p : pending) {
    // A callable returns true once it is finished; the others are kept for the next poll.
    if (!p(world)) still.push_back(std::move(p));
  }
  // Loads started during the loop above landed in pending_; they are first polled next time.
  for (auto& p : pending_) still.push_back(std::move(p));
  pending_ = std::move(still);
  for (auto it = by_path_.begin(); it != by_path_.end();) {
    it = it->second.expired() ? by_path_.erase(it) : std::next(it);
  }
  // Erasing a record releases its dependencies, whose own records may then expire and go in this
  // pass or a later one.
  std::erase_if(infos_, [](const auto& entry) { return entry.second.handle.expired(); });
}

namespace {
void poll_asset_loads(World& world) {
  auto [server, ticks] = world.resource_parts<AssetServer>();
  server->poll(world);
}
}  // namespace

void AssetPlugin::build(App& app) const {
  // The task pool must exist before its resource is read below.
  if (!app.is_plugin_added<TaskPoolPlugin>()) app.add_plugins(TaskPoolPlugin{});
  World& w = app.world();
  std::shared_ptr<const AssetSource> source;
  if (const auto* reg = w.get_resource<AssetSourceRegistration>()) source = reg->source;
  // A registered source takes precedence; the plugin's folder is used only without one.
  if (!source) source = std::make_shared<BundleAssetReader>(folder);
  app.insert_resource(AssetServer(std::move(source), w.resource<AsyncComputeTaskPool>().pool,
                                  w.init_resource<AssetIdSource>().ids));
  app.add_systems(PreUpdate, poll_asset_loads);
}

}  // namespace quarn::engine
