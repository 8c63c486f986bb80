// The world operations under load, each beside a baseline in the same run:
//  - the view sweep with 10k units (a tenth of them walking), 5k buildings and
//    8 zoomed-in clients, against the same visibility computed by scanning
//    every unit and building for every client;
//  - a zoomed-in spectator over 200k felled trees: the one bounded pass of
//    the sweep against the lattice over its whole-sphere zone;
//  - the placement checks (territory, ground, clearance) with 50k ore veins,
//    against the same checks with the vein test scanning the vein table;
//  - one player directory with 1,000 players and 2,000 settlements, against
//    one pass over the same players and settlements;
//  - a Work order for 500 villagers among 100k units, against one pass over
//    the units.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>

#include "../../core/tests/env_guard.hpp"
#include "../../core/tests/test_dir.hpp"
#include "test_inbox.hpp"
#include "quarn/core/atlas.hpp"
#include "quarn/protocol/geometry.hpp"
#include "quarn/server/building_kinds.hpp"
#include "quarn/server/buildings.hpp"
#include "quarn/server/guilds.hpp"
#include "quarn/server/nav/nav_build.hpp"
#include "quarn/server/player_directory.hpp"
#include "quarn/server/settlements.hpp"
#include "quarn/server/site_rules.hpp"
#include "quarn/server/unit_orders.hpp"
#include "quarn/server/veins.hpp"
#include "quarn/server/view_updates.hpp"
#include "quarn/server/world_geometry.hpp"
#include "quarn/worldgen/planet.hpp"

namespace quarn::server {
namespace {

using protocol::UnitKind;

constexpr double kViewCos = 0.9792540125966852;

// The point at `units` planet units from c in direction theta of its tangent frame.
Vec3d around(const Vec3d& c, double theta, double units) {
  const core::TangentFrame f = core::tangent_frame(c);
  const double a = units / kPlanet;
  return unit(std::cos(a) * c + std::sin(a) * (std::cos(theta) * f.t1 + std::sin(theta) * f.t2));
}

const Vec3d kCentre = unit(Vec3d(0.3, 0.5, 1.0));

// 8 players, each with 1250 units (a tenth of them walking) and 625
// buildings within 2000 units of its home. Clustered: the homes lie 3000
// units apart on a ring, so neighbours see into each other's land and every
// view bucket near a client is full. Spread: the homes lie 12000 units apart.
// Every client looks at its home, zoomed in, and its zones cover everything.
struct Crowd {
  WorldState w{ServerConfig{}};
  std::vector<testing::TestClient> clients = std::vector<testing::TestClient>(8);
  explicit Crowd(double ring) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586), dist(0.0, 1.0);
    for (int p = 0; p < 8; ++p) {
      const PlayerId id{static_cast<std::uint8_t>(p + 1)};
      const Vec3d home = around(kCentre, p * 0.785398, ring);
      auto& c = clients[p].join(w, id);
      c.focus = home;
      c.zoom = 600.0f;
      w.territories[id] = Territory{kCentre, ring + 5000.0};
      for (int i = 0; i < 1250; ++i) {
        const Vec3d at = around(home, angle(rng), 2000.0 * std::sqrt(dist(rng)));
        protocol::Route route = protocol::single_point_path(at);
        if (i % 10 == 0) route = protocol::Route{{at, around(at, angle(rng), 3000)}, w.game_time, 2.0};
        spawn_unit(w, id, UnitKind::Soldier, route);
      }
      for (int i = 0; i < 625; ++i) {
        NewBuilding b;
        b.owner = id;
        b.kind = protocol::BuildingKind::House;
        b.position = around(home, angle(rng), 2000.0 * std::sqrt(dist(rng)));
        insert_building(w, std::move(b));
      }
    }
    send_visible_world(w);
    drain();
  }
  std::size_t drain() {
    std::size_t n = 0;
    for (auto& c : clients) {
      while (c.queue.receiver.try_next()) ++n;
    }
    return n;
  }
};

// Ring radii of the two layouts.
constexpr double kClustered = 3920.0, kSpread = 15680.0;

void BM_ViewSweep(benchmark::State& state) {
  Crowd crowd(static_cast<double>(state.range(0)));
  std::size_t messages = 0;
  for (auto _ : state) {
    crowd.w.game_time += 60.0;  // walkers move 120 units a sweep
    send_visible_world(crowd.w);
    state.PauseTiming();
    messages += crowd.drain();
    state.ResumeTiming();
  }
  state.counters["msgs/sweep"] = static_cast<double>(messages) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ViewSweep)->Arg(kClustered)->Arg(kSpread)->Unit(benchmark::kMillisecond);

// Baseline: the same visible sets found by testing every unit and building for every client.
void BM_ViewSweepScanAll(benchmark::State& state) {
  Crowd crowd(static_cast<double>(state.range(0)));
  for (auto _ : state) {
    crowd.w.game_time += 60.0;
    std::size_t seen = 0;
    for (const auto& [id, c] : crowd.w.clients) {
      const Vec3d v = unit(*c.focus);
      const auto zones = view_zones_of(crowd.w, id);
      IdSet units, buildings;
      for (const auto& [uid, u] : crowd.w.units) {
        const Vec3d p = protocol::position_on_path(u.route, crowd.w.game_time, kPlanet).position;
        if (u.owner == id || (core::dot3(p, v) >= kViewCos && in_zones(zones, p))) units.insert(uid);
      }
      for (const auto& [bid, b] : crowd.w.buildings) {
        const Vec3d p = unit(b.at);
        if (b.owner == id || (core::dot3(p, v) >= kViewCos && in_zones(zones, p))) buildings.insert(bid);
      }
      seen += units.size() + buildings.size();
    }
    benchmark::DoNotOptimize(seen);
  }
}
BENCHMARK(BM_ViewSweepScanAll)->Arg(kClustered)->Arg(kSpread)->Unit(benchmark::kMillisecond);

// A zoomed-in spectator with 200k felled trees over the planet, 1% of them near its view.
struct ForestWatch {
  WorldState w{ServerConfig{}};
  testing::TestClient spectator;
  ForestWatch() {
    auto& c = spectator.join(w, PlayerId{1});
    c.spectator = true;
    c.zones = spectator_zones();
    c.focus = kCentre;
    c.zoom = 300.0f;
    spawn_unit(w, PlayerId{2}, UnitKind::Soldier, protocol::single_point_path(kCentre));
    std::mt19937_64 rng(11);
    std::normal_distribution<double> g(0.0, 1.0);
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586), dist(0.0, 2500.0);
    for (int i = 0; i < 200000; ++i) {
      const Vec3d p = i % 100 == 0 ? around(kCentre, angle(rng), dist(rng)) : unit(Vec3d(g(rng), g(rng), g(rng)));
      const std::uint64_t tree = core::cell_id_at(p, 16384);
      if (!w.felled_trees.emplace(tree, w.game_time).second) continue;
      index_felled_tree(w, tree, *core::cell_center_dir(tree));
    }
  }
};

void BM_SpectatorSweepFelledTrees(benchmark::State& state) {
  ForestWatch f;
  for (auto _ : state) {
    state.PauseTiming();
    // A client new to this view: the whole search, not only the trees felled since.
    f.w.clients.begin()->second.known_felled_trees.clear();
    f.w.clients.begin()->second.felled_sweep.reset();
    state.ResumeTiming();
    send_visible_world(f.w);
    state.PauseTiming();
    f.spectator.drain();
    state.ResumeTiming();
  }
  state.counters["trees sent"] = static_cast<double>(f.w.clients.begin()->second.known_felled_trees.size());
}
BENCHMARK(BM_SpectatorSweepFelledTrees)->Unit(benchmark::kMillisecond);

// Baseline: the lattice of points 16 units apart over the spectator's whole-sphere zone.
void BM_SpectatorLatticeFelledTrees(benchmark::State& state) {
  ForestWatch f;
  const ConnectedClient& c = f.w.clients.begin()->second;
  for (auto _ : state) {
    const Vec3d dir(1.0, 0.0, 0.0);
    const long k = static_cast<long>(std::ceil(kPlanet * 3.141592653589793 / 16.0)) + 2;
    const core::TangentFrame fr = core::tangent_frame(dir);
    IdSet cells, trees;
    for (long a = -k; a <= k; ++a) {
      for (long b = -k; b <= k; ++b) {
        const Vec3d q = unit(dir + (static_cast<double>(a) * fr.t1 + static_cast<double>(b) * fr.t2) * (16.0 / kPlanet));
        const std::uint64_t cell = grid626_cell(q);
        if (!cells.insert(cell).second) continue;
        const auto it = f.w.felled_tree_cells.find(cell);
        if (it == f.w.felled_tree_cells.end()) continue;
        for (const std::uint64_t t : it->second) {
          if (visible_to_client(c, *core::cell_center_dir(t))) trees.insert(t);
        }
      }
    }
    state.counters["trees found"] = static_cast<double>(trees.size());
  }
}
BENCHMARK(BM_SpectatorLatticeFelledTrees)->Unit(benchmark::kMillisecond)->Iterations(1);

// The synthetic planet with 50k veins scattered around its spawn.
struct VeinField {
  core::TestDir dir;
  core::EnvGuard env;
  std::shared_ptr<nav::NavContext> nav;
  nav::NavContext no_veins;  // the same buildings' shapes, no vein points
  WorldState w{ServerConfig{}};
  std::vector<Vec3d> spots;
  const PlayerId me{1};
  VeinField() {
    env.set("QUARN_NO_CACHE", "1");
    worldgen::PlanetOptions planet;
    planet.seed = 2;
    planet.detail_radius = 0.2;
    if (!worldgen::write_planet(dir.path() / "assets", planet).ok()) throw std::runtime_error("planet");
    const auto atlas = dir.path() / "assets" / "atlas";
    nav = nav::make_nav_context(atlas);
    nav::river_proximity_thread(atlas / "rivers.riv", atlas, nav);
    const Vec3d spawn = worldgen::planet_landmarks().spawn;
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586), dist(0.0, 1.0);
    std::vector<core::Vein> veins;
    for (std::uint64_t i = 1; i <= 50000; ++i) {
      core::Vein v;
      v.id = i;
      v.position = around(spawn, angle(rng), 3000.0 * std::sqrt(dist(rng)));
      veins.push_back(v);
      w.veins.emplace(i, v);
    }
    build_vein_points(*nav, veins);
    no_veins.building_composites = nav->building_composites;
    w.territories[me] = Territory{spawn, 3000.0};
    for (int i = 0; i < 256; ++i) spots.push_back(around(spawn, angle(rng), 2900.0 * std::sqrt(dist(rng))));
  }
};

template <typename VeinTest>
void run_placement_checks(benchmark::State& state, VeinTest&& vein_test) {
  VeinField f;
  std::size_t refused = 0;
  const auto kind = protocol::BuildingKind::Pasture;
  const double reach = raw_footprint(*f.nav, kind);
  for (auto _ : state) {
    refused = 0;
    for (const Vec3d& n : f.spots) {
      Refusal r = check_site_territory(f.w, f.me, kind, n);
      if (!r) r = check_site_ground(*f.nav, f.w.config.world_seed, kind, n, {});
      if (!r) r = vein_test(f, n, reach);
      refused += r.has_value();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(f.spots.size()));
  state.counters["refused"] = static_cast<double>(refused) / static_cast<double>(f.spots.size());
}

void BM_PlacementChecks(benchmark::State& state) {
  run_placement_checks(state, [](const VeinField& f, const Vec3d& n, double) {
    return check_site_clearance(f.w, *f.nav, protocol::BuildingKind::Pasture, n);
  });
}
BENCHMARK(BM_PlacementChecks)->Unit(benchmark::kMillisecond);

// Baseline: the vein test as a scan of the world's vein table, then the building test.
void BM_PlacementChecksVeinScan(benchmark::State& state) {
  run_placement_checks(state, [](const VeinField& f, const Vec3d& n, double reach) -> Refusal {
    for (const auto& [id, v] : f.w.veins) {
      if (2.0 + reach > surface_distance(v.position, n)) return kRefuseVein;
    }
    return check_site_clearance(f.w, f.no_veins, protocol::BuildingKind::Pasture, n);
  });
}
BENCHMARK(BM_PlacementChecksVeinScan)->Unit(benchmark::kMillisecond);

// 1,000 known players (100 connected), 2,000 settlements spread among them.
struct Directory {
  WorldState w{ServerConfig{}};
  std::vector<testing::TestClient> online = std::vector<testing::TestClient>(100);
  std::vector<PlayerId> ids;
  Directory() {
    for (std::uint32_t p = 0; p < 1000; ++p) {
      PlayerId id{};
      std::memcpy(id.data(), &p, sizeof p);
      id[31] = 1;
      ids.push_back(id);
      w.player_names[id] = "giocatore " + std::to_string(p);
      if (p < online.size()) online[p].join(w, id, w.player_names[id]);
    }
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> angle(0.0, 6.283185307179586);
    for (std::uint32_t s = 0; s < 2000; ++s) {
      NewBuilding hall;
      hall.owner = ids[(s * 7919u) % ids.size()];
      hall.kind = protocol::BuildingKind::TownHall;
      hall.position = around(kCentre, angle(rng), 100.0 + s);
      hall.complete = true;
      found_settlement(w, insert_building(w, std::move(hall)).id);
    }
  }
};

void BM_PlayerDirectory(benchmark::State& state) {
  Directory d;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto out = build_player_directory(d.w, guild_name_of, 1700000000);
    rows = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_PlayerDirectory)->Unit(benchmark::kMicrosecond);

// Baseline: one pass over the players (their names) and one over the settlements.
void BM_PlayerDirectoryOnePass(benchmark::State& state) {
  Directory d;
  for (auto _ : state) {
    std::size_t n = 0;
    for (const auto& [id, name] : d.w.player_names) n += name.size();
    for (const auto& [id, s] : d.w.settlements) n += s.population + (s.owner[0] & 1);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_PlayerDirectoryOnePass)->Unit(benchmark::kMicrosecond);

// 100k villagers of one player, a complete building with slots for all, and
// the 500 of them a Work order names.
struct Workforce {
  WorldState w{ServerConfig{}};
  const PlayerId me{1};
  std::uint64_t field = 0;
  std::vector<std::uint64_t> ordered;
  Workforce() {
    NewBuilding b;
    b.owner = me;
    b.kind = protocol::BuildingKind::CerealField;
    b.position = kCentre;
    b.complete = true;
    field = insert_building(w, std::move(b)).id;
    for (int i = 0; i < 100000; ++i) {
      const auto id = spawn_unit(w, me, UnitKind::Villager, protocol::single_point_path(kCentre)).id;
      if (i % 200 == 0) ordered.push_back(id);
    }
  }
};

void BM_WorkOrder500Of100k(benchmark::State& state) {
  Workforce f;
  for (auto _ : state) {
    auto out = order_units(f.w, f.ordered, f.me, protocol::UnitOrder::Work{f.field, 0}, 0.0);
    benchmark::DoNotOptimize(out);
  }
  state.counters["units"] = static_cast<double>(f.ordered.size());
}
BENCHMARK(BM_WorkOrder500Of100k)->Unit(benchmark::kMicrosecond);

// Baseline: one pass over the units, looking at each one's order.
void BM_WorkOrderOnePass(benchmark::State& state) {
  Workforce f;
  for (auto _ : state) {
    std::size_t n = 0;
    for (const auto& [id, u] : f.w.units) n += u.task.has_value() ? 1 : 0;
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_WorkOrderOnePass)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quarn::server

BENCHMARK_MAIN();
