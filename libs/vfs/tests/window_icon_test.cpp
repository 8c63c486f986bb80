/*
 * Drives set_icon_step directly with stand-alone decode and apply callbacks, through waiting,
 * setting the icon and giving up. The WindowIconState passed to each call carries the outcome on
 * to the next one.
 */
#include "quarn/vfs/window_icon.hpp"

#include <gtest/gtest.h>

#include "quarn/vfs/embedded.hpp"

namespace quarn::vfs {
namespace {

TEST(WindowIcon, SetOnceWhenExactlyOnePrimaryWindowExists) {
  WindowIconState state;
  int decoded = 0;
  int set = 0;
  auto decode = [&](std::span<const std::uint8_t> png) -> std::optional<IconPixels> {
    ++decoded;
    EXPECT_EQ(png.size(), window_icon_png().size());
    return IconPixels{256, 256, std::vector<std::uint8_t>(256 * 256 * 4)};
  };
  auto apply = [&](const IconPixels&) { return ++set, true; };
  const auto png = window_icon_png();
  EXPECT_EQ(set_icon_step(state, 0, false, png, decode, apply), IconStep::Waiting);
  EXPECT_EQ(set_icon_step(state, 2, true, png, decode, apply), IconStep::Waiting);
  EXPECT_EQ(set_icon_step(state, 1, false, png, decode, apply), IconStep::Waiting);
  // Decoding is put off until there is exactly one window and the flag after the count is true, so
  // the three waiting calls must not reach the callback.
  EXPECT_EQ(decoded, 0);
  EXPECT_EQ(set_icon_step(state, 1, true, png, decode, apply), IconStep::Set);
  EXPECT_EQ(set_icon_step(state, 1, true, png, decode, apply), IconStep::AlreadyDone);
  EXPECT_EQ(set, 1);
}

TEST(WindowIcon, AnUnreadableIconIsGivenUpOnce) {
  const auto png = window_icon_png();
  auto apply = [](const IconPixels&) { return true; };
  // Two kinds of failure: no image at all, and a 2 by 2 image with 15 bytes where RGBA needs 2 * 2
  // * 4 = 16.
  const std::function<std::optional<IconPixels>(std::span<const std::uint8_t>)> bad[] = {
      [](auto) { return std::nullopt; },
      [](auto) { return IconPixels{2, 2, std::vector<std::uint8_t>(15)}; },
  };
  for (const auto& decode : bad) {
    WindowIconState state;
    EXPECT_EQ(set_icon_step(state, 1, true, png, decode, apply), IconStep::GaveUp);
    EXPECT_EQ(set_icon_step(state, 1, true, png, decode, apply), IconStep::AlreadyDone);
  }
}

}  // namespace
}  // namespace quarn::vfs
