#pragma once
// What other features use of the statistics overlay: registering a domain of
// many entities (units, veins, trees) whose count and memory the overlay lists.
// Registration works before the overlay's plugin is added.

#include <string>
#include <vector>

namespace quarn::engine {
class App;
}

namespace quarn::plugins::stats {

// "/stats": the overlay on or off.
struct StatsToggle {};

// The three diagnostics of one domain, as the engine's store names them.
struct DomainPaths {
  std::string count;  // items held
  std::string ram;    // bytes of main memory
  std::string vram;   // bytes of GPU memory
};

struct DomainEntry {
  std::string name;
  DomainPaths paths;
};

// The registered domains, in registration order.
struct DomainList {
  std::vector<DomainEntry> domains;
};

// Registers "domain/{name}/count|ram|vram" and lists the domain; a name
// registered before returns its existing paths (history kept, listed once).
DomainPaths register_stats_domain(engine::App& app, const std::string& name);

}  // namespace quarn::plugins::stats
