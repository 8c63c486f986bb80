#pragma once
// Crop atlases: one picture per crop kind with a 96 x 160 cell per growth
// stage (stage 0 at the top), grey blades with coverage in alpha, heads on
// the last stage only; painted once per kind and shared by every field.

#include <string>
#include <unordered_map>

#include "world/scatter/crop_kinds.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/image.hpp"

namespace quarn::plugins::scatter {

inline constexpr std::uint32_t kCropCellWidth = 96;
inline constexpr std::uint32_t kCropCellHeight = 160;

struct PropAtlases {
  std::unordered_map<std::string, engine::Handle<engine::Image>> by_kind;
};

engine::Image generate_crop_atlas(const CropKind& kind);

// The kind's atlas: its file "{}.png" when it names one, else the painted one.
engine::Handle<engine::Image> crop_atlas(PropAtlases& atlases, const CropKind& kind,
                                         engine::Assets<engine::Image>& images, engine::AssetServer* server);

}  // namespace quarn::plugins::scatter
