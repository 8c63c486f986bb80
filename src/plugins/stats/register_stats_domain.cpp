/*
 * Registers a named domain with its three diagnostics and returns their paths. The call creates
 * the resources it needs, so it does not depend on plugin order, and a repeated name gets the
 * stored paths back without a second entry.
 */
#include "plugins/stats/stats_types.hpp"

#include <algorithm>

#include "quarn/engine/app.hpp"
#include "quarn/engine/diagnostics.hpp"

namespace quarn::plugins::stats {

namespace {
constexpr std::size_t kDomainHistory = 120;
}

DomainPaths register_stats_domain(engine::App& app, const std::string& name) {
  engine::World& world = app.world();
  if (!world.contains_resource<DomainList>()) world.insert_resource(DomainList{});
  auto& list = world.resource_mut<DomainList>();
  auto known = std::find_if(list.domains.begin(), list.domains.end(),
                            [&](const DomainEntry& e) { return e.name == name; });
  if (known != list.domains.end()) return known->paths;
  // The name "chunks" would give "domain/chunks/count", "domain/chunks/ram" and
  // "domain/chunks/vram".
  DomainPaths paths{"domain/" + name + "/count", "domain/" + name + "/ram", "domain/" + name + "/vram"};
  if (!world.contains_resource<engine::DiagnosticsStore>()) world.insert_resource(engine::DiagnosticsStore{});
  auto& store = world.resource_mut<engine::DiagnosticsStore>();
  for (const std::string* path : {&paths.count, &paths.ram, &paths.vram}) {
    // A diagnostic already in the store under this path is left as it is.
    if (store.get(*path) == nullptr) store.register_diagnostic(*path, kDomainHistory);
  }
  list.domains.push_back(DomainEntry{name, paths});
  return paths;
}

}  // namespace quarn::plugins::stats
