#pragma once
// Windows. The primary window is an entity with `Window` and `PrimaryWindow`.
// Game code edits `Window` (title, mode, cursor, size); the backend applies the
// edits and writes back what the system decided (size, scale factor, cursor
// position, focus). With the SDL backend the entity also carries `RawWindow`,
// the SDL_Window* a renderer needs for SDL_Vulkan_CreateSurface. Headless, the
// entity exists with the given size and nothing is opened.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec2.hpp>

#include "quarn/core/result.hpp"
#include "quarn/engine/entity.hpp"

struct SDL_Window;

namespace quarn::engine {

class App;

enum class WindowMode : std::uint8_t { Windowed, BorderlessFullscreen, Fullscreen };
enum class PresentMode : std::uint8_t { AutoVsync, AutoNoVsync, Fifo, Immediate, Mailbox };
enum class CursorGrabMode : std::uint8_t { None, Confined, Locked };

struct VideoMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_millihertz = 0;
  std::uint16_t bit_depth = 0;
  bool operator==(const VideoMode&) const = default;
};

struct WindowResolution {
  std::uint32_t physical_width = 1280;
  std::uint32_t physical_height = 720;
  float scale_factor = 1.0f;                   // from the system
  std::optional<float> scale_factor_override;  // wins when set

  float scale() const { return scale_factor_override.value_or(scale_factor); }
  float width() const { return static_cast<float>(physical_width) / scale(); }
  float height() const { return static_cast<float>(physical_height) / scale(); }
  bool operator==(const WindowResolution&) const = default;
};

struct CursorOptions {
  bool visible = true;
  CursorGrabMode grab = CursorGrabMode::None;
  bool operator==(const CursorOptions&) const = default;
};

struct Window {
  std::string title = "App";
  WindowMode mode = WindowMode::Windowed;
  std::optional<VideoMode> video_mode;  // for Fullscreen; the desktop mode otherwise
  PresentMode present_mode = PresentMode::AutoVsync;
  WindowResolution resolution;
  glm::uvec2 min_size{180, 120};
  bool resizable = true;
  bool decorations = true;
  CursorOptions cursor;
  // Written by the backend:
  std::optional<glm::vec2> physical_cursor_position;
  bool focused = false;

  float width() const { return resolution.width(); }
  float height() const { return resolution.height(); }
  float scale_factor() const { return resolution.scale(); }
  // Cursor in logical pixels, when it is inside the window.
  std::optional<glm::vec2> cursor_position() const;
  bool operator==(const Window&) const = default;
};

struct PrimaryWindow {};

// An RGBA8 image for the window's icon.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const WindowIcon&) const = default;
};

// The OS window behind a Window entity (SDL backend only).
struct RawWindow {
  SDL_Window* sdl = nullptr;
};

struct WindowResized {
  Entity window;
  float width = 0.0f;  // logical
  float height = 0.0f;
};
struct WindowCloseRequested {
  Entity window;
};

struct Monitor {
  std::string name;
  glm::ivec2 position{0};
  std::uint32_t physical_width = 0;
  std::uint32_t physical_height = 0;
  std::optional<float> physical_width_mm;  // from the reported DPI, when there is one
  std::optional<float> physical_height_mm;
  std::optional<std::uint32_t> refresh_millihertz;
  std::vector<VideoMode> video_modes;
};
struct Monitors {
  std::vector<Monitor> list;
};

enum class WindowBackend : std::uint8_t { Sdl, Headless };

struct WindowPlugin {
  // The primary window; none for an app without windows.
  std::optional<Window> primary_window = Window{};
  WindowBackend backend = WindowBackend::Sdl;
  bool exit_on_primary_closed = true;
  // Create the SDL window with Vulkan support (a renderer will draw into it).
  bool vulkan = true;
  void build(App& app) const;
};

// Vulkan glue for a renderer, so that the engine core does not link Vulkan:
// the instance extensions SDL needs, and the surface for a window. `instance` is
// a VkInstance, `surface` receives a VkSurfaceKHR.
core::Result<std::vector<std::string>> vulkan_instance_extensions(const RawWindow& window);
core::Status create_vulkan_surface(const RawWindow& window, void* instance, std::uint64_t* surface);
// The drawable size in pixels (what a swapchain should use).
glm::uvec2 drawable_size(const RawWindow& window);

// The window's own pixels, for a renderer that draws on the CPU: its picture
// goes straight into them instead of through a swapchain, whose present waits
// on the caller's thread for the frame to finish and copies it once more.
// Whether this window has them (not on every window system); a window
// written so takes no swapchain.
bool window_pixels_available(const RawWindow& window);
// Writes an RGBA8 picture (`size`, rows `stride` bytes apart) into the window
// and shows it: the part that fits when the sizes differ.
core::Status write_window_pixels(const RawWindow& window, glm::uvec2 size, const std::uint8_t* rgba,
                                 std::size_t stride);
// The refresh rate of the window's display, when the system tells it.
std::optional<std::uint32_t> window_refresh_millihertz(const RawWindow& window);

// Desktop services (need the SDL backend to be running).
core::Result<std::string> clipboard_text();
core::Status set_clipboard_text(const std::string& text);
// Opens a https URL in the user's browser; other schemes are refused unless allowed.
core::Status open_url(std::string_view url, bool allow_http = false);
// The scheme check of open_url, usable without a desktop.
bool url_allowed(std::string_view url, bool allow_http);

}  // namespace quarn::engine
