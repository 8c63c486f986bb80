#pragma once
// The interface's two building icons, drawn in code: a warehouse (a wide
// shed with a double door) and a house (a pitched roof, a door and a
// window), each a 64 × 64 RGBA PNG with a transparent background, in the
// dark browns of the interface's paper look.

#include <cstdint>
#include <string_view>
#include <vector>

namespace quarn::modelgen {

inline constexpr std::string_view kWarehouseIconPath = "ui/icons/warehouse.png";
inline constexpr std::string_view kHouseIconPath = "ui/icons/house.png";
inline constexpr std::uint32_t kIconSide = 64;

std::vector<std::uint8_t> warehouse_icon_png();
std::vector<std::uint8_t> house_icon_png();

}  // namespace quarn::modelgen
