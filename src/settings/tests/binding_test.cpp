/*
 * Checks the text form of input bindings in both directions. One table fixes what parse_binding
 * makes of hand-written text; a second test sends bindings through binding_to_token and back
 * through parse_binding. Two literal tokens are pinned as well, because a round trip alone would
 * still pass if both directions changed together.
 */
#include "settings/binding.hpp"

#include <gtest/gtest.h>

namespace quarn::input {
namespace {

using engine::KeyCode;
using engine::MouseButton;
using B = InputBinding;

TEST(BindingTokens, ReadTheFriendlySpellings) {
  struct Case {
    const char* token;
    std::optional<InputBinding> expected;
  };
  // Surrounding blanks and letter case are ignored, and blank or unknown text gives no binding. A
  // bare x is the key while padx is the pad button; an axis needs its sign, so PadLeftStickY alone
  // is refused. PadLeftTrigger names the shoulder button, PadLeftTrigger2 the trigger.
  const Case cases[] = {
      {"KeyW", B::key_of(KeyCode::KeyW)},
      {"  keyw\t", B::key_of(KeyCode::KeyW)},
      {"w", B::key_of(KeyCode::KeyW)},
      {"W", B::key_of(KeyCode::KeyW)},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"ESC", B::key_of(KeyCode::Escape)},
      {"↵", B::key_of(KeyCode::Enter)},
      {"return", B::key_of(KeyCode::Enter)},
      {"plus", B::key_of(KeyCode::Equal)},
      {"tilde", B::key_of(KeyCode::Backquote)},
      {"F16", B::key_of(KeyCode::F16)},
      {"F17", std::nullopt},
      {"padx", B::pad_of(PadButton::West)},
      {"PadWest", B::pad_of(PadButton::West)},
      {"x", B::key_of(KeyCode::KeyX)},
      {"home", B::key_of(KeyCode::Home)},
      {"padhome", B::pad_of(PadButton::Mode)},
      {"PADLEFTSTICKY+", B::axis_of(PadAxis::LeftStickY, false)},
      {"PadLeftStickY", std::nullopt},
      {"lb", B::pad_of(PadButton::LeftShoulder)},
      {"PadLeftTrigger", B::pad_of(PadButton::LeftShoulder)},
      {"lt", B::pad_of(PadButton::LeftTrigger)},
      {"PadLeftTrigger2", B::pad_of(PadButton::LeftTrigger)},
      {"lmb", B::mouse_of(MouseButton::Left)},
      {"MouseBack", B::mouse_of(MouseButton::Back)},
      {"mouseother9", B::mouse_of(MouseButton::Other, 9)},
      {"scrolldown", B::wheel_of(WheelDirection::Down)},
      {"SuperLeft", B::key_of(KeyCode::SuperLeft)},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_binding(c.token), c.expected) << c.token;
}

TEST(BindingTokens, EveryWrittenTokenReadsBack) {
  // The Other values carry a number that must survive the trip too, so they are listed by hand.
  std::vector<InputBinding> all = {B::mouse_of(MouseButton::Other, 12), B::wheel_of(WheelDirection::Up),
                                   B::wheel_of(WheelDirection::Down), B::axis_of(PadAxis::Other, true, 7),
                                   B::pad_of(PadButton::Other, 3)};
  for (auto k : {KeyCode::KeyA, KeyCode::Digit0, KeyCode::F1, KeyCode::NumpadEnter, KeyCode::Backslash,
                 KeyCode::Numpad7, KeyCode::NumpadSubtract, KeyCode::ArrowLeft, KeyCode::SuperRight}) {
    all.push_back(B::key_of(k));
  }
  for (auto m : {MouseButton::Left, MouseButton::Right, MouseButton::Middle, MouseButton::Back, MouseButton::Forward}) {
    all.push_back(B::mouse_of(m));
  }
  // Relies on the values running from 0 up to Other, which needs a number and is covered by the
  // list above.
  for (int p = 0; p < static_cast<int>(PadButton::Other); ++p) all.push_back(B::pad_of(static_cast<PadButton>(p)));
  for (int a = 0; a < static_cast<int>(PadAxis::Other); ++a) {
    all.push_back(B::axis_of(static_cast<PadAxis>(a), false));
    all.push_back(B::axis_of(static_cast<PadAxis>(a), true));
  }
  for (const InputBinding& b : all) EXPECT_EQ(parse_binding(binding_to_token(b)), b) << binding_to_token(b);
  // The flag false is the direction written as a plus sign.
  EXPECT_EQ(binding_to_token(B::axis_of(PadAxis::LeftStickY, false)), "PadLeftStickY+");
  EXPECT_EQ(binding_to_token(B::pad_of(PadButton::LeftTrigger)), "PadLeftTrigger2");
}

}  // namespace
}  // namespace quarn::input
