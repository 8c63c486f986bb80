#pragma once
// Pure helpers over a composite definition: palette colours, resolved tints of
// a model part, ground patches as flat rectangles, and part labels for lists.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/core/composite.hpp"

namespace quarn::core {

// Slot colours (a repeated slot name keeps the later colour), overridden by the
// first palette of that name when one is given and exists.
std::map<std::string, Color> palette_color_map(const CompositeDef& def, std::optional<std::string_view> palette);

struct ResolvedTint {
  std::string material;
  Color color{};
  bool operator==(const ResolvedTint&) const = default;
};
std::vector<ResolvedTint> resolve_part_tints(const CompositeDef& def, std::size_t part,
                                             std::optional<std::string_view> palette);

struct GroundRect {
  std::string surface;
  std::array<float, 2> center{};     // (x, z) from the origin
  float yaw = 0.0f;                  // about +Y
  std::array<float, 2> half_size{};  // along the patch's own X and Z
  float edge_fade = 0.0f;
};
std::vector<GroundRect> composite_ground_rects(const CompositeDef& def);

// A scatter part as a rectangle to sow: its crop, placement and planting settings.
struct ScatterRect {
  std::string prop;
  std::array<float, 2> offset{};       // (x, z) from the origin
  float yaw = 0.0f;                    // about +Y
  std::array<float, 2> half_extents{};  // half the absolute X and Z scale
  float density = 0.0f;
  float height = 0.0f;
  float jitter = 0.0f;
  float stiffness = 0.0f;
  float row_pitch = 0.0f;
};
std::vector<ScatterRect> composite_scatter_rects(const CompositeDef& def);

std::string part_list_label(const PartDef& part);

// Heading about +Y of a part rotation (x, y, z, w), in radians.
float quat_yaw(const Quat& q);

}  // namespace quarn::core
