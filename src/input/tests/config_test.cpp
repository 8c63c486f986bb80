/*
 * Checks the action table, the storing and replacing of bindings, their labels, and the console's
 * bind command and controls report. Each test builds its own bindings and state, so none depends
 * on another having run. The console tests compare complete messages, so a change of wording there
 * must be repeated here.
 */
#include "input/config.hpp"

#include <gtest/gtest.h>

#include "input/console_bind.hpp"

namespace quarn::input {
namespace {

using engine::KeyCode;
using engine::MouseButton;
using B = InputBinding;
using A = InputAction;

TEST(InputConfig, ActionTableAndListingOrder) {
  const auto& order = listing_order();
  // Fixed positions catch an action inserted or moved in the middle of the order.
  EXPECT_EQ(order[0], A::PanForward);
  EXPECT_EQ(order[16], A::Command);
  EXPECT_EQ(order[17], A::Stop);
  EXPECT_EQ(order[31], A::RotateGhostLeft);
  EXPECT_EQ(order[42], A::Console);
  std::set<A> seen(order.begin(), order.end());
  // An action listed twice would collapse in the set and leave it smaller than the count.
  EXPECT_EQ(seen.size(), kInputActionCount);
  EXPECT_EQ(action_id(A::FocusSelection), "focus_selection");
  EXPECT_EQ(action_label(A::CerealField), "Field");
  // Identifiers are read without regard to case or surrounding spaces; an unknown one gives no
  // value instead of a fallback.
  EXPECT_EQ(parse_action_id("  ZOOM_IN "), A::ZoomIn);
  EXPECT_EQ(parse_action_id("jump"), std::nullopt);
  // The crossed defaults of camera rotation and building rotation.
  EXPECT_EQ(default_list(A::RotateLeft)[0], B::key_of(KeyCode::KeyE));
  EXPECT_EQ(default_list(A::RotateGhostLeft)[0], B::key_of(KeyCode::KeyQ));
}

TEST(InputConfig, SettingsMapKeepsOnlyWhatDiffers) {
  // Unchanged defaults store nothing, so the settings hold only the player's own changes.
  EXPECT_TRUE(bindings_to_settings(default_bindings()).empty());
  // Every default token reads back.
  for (A a : listing_order()) {
    for (const B& b : default_list(a)) EXPECT_EQ(parse_binding(binding_to_token(b)), b);
  }
  // One changed action, one unknown and one with an empty list. The unknown entry is dropped,
  // while the empty list means deliberately unbound and must not turn back into the default.
  Bindings b = bindings_from_settings({{"chat", {B::key_of(KeyCode::F2)}}, {"no_such", {}}, {"stop", {}}});
  EXPECT_EQ(b.map.at(A::Chat), std::vector<B>{B::key_of(KeyCode::F2)});
  EXPECT_TRUE(b.map.at(A::Stop).empty());
  EXPECT_EQ(b.map.at(A::PanForward), default_list(A::PanForward));
  const BindingMap back = bindings_to_settings(b);
  // Asserted first, since the lookup below throws if the entry is missing.
  ASSERT_EQ(back.size(), 2u);
  EXPECT_TRUE(back.at("stop").empty());
}

TEST(InputConfig, SetBindingReplacesOnlyItsDeviceClass) {
  Bindings b = default_bindings();
  set_binding(b, A::ZoomIn, false, B::key_of(KeyCode::KeyJ));
  // The flag selects the device class, false for keyboard and mouse and true for the pad. The new
  // binding goes to the end, so the order of the list changes: the trigger comes first here, but
  // its replacement comes after the key in the next check.
  EXPECT_EQ(b.map.at(A::ZoomIn), (std::vector<B>{B::pad_of(PadButton::RightTrigger), B::key_of(KeyCode::KeyJ)}));
  set_binding(b, A::ZoomIn, true, B::pad_of(PadButton::North));
  EXPECT_EQ(b.map.at(A::ZoomIn), (std::vector<B>{B::key_of(KeyCode::KeyJ), B::pad_of(PadButton::North)}));
  Bindings empty;
  // The action has no entry yet, so this covers creating one.
  set_binding(empty, A::Stop, false, B::key_of(KeyCode::KeyK));
  EXPECT_EQ(empty.map.at(A::Stop), std::vector<B>{B::key_of(KeyCode::KeyK)});
}

TEST(InputConfig, Labels) {
  struct Case {
    B binding;
    GlyphStyle style;
    const char* label;
  };
  // The first four cases share one button and differ only in glyph style. The later ones cover
  // unnamed buttons, directions and keys that have a symbol.
  const Case cases[] = {
      {B::pad_of(PadButton::South), GlyphStyle::Xbox, "A"},
      {B::pad_of(PadButton::South), GlyphStyle::PlayStation, "✕"},
      {B::pad_of(PadButton::South), GlyphStyle::Nintendo, "B"},
      {B::pad_of(PadButton::South), GlyphStyle::Generic, "A"},
      {B::pad_of(PadButton::Select), GlyphStyle::Nintendo, "−"},
      {B::pad_of(PadButton::Mode), GlyphStyle::SteamDeck, "Steam"},
      {B::pad_of(PadButton::Other, 4), GlyphStyle::Xbox, "?"},
      {B::wheel_of(WheelDirection::Down), GlyphStyle::Xbox, "Whl↓"},
      {B::axis_of(PadAxis::RightStickX, true), GlyphStyle::Xbox, "R←"},
      {B::axis_of(PadAxis::LeftZ, true), GlyphStyle::Xbox, "LZ"},
      {B::mouse_of(MouseButton::Left), GlyphStyle::Xbox, "LMB"},
      {B::mouse_of(MouseButton::Back), GlyphStyle::Xbox, "MBack"},
      {B::mouse_of(MouseButton::Other, 7), GlyphStyle::Xbox, "MOther7"},
      {B::key_of(KeyCode::Enter), GlyphStyle::Xbox, "↵"},
      {B::key_of(KeyCode::Backslash), GlyphStyle::Xbox, "\\"},
      {B::key_of(KeyCode::F20), GlyphStyle::Xbox, "F20"},
  };
  // The label is streamed into the failure message to tell which row failed.
  for (const Case& c : cases) EXPECT_EQ(binding_label(c.binding, c.style), c.label) << c.label;
}

TEST(ConsoleBind, RebindsStoresAndReports) {
  Bindings b = default_bindings();
  net::ControlsConfig controls;
  auto done = apply_bind(b, controls, GlyphStyle::Xbox, "chat", "F2");
  // A fatal assertion, because the result is dereferenced on the next line.
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, "bind chat → F2");
  // The stored list keeps the pad button next to the new key: binding a key leaves the other
  // device class alone.
  EXPECT_EQ(controls.bindings.at("chat"), (std::vector<B>{B::pad_of(PadButton::Select), B::key_of(KeyCode::F2)}));

  done = apply_bind(b, controls, GlyphStyle::PlayStation, "ZOOM_IN", "padrt");
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, "bind zoom_in → R2");
  // The trigger is already a default of this action, so binding it again leaves nothing that
  // differs and nothing is stored.
  EXPECT_EQ(controls.bindings.count("zoom_in"), 0u);

  // Kept to show at the end that neither failed command changed the stored bindings.
  const BindingMap before = controls.bindings;
  done = apply_bind(b, controls, GlyphStyle::Xbox, "jump", "space");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().what(), "/bind: azione ignota 'jump' (vedi le impostazioni → Controls)");
  // Here the action is valid and the input is not, which has its own message.
  done = apply_bind(b, controls, GlyphStyle::Xbox, "select", "foo");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().what(), "/bind: input ignoto 'foo'");
  EXPECT_EQ(controls.bindings, before);
}

TEST(ConsoleBind, ControlsReport) {
  // A fresh state reports keyboard and mouse with Xbox glyphs, and a default PadInfo counts as no
  // controller.
  InputState s;
  PadInfo none;
  EXPECT_EQ(controls_report(s, none), "piattaforma Linux · schema Keyboard & mouse · glifi Xbox · controller nessuno");
  s.scheme = InputScheme::Gamepad;
  s.glyphs = GlyphStyle::PlayStation;
  PadInfo pad{"Wireless Controller", true, PadKind::PlayStation};
  EXPECT_EQ(controls_report(s, pad),
            "piattaforma Linux · schema Controller · glifi PlayStation · controller Wireless Controller");
}

}  // namespace
}  // namespace quarn::input
