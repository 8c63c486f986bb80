/*
 * Gives a domain its three diagnostic paths and records them in DomainList, creating the list and
 * the diagnostics store when needed.
 */
#include <algorithm>

#include "kit/stats/stats_types.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/diagnostics.hpp"

namespace quarn::plugins::stats {

DomainPaths register_stats_domain(engine::App& app, const std::string& name) {
  engine::World& world = app.world();
  auto& list = world.init_resource<DomainList>();
  auto known = std::find_if(list.domains.begin(), list.domains.end(),
                            [&](const DomainEntry& e) { return e.name == name; });
  // Returns before the store is touched, so a repeated name registers nothing again.
  if (known != list.domains.end()) return known->paths;
  // For "trees" the first path is "domain/trees/count".
  DomainPaths paths{"domain/" + name + "/count", "domain/" + name + "/ram", "domain/" + name + "/vram"};
  auto& store = world.init_resource<engine::DiagnosticsStore>();
  for (const std::string* path : {&paths.count, &paths.ram, &paths.vram}) store.register_diagnostic(*path);
  list.domains.push_back(DomainEntry{name, paths});
  return paths;
}

}  // namespace quarn::plugins::stats
