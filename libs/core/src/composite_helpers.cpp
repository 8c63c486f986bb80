/*
 * Turns a CompositeDef into flat data: tint colours for a model part, rectangles for ground and
 * scatter parts, and labels for part lists. resolve_part_tints takes its colours from
 * palette_color_map, and both rectangle builders take their angle from quat_yaw. The definition is
 * only read, and no state is kept between calls.
 */
#include "quarn/core/composite_helpers.hpp"

#include <cmath>

#include <fmt/format.h>

namespace quarn::core {
namespace {

// The directory goes first, then the suffix as often as it repeats: "models/rock.glb.glb" becomes
// "rock".
std::string model_stem(std::string_view path) {
  if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  while (path.ends_with(".glb")) path.remove_suffix(4);
  return std::string(path);
}

// The case numbers are positions in the PartKind variant. After a reordering, std::get would
// throw, or cases 1 to 3 would give the wrong label.
std::string kind_label(const PartKind& kind) {
  switch (kind.index()) {
    case 0: return model_stem(std::get<ModelPart>(kind).model);
    case 1: return "Light";
    case 2: return "Emitter";
    case 3: return "Socket";
    case 4: {
      constexpr const char* kShapes[] = {"Col:Box", "Col:Cyl", "Col:Sph"};
      // The shape's numeric value is the index, so kShapes must follow the enum's order and
      // length.
      return kShapes[static_cast<std::size_t>(std::get<ColliderPart>(kind).shape)];
    }
    case 5: return "Ground:" + std::get<GroundPart>(kind).surface;
    default: return "Scatter:" + std::get<ScatterPart>(kind).prop;
  }
}

}  // namespace

std::map<std::string, Color> palette_color_map(const CompositeDef& def, std::optional<std::string_view> palette) {
  std::map<std::string, Color> out;
  // Slot defaults go in first so that overrides replace them. An override that names no slot still
  // adds an entry.
  for (const SlotDef& s : def.slots) out[s.name] = s.color;
  if (!palette) return out;
  for (const PaletteDef& p : def.palettes) {
    // The first palette of this name decides; an unknown name leaves the slot defaults.
    if (p.name != *palette) continue;
    for (const auto& [name, color] : p.overrides) out[name] = color;
    break;
  }
  return out;
}

std::vector<ResolvedTint> resolve_part_tints(const CompositeDef& def, std::size_t part,
                                             std::optional<std::string_view> palette) {
  if (part >= def.parts.size()) return {};
  const auto* model = std::get_if<ModelPart>(&def.parts[part].kind);
  if (!model) return {};
  const auto colors = palette_color_map(def, palette);
  std::vector<ResolvedTint> out;
  for (const TintDef& t : model->tints) {
    // A slot wins over a literal colour: when its name is unknown the tint is dropped, even if
    // t.color is set.
    if (t.slot) {
      if (auto it = colors.find(*t.slot); it != colors.end()) out.push_back({t.material, it->second});
    } else if (t.color) {
      out.push_back({t.material, *t.color});
    }
  }
  return out;
}

std::vector<GroundRect> composite_ground_rects(const CompositeDef& def) {
  std::vector<GroundRect> out;
  for (const PartDef& p : def.parts) {
    const auto* g = std::get_if<GroundPart>(&p.kind);
    if (!g) continue;
    // Extents are half sizes, and fabs keeps a mirrored scale positive: a scale.x of -6 gives 3.
    out.push_back({g->surface,
                   {p.translation.x - def.origin.x, p.translation.z - def.origin.z},
                   quat_yaw(p.rotation),
                   {std::fabs(0.5f * p.scale.x), std::fabs(0.5f * p.scale.z)},
                   g->edge_fade});
  }
  return out;
}

std::vector<ScatterRect> composite_scatter_rects(const CompositeDef& def) {
  std::vector<ScatterRect> out;
  for (const PartDef& p : def.parts) {
    const auto* s = std::get_if<ScatterPart>(&p.kind);
    if (!s) continue;
    out.push_back({s->prop,
                   {p.translation.x - def.origin.x, p.translation.z - def.origin.z},
                   quat_yaw(p.rotation),
                   {std::fabs(0.5f * p.scale.x), std::fabs(0.5f * p.scale.z)},
                   s->density,
                   s->height,
                   s->jitter,
                   s->stiffness,
                   s->row_pitch});
  }
  return out;
}

float quat_yaw(const Quat& q) {
  const auto [x, y, z, w] = q;
  return std::atan2(2.0f * (x * z + w * y), 1.0f - 2.0f * (y * y + z * z));
}

std::string part_list_label(const PartDef& part) {
  const std::string kind = kind_label(part.kind);
  if (part.name.empty()) return kind;
  return fmt::format("{} ({})", part.name, kind);
}

}  // namespace quarn::core
