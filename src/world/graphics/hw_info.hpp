#pragma once
// The machine the client runs on, for the preset recommendation: the GPU
// adapter's name, device type and API (filled on the first frame with a
// renderer), the cores available to the process (CPU affinity and the
// container's CPU limit; 2 when unreadable) and the total memory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.hpp"
#include "quarn/engine/render/adapter.hpp"

namespace quarn::plugins::graphics {

struct HwInfo {
  std::string gpu;
  std::string kind;
  std::string backend;
  std::size_t cores = 2;
  float ram_gb = 0.0f;
};

// "IntegratedGpu", "DiscreteGpu", "VirtualGpu", "Cpu" or "Other".
std::string_view device_type_name(engine::render::DeviceType type);

// Cores from an affinity count and the text of cgroup's "cpu.max" ("max
// 100000" or "<quota> <period>"): the smaller of the two, the quota rounded
// up, at least 1; 2 when neither says anything.
std::size_t cores_from(std::optional<std::size_t> affinity, std::optional<std::string_view> cpu_max);
// GiB from the text of /proc/meminfo (MemTotal in kB); 0 when absent.
float ram_gb_from_meminfo(std::string_view meminfo);

// The cores and memory of this process and machine.
HwInfo measure_hw_info();

// "{gpu} ({kind}, {backend}) · {cores} core · {ram} GB RAM", "?" for empty texts.
std::string hardware_line(const HwInfo& hw);

// The preset this machine should run (never Custom).
net::GraphicsPreset recommended_preset(const HwInfo& hw);

}  // namespace quarn::plugins::graphics
