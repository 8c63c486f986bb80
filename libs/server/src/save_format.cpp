/*
 * Turns the save's records into bytes and back, working in memory only; paths serve just for error
 * messages. One serialize template per type handles both the Reader and the Writer, so the order
 * of the fields in its ar(...) call is the file layout, and reordering them makes existing saves
 * unreadable. Current files begin with a fixed header and a version number, which write_file adds
 * and read_file checks before the body. The older v1 format has neither and gets its own reader.
 */
#include "quarn/server/save_format.hpp"

#include <algorithm>

#include "quarn/core/serial/codec.hpp"

namespace quarn::core::serial {
// Tells the codec how many JobPhase values exist. The specialization has to stand before the first
// code that makes the compiler use it for this type.
template <>
inline constexpr std::uint32_t kEnumCount<server::JobPhase> = server::kJobPhaseCount;
}  // namespace quarn::core::serial

namespace quarn::server {

// Found by argument-dependent lookup from the codec.
template <typename Ar>
static void serialize(Ar& ar, Guild& g) {
  ar(g.id, g.name, g.founder, g.members, g.invitations);
}

namespace save {
namespace {

using core::serial::ErrorKind;
using core::serial::Reader;
using core::serial::Writer;

// A flag stored as an enumeration index below 2 (a varint), not as a bool byte.
template <typename Ar>
void started_flag(Ar& ar, bool& started) {
  if constexpr (Ar::kReading) {
    started = ar.variant_index(2) == 1;
  } else {
    // The values 0 and 1 take one byte as a varint, so writing a plain byte matches what the
    // reading branch expects.
    ar.u8(started ? 1 : 0);
  }
}

}  // namespace

template <typename Ar>
void serialize(Ar& ar, WorldHeader& h) {
  ar(h.seed, h.max_players, h.min_players, h.start_day, h.start_month, h.speed, h.password, h.late_join, h.spawn_lat,
     h.spawn_lon, h.spawn_radius, h.spawn_spacing);
}

template <typename Ar>
void serialize(Ar& ar, StoredTerritory& t) {
  ar(t.centre, t.radius);
}

template <typename Ar>
void serialize(Ar& ar, PlayerRecord& p) {
  ar(p.id, p.name, p.territory, p.home);
}

template <typename Ar>
void serialize(Ar& ar, JobRecord& r) {
  // The fields are not stored in one run: the wanted resource sits between the supply and the
  // attempts, and takes another form in the file than in memory.
  UnitJob& j = r.job;
  ar(r.unit, j.order, j.phase, j.claim, j.source, j.warehouse, j.site, j.supply);
  std::optional<protocol::Resource> wanted;
  if constexpr (!Ar::kReading) {
    // In memory "no resource" is a special number, in the file an empty optional. A value outside
    // the resource range is written as empty and comes back as kNoResource.
    if (j.wanted < protocol::kResourceCount) wanted = static_cast<protocol::Resource>(j.wanted);
  }
  ar(wanted);
  if constexpr (Ar::kReading) j.wanted = wanted ? static_cast<std::uint8_t>(*wanted) : kNoResource;
  ar(j.attempts, j.started_at, r.wake_at);
}

template <typename Ar>
void serialize(Ar& ar, SettlementSave& s) {
  ar(s.id, s.owner, s.center, s.miners, s.workers, s.gatherers, s.builders, s.idle, s.produced_until, s.gather_rates,
     s.live, s.next_step_at, s.population, s.housing, s.hungry_days, s.morale, s.buildings, s.units, s.jobs);
}

namespace {

Writer headed_writer() {
  Writer w;
  w.raw(std::span<const std::uint8_t>(kSaveHeader));
  return w;
}

template <typename Body>
core::Result<std::vector<std::uint8_t>> write_file(std::uint32_t version, Body body) {
  Writer w = headed_writer();
  // Running out of memory while the record is encoded becomes an error result, so callers need not
  // catch these exceptions.
  try {
    w.varint(version);
    body(w);
  } catch (const std::bad_alloc&) {
    return core::Error(std::string(core::serial::error_text(ErrorKind::BufferFull)));
  } catch (const std::length_error&) {
    return core::Error(std::string(core::serial::error_text(ErrorKind::BufferFull)));
  }
  return w.take();
}

core::Error decode_error(const Reader& r, const std::filesystem::path& path) {
  // UnexpectedEnd is the fallback text for a reader that holds no specific error.
  return core::Error(std::string(core::serial::error_text(r.error().value_or(ErrorKind::UnexpectedEnd))))
      .context(path.string());
}

core::Error header_error(const std::filesystem::path& path) {
  return core::Error::format("{}: intestazione non riconosciuta", path.string());
}

// Says whether bytes left after the body are an error. The world file ignores them; overlay,
// settlement and traveller files refuse them.
enum class Trailing { Ignored, Refused };

// Reads the header and the record version (below `versions`), then the body.
// A file read whole ends where its body ends: bytes after it (a file padded
// with zeros by a crash, two writes run together) mean the file is damaged.
template <typename T, typename Body>
core::Result<T> read_file(std::span<const std::uint8_t> bytes, const std::filesystem::path& path,
                          std::uint32_t versions, Trailing trailing, Body body) {
  if (!has_save_header(bytes)) return header_error(path);
  Reader r(bytes.subspan(kSaveHeader.size()));
  // With `versions` = 2 the versions 0 and 1 are accepted and 2 fails the reader, so the body is
  // skipped and a decode error returned.
  const std::uint32_t version = r.variant_index(versions);
  T out{};
  if (!r.failed()) body(r, version, out);
  if (r.failed()) return decode_error(r, path);
  if (trailing == Trailing::Refused && r.remaining() > 0) {
    return core::Error::format("{}: {} byte dopo la fine del record", path.string(), r.remaining());
  }
  return out;
}

}  // namespace

bool has_save_header(std::span<const std::uint8_t> bytes) {
  // The size is compared first, so a file shorter than the header is rejected before std::equal
  // could read past its end.
  return bytes.size() >= kSaveHeader.size() && std::equal(kSaveHeader.begin(), kSaveHeader.end(), bytes.begin());
}

// Orders resources by the text of their names, not by their enumeration values.
bool resource_name_less(protocol::Resource a, protocol::Resource b) {
  return protocol::name(a) < protocol::name(b);
}

core::Result<std::vector<std::uint8_t>> write_world_file(const WorldSave& save) {
  // Version 1 is the layout that ends with the guilds; read_world_file must know the number
  // written here.
  return write_file(1, [&](Writer& w) {
    // The shared serialize functions take non-const references because reading fills them in. The
    // const_cast lets a const record through; the writing branches only read from it.
    auto& s = const_cast<WorldSave&>(save);
    w(s.settings, s.game_time);
    started_flag(w, s.game_started);
    w(s.players, s.next_unit_id, s.next_building_id, s.buildings, s.guilds, s.next_guild_id);
  });
}

core::Result<std::vector<std::uint8_t>> write_overlays_file(const OverlaySave& save) {
  return write_file(0, [&](Writer& w) {
    auto& s = const_cast<OverlaySave&>(save);
    w(s.vein_remaining, s.felled_trees);
  });
}

core::Result<std::vector<std::uint8_t>> write_settlement_file(const SettlementSave& save) {
  return write_file(0, [&](Writer& w) { w(const_cast<SettlementSave&>(save)); });
}

core::Result<std::vector<std::uint8_t>> write_traveler_file(const TravelerSave& save) {
  return write_file(0, [&](Writer& w) {
    auto& s = const_cast<TravelerSave&>(save);
    w(s.units, s.jobs);
  });
}

core::Result<WorldSave> read_world_file(std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  return read_file<WorldSave>(bytes, path, 2, Trailing::Ignored, [](Reader& r, std::uint32_t version, WorldSave& s) {
    // Kept in the record so that the loader can tell a save without guilds from a current one.
    s.record_version = version;
    r(s.settings, s.game_time);
    started_flag(r, s.game_started);
    r(s.players, s.next_unit_id, s.next_building_id, s.buildings);
    // A version 0 file stops after the buildings. Reading on would run past its end, so the guilds
    // stay empty and their ids start at 1.
    if (version == 1) {
      r(s.guilds, s.next_guild_id);
    } else {
      s.next_guild_id = 1;
    }
  });
}

core::Result<OverlaySave> read_overlays_file(std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  // A limit of 1 accepts version 0 only, the one write_overlays_file writes.
  return read_file<OverlaySave>(bytes, path, 1, Trailing::Refused,
                                [](Reader& r, std::uint32_t, OverlaySave& s) { r(s.vein_remaining, s.felled_trees); });
}

core::Result<SettlementSave> read_settlement_file(std::span<const std::uint8_t> bytes,
                                                  const std::filesystem::path& path) {
  return read_file<SettlementSave>(bytes, path, 1, Trailing::Refused, [](Reader& r, std::uint32_t, SettlementSave& s) { r(s); });
}

core::Result<TravelerSave> read_traveler_file(std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  return read_file<TravelerSave>(bytes, path, 1, Trailing::Refused, [](Reader& r, std::uint32_t, TravelerSave& s) { r(s.units, s.jobs); });
}

core::Result<V1Save> read_v1_file(std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  // Checked first because this format has no header: the header's bytes would otherwise be decoded
  // as settings.
  if (has_save_header(bytes)) return core::Error::format("{}: è già v2", path.string());
  Reader r(bytes);
  V1Save s;
  r(s.settings, s.game_time);
  started_flag(r, s.game_started);
  // Here units, veins and trees share one file with the players, and the order differs from the
  // world file's, so the two readers cannot share this list.
  r(s.players, s.units, s.next_unit_id, s.vein_remaining, s.buildings, s.next_building_id, s.felled_trees);
  if (r.failed()) return decode_error(r, path);
  return s;
}

}  // namespace save
}  // namespace quarn::server
