#pragma once
// Thumbnail cache: one 128 x 128 PNG per catalogue model in
// "assets/.thumbcache", and the framing of a model in the studio.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <limits>

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>

#include "dev/editor/catalog.hpp"

namespace quarn::plugins::editor {

inline constexpr std::uint32_t kThumbSize = 128;
inline constexpr std::string_view kThumbDir = "assets/.thumbcache";

// '/' and '\' become '_', trailing ".glb" go (repeatedly), ".png" is added.
std::string thumb_file_name(std::string_view model_path);

// The cache file of every model path of the queue: thumb_file_name where it is
// the only path with that name, else the name with 8 hex digits of a hash of
// the path before ".png", so two models never share a picture.
std::map<std::string, std::string> thumb_file_names(const std::vector<CatalogEntry>& queue);

// Whether a cached picture must be rendered again: missing, older than its
// model, or not a decodable PNG of the thumbnail size.
bool thumb_is_stale(const std::filesystem::path& png, const std::filesystem::path& model);

// The running box of a model's meshes, one sphere per mesh (local box centre c
// and half extents h under a global transform).
struct ThumbBounds {
  glm::dvec3 min{std::numeric_limits<double>::max()};
  glm::dvec3 max{-std::numeric_limits<double>::max()};
  bool any = false;
  void add(const glm::dmat3& basis, const glm::dvec3& translation, const glm::dvec3& c, const glm::dvec3& h);
};

// The studio camera around a bounding box of the model.
struct ThumbFraming {
  glm::dvec3 center{0.0};
  double radius = 0.05;
  glm::dvec3 camera{0.0};
};
ThumbFraming frame_bounds(const glm::dvec3& min, const glm::dvec3& max);

}  // namespace quarn::plugins::editor
