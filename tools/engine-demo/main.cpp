// Opens the "Quarn" window and reads keyboard, mouse and a virtual SDL gamepad.
// With --selftest it feeds those devices itself and exits with status 0 once the
// engine has seen every one of them (status 2 if not within a few seconds);
// without it, it waits for real input and exits when the window is closed.

#include <SDL.h>

#include <cstring>
#include <string>
#include <string_view>

#include "quarn/core/log.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/task_pool.hpp"
#include "quarn/engine/window.hpp"

namespace engine = quarn::engine;
using namespace quarn::engine;

namespace {

// Flags that observe sets and drive reads. Each one goes from false to true and is not cleared
// again, so the devices may be seen in any order and in different frames, and all() stays true
// once reached.
struct Seen {
  bool title = false;
  bool key = false;
  bool text = false;
  bool mouse_button = false;
  bool wheel = false;
  bool motion = false;
  bool pad_button = false;
  bool pad_stick = false;
  bool all() const { return title && key && text && mouse_button && wheel && motion && pad_button && pad_stick; }
};

// virtual_pad stays null until drive has attached and opened the pad on its first counted frame.
// main closes it after the run, so nothing else may close the handle.
struct Script {
  bool selftest = false;
  SDL_Joystick* virtual_pad = nullptr;
};

void report(std::string_view what) { quarn::core::tagged("demo", "{}", what); }

// Turns this frame's input into flags in Seen. Each check also tests its own flag, so a key held
// down or a wheel that keeps turning is logged once and not in every frame.
void observe(Res<ButtonInput<KeyCode>> keys, MessageReader<KeyboardInput> key_events,
             Res<ButtonInput<MouseButton>> mouse, Res<AccumulatedMouseScroll> scroll, Res<AccumulatedMouseMotion> motion,
             Res<Gamepads> pads, Query<RawWindow, Window, With<PrimaryWindow>> window, ResMut<Seen> seen) {
  Seen& s = seen.bypass_change_detection();
  // The title is asked from SDL itself rather than read from the Window component, so the flag
  // proves that the name reached the real window.
  if (auto w = window.single(); w && !s.title) {
    auto [raw, win] = *w;
    if (std::strcmp(SDL_GetWindowTitle(raw.sdl), "Quarn") == 0) {
      s.title = true;
      quarn::core::tagged("demo", "finestra \"{}\" {}x{} (scala {:.2f})", win.title, win.resolution.physical_width,
                          win.resolution.physical_height, win.scale_factor());
    }
  }
  if (keys->just_pressed(KeyCode::KeyW) && !s.key) { s.key = true; report("tastiera: KeyW premuto"); }
  // Text comes from the logical key of the event, while the check above uses the key code. One
  // press of W has to satisfy both, and each sets its own flag.
  for (const KeyboardInput& k : key_events.read()) {
    if (k.logical_key == Key::character("w") && !s.text) { s.text = true; report("testo: \"w\""); }
  }
  if (mouse->just_pressed(MouseButton::Left) && !s.mouse_button) { s.mouse_button = true; report("mouse: sinistro premuto"); }
  if (scroll->delta.y > 0 && !s.wheel) { s.wheel = true; report("mouse: rotella in su"); }
  if (motion->delta != glm::vec2(0.0f) && !s.motion) { s.motion = true; report("mouse: movimento"); }
  for (const Gamepad& p : pads->pads) {
    if (p.buttons.pressed(GamepadButton::South) && !s.pad_button) {
      s.pad_button = true;
      quarn::core::tagged("demo", "gamepad \"{}\": South premuto", p.name);
    }
    // Up is positive here, while drive sets the SDL axis to -32767. The flag therefore also proves
    // that the sign was turned on the way.
    if (p.left_stick().y > 0.5f && !s.pad_stick) { s.pad_stick = true; report("gamepad: stick sinistro in su"); }
  }
}

// A pushed key event only enters SDL's queue and produces no text by itself, so the press also
// pushes a text event of its own. SDL copies the event into the queue, which lets both be locals.
void push_key(SDL_Window* w, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = SDL_GetWindowID(w);
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = SDL_SCANCODE_W;
  e.key.keysym.sym = SDLK_w;
  SDL_PushEvent(&e);
  if (down) {
    SDL_Event t{};
    t.type = SDL_TEXTINPUT;
    t.text.windowID = e.key.windowID;
    std::strcpy(t.text.text, "w");
    SDL_PushEvent(&t);
  }
}

// `frame` is the step within the mouse part of the script: 0 moves, 1 presses, 2 releases, and 3
// turns the wheel up.
void push_mouse(SDL_Window* w, int frame) {
  SDL_Event e{};
  const Uint32 id = SDL_GetWindowID(w);
  if (frame == 0) {
    // The pointer is first put at (100, 80), so that the event's position (110, 90) agrees with
    // its relative motion of 10 and 10.
    SDL_WarpMouseInWindow(w, 100, 80);
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = id;
    e.motion.x = 110;
    e.motion.y = 90;
    e.motion.xrel = 10;
    e.motion.yrel = 10;
  } else if (frame == 1 || frame == 2) {
    e.type = frame == 1 ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = id;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = frame == 1 ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = 110;
    e.button.y = 90;
  } else {
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = id;
    e.wheel.y = 1;
    e.wheel.preciseY = 1.0f;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  }
  SDL_PushEvent(&e);
}

// Feeds one device step per frame and ends the run when all was seen or time is up.
void drive(ResMut<Script> script, Res<Seen> seen, Res<engine::Time> time, Query<RawWindow, With<PrimaryWindow>> window,
           MessageWriter<AppExit> exit, Local<int> frame) {
  // Stands before the selftest check, so a run by hand also ends with status 0 once every flag is
  // set. The time limit below holds for the selftest alone.
  if (seen->all()) {
    report("tutti i dispositivi letti");
    exit.write(AppExit::success());
    return;
  }
  if (!script->selftest) return;
  if (time->elapsed > 10.0) {
    report("tempo scaduto: non tutti i dispositivi sono stati letti");
    exit.write(AppExit::error(2));
    return;
  }
  // Without a primary window the step is not counted, so frame 0, which attaches the pad, still
  // comes once the window exists.
  const RawWindow* raw = window.single();
  if (!raw) return;
  // The script repeats every 8 frames until all is seen or time is up: key down, key up, four
  // mouse steps, two idle frames. Frame 11 gives 11 % 8 = 3, so push_mouse gets 1 and presses the
  // button.
  const int f = (*frame)++;
  switch (f % 8) {
    case 0: push_key(raw->sdl, true); break;
    case 1: push_key(raw->sdl, false); break;
    case 2: case 3: case 4: case 5: push_mouse(raw->sdl, f % 8 - 2); break;
    default: break;
  }
  // Tried once. If attaching fails, virtual_pad stays null, the input steps go on, and without
  // another gamepad the run ends at the time limit.
  if (f == 0) {
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                SDL_CONTROLLER_BUTTON_MAX, 0);
    if (index < 0) {
      quarn::core::tagged("demo", "gamepad virtuale non disponibile: {}", SDL_GetError());
      return;
    }
    script->virtual_pad = SDL_JoystickOpen(index);
  }
  // Begins three frames after the attach. The button is down on odd frames and up on even ones,
  // while the stick is held fully up.
  if (script->virtual_pad && f >= 3) {
    SDL_JoystickSetVirtualButton(script->virtual_pad, SDL_CONTROLLER_BUTTON_A, f % 2 == 1);
    SDL_JoystickSetVirtualAxis(script->virtual_pad, SDL_CONTROLLER_AXIS_LEFTY, -32767);  // SDL: negative is up
  }
}

}  // namespace

int main(int argc, char** argv) {
  quarn::core::init_logging_from_env();
  Script script;
  // The flag may stand anywhere among the arguments, and other arguments are ignored.
  for (int i = 1; i < argc; ++i) script.selftest = script.selftest || std::string(argv[i]) == "--selftest";

  App app;
  Window window;
  window.title = "Quarn";
  app.add_plugins(TimePlugin{}, TaskPoolPlugin{}, TransformPlugin{}, InputPlugin{}, WindowPlugin{window});
  app.insert_resource(script);
  app.init_resource<Seen>();
  // The order matters: drive sees the flags that observe set in the same frame, and what drive
  // pushes is read by observe in a later one.
  app.add_systems(Update, chain(observe, drive));
  const AppExit exit = app.run();
  // The handle was stored in the app's resource during the run, so it is fetched from the world
  // and not from the local `script`.
  if (auto* s = app.world().get_resource_mut<Script>(); s && s->virtual_pad) SDL_JoystickClose(s->virtual_pad);
  quarn::core::tagged("demo", "uscita con codice {}", exit.code);
  return exit.code;
}
