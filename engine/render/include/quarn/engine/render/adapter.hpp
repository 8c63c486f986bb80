#pragma once
// What the renderer runs on, for statistics and hardware detection.

#include <cstdint>
#include <string>

namespace quarn::engine::render {

enum class DeviceType : std::uint8_t { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };

struct AdapterInfo {
  std::string name;
  DeviceType device_type = DeviceType::Other;
  std::string backend = "Vulkan";
  std::string driver;
  std::uint32_t api_version = 0;
};

}  // namespace quarn::engine::render
