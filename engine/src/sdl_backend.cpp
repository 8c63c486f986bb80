// The SDL2 window and device backend.

#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>

#include "quarn/core/log.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/virtual_gamepad.hpp"
#include "quarn/engine/window.hpp"
#include "sdl_keys.hpp"
#include "window_backend.hpp"

namespace quarn::engine {

namespace {

auto logger() { return core::log("engine::window"); }

// Pairs a window entity with its OS window. The event pump writes what the OS reports into both
// the Window component and applied, so that apply_window_changes sees only the differences made by
// the game. The icon is empty until one has been handled.
struct OpenWindow {
  Entity entity;
  SDL_Window* sdl = nullptr;
  Window applied;  // what the OS window currently shows
  std::optional<WindowIcon> icon;
};

// Owns SDL: the windows and open game controllers; shuts SDL down when dropped.
class SdlState {
 public:
  // Controllers and windows must go before SDL_Quit, which ends the subsystems their handles
  // belong to.
  ~SdlState() {
    for (auto& [id, pad] : controllers) SDL_GameControllerClose(pad);
    for (auto& w : windows) SDL_DestroyWindow(w.sdl);
    SDL_Quit();
  }
  // Returns null for an event that belongs to none of these windows. The pointer refers into the
  // vector and is good only until windows are added or removed.
  OpenWindow* by_sdl_id(Uint32 id) {
    for (auto& w : windows) {
      if (SDL_GetWindowID(w.sdl) == id) return &w;
    }
    return nullptr;
  }
  std::vector<OpenWindow> windows;
  std::map<SDL_JoystickID, SDL_GameController*> controllers;
  TextInput text_applied;  // what SDL was last told
};

// Holding the state by pointer lets the resource be moved without running ~SdlState, which would
// shut SDL down.
struct SdlBackend {
  std::unique_ptr<SdlState> state;
};

// Lists the displays in SDL's index order. Whatever SDL cannot report for a display keeps the
// default of Monitor, so one failed query does not drop the display.
std::vector<Monitor> read_monitors() {
  std::vector<Monitor> out;
  const int count = SDL_GetNumVideoDisplays();
  for (int i = 0; i < count; ++i) {
    Monitor m;
    if (const char* name = SDL_GetDisplayName(i)) m.name = name;
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(i, &bounds) == 0) {
      m.position = {bounds.x, bounds.y};
      m.physical_width = static_cast<std::uint32_t>(bounds.w);
      m.physical_height = static_cast<std::uint32_t>(bounds.h);
    }
    float hdpi = 0, vdpi = 0;
    if (SDL_GetDisplayDPI(i, nullptr, &hdpi, &vdpi) == 0 && hdpi > 0 && vdpi > 0) {
      // Pixels divided by dots per inch give inches, and an inch has 25.4 mm: 1920 pixels at 96
      // dpi are 20 inches, or 508 mm.
      m.physical_width_mm = static_cast<float>(m.physical_width) / hdpi * 25.4f;
      m.physical_height_mm = static_cast<float>(m.physical_height) / vdpi * 25.4f;
    }
    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(i, &desktop) == 0 && desktop.refresh_rate > 0) {
      // SDL gives whole hertz, so 60 becomes 60000. It uses 0 for an unknown rate, and the field
      // then keeps its default.
      m.refresh_millihertz = static_cast<std::uint32_t>(desktop.refresh_rate) * 1000;
    }
    for (int k = 0, n = SDL_GetNumDisplayModes(i); k < n; ++k) {
      SDL_DisplayMode mode{};
      if (SDL_GetDisplayMode(i, k, &mode) != 0) continue;
      // Unlike the desktop rate above, an unknown rate is stored here as 0. The max() keeps a
      // negative number from turning into a huge unsigned one.
      m.video_modes.push_back({static_cast<std::uint32_t>(mode.w), static_cast<std::uint32_t>(mode.h),
                               static_cast<std::uint32_t>(std::max(mode.refresh_rate, 0)) * 1000,
                               static_cast<std::uint16_t>(SDL_BITSPERPIXEL(mode.format))});
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Physical size and scale factor as SDL reports them now.
void read_size(SDL_Window* w, WindowResolution& r) {
  int lw = 0, lh = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(w, &lw, &lh);
  SDL_GetWindowSizeInPixels(w, &pw, &ph);
  // The size is kept at 1 or more, so code that divides by it or allocates from it never meets
  // zero.
  r.physical_width = static_cast<std::uint32_t>(std::max(pw, 1));
  r.physical_height = static_cast<std::uint32_t>(std::max(ph, 1));
  // 1600 pixels across 800 window units give a scale of 2. A window reported without width counts
  // as unscaled.
  r.scale_factor = lw > 0 ? static_cast<float>(pw) / static_cast<float>(lw) : 1.0f;
}

// Windowed mode leaves flags at 0, which makes SDL leave fullscreen. The borderless mode keeps the
// desktop's resolution, while the exclusive one may switch the display to the requested video
// mode.
void apply_fullscreen(SDL_Window* w, const Window& win) {
  Uint32 flags = 0;
  if (win.mode == WindowMode::BorderlessFullscreen) flags = SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (win.mode == WindowMode::Fullscreen) {
    flags = SDL_WINDOW_FULLSCREEN;
    if (win.video_mode) {
      // The rate loses its fraction, so 59940 millihertz asks for 59 Hz, and SDL then picks the
      // closest mode the display has. If none fits, the window goes fullscreen with the mode it
      // already had.
      SDL_DisplayMode want{0, static_cast<int>(win.video_mode->width), static_cast<int>(win.video_mode->height),
                           static_cast<int>(win.video_mode->refresh_millihertz / 1000), nullptr};
      SDL_DisplayMode got{};
      // SDL returns a negative index on failure; the first display is used then.
      const int display = std::max(SDL_GetWindowDisplayIndex(w), 0);
      if (SDL_GetClosestDisplayMode(display, &want, &got)) SDL_SetWindowDisplayMode(w, &got);
    }
  }
  if (SDL_SetWindowFullscreen(w, flags) != 0) {
    logger()->warn("modalità finestra non applicata: {}", SDL_GetError());
  }
}

// In SDL the cursor's visibility and relative mode belong to the whole program and only the grab
// belongs to the window. With several windows, the last call decides the first two.
void apply_cursor(SDL_Window* w, const CursorOptions& c) {
  SDL_ShowCursor(c.visible ? SDL_ENABLE : SDL_DISABLE);
  SDL_SetRelativeMouseMode(c.grab == CursorGrabMode::Locked ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowGrab(w, c.grab == CursorGrabMode::Confined ? SDL_TRUE : SDL_FALSE);
}

void apply_icon(SDL_Window* w, const WindowIcon& icon) {
  // The surface below reads width * 4 bytes per row straight from this buffer, so the size must
  // match exactly. Widening to size_t first keeps the product from wrapping at 32 bits.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    logger()->warn("icona della finestra non valida ({}x{}, {} byte)", icon.width, icon.height, icon.rgba.size());
    return;
  }
  // The surface borrows the pixels without copying them, so icon must outlive it. Freeing the
  // surface leaves the buffer alone.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(icon.rgba.data()),
                                                      static_cast<int>(icon.width), static_cast<int>(icon.height), 32,
                                                      static_cast<int>(icon.width * 4), SDL_PIXELFORMAT_RGBA32);
  if (!s) return;
  SDL_SetWindowIcon(w, s);
  SDL_FreeSurface(s);
}

SDL_Window* create_window(const Window& win, bool vulkan) {
  Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI;
  if (win.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (!win.decorations) flags |= SDL_WINDOW_BORDERLESS;
  const float scale = win.resolution.scale_factor_override.value_or(1.0f);
  // SDL takes window units, not pixels: 1920 physical pixels with an override of 1.5 ask for 1280.
  // The floor of 0.01 prevents a division by zero.
  const int w = static_cast<int>(std::lround(win.resolution.physical_width / std::max(scale, 0.01f)));
  const int h = static_cast<int>(std::lround(win.resolution.physical_height / std::max(scale, 0.01f)));
  SDL_Window* out = nullptr;
  // Vulkan support has to be requested when the window is created. If that fails, a plain window
  // is tried, so a result that is not null does not promise Vulkan; null means that the plain
  // attempt failed as well.
  if (vulkan) {
    out = SDL_CreateWindow(win.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags | SDL_WINDOW_VULKAN);
    if (!out) logger()->warn("finestra Vulkan non disponibile ({}), apro una finestra semplice", SDL_GetError());
  }
  if (!out) out = SDL_CreateWindow(win.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  return out;
}

MouseButton mouse_button_from_sdl(Uint8 b) {
  switch (b) {
    case SDL_BUTTON_LEFT: return MouseButton::Left;
    case SDL_BUTTON_MIDDLE: return MouseButton::Middle;
    case SDL_BUTTON_RIGHT: return MouseButton::Right;
    case SDL_BUTTON_X1: return MouseButton::Back;
    case SDL_BUTTON_X2: return MouseButton::Forward;
    // The caller keeps SDL's own number in other_index, so extra buttons can still be told apart.
    default: return MouseButton::Other;
  }
}

// The negative side of Sint16 is one step longer: -32768 / 32767 is slightly below -1, and the
// max() cuts it to exactly -1.
float axis_value(Sint16 v) { return std::max(static_cast<float>(v) / 32767.0f, -1.0f); }

// Opens by device index, which shifts as devices come and go, but stores the pad under its
// instance id, which stays the same while it is connected. That id also identifies the pad in the
// messages.
void open_controller(SdlState& s, int device_index, std::vector<GamepadConnection>& out) {
  SDL_GameController* pad = SDL_GameControllerOpen(device_index);
  if (!pad) {
    logger()->warn("controller non apribile: {}", SDL_GetError());
    return;
  }
  const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
  // SDL counts how often a controller is opened, so the extra open has to be balanced by a close.
  // No second connection is announced.
  if (s.controllers.count(id)) {
    SDL_GameControllerClose(pad);
    return;
  }
  s.controllers[id] = pad;
  GamepadConnection c;
  c.id = static_cast<std::uint32_t>(id);
  if (const char* name = SDL_GameControllerName(pad)) c.name = name;
  if (const Uint16 v = SDL_GameControllerGetVendor(pad)) c.vendor_id = v;
  if (const Uint16 p = SDL_GameControllerGetProduct(pad)) c.product_id = p;
  out.push_back(std::move(c));
}

// Drains SDL's queue into messages and window state. Runs before InputSystems.
void pump_sdl_events(World& world) {
  // Key presses wait in keys until the queue is empty, because a later text event may still change
  // one that was already read.
  SdlState& s = *world.resource<SdlBackend>().state;
  std::vector<KeyboardInput> keys;
  // The last key press that may receive text (an index in keys), or none.
  constexpr std::size_t kNoTarget = std::numeric_limits<std::size_t>::max();
  std::size_t text_target = kNoTarget;
  std::vector<GamepadConnection> connections;

  // Events without a known window carry a default Entity.
  auto window_entity = [&](Uint32 sdl_id) { OpenWindow* w = s.by_sdl_id(sdl_id); return w ? w->entity : Entity{}; };
  auto window_of = [&](Uint32 sdl_id) -> std::pair<OpenWindow*, Window*> {
    OpenWindow* w = s.by_sdl_id(sdl_id);
    if (!w) return {nullptr, nullptr};
    return {w, world.get_mut<Window>(w->entity)};
  };

  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT:
        // A quit request only asks every window to close; nothing is destroyed here.
        for (auto& w : s.windows) write_message(world, WindowCloseRequested{w.entity});
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        KeyboardInput k;
        // The scancode names the physical position of the key, while the keysym depends on the
        // keyboard layout. Both are passed on, so bindings and text can each use the one that
        // suits them.
        k.key_code = key_code_from_sdl(e.key.keysym.scancode);
        k.native_code = static_cast<std::uint32_t>(e.key.keysym.scancode);
        k.logical_key = logical_key_from_sdl(e.key.keysym.sym);
        k.state = e.type == SDL_KEYDOWN ? ButtonState::Pressed : ButtonState::Released;
        k.repeat = e.key.repeat != 0;
        k.window = window_entity(e.key.windowID);
        const Uint16 mod = e.key.keysym.mod;
        k.mods = static_cast<std::uint8_t>(((mod & KMOD_SHIFT) ? kModShift : 0) | ((mod & KMOD_CTRL) ? kModCtrl : 0) |
                                           ((mod & KMOD_ALT) ? kModAlt : 0) | ((mod & KMOD_GUI) ? kModSuper : 0));
        keys.push_back(std::move(k));
        // Each press, repeats included, becomes the new target for text. A release clears the
        // target, so text that follows it counts as text without a key.
        text_target = e.type == SDL_KEYDOWN ? keys.size() - 1 : kNoTarget;
        break;
      }
      case SDL_TEXTINPUT: {
        // SDL reports the produced text after the key press: merge it into that press.
        std::string text = e.text.text;
        // There are three cases. With a pending press of a key that is not named, the text
        // replaces its logical key, so a press followed by "A" carries "A"; its release keeps the
        // key from the keysym. Without a pending press, the text becomes a pair of its own. With a
        // named key pending, the key keeps its name and the text is dropped.
        if (text_target != kNoTarget && keys[text_target].logical_key.kind != Key::Kind::Named) {
          keys[text_target].logical_key = Key::character(std::move(text));
          text_target = kNoTarget;
        } else if (text_target == kNoTarget) {
          KeyboardInput k;  // text without a key (input methods): a press and release of no key
          k.logical_key = Key::character(std::move(text));
          k.window = window_entity(e.text.windowID);
          // Pushes a copy, because k is reused for the release.
          keys.push_back(k);
          k.state = ButtonState::Released;
          keys.push_back(std::move(k));
        } else {
          text_target = kNoTarget;
        }
        break;
      }
      case SDL_MOUSEMOTION: {
        // SDL also simulates mouse events from touches; these are skipped here and for the buttons
        // below.
        if (e.motion.which == SDL_TOUCH_MOUSEID) break;
        const Uint32 st = e.motion.state;
        // The held buttons come from the event itself, so accumulate_mouse_system can assign a
        // movement correctly even when the press and release fall in the same frame.
        const std::uint8_t held = ((st & SDL_BUTTON_LMASK) ? mouse_button_bit(MouseButton::Left) : 0) |
                                  ((st & SDL_BUTTON_RMASK) ? mouse_button_bit(MouseButton::Right) : 0) |
                                  ((st & SDL_BUTTON_MMASK) ? mouse_button_bit(MouseButton::Middle) : 0) |
                                  ((st & SDL_BUTTON_X1MASK) ? mouse_button_bit(MouseButton::Back) : 0) |
                                  ((st & SDL_BUTTON_X2MASK) ? mouse_button_bit(MouseButton::Forward) : 0);
        // Relative motion is reported even when no window matches. The cursor position needs one,
        // because it depends on the window's scale.
        write_message(world, MouseMotion{{static_cast<float>(e.motion.xrel), static_cast<float>(e.motion.yrel)}, held});
        auto [open, win] = window_of(e.motion.windowID);
        if (!win) break;
        const float scale = win->resolution.scale_factor;  // SDL reports window coordinates
        // With a scale factor of 2, window position 400 becomes physical position 800. CursorMoved
        // then carries that position divided by resolution.scale().
        const glm::vec2 physical(static_cast<float>(e.motion.x) * scale, static_cast<float>(e.motion.y) * scale);
        win->physical_cursor_position = physical;
        open->applied.physical_cursor_position = physical;
        write_message(world, CursorMoved{open->entity, physical / win->resolution.scale()});
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        if (e.button.which == SDL_TOUCH_MOUSEID) break;
        MouseButtonInput b;
        b.button = mouse_button_from_sdl(e.button.button);
        b.other_index = e.button.button;
        b.state = e.type == SDL_MOUSEBUTTONDOWN ? ButtonState::Pressed : ButtonState::Released;
        b.window = window_entity(e.button.windowID);
        write_message(world, b);
        break;
      }
      case SDL_MOUSEWHEEL: {
        // A flipped wheel, as with natural scrolling, reports opposite signs; multiplying by -1
        // turns them back. The precise values keep fractions of a step.
        const float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        write_message(world, MouseWheel{MouseScrollUnit::Line, e.wheel.preciseX * flip, e.wheel.preciseY * flip,
                                        window_entity(e.wheel.windowID)});
        break;
      }
      case SDL_WINDOWEVENT: {
        auto [open, win] = window_of(e.window.windowID);
        if (!win) break;
        switch (e.window.event) {
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            read_size(open->sdl, win->resolution);
            // Copying the new size into applied stops apply_window_changes from taking a resize by
            // the OS for an edit and sending it back.
            open->applied.resolution = win->resolution;
            write_message(world, WindowResized{open->entity, win->width(), win->height()});
            break;
          case SDL_WINDOWEVENT_CLOSE:
            write_message(world, WindowCloseRequested{open->entity});
            break;
          case SDL_WINDOWEVENT_FOCUS_GAINED:
          case SDL_WINDOWEVENT_FOCUS_LOST:
            win->focused = e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
            open->applied.focused = win->focused;
            break;
          case SDL_WINDOWEVENT_LEAVE:
            // An empty position means that the cursor is outside the window.
            win->physical_cursor_position.reset();
            open->applied.physical_cursor_position.reset();
            break;
          default:
            break;
        }
        break;
      }
      case SDL_DISPLAYEVENT:
        // Any display event rebuilds the whole list, so code must not hold on to entries of the
        // old one.
        world.resource_mut<Monitors>().list = read_monitors();
        break;
      case SDL_CONTROLLERDEVICEADDED:
        // For an added device, which is a device index; for the removed, button and axis events it
        // is the instance id.
        open_controller(s, e.cdevice.which, connections);
        break;
      case SDL_CONTROLLERDEVICEREMOVED: {
        auto it = s.controllers.find(e.cdevice.which);
        // A pad that could not be opened was never announced, so its removal is not announced
        // either.
        if (it == s.controllers.end()) break;
        SDL_GameControllerClose(it->second);
        s.controllers.erase(it);
        connections.push_back({static_cast<std::uint32_t>(e.cdevice.which), false, {}, {}, {}});
        break;
      }
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP:
        // Buttons without a counterpart in GamepadButton are ignored.
        if (auto b = gamepad_button_from_sdl(e.cbutton.button)) {
          write_message(world, GamepadButtonChanged{static_cast<std::uint32_t>(e.cbutton.which), *b,
                                                    e.type == SDL_CONTROLLERBUTTONDOWN ? 1.0f : 0.0f});
        }
        break;
      case SDL_CONTROLLERAXISMOTION: {
        const auto id = static_cast<std::uint32_t>(e.caxis.which);
        const float v = axis_value(e.caxis.value);
        switch (e.caxis.axis) {
          case SDL_CONTROLLER_AXIS_LEFTX: write_message(world, GamepadAxisChanged{id, GamepadAxis::LeftStickX, v}); break;
          // SDL's stick axes grow downwards. The sign is turned so that pushing up gives positive
          // values, for both sticks.
          case SDL_CONTROLLER_AXIS_LEFTY: write_message(world, GamepadAxisChanged{id, GamepadAxis::LeftStickY, -v}); break;
          case SDL_CONTROLLER_AXIS_RIGHTX: write_message(world, GamepadAxisChanged{id, GamepadAxis::RightStickX, v}); break;
          case SDL_CONTROLLER_AXIS_RIGHTY: write_message(world, GamepadAxisChanged{id, GamepadAxis::RightStickY, -v}); break;
          case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
            // Triggers are axes in SDL but analog buttons here. gamepad_input_system presses above
            // 0.5: a raw 16384 gives about 0.50002 and presses, while 16383 stays just below.
            write_message(world, GamepadButtonChanged{id, GamepadButton::LeftTrigger2, std::max(v, 0.0f)});
            break;
          case SDL_CONTROLLER_AXIS_TRIGGERRIGHT:
            write_message(world, GamepadButtonChanged{id, GamepadButton::RightTrigger2, std::max(v, 0.0f)});
            break;
          default: break;
        }
        break;
      }
      default:
        break;
    }
  }
  // Keys and connections are written last, after all other messages of this pump. A new pad's
  // button message may thus be written before its connection, which is fine because
  // gamepad_input_system reads the connections first.
  for (auto& k : keys) write_message(world, std::move(k));
  for (auto& c : connections) write_message(world, std::move(c));
}

// Text entry follows TextInput: SDL starts it with the first window, which
// would let an input method swallow letter keys that are game bindings.
void apply_text_input(World& world) {
  SdlState& s = *world.resource<SdlBackend>().state;
  const TextInput* want = world.get_resource<TextInput>();
  // A missing TextInput resource counts as a default one.
  const TextInput wanted = want ? *want : TextInput{};
  if (wanted == s.text_applied) return;
  // Starting and stopping happen only when active changes; a caret that moves during text entry
  // just updates the rectangle below.
  if (wanted.active && !s.text_applied.active) SDL_StartTextInput();
  if (!wanted.active && s.text_applied.active) SDL_StopTextInput();
  if (wanted.active && wanted.caret) {
    // Tells the input method where the caret is, so that it can place its candidate list nearby.
    // The fractions of the position are cut off.
    SDL_Rect r{static_cast<int>(wanted.caret->x), static_cast<int>(wanted.caret->y), 1, 20};
    SDL_SetTextInputRect(&r);
  }
  s.text_applied = wanted;
}

// Applies game-side edits of Window and WindowIcon to the OS windows.
void apply_window_changes(World& world) {
  apply_text_input(world);
  for (OpenWindow& open : world.resource<SdlBackend>().state->windows) {
    const Window* win = world.get<Window>(open.entity);
    if (!win) continue;
    // Each property is compared with the last applied value, so SDL is called only for what
    // changed.
    Window& was = open.applied;
    SDL_Window* w = open.sdl;
    if (win->title != was.title) SDL_SetWindowTitle(w, win->title.c_str());
    if (win->min_size != was.min_size) {
      SDL_SetWindowMinimumSize(w, static_cast<int>(win->min_size.x), static_cast<int>(win->min_size.y));
    }
    if (win->resizable != was.resizable) SDL_SetWindowResizable(w, win->resizable ? SDL_TRUE : SDL_FALSE);
    if (win->decorations != was.decorations) SDL_SetWindowBordered(w, win->decorations ? SDL_TRUE : SDL_FALSE);
    if (win->mode != was.mode || win->video_mode != was.video_mode) apply_fullscreen(w, *win);
    if (win->resolution.physical_width != was.resolution.physical_width ||
        win->resolution.physical_height != was.resolution.physical_height ||
        win->resolution.scale_factor_override != was.resolution.scale_factor_override) {
      // Converts pixels back to SDL's window units: 1600 pixels at a scale factor of 2 ask for
      // 800. The floor avoids a division by zero.
      const float scale = std::max(win->resolution.scale_factor, 0.01f);
      SDL_SetWindowSize(w, static_cast<int>(std::lround(win->resolution.physical_width / scale)),
                        static_cast<int>(std::lround(win->resolution.physical_height / scale)));
    }
    if (win->cursor != was.cursor) apply_cursor(w, win->cursor);
    // Recorded even if SDL refused a change, so a failing request is not repeated every frame;
    // only a new edit triggers another attempt.
    open.applied = *win;
    if (const WindowIcon* icon = world.get<WindowIcon>(open.entity); icon && open.icon != *icon) {
      apply_icon(w, *icon);
      // An invalid icon is remembered as well, which limits its warning to once per icon. Removing
      // the component leaves the current icon in place.
      open.icon = *icon;
    }
  }
}

}  // namespace

// Starts SDL, opens an OS window for every Window entity that exists at this moment, then stores
// the state as a resource and adds the two systems. Entities that gain a Window later are not
// opened by this function. A failure to start SDL or to open a window ends the program.
void install_sdl_backend(App& app, bool vulkan) {
  // Gamepad events keep arriving while the window lacks focus. The hints are set before SDL_Init
  // so that they apply from the start.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER) != 0) {
    logger()->critical("impossibile avviare SDL: {}", SDL_GetError());
    std::exit(1);
  }
  auto state = std::make_unique<SdlState>();
  World& world = app.world();
  world.resource_mut<Monitors>().list = read_monitors();
  std::vector<Entity> to_open;
  // The entities are collected first because the loop below inserts components, which must not
  // happen while the query is being iterated.
  for (auto [e, w] : world.query<Entity, Window>()) to_open.push_back(e);
  for (Entity e : to_open) {
    Window* open = world.get_mut<Window>(e);
    if (!open) continue;
    Window& win = *open;
    SDL_Window* sdl = create_window(win, vulkan);
    if (!sdl) {
      logger()->critical("impossibile creare la finestra: {}", SDL_GetError());
      std::exit(1);
    }
    SDL_SetWindowMinimumSize(sdl, static_cast<int>(win.min_size.x), static_cast<int>(win.min_size.y));
    if (win.mode != WindowMode::Windowed) apply_fullscreen(sdl, win);
    apply_cursor(sdl, win.cursor);
    // The system may grant another size than requested, above all in fullscreen, so the real one
    // is read back last.
    read_size(sdl, win.resolution);
    world.insert(e, RawWindow{sdl});
    state->windows.push_back({e, sdl, win, std::nullopt});
  }
  SDL_StopTextInput();  // until a text field asks for it (TextInput)
  app.insert_resource(SdlBackend{std::move(state)});
  // Pumping before InputSystems makes input visible in the frame in which it is read. Window edits
  // are sent in Last, after the frame's other systems had their chance to make them.
  app.add_systems(PreUpdate, systems(pump_sdl_events).before<InputSystems>());
  app.add_systems(Last, apply_window_changes);
}

// Asks twice, first for the count and then for the names. The result owns copies, so the caller
// does not depend on SDL's strings.
core::Result<std::vector<std::string>> vulkan_instance_extensions(const RawWindow& window) {
  unsigned count = 0;
  if (!SDL_Vulkan_GetInstanceExtensions(window.sdl, &count, nullptr)) {
    return core::Error::format("estensioni Vulkan non disponibili: {}", SDL_GetError());
  }
  std::vector<const char*> names(count);
  if (!SDL_Vulkan_GetInstanceExtensions(window.sdl, &count, names.data())) {
    return core::Error::format("estensioni Vulkan non disponibili: {}", SDL_GetError());
  }
  return std::vector<std::string>(names.begin(), names.begin() + count);
}

// The window must have been created with Vulkan support. The caller owns the surface and has to
// destroy it before the instance; *surface is written only on success.
core::Status create_vulkan_surface(const RawWindow& window, void* instance, std::uint64_t* surface) {
  VkSurfaceKHR out{};
  if (!SDL_Vulkan_CreateSurface(window.sdl, static_cast<VkInstance>(instance), &out)) {
    return core::Error::format("superficie Vulkan non creata: {}", SDL_GetError());
  }
  *surface = reinterpret_cast<std::uint64_t>(out);
  return {};
}

// Size in pixels, not window units. Unlike read_size, it can return 0, which a caller has to
// expect before creating images of that size.
glm::uvec2 drawable_size(const RawWindow& window) {
  int w = 0, h = 0;
  SDL_Vulkan_GetDrawableSize(window.sdl, &w, &h);
  return {static_cast<unsigned>(std::max(w, 0)), static_cast<unsigned>(std::max(h, 0))};
}

namespace {

SDL_Surface* window_surface(const RawWindow& window) {
  // The window system's own framebuffer (shared memory on X11), not a texture
  // of an SDL renderer.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // SDL owns this surface and may replace it when the window is resized, so it is fetched anew for
  // each use and must not be freed.
  return window.sdl ? SDL_GetWindowSurface(window.sdl) : nullptr;
}

}  // namespace

// This is more than a query: the check itself creates the window's surface if there is none yet.
bool window_pixels_available(const RawWindow& window) { return window_surface(window) != nullptr; }

core::Status write_window_pixels(const RawWindow& window, glm::uvec2 size, const std::uint8_t* rgba,
                                 std::size_t stride) {
  SDL_Surface* surface = window_surface(window);
  if (!surface) return core::Error::format("pixel della finestra non disponibili: {}", SDL_GetError());
  // Copies only the area that image and window share, from the top left corner. A larger image is
  // cropped, and a smaller one leaves the rest of the surface as it was. The limit of 65536 keeps
  // the cast to int in range.
  const int w = std::min(static_cast<int>(std::min<std::uint32_t>(size.x, 1u << 16)), surface->w);
  const int h = std::min(static_cast<int>(std::min<std::uint32_t>(size.y, 1u << 16)), surface->h);
  // Source and window can differ in pixel format and row length, so the rows are converted, not
  // copied. The stride is in bytes.
  if (w > 0 && h > 0 &&
      SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_RGBA32, rgba, static_cast<int>(stride), surface->format->format,
                        surface->pixels, surface->pitch) != 0) {
    return core::Error::format("immagine non scritta nella finestra: {}", SDL_GetError());
  }
  if (SDL_UpdateWindowSurface(window.sdl) != 0) {
    return core::Error::format("finestra non aggiornata: {}", SDL_GetError());
  }
  return {};
}

// SDL knows whole hertz only, so 60 gives 60000. A rate of 0 means unknown and gives nullopt.
std::optional<std::uint32_t> window_refresh_millihertz(const RawWindow& window) {
  SDL_DisplayMode mode{};
  if (!window.sdl || SDL_GetWindowDisplayMode(window.sdl, &mode) != 0 || mode.refresh_rate <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(mode.refresh_rate) * 1000;
}

core::Result<std::string> clipboard_text() {
  char* text = SDL_GetClipboardText();
  if (!text) return core::Error::format("appunti non leggibili: {}", SDL_GetError());
  std::string out = text;
  // SDL allocated the text, so it has to be released with SDL_free once copied.
  SDL_free(text);
  return out;
}

core::Status set_clipboard_text(const std::string& text) {
  // The text is passed as a C string and therefore ends at the first zero byte.
  if (SDL_SetClipboardText(text.c_str()) != 0) return core::Error::format("appunti non scrivibili: {}", SDL_GetError());
  return {};
}

core::Status open_url(std::string_view url, bool allow_http) {
  // The check comes before SDL hands the address to the system, so a refused one has no effect.
  if (!url_allowed(url, allow_http)) return core::Error("URL non consentito");
  // A string_view need not end in a zero byte, which SDL requires.
  const std::string owned(url);
  if (SDL_OpenURL(owned.c_str()) != 0) return core::Error::format("impossibile aprire l'URL: {}", SDL_GetError());
  return {};
}

}  // namespace quarn::engine

namespace quarn::engine::testing {

// The open joystick is the sign that the pad is attached; detach() sets it to null.
struct VirtualGamepad::Impl {
  SDL_Joystick* joystick = nullptr;
  std::string name;
};

namespace {

// Searches the mapping that the event pump uses, so both directions agree without a second table.
// Returns -1 for a button that no SDL button maps to.
int sdl_button_of(GamepadButton b) {
  for (int i = 0; i < SDL_CONTROLLER_BUTTON_MAX; ++i) {
    if (gamepad_button_from_sdl(static_cast<Uint8>(i)) == b) return i;
  }
  return -1;
}

Sint16 sdl_axis_value(float v) {
  // NaN and both infinities become 0, the rest position, instead of reaching the integer
  // conversion. A value of 0.5 gives 16384 after rounding.
  const float c = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
  return static_cast<Sint16>(std::lround(c * 32767.0f));
}

}  // namespace

VirtualGamepad::VirtualGamepad(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The source is left without an Impl, so its destructor detaches nothing.
VirtualGamepad::VirtualGamepad(VirtualGamepad&&) noexcept = default;
VirtualGamepad& VirtualGamepad::operator=(VirtualGamepad&& other) noexcept {
  if (this != &other) {
    // The pad held so far has to be detached first; merely replacing the pointer would leave it
    // attached in SDL.
    detach();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
VirtualGamepad::~VirtualGamepad() { detach(); }

// Does nothing on a detached or moved-from pad. The change travels through SDL and reaches the
// game with a later pump_sdl_events, as it would from a real pad.
void VirtualGamepad::set_button(GamepadButton button, bool down) {
  if (!impl_ || !impl_->joystick) return;
  const int b = sdl_button_of(button);
  if (b >= 0) SDL_JoystickSetVirtualButton(impl_->joystick, b, down ? SDL_PRESSED : SDL_RELEASED);
}

void VirtualGamepad::set_axis(GamepadAxis axis, float value) {
  if (!impl_ || !impl_->joystick) return;
  switch (axis) {
    case GamepadAxis::LeftStickX:
      SDL_JoystickSetVirtualAxis(impl_->joystick, SDL_CONTROLLER_AXIS_LEFTX, sdl_axis_value(value));
      break;
    case GamepadAxis::LeftStickY:
      // Cancels the sign change in pump_sdl_events, so the game sees the value given here.
      SDL_JoystickSetVirtualAxis(impl_->joystick, SDL_CONTROLLER_AXIS_LEFTY, sdl_axis_value(-value));
      break;
    case GamepadAxis::RightStickX:
      SDL_JoystickSetVirtualAxis(impl_->joystick, SDL_CONTROLLER_AXIS_RIGHTX, sdl_axis_value(value));
      break;
    case GamepadAxis::RightStickY:
      SDL_JoystickSetVirtualAxis(impl_->joystick, SDL_CONTROLLER_AXIS_RIGHTY, sdl_axis_value(-value));
      break;
  }
}

void VirtualGamepad::set_trigger(bool right, float value) {
  if (!impl_ || !impl_->joystick) return;
  SDL_JoystickSetVirtualAxis(impl_->joystick, right ? SDL_CONTROLLER_AXIS_TRIGGERRIGHT : SDL_CONTROLLER_AXIS_TRIGGERLEFT,
                             sdl_axis_value(value));
}

// Can be called repeatedly, since clearing the joystick turns later calls into no-ops. The
// instance id has to be read before the handle is closed.
void VirtualGamepad::detach() {
  if (!impl_ || !impl_->joystick) return;
  const SDL_JoystickID id = SDL_JoystickInstanceID(impl_->joystick);
  SDL_JoystickClose(impl_->joystick);
  impl_->joystick = nullptr;
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    // Detaching needs the current device index, which may have shifted since the pad was attached,
    // so the device is found again by its instance id.
    if (SDL_JoystickGetDeviceInstanceID(i) == id) {
      SDL_JoystickDetachVirtual(i);
      break;
    }
  }
}

core::Result<VirtualGamepad> attach_virtual_gamepad(const std::string& name, std::uint16_t vendor,
                                                    std::uint16_t product) {
  // Needs the controller subsystem, which install_sdl_backend starts.
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) return core::Error("SDL non avviato: serve una finestra");
  auto impl = std::make_unique<VirtualGamepad::Impl>();
  impl->name = name;
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.vendor_id = vendor;
  desc.product_id = product;
  // The descriptor only points at the name, so the string lives in Impl and not in a temporary.
  desc.name = impl->name.c_str();
  // Sets one bit per button, declaring all of them present: a MAX of 4 would give 0b1111. The axes
  // work the same way.
  desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1u;
  desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1u;
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) return core::Error::format("controller virtuale non creato: {}", SDL_GetError());
  impl->joystick = SDL_JoystickOpen(index);
  if (!impl->joystick) {
    // Without this, a pad that could not be opened would stay attached with nobody left to remove
    // it.
    SDL_JoystickDetachVirtual(index);
    return core::Error::format("controller virtuale non apribile: {}", SDL_GetError());
  }
  return VirtualGamepad(std::move(impl));
}

}  // namespace quarn::engine::testing
