/*
 * Checks the plain functions behind the graphics settings with fixed inputs: preset names,
 * hardware detection and the conversions from levels to values. No app or window is needed, since
 * each function gets all it uses as arguments. The one exception is measure_hw_info, which reads
 * the machine the test runs on and is therefore held only to lower bounds.
 */
#include "world/graphics/hw_info.hpp"

#include <gtest/gtest.h>

#include "world/graphics/graphics_plugin.hpp"
#include "world/graphics/preset_override.hpp"

namespace quarn::plugins::graphics {
namespace {

using P = net::GraphicsPreset;

// Fixes the backend, which recommended_preset doesn't use, so a table row names only what affects
// the result.
HwInfo hw(std::string gpu, std::string kind, std::size_t cores, float ram) {
  return HwInfo{std::move(gpu), std::move(kind), "Vulkan", cores, ram};
}

TEST(GraphicsPresets, ParsesNames) {
  EXPECT_EQ(parse_preset_name(" MEDIUM "), P::Medium);
  EXPECT_EQ(parse_preset_name("med"), P::Medium);
  EXPECT_EQ(parse_preset_name("Ultra"), P::Ultra);
  // "custom" is refused although it is a preset: it has no values of its own that could be forced.
  for (const char* bad : {"custom", "mid", "", "  "}) EXPECT_EQ(parse_preset_name(bad), std::nullopt) << bad;
  EXPECT_EQ(preset_override({"q", "--preset", "ultra"}, "potato"), P::Ultra);
  // The unknown name falls through to the environment value.
  EXPECT_EQ(preset_override({"q", "--preset", "nope"}, "low"), P::Low);
  // The option and its value must be separate arguments; the joined form isn't equal to "--preset"
  // and is ignored.
  EXPECT_EQ(preset_override({"q", "--preset=high"}, std::nullopt), std::nullopt);
}

TEST(GraphicsPresets, RecommendationTable) {
  struct Case {
    HwInfo hw;
    P expected;
  };
  // Most rows use 16 cores and 32 GB, which set no cap, so the GPU alone decides. The others lower
  // one of the two: 6 cores turn Ultra into Medium, 16 GB turns it into High. The RX 6600 and RX
  // 6800 XT rows guard the order of the name lists, and the row with an empty name shows that it
  // wins over the type Cpu.
  const Case cases[] = {
      {hw("NVIDIA GeForce RTX 4070", "DiscreteGpu", 16, 32), P::Ultra},
      {hw("NVIDIA GeForce RTX 4070", "DiscreteGpu", 6, 32), P::Medium},
      {hw("NVIDIA GeForce RTX 4070", "DiscreteGpu", 8, 16), P::High},
      {hw("Intel(R) UHD Graphics 620", "IntegratedGpu", 16, 32), P::Potato},
      {hw("AMD Radeon Graphics", "IntegratedGpu", 16, 32), P::Low},
      {hw("Apple M2 Max", "IntegratedGpu", 16, 32), P::High},
      {hw("Apple M2", "IntegratedGpu", 16, 32), P::Medium},
      {hw("AMD Radeon RX 6600", "DiscreteGpu", 16, 32), P::High},
      {hw("AMD Radeon RX 6800 XT", "DiscreteGpu", 16, 32), P::Ultra},
      {hw("AMD Radeon RX 580", "DiscreteGpu", 16, 32), P::High},
      {hw("Mystery GPU", "DiscreteGpu", 16, 32), P::Medium},
      {hw("llvmpipe (LLVM 15.0.6, 256 bits)", "Cpu", 16, 32), P::Potato},
      {hw("", "Cpu", 16, 32), P::Medium},
      {hw("NVIDIA GeForce RTX 4090", "DiscreteGpu", 16, 0), P::Ultra},  // memory unknown: no cap
      {hw("NVIDIA GeForce RTX 4090", "DiscreteGpu", 16, 4), P::Potato},
      {hw("NVIDIA GeForce RTX 4090", "DiscreteGpu", 2, 64), P::Potato},
      {hw("NVIDIA GeForce RTX 4090", "DiscreteGpu", 4, 64), P::Low},
  };
  for (const Case& c : cases) EXPECT_EQ(recommended_preset(c.hw), c.expected) << c.hw.gpu << " " << c.hw.cores;
}

TEST(GraphicsPresets, HardwareLine) {
  EXPECT_EQ(hardware_line(hw("AMD Radeon RX 6800", "DiscreteGpu", 16, 31.2f)),
            "AMD Radeon RX 6800 (DiscreteGpu, Vulkan) · 16 core · 31 GB RAM");
  // Memory is rounded to the nearest whole number, so 7.6 shows as 8.
  EXPECT_EQ(hardware_line(HwInfo{"", "", "", 2, 7.6f}), "? (?, ?) · 2 core · 8 GB RAM");
}

TEST(GraphicsHardware, CoresAndMemory) {
  EXPECT_EQ(cores_from(16, std::nullopt), 16u);
  EXPECT_EQ(cores_from(16, "max 100000\n"), 16u);
  // A quota of two and a half cores rounds up to 3 and is below the affinity of 16.
  EXPECT_EQ(cores_from(16, "250000 100000\n"), 3u);
  EXPECT_EQ(cores_from(2, "800000 100000"), 2u);
  EXPECT_EQ(cores_from(std::nullopt, std::nullopt), 2u);
  // An affinity of 0 counts as unknown and the text has no space to split at, so neither source
  // says anything.
  EXPECT_EQ(cores_from(0, "garbage"), 2u);
  EXPECT_EQ(cores_from(std::nullopt, "400000 100000"), 4u);
  // 32780000 * 1024 / 1073741824 is about 31.26.
  EXPECT_NEAR(ram_gb_from_meminfo("MemTotal:       32780000 kB\nMemFree: 1 kB\n"), 31.26f, 0.01f);
  EXPECT_EQ(ram_gb_from_meminfo("MemFree: 1 kB\n"), 0.0f);
  const HwInfo here = measure_hw_info();
  EXPECT_GE(here.cores, 1u);
  // Needs a readable /proc/meminfo, as an unreadable one would leave 0.
  EXPECT_GT(here.ram_gb, 0.0f);
}

TEST(GraphicsApply, ShadowRanges) {
  struct Case {
    std::uint8_t level;
    float distance, max, first;
  };
  // Covers near and far distances: level 3 goes from 200 up to 380, and level 7 must give the
  // range of level 4. The first cascade's share isn't the same for all levels: 45 of 180 is a
  // quarter at level 1, 33 of 150 is 22% at level 4.
  for (const Case& c : {Case{3, 20, 200, 44}, Case{3, 20000, 380, 83.6f}, Case{1, 20000, 180, 45},
                        Case{4, 5, 150, 33}, Case{7, 20000, 520, 114.4f}}) {
    const ShadowRange r = shadow_range(c.level, c.distance);
    EXPECT_NEAR(r.max_distance, c.max, 1e-3f) << int(c.level) << " " << c.distance;
    EXPECT_NEAR(r.first_far, c.first, 1e-3f) << int(c.level) << " " << c.distance;
  }
  // Nine percent is within the tolerance of a tenth, eleven is not. The last case starts from 0,
  // where a relative change can't be computed by division.
  EXPECT_FALSE(zoom_moved(100, 109));
  EXPECT_TRUE(zoom_moved(100, 111));
  EXPECT_TRUE(zoom_moved(0, 1.5f));
}

TEST(GraphicsApply, UiScaleAndLevels) {
  EXPECT_EQ(ui_scale_value(3.0f), 2.5f);
  EXPECT_EQ(ui_scale_value(0.4f), 0.6f);
  EXPECT_EQ(ui_scale_value(1.25f), 1.25f);
  // NaN can't be clamped to the range 0.6 to 2.5, so it gives no value at all.
  EXPECT_EQ(ui_scale_value(std::numeric_limits<float>::quiet_NaN()), std::nullopt);
  // Indexed by level; the repeated 16 is level 5, which counts as the highest level.
  const float steps[] = {0, 6, 9, 12, 16, 16};
  for (std::uint8_t l = 0; l < 6; ++l) EXPECT_EQ(cloud_steps(l), steps[l]);
  EXPECT_EQ(sky_detail_quality(1), 0.0f);
  EXPECT_EQ(sky_detail_quality(2), 1.0f);
}

TEST(GraphicsApply, WindowSizesAndFullscreenModes) {
  engine::Monitors monitors;
  engine::Monitor m;
  m.physical_width = 2560;
  m.physical_height = 1440;
  m.refresh_millihertz = 60000;
  m.video_modes = {{1920, 1080, 60000, 24}, {1920, 1080, 144000, 24}, {2560, 1440, 60000, 24}};
  monitors.list = {m};
  EXPECT_TRUE(resolution_acceptable(1920, 1080, &monitors));
  EXPECT_FALSE(resolution_acceptable(0, 0, &monitors));
  EXPECT_FALSE(resolution_acceptable(100000, 100000, &monitors));
  EXPECT_FALSE(resolution_acceptable(3840, 2160, &monitors));
  // Without monitor data only the fixed bound of 16384 per side applies; with it, a size larger
  // than the monitor is refused too.
  EXPECT_TRUE(resolution_acceptable(16384, 16384, nullptr));
  EXPECT_FALSE(resolution_acceptable(16385, 1000, nullptr));
  // Of two modes with the same size the faster one wins. A size without a mode, or none asked for,
  // falls back to the monitor's current one.
  EXPECT_EQ(fullscreen_mode(m, std::pair{1920u, 1080u}).refresh_millihertz, 144000u);
  EXPECT_EQ(fullscreen_mode(m, std::pair{1280u, 720u}).width, 2560u);
  EXPECT_EQ(fullscreen_mode(m, std::nullopt).height, 1440u);
}

}  // namespace
}  // namespace quarn::plugins::graphics
