#pragma once
// The save files: an 8-byte header ("QSAVE", 0, format 1 as u16 LE) and one
// record of the compact binary codec, with no length and no checksum.
//
//   world.qsave            WorldSave      (record version 1; 0 is the older layout without guilds)
//   overlays.qsave         OverlaySave    (vein remainders, felled trees)
//   settlements/{id}.qsave SettlementSave (a settlement with its buildings, units and jobs)
//   travelers/{face}.qsave TravelerSave   (units of no settlement on cube face 0-5)
//
// and, read only, the header-less single file of the first save version.
// Writers take records whose lists the caller has already sorted; readers
// check every enumeration, flag and option byte, reserve at most 1 MiB per
// list on the strength of a count, and fail with the codec's own text (the
// file's path as context). This file is plain bytes in and out: no world
// state, no I/O, so the decoders can be fuzzed on their own.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/protocol/records.hpp"
#include "quarn/server/guild_record.hpp"
#include "quarn/server/world_records.hpp"

namespace quarn::server::save {

inline constexpr std::array<std::uint8_t, 8> kSaveHeader{'Q', 'S', 'A', 'V', 'E', 0, 1, 0};
// A save file larger than this is refused before it is read.
inline constexpr std::uint64_t kMaxSaveFileBytes = 1ull << 30;

// The world's settings as stored: the server configuration that the save keeps.
struct WorldHeader {
  std::uint64_t seed = 517194;
  std::uint32_t max_players = 8;
  std::uint32_t min_players = 1;
  std::uint32_t start_day = 15;
  std::uint32_t start_month = 7;
  double speed = 60.0;
  std::optional<std::string> password;  // the join password's verifier
  bool late_join = false;
  double spawn_lat = 42.5;
  double spawn_lon = 12.5;
  double spawn_radius = 700.0;
  float spawn_spacing = 0.9f;
  bool operator==(const WorldHeader&) const = default;
};

struct StoredTerritory {
  Vec3d centre{0.0};
  double radius = 0.0;
  bool operator==(const StoredTerritory&) const = default;
};

struct PlayerRecord {
  PlayerId id{};
  std::string name;
  std::optional<StoredTerritory> territory;
  std::optional<Vec3d> home;
  bool operator==(const PlayerRecord&) const = default;
};

struct WorldSave {
  std::uint32_t record_version = 1;  // 0: read from the layout without guilds
  WorldHeader settings;
  double game_time = 0.0;
  bool game_started = false;
  std::vector<PlayerRecord> players;      // ascending id
  std::uint64_t next_unit_id = 1;
  std::uint64_t next_building_id = 1;
  std::vector<protocol::BuildingRecord> buildings;  // of no settlement, ascending id
  std::vector<Guild> guilds;              // ascending id
  std::uint64_t next_guild_id = 1;
  bool operator==(const WorldSave&) const = default;
};

struct OverlaySave {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> vein_remaining;  // ascending vein id
  std::vector<std::pair<std::uint64_t, double>> felled_trees;           // ascending tree id; +inf never regrows
  bool operator==(const OverlaySave&) const = default;
};

// A unit's job with its earliest pending wake-up (-inf: none pending).
struct JobRecord {
  std::uint64_t unit = 0;
  UnitJob job;
  double wake_at = 0.0;
  bool operator==(const JobRecord&) const = default;
};

struct SettlementSave {
  std::uint64_t id = 0;
  PlayerId owner{};
  Vec3d center{0.0};
  std::vector<std::pair<std::uint64_t, std::uint32_t>> miners;   // ascending vein id
  std::vector<std::pair<std::uint64_t, std::uint32_t>> workers;  // ascending building id
  std::vector<std::pair<protocol::Resource, std::uint32_t>> gatherers;  // by resource name
  std::uint32_t builders = 0;
  std::uint32_t idle = 0;
  double produced_until = 0.0;
  std::vector<std::pair<protocol::Resource, double>> gather_rates;  // by resource name
  bool live = false;
  double next_step_at = 0.0;
  std::uint32_t population = 0;
  std::uint32_t housing = 0;
  std::uint32_t hungry_days = 0;
  float morale = 1.0f;
  std::vector<protocol::BuildingRecord> buildings;  // ascending id
  std::vector<protocol::UnitRecord> units;          // ascending id
  std::vector<JobRecord> jobs;                      // in the units' order
  bool operator==(const SettlementSave&) const = default;
};

struct TravelerSave {
  std::vector<protocol::UnitRecord> units;  // ascending id
  std::vector<JobRecord> jobs;              // in the units' order
  bool operator==(const TravelerSave&) const = default;
};

// The first save version: the whole world in one header-less file.
struct V1Save {
  WorldHeader settings;
  double game_time = 0.0;
  bool game_started = false;
  std::vector<PlayerRecord> players;
  std::vector<protocol::UnitRecord> units;
  std::uint64_t next_unit_id = 0;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> vein_remaining;
  std::vector<protocol::BuildingRecord> buildings;
  std::uint64_t next_building_id = 0;
  std::vector<std::pair<std::uint64_t, double>> felled_trees;
  bool operator==(const V1Save&) const = default;
};

// Whole files, header first. A failure is the codec's (a buffer that cannot grow).
core::Result<std::vector<std::uint8_t>> write_world_file(const WorldSave& save);
core::Result<std::vector<std::uint8_t>> write_overlays_file(const OverlaySave& save);
core::Result<std::vector<std::uint8_t>> write_settlement_file(const SettlementSave& save);
core::Result<std::vector<std::uint8_t>> write_traveler_file(const TravelerSave& save);

// Errors: "{path}: intestazione non riconosciuta" for a missing or foreign
// header; otherwise the codec's text for the first field that fails, with the
// path as context. The overlay, settlement and traveller files end where
// their record ends: bytes after it fail as "{path}: {n} byte dopo la fine del
// record" (the loader sets such a file aside alone). The world file ignores
// them: it is the save itself, and an unreadable one stops the start.
core::Result<WorldSave> read_world_file(std::span<const std::uint8_t> bytes, const std::filesystem::path& path);
core::Result<OverlaySave> read_overlays_file(std::span<const std::uint8_t> bytes, const std::filesystem::path& path);
core::Result<SettlementSave> read_settlement_file(std::span<const std::uint8_t> bytes,
                                                  const std::filesystem::path& path);
core::Result<TravelerSave> read_traveler_file(std::span<const std::uint8_t> bytes, const std::filesystem::path& path);
// The header-less single file; a file that begins with the save header fails
// with "{path}: è già v2".
core::Result<V1Save> read_v1_file(std::span<const std::uint8_t> bytes, const std::filesystem::path& path);

bool has_save_header(std::span<const std::uint8_t> bytes);

// Resources in the order of their names compared byte by byte (Apples, Cheese, Clay, ...).
bool resource_name_less(protocol::Resource a, protocol::Resource b);

}  // namespace quarn::server::save
