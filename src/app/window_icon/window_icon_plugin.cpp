/*
 * Runs a system on every update that counts the primary windows and hands the count to
 * set_icon_step, which decides when to decode the PNG and attach its pixels to the window entity.
 * The system's local state keeps the outcome between updates.
 */
#include "app/window_icon/window_icon_plugin.hpp"

#include "quarn/engine/ecs.hpp"
#include "quarn/engine/image.hpp"
#include "quarn/engine/window.hpp"
#include "quarn/vfs/embedded.hpp"
#include "quarn/vfs/window_icon.hpp"

namespace quarn::plugins::window_icon {

namespace {

std::optional<vfs::IconPixels> decode_icon(std::span<const std::uint8_t> png) {
  auto img = engine::decode_image(png);
  if (!img) return std::nullopt;
  return vfs::IconPixels{img->width, img->height, std::move(img->data)};
}

void set_icon(engine::Query<engine::Entity, engine::Has<engine::RawWindow>, engine::With<engine::PrimaryWindow>> windows,
              engine::Local<vfs::WindowIconState> state, engine::Commands commands) {
  if (state->done) return;
  std::size_t count = 0;
  engine::Entity window;
  bool native = false;
  for (auto [e, raw] : windows) {
    ++count;
    // Holds the last window seen, which is enough because the callback below is used only when the
    // count is exactly one.
    window = e;
    native = raw;
  }
  vfs::set_icon_step(*state, count, native, vfs::window_icon_png(), decode_icon, [&](const vfs::IconPixels& p) {
    commands.entity(window).insert(engine::WindowIcon{p.width, p.height, p.rgba});
    return true;
  });
}

}  // namespace

void WindowIconPlugin::build(engine::App& app) const { app.add_systems(engine::Update, set_icon); }

}  // namespace quarn::plugins::window_icon
