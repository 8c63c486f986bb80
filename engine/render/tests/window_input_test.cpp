// The window backend's keyboard side, through a real SDL window (ctest runs
// WindowPath tests under xvfb-run): key events carry the modifiers held, and
// text entry (where an input method may take letter keys) is on only while the
// game asks for it.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "quarn/engine/app.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/message.hpp"

namespace quarn::engine {
namespace {

TEST(WindowPath, KeyEventsCarryModifiersAndTextEntryFollowsTheGame) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  App app;
  DefaultPlugins d;
  d.window.primary_window->resolution.physical_width = 320;
  d.window.primary_window->resolution.physical_height = 240;
  app.add_plugins(d);
  app.insert_resource(TextInput{});
  app.update();
  EXPECT_FALSE(SDL_IsTextInputActive()) << "text entry is off until a text field asks";

  struct Case {
    Uint16 sdl_mods;
    std::uint8_t mods;
  };
  const Case cases[] = {{KMOD_NONE, 0},
                        {KMOD_LSHIFT, kModShift},
                        {KMOD_RCTRL | KMOD_LALT, kModCtrl | kModAlt},
                        {KMOD_LGUI | KMOD_RSHIFT, kModSuper | kModShift}};
  for (const Case& c : cases) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = SDL_SCANCODE_S;
    e.key.keysym.sym = SDLK_s;
    e.key.keysym.mod = c.sdl_mods;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    const auto& messages = app.world().resource<Messages<KeyboardInput>>();
    const std::uint64_t from = messages.next_id();
    app.update();
    std::optional<KeyboardInput> seen;
    for (std::uint64_t id = from; id < messages.next_id(); ++id) {
      if (messages.at(id).key_code == KeyCode::KeyS) seen = messages.at(id);
    }
    ASSERT_TRUE(seen) << "mods " << c.sdl_mods;
    EXPECT_EQ(seen->mods, c.mods) << "mods " << c.sdl_mods;
  }

  app.world().resource_mut<TextInput>() = TextInput{true, glm::vec2(40.0f, 60.0f)};
  app.update();
  EXPECT_TRUE(SDL_IsTextInputActive());
  app.world().resource_mut<TextInput>().active = false;
  app.update();
  EXPECT_FALSE(SDL_IsTextInputActive());
}

}  // namespace
}  // namespace quarn::engine
