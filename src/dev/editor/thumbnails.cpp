/*
 * Decides which cache file belongs to a model, whether that file can still be used, and where the
 * camera stands to photograph the model. The names are worked out for the whole queue at once,
 * since clashes depend on all its paths. For framing, ThumbBounds::add is called per mesh and the
 * finished box goes to frame_bounds.
 */
#include "dev/editor/thumbnails.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "quarn/engine/image.hpp"

namespace quarn::plugins::editor {
namespace fs = std::filesystem;

// "a/b.glb" and "a_b.glb" both become "a_b.png"; thumb_file_names separates such pairs.
std::string thumb_file_name(std::string_view model_path) {
  std::string s(model_path);
  std::replace(s.begin(), s.end(), '/', '_');
  std::replace(s.begin(), s.end(), '\\', '_');
  while (s.ends_with(".glb")) s.resize(s.size() - 4);
  return s + ".png";
}

namespace {
// 32-bit FNV-1a; the product wraps by design. A changed result would orphan the hashed files
// already on disk.
std::uint32_t fnv1a(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}
}  // namespace

std::map<std::string, std::string> thumb_file_names(const std::vector<CatalogEntry>& queue) {
  std::map<std::string, std::vector<std::string>> by_name;
  for (const CatalogEntry& e : queue) {
    auto& paths = by_name[thumb_file_name(e.path)];
    // A path queued twice counts once, or it would clash with itself.
    if (std::find(paths.begin(), paths.end(), e.path) == paths.end()) paths.push_back(e.path);
  }
  std::map<std::string, std::string> out;
  for (const auto& [name, paths] : by_name) {
    for (const std::string& p : paths) {
      out[p] = paths.size() == 1 ? name
                                 : fmt::format("{}-{:08x}.png", std::string_view(name).substr(0, name.size() - 4), fnv1a(p));
    }
  }
  return out;
}

bool thumb_is_stale(const fs::path& png, const fs::path& model) {
  std::error_code ec;
  const auto png_time = fs::last_write_time(png, ec);
  if (ec) return true;
  // A model whose time cannot be read does not make the picture stale.
  const auto model_time = fs::last_write_time(model, ec);
  if (!ec && model_time > png_time) return true;
  // The size is checked before the whole file is read into memory.
  const auto size = fs::file_size(png, ec);
  if (ec || size > 4u * 1024 * 1024) return true;
  std::ifstream in(png, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = engine::decode_image(bytes);
  return !image || image->width != kThumbSize || image->height != kThumbSize;
}

void ThumbBounds::add(const glm::dmat3& basis, const glm::dvec3& translation, const glm::dvec3& c,
                      const glm::dvec3& h) {
  const glm::dvec3 w = basis[0] * c.x + basis[1] * c.y + basis[2] * c.z + translation;
  // The sphere encloses the box however it is turned: half extents 1, 2, 2 at scale 1 give radius
  // 3.
  const double r = glm::length(glm::dvec3(glm::length(basis[0]) * h.x, glm::length(basis[1]) * h.y,
                                          glm::length(basis[2]) * h.z));
  min = glm::min(min, w - r);
  max = glm::max(max, w + r);
  any = true;
}

ThumbFraming frame_bounds(const glm::dvec3& min, const glm::dvec3& max) {
  ThumbFraming f;
  f.center = (min + max) / 2.0;
  // The minimum keeps the camera off the centre of a model without size.
  f.radius = std::max(glm::length((max - min) / 2.0), 0.05);
  const double d = 2.6 * f.radius;
  // The vector (20, 17, 20) is exactly 33 long, so the camera stands d away: radius 3 gives 7.8.
  f.camera = f.center + d * glm::dvec3(20.0, 17.0, 20.0) / 33.0;
  return f;
}

}  // namespace quarn::plugins::editor
