/*
 * Turns decoded rivers into polylines with a bucket map, and keeps the loaded result in a cell
 * that threads can share. Both ways of filling the cell write index_ first and then set done_ with
 * release order, so a try_get() whose acquire load sees done_ can read index_ without touching the
 * once flag.
 */
#include "world/rivers/river_index.hpp"

#include <cmath>

#include "quarn/core/log.hpp"

namespace quarn::plugins::rivers {

std::uint32_t bucket_coord(double t) {
  const double c = std::floor(std::max(t * kBucketsPerEdge, 0.0));  // NaN gives 0
  // The clamp comes before the cast: t = 1.0 gives 32, which would lie outside the face, and
  // becomes 31.
  return c >= kBucketsPerEdge - 1 ? kBucketsPerEdge - 1 : static_cast<std::uint32_t>(c);
}

ClientRiverIndex build_client_river_index(std::span<const core::River> rivers) {
  ClientRiverIndex index;
  index.rivers.reserve(rivers.size());
  for (std::size_t id = 0; id < rivers.size(); ++id) {
    const core::River& r = rivers[id];
    RiverPath path;
    path.width = r.width;
    path.end_flag = r.flag ? 1 : 0;
    path.order = r.order;
    for (std::size_t n = 0; n < r.points.size(); ++n) {
      const core::Vec3d p = core::lat_lon_to_dir(r.points[n].first, r.points[n].second);
      // A point that is no place on the planet (a damaged file) is passed over like a duplicate.
      if (!std::isfinite(p.x + p.y + p.z)) continue;
      // The distance is taken from the last kept point, not the previous one in the file, so slow
      // drift still adds up: with steps of 0.15 in a line the second point is dropped and the
      // third, at 0.3, is kept.
      if (!path.points.empty() && !(core::length3(p - path.points.back()) * core::PLANET_RADIUS > 0.2)) continue;
      path.points.push_back(p);
      // n counts the file's points, dropped ones included, so each kept point takes its own values
      // and the three lists stay parallel.
      path.along.push_back(n < r.profile.size() ? r.profile[n] / 500.0f : 0.0f);
      path.widths.push_back(n < r.widths.size() ? r.widths[n] : r.width);
    }
    path.marks.reserve(r.marks.size());
    for (float m : r.marks) path.marks.push_back(m / 500.0f);
    const auto rid = static_cast<std::uint32_t>(id);
    for (const core::Vec3d& p : path.points) {
      const core::FaceUv f = core::dir_to_face_uv(p);
      auto& list = index.buckets[{f.face, bucket_coord(f.u), bucket_coord(f.v)}];
      // Rivers are handled in id order, so an id already in this bucket can only be the last
      // entry.
      if (list.empty() || list.back() != rid) list.push_back(rid);
    }
    // Added even when no point was kept, since ids are positions in this list.
    index.rivers.push_back(std::move(path));
  }
  return index;
}

std::shared_ptr<const ClientRiverIndex> load_client_river_index(const std::filesystem::path& atlas_dir) {
  const std::filesystem::path path = atlas_dir / "rivers.riv";
  auto rivers = core::decode_rivers(path);
  if (!rivers) {
    core::tagged("fiumi", "impossibile caricare {}: {}", path.string(), rivers.error().what());
    return nullptr;
  }
  auto index = std::make_shared<const ClientRiverIndex>(build_client_river_index(*rivers));
  core::tagged("fiumi", "caricati {} fiumi, {} bucket", index->rivers.size(), index->buckets.size());
  return index;
}

RiverIndexCell::RiverIndexCell(std::shared_ptr<const ClientRiverIndex> loaded) : index_(std::move(loaded)) {
  // Uses up the flag, so that get() returns the given index instead of loading from the unset
  // dir_.
  std::call_once(once_, [] {});
  done_.store(true, std::memory_order_release);
}

std::shared_ptr<const ClientRiverIndex> RiverIndexCell::get() {
  std::call_once(once_, [this] {
    index_ = load_client_river_index(dir_);
    done_.store(true, std::memory_order_release);
  });
  return index_;
}

std::optional<std::shared_ptr<const ClientRiverIndex>> RiverIndexCell::try_get() const {
  if (!done_.load(std::memory_order_acquire)) return std::nullopt;
  return index_;
}

}  // namespace quarn::plugins::rivers
