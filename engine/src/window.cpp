/*
 * Converts the physical cursor position to logical units, screens URLs by scheme, and sets up
 * windowing for an app. The plugin registers messages and resources first, then spawns the primary
 * window, then adds the backend that acts on it. A close request for the primary window ends the
 * app through an exit message.
 */
#include "quarn/engine/window.hpp"

#include <algorithm>
#include <cctype>

#include "quarn/engine/app.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/query.hpp"
#include "window_backend.hpp"

namespace quarn::engine {

std::optional<glm::vec2> Window::cursor_position() const {
  if (!physical_cursor_position) return std::nullopt;
  const glm::vec2 p = *physical_cursor_position;
  // The upper edges are exclusive: at a physical width of 800, x = 799.5 is inside and x = 800
  // gives nothing.
  if (p.x < 0 || p.y < 0 || p.x >= static_cast<float>(resolution.physical_width) ||
      p.y >= static_cast<float>(resolution.physical_height)) {
    return std::nullopt;
  }
  return p / resolution.scale();
}

bool url_allowed(std::string_view url, bool allow_http) {
  auto starts_with_nocase = [&](std::string_view prefix) {
    return url.size() > prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), url.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(b)) == a; });
  };
  // The length 3 is explicit because the literal starts with a NUL, which would otherwise end it
  // at once.
  if (url.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
  return starts_with_nocase("https://") || (allow_http && starts_with_nocase("http://"));
}

namespace {

void exit_when_primary_closed(MessageReader<WindowCloseRequested> closed, Query<Entity, With<PrimaryWindow>> primary,
                            MessageWriter<AppExit> exit) {
  for (const WindowCloseRequested& c : closed.read()) {
    if (primary.contains(c.window)) exit.write(AppExit::success());
  }
}

}  // namespace

void WindowPlugin::build(App& app) const {
  if (!app.is_plugin_added<InputPlugin>()) app.add_plugins(InputPlugin{});
  app.add_message<WindowResized>().add_message<WindowCloseRequested>().init_resource<Monitors>();
  // Spawned before the backend is installed, since that step opens the primary window.
  if (primary_window) app.world().spawn(Window(*primary_window), PrimaryWindow{});
  if (exit_on_primary_closed) app.add_systems(PostUpdate, exit_when_primary_closed);
  if (backend == WindowBackend::Sdl) install_sdl_backend(app, vulkan);
}

}  // namespace quarn::engine
