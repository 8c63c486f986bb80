/*
 * Holds the built-in table of input actions and turns bindings into settings entries and on-screen
 * labels. The table, indexed by an action's value, supplies ids, labels and default bindings;
 * listing_order() gives the sequence in which the other functions go through the actions. Loading
 * starts from the defaults and lays the stored lists over them, and saving writes only the lists
 * that differ, so the two are each other's counterpart. Label functions depend on the binding and
 * the glyph style alone.
 */
#include "input/config.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quarn/core/log.hpp"
#include "quarn/protocol/text.hpp"

namespace quarn::input {
namespace {

using engine::KeyCode;
using engine::MouseButton;
using B = InputBinding;
using A = InputAction;

// The id is what the settings store, so renaming one orphans the entries saved under it; the label
// is only for display.
struct ActionRow {
  std::string_view id;
  std::string_view label;
  std::vector<InputBinding> defaults;
};

B key(KeyCode k) { return B::key_of(k); }
B pad(PadButton b) { return B::pad_of(b); }
B stick(PadAxis a, bool negative) { return B::axis_of(a, negative); }

// Indexed by the action's value.
const std::vector<ActionRow>& action_table() {
  // Built once, on first use, so references into it stay valid. Rows must stand in the order of
  // the enum's values, 0 to 42: a row put in the wrong place shifts the id, label and defaults of
  // those after it. One input may serve several actions, as Escape does for cancel, pause_menu and
  // ui_back.
  static const std::vector<ActionRow> t = {
      {"pan_forward", "Pan forward", {key(KeyCode::KeyW), key(KeyCode::ArrowUp), stick(PadAxis::LeftStickY, false)}},
      {"pan_back", "Pan back", {key(KeyCode::KeyS), key(KeyCode::ArrowDown), stick(PadAxis::LeftStickY, true)}},
      {"pan_left", "Pan left", {key(KeyCode::KeyA), key(KeyCode::ArrowLeft), stick(PadAxis::LeftStickX, true)}},
      {"pan_right", "Pan right", {key(KeyCode::KeyD), key(KeyCode::ArrowRight), stick(PadAxis::LeftStickX, false)}},
      {"pan_drag", "Pan (drag)", {B::mouse_of(MouseButton::Middle)}},
      {"rotate_left", "Rotate left", {key(KeyCode::KeyE), stick(PadAxis::RightStickX, true)}},
      {"rotate_right", "Rotate right", {key(KeyCode::KeyQ), stick(PadAxis::RightStickX, false)}},
      {"tilt_up", "Tilt up", {key(KeyCode::PageUp), stick(PadAxis::RightStickY, false)}},
      {"tilt_down", "Tilt down", {key(KeyCode::PageDown), stick(PadAxis::RightStickY, true)}},
      {"zoom_in", "Zoom in", {B::wheel_of(WheelDirection::Up), key(KeyCode::Equal), pad(PadButton::RightTrigger)}},
      {"zoom_out", "Zoom out", {B::wheel_of(WheelDirection::Down), key(KeyCode::Minus), pad(PadButton::LeftTrigger)}},
      {"orbit_drag", "Orbit (drag)", {B::mouse_of(MouseButton::Right)}},
      {"focus_selection", "Center on selection", {key(KeyCode::Space), pad(PadButton::North)}},
      {"select", "Select", {B::mouse_of(MouseButton::Left), pad(PadButton::South)}},
      {"add_to_selection", "Add to selection",
       {key(KeyCode::ShiftLeft), key(KeyCode::ShiftRight), pad(PadButton::LeftShoulder)}},
      {"cancel", "Cancel / deselect", {key(KeyCode::Escape), pad(PadButton::East)}},
      {"command", "Move / assign", {B::mouse_of(MouseButton::Right), pad(PadButton::West)}},
      {"rotate_ghost_left", "Rotate building left", {key(KeyCode::KeyQ), pad(PadButton::LeftShoulder)}},
      {"rotate_ghost_right", "Rotate building right", {key(KeyCode::KeyE), pad(PadButton::RightShoulder)}},
      {"pause_menu", "Pause menu", {key(KeyCode::Escape), pad(PadButton::Start)}},
      {"ui_up", "Menu up", {key(KeyCode::ArrowUp), pad(PadButton::DPadUp)}},
      {"ui_down", "Menu down", {key(KeyCode::ArrowDown), pad(PadButton::DPadDown)}},
      {"ui_left", "Menu left", {key(KeyCode::ArrowLeft), pad(PadButton::DPadLeft)}},
      {"ui_right", "Menu right", {key(KeyCode::ArrowRight), pad(PadButton::DPadRight)}},
      {"ui_accept", "Menu accept", {key(KeyCode::Enter), pad(PadButton::South)}},
      {"ui_back", "Menu back", {key(KeyCode::Escape), pad(PadButton::East)}},
      {"screenshot", "Screenshot", {key(KeyCode::F12)}},
      {"chat", "Chat", {key(KeyCode::Enter), key(KeyCode::F13), pad(PadButton::Select)}},
      {"console", "Console", {key(KeyCode::Backslash), key(KeyCode::F14)}},
      {"stop", "Stop", {key(KeyCode::KeyX)}},
      {"hold", "Hold", {key(KeyCode::KeyH)}},
      {"patrol", "Patrol", {key(KeyCode::KeyP)}},
      {"attack", "Attack", {key(KeyCode::KeyT)}},
      {"warehouse", "Warehouse", {key(KeyCode::KeyB)}},
      {"house", "House", {key(KeyCode::KeyC)}},
      {"cereal_field", "Field", {key(KeyCode::KeyF)}},
      {"pasture", "Pasture", {key(KeyCode::Digit1)}},
      {"orchard", "Orchard", {key(KeyCode::Digit2)}},
      {"olive_grove", "Olives", {key(KeyCode::Digit3)}},
      {"vegetable_garden", "Garden", {key(KeyCode::Digit4)}},
      {"vineyard", "Vines", {key(KeyCode::Digit5)}},
      {"fishing_pier", "Pier", {key(KeyCode::Digit6)}},
      {"demolish", "Demolish", {key(KeyCode::Delete)}},
  };
  return t;
}

// The value must lie within the table; the index is not checked.
const ActionRow& row_of(InputAction a) { return action_table()[static_cast<std::size_t>(a)]; }

bool is_pad_class(const InputBinding& b) { return b.is_gamepad(); }

std::string_view pad_glyph(PadButton b, GlyphStyle style) {
  // Columns: Xbox, PlayStation, Nintendo, Steam Deck.
  struct Row {
    std::string_view label[4];
  };
  // Rows follow the values of PadButton, so their order matters as much as that of the columns.
  static constexpr Row kRows[] = {
      {{"A", "✕", "B", "A"}},          {{"B", "○", "A", "B"}},           {{"Y", "△", "X", "Y"}},
      {{"X", "□", "Y", "X"}},          {{"C", "C", "C", "C"}},           {{"Z", "Z", "Z", "Z"}},
      {{"LB", "L1", "L", "L1"}},       {{"LT", "L2", "ZL", "L2"}},       {{"RB", "R1", "R", "R1"}},
      {{"RT", "R2", "ZR", "R2"}},      {{"View", "Share", "−", "View"}}, {{"Menu", "Options", "+", "Menu"}},
      {{"Guide", "PS", "Home", "Steam"}}, {{"LS", "L3", "LS", "L3"}},    {{"RS", "R3", "RS", "R3"}},
      {{"D↑", "D↑", "D↑", "D↑"}},      {{"D↓", "D↓", "D↓", "D↓"}},       {{"D←", "D←", "D←", "D←"}},
      {{"D→", "D→", "D→", "D→"}},
  };
  const auto i = static_cast<std::size_t>(b);
  if (i >= std::size(kRows)) return "?";
  const auto col = static_cast<std::size_t>(style);
  // A style beyond the four columns takes the Xbox one.
  return kRows[i].label[col < 4 ? col : 0];
}

}  // namespace

const std::array<InputAction, kInputActionCount>& listing_order() {
  static const std::array<InputAction, kInputActionCount> order = [] {
    // Starts filled with value 0. The three ranges below fill 17 + 14 + 12 = 43 slots; a new
    // action has to be added to one of them, or it gets no default binding and cannot be parsed or
    // saved.
    std::array<InputAction, kInputActionCount> o{};
    std::size_t n = 0;
    for (int v = 0; v <= 16; ++v) o[n++] = static_cast<A>(v);
    // Unit orders and buildings come before values 17 to 28, the ghost rotation, menu and system
    // actions.
    for (int v = 29; v <= 42; ++v) o[n++] = static_cast<A>(v);
    for (int v = 17; v <= 28; ++v) o[n++] = static_cast<A>(v);
    return o;
  }();
  return order;
}

std::string_view action_id(InputAction a) { return row_of(a).id; }
std::string_view action_label(InputAction a) { return row_of(a).label; }
const std::vector<InputBinding>& default_list(InputAction a) { return row_of(a).defaults; }

std::optional<InputAction> parse_action_id(std::string_view text) {
  // Only the input is trimmed and lowered, so " Stop " finds "stop"; the ids in the table have to
  // be lower case themselves.
  const std::string t = protocol::ascii_lower(protocol::trim_white(text));
  for (InputAction a : listing_order()) {
    if (action_id(a) == t) return a;
  }
  return std::nullopt;
}

Bindings default_bindings() {
  Bindings b;
  b.map.reserve(kInputActionCount);
  for (InputAction a : listing_order()) b.map.emplace(a, default_list(a));
  return b;
}

Bindings bindings_from_settings(const BindingMap& stored) {
  // Actions the settings do not mention keep their defaults, including ones added after the
  // settings were written.
  Bindings b = default_bindings();
  for (const auto& [id, list] : stored) {
    auto action = parse_action_id(id);
    if (!action) {
      core::log("input")->warn("controls: azione ignota in settings.json: {}", id);
      // One unknown id costs only its own entry; the rest are still loaded.
      continue;
    }
    // Replaces the whole default list and does not add to it, so a stored empty list leaves the
    // action unbound.
    b.map[*action] = list;
  }
  return b;
}

BindingMap bindings_to_settings(const Bindings& bindings) {
  BindingMap out;
  // A lasting empty list, so that the reference below can bind to it without a copy or a dangling
  // temporary.
  static const std::vector<InputBinding> kEmpty;
  for (InputAction a : listing_order()) {
    const std::vector<InputBinding>* current = bindings.find(a);
    // An action missing from the map counts as unbound. It is saved as an empty list when its
    // default is not empty, so it stays unbound after loading.
    const std::vector<InputBinding>& list = current ? *current : kEmpty;
    // The comparison heeds order: the same bindings in another sequence count as a change and are
    // saved.
    if (list != default_list(a)) out.emplace(std::string(action_id(a)), list);
  }
  return out;
}

// Replaces the bindings of one device class and leaves the other alone. Giving pan_forward a new
// key removes both W and the up arrow, keeps the stick and puts the key last. The gamepad flag
// must agree with the binding's own class, or the wrong half is cleared.
void set_binding(Bindings& bindings, InputAction action, bool gamepad, const InputBinding& binding) {
  std::vector<InputBinding>& list = bindings.map[action];
  std::erase_if(list, [&](const InputBinding& b) { return is_pad_class(b) == gamepad; });
  list.push_back(binding);
}

std::string binding_label(const InputBinding& b, GlyphStyle style) {
  switch (b.kind) {
    case InputBinding::Kind::Key: return key_label(b.key);
    case InputBinding::Kind::Mouse:
      switch (b.mouse) {
        case MouseButton::Left: return "LMB";
        case MouseButton::Right: return "RMB";
        case MouseButton::Middle: return "MMB";
        // Drops the first five characters of the saved token and puts M before the rest; a token
        // shorter than that would make substr() throw.
        default: return "M" + binding_to_token(b).substr(5);
      }
    case InputBinding::Kind::Wheel: return b.wheel == WheelDirection::Up ? "Whl↑" : "Whl↓";
    case InputBinding::Kind::PadButton: return std::string(pad_glyph(b.pad_button, style));
    case InputBinding::Kind::PadAxis:
      switch (b.axis) {
        case PadAxis::LeftStickX: return b.negative ? "L←" : "L→";
        // Negative is down on the Y axes, in line with the defaults, where pan_back is the
        // negative left stick.
        case PadAxis::LeftStickY: return b.negative ? "L↓" : "L↑";
        case PadAxis::RightStickX: return b.negative ? "R←" : "R→";
        case PadAxis::RightStickY: return b.negative ? "R↓" : "R↑";
        case PadAxis::LeftZ: return "LZ";
        case PadAxis::RightZ: return "RZ";
        default: return "?";
      }
  }
  return "?";
}

std::string_view glyph_style_name(GlyphStyle style) {
  switch (style) {
    case GlyphStyle::Xbox: return "Xbox";
    case GlyphStyle::PlayStation: return "PlayStation";
    case GlyphStyle::Nintendo: return "Nintendo";
    case GlyphStyle::SteamDeck: return "Steam Deck";
    case GlyphStyle::Generic: return "Generic";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new style is not handled.
  return "Xbox";
}

}  // namespace quarn::input
