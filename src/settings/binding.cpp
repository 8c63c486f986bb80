/*
 * Translates input bindings to settings tokens and back, and gives keys their short labels.
 * Reading first trims and lowers the token, then tries mouse and wheel words, the pad prefix, the
 * key table and last the bare gamepad words; the first match wins, so that order settles words
 * with two meanings. Writing turns a button or axis value into a name by its index in a fixed
 * list, and reading a pad name turns the index back into the value. The lists must therefore stay
 * in step with their enumerations.
 */
#include "settings/binding.hpp"

#include <array>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "quarn/protocol/text.hpp"

namespace quarn::input {
namespace {

using engine::KeyCode;
using engine::MouseButton;

// One bindable key. parse_binding compares the name and label without regard to case but the
// aliases as they stand, so aliases must be written in lower case.
struct KeyRow {
  KeyCode key;
  std::string name;
  std::string label;
  std::vector<std::string> aliases;
};

// The keys that can be bound, in table order: letters, digits, F1–F16, then the rest.
const std::vector<KeyRow>& key_table() {
  // Built once, on the first call, and then shared by reference. When two rows share a word, the
  // earlier row wins.
  static const std::vector<KeyRow> table = [] {
    std::vector<KeyRow> t;
    auto add = [&](std::string_view name, std::string label, std::vector<std::string> aliases = {}) {
      // The lookup result is dereferenced unchecked, so each name added here must be one the
      // engine knows.
      t.push_back({*engine::key_code_from_name(name), std::string(name), std::move(label), std::move(aliases)});
    };
    for (char c = 'A'; c <= 'Z'; ++c) add(fmt::format("Key{}", c), std::string(1, c));
    for (char c = '0'; c <= '9'; ++c) add(fmt::format("Digit{}", c), std::string(1, c));
    for (int f = 1; f <= 16; ++f) add(fmt::format("F{}", f), fmt::format("F{}", f));
    add("Escape", "Esc", {"escape"});
    add("Space", "Spc", {"space", "spacebar"});
    add("Enter", "↵", {"enter", "return"});
    add("NumpadEnter", "Num↵", {"numenter"});
    add("Backspace", "⌫", {"backspace"});
    add("Tab", "Tab");
    add("Delete", "Del", {"delete"});
    add("Insert", "Ins", {"insert"});
    add("Home", "Home");
    add("End", "End");
    add("PageUp", "PgUp", {"pageup"});
    add("PageDown", "PgDn", {"pagedown"});
    add("ArrowUp", "↑", {"up", "arrowup"});
    add("ArrowDown", "↓", {"down", "arrowdown"});
    add("ArrowLeft", "←", {"left", "arrowleft"});
    add("ArrowRight", "→", {"right", "arrowright"});
    // A modifier word without a side, such as "shift" or "ctrl", means the left key.
    add("ShiftLeft", "Shift", {"shift", "lshift"});
    add("ShiftRight", "RShift", {"rshift"});
    add("ControlLeft", "Ctrl", {"ctrl", "lctrl", "control"});
    add("ControlRight", "RCtrl", {"rctrl"});
    add("AltLeft", "Alt", {"alt", "lalt"});
    add("AltRight", "RAlt", {"ralt", "altgr"});
    add("SuperLeft", "Super", {"super", "cmd", "win"});
    add("SuperRight", "RSuper", {"rsuper", "rcmd"});
    add("CapsLock", "Caps", {"caps", "capslock"});
    add("Minus", "-", {"minus"});
    add("Equal", "=", {"equal", "plus"});
    add("BracketLeft", "[", {"bracketleft"});
    add("BracketRight", "]", {"bracketright"});
    add("Backslash", "\\", {"backslash"});
    add("Semicolon", ";", {"semicolon"});
    add("Quote", "'", {"quote", "apostrophe"});
    add("Comma", ",", {"comma"});
    add("Period", ".", {"period", "dot"});
    add("Slash", "/", {"slash"});
    add("Backquote", "`", {"backquote", "tilde"});
    for (char c = '0'; c <= '9'; ++c) add(fmt::format("Numpad{}", c), fmt::format("Num{}", c), {fmt::format("num{}", c)});
    add("NumpadAdd", "Num+", {"numadd"});
    add("NumpadSubtract", "Num-", {"numsub"});
    return t;
  }();
  return table;
}

// Indexed by the MouseButton value; a value past the end is written as MouseOther with its number.
constexpr std::array<std::string_view, 5> kMouseNames = {"Left", "Right", "Middle", "Back", "Forward"};
// Writer names of the pad buttons, in enumeration order ("Other" excluded).
constexpr std::array<std::string_view, 19> kPadButtonNames = {
    "South",        "East",          "North",         "West",      "C",         "Z",      "LeftTrigger",
    "LeftTrigger2", "RightTrigger",  "RightTrigger2", "Select",    "Start",     "Mode",   "LeftThumb",
    "RightThumb",   "DPadUp",        "DPadDown",      "DPadLeft",  "DPadRight"};
// Same order as PadAxis without its last value, Other; the index is cast straight to the
// enumeration.
constexpr std::array<std::string_view, 6> kAxisNames = {"LeftStickX",  "LeftStickY",  "LeftZ",
                                                        "RightStickX", "RightStickY", "RightZ"};

// Lowers only the second argument, so the first must already be lower case.
bool iequals(std::string_view lowered, std::string_view name) { return lowered == protocol::ascii_lower(name); }

// "other" followed by a decimal number that fits 16 bits (or `limit`).
std::optional<std::uint16_t> other_number(std::string_view lowered, std::string_view prefix, unsigned limit) {
  if (!lowered.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = lowered.substr(prefix.size());
  if (digits.empty()) return std::nullopt;
  unsigned v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The digits must run to the end of the text and stay within the limit: with prefix "other" and
  // limit 255, "other12" gives 12, while "other12x", "other-1" and "other256" give none.
  if (ec != std::errc() || end != digits.data() + digits.size() || v > limit) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// Takes a trimmed, lower-case word. "mouse1" to "mouse3" count as left, right and middle, whereas
// an unnamed button needs the form "mouseother" plus a number.
std::optional<InputBinding> parse_mouse_word(std::string_view t) {
  using B = InputBinding;
  for (std::string_view w : {"lmb", "mouse1", "mouseleft", "leftclick"}) if (t == w) return B::mouse_of(MouseButton::Left);
  for (std::string_view w : {"rmb", "mouse2", "mouseright", "rightclick"}) if (t == w) return B::mouse_of(MouseButton::Right);
  for (std::string_view w : {"mmb", "mouse3", "mousemiddle", "middleclick"}) if (t == w) return B::mouse_of(MouseButton::Middle);
  for (std::string_view w : {"wheel+", "wheelup", "scrollup"}) if (t == w) return B::wheel_of(WheelDirection::Up);
  for (std::string_view w : {"wheel-", "wheeldown", "scrolldown"}) if (t == w) return B::wheel_of(WheelDirection::Down);
  if (t == "mouseback") return B::mouse_of(MouseButton::Back);
  if (t == "mouseforward") return B::mouse_of(MouseButton::Forward);
  if (auto n = other_number(t, "mouseother", 0xFFFF)) return B::mouse_of(MouseButton::Other, *n);
  return std::nullopt;
}

// Reads what follows the "pad" prefix. Writer names are tried before the friendlier words, so
// "padlefttrigger" is the enumeration's LeftShoulder, the seventh entry, while "padlt" is
// LeftTrigger.
std::optional<InputBinding> parse_pad_rest(std::string_view rest) {
  // A trailing sign marks an axis direction and separates the numbered forms: "padother3" is a
  // button, "padother3-" an axis. A signed word that names no axis is not tried as a button.
  if (!rest.empty() && (rest.back() == '+' || rest.back() == '-')) {
    const bool negative = rest.back() == '-';
    const std::string_view axis = rest.substr(0, rest.size() - 1);
    for (std::size_t i = 0; i < kAxisNames.size(); ++i) {
      if (iequals(axis, kAxisNames[i])) return InputBinding::axis_of(static_cast<PadAxis>(i), negative);
    }
    if (auto n = other_number(axis, "other", 0xFF)) return InputBinding::axis_of(PadAxis::Other, negative, *n);
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kPadButtonNames.size(); ++i) {
    if (iequals(rest, kPadButtonNames[i])) return InputBinding::pad_of(static_cast<PadButton>(i));
  }
  if (auto n = other_number(rest, "other", 0xFF)) return InputBinding::pad_of(PadButton::Other, *n);
  if (auto b = parse_pad_button(rest)) return InputBinding::pad_of(*b);
  return std::nullopt;
}

}  // namespace

// Compares only the fields that the kind uses, and the number only for an Other button or axis, so
// leftovers in unused fields cannot make equal bindings differ.
bool InputBinding::operator==(const InputBinding& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::Key: return key == o.key;
    case Kind::Mouse: return mouse == o.mouse && (mouse != MouseButton::Other || other == o.other);
    case Kind::Wheel: return wheel == o.wheel;
    case Kind::PadButton: return pad_button == o.pad_button && (pad_button != PadButton::Other || other == o.other);
    case Kind::PadAxis:
      return axis == o.axis && negative == o.negative && (axis != PadAxis::Other || other == o.other);
  }
  return false;
}

// Looks for an exact match, with several words sharing one button. The letters map to positions:
// "a" is South, "b" East, "x" West and "y" North.
std::optional<PadButton> parse_pad_button(std::string_view w) {
  struct Word {
    std::string_view word;
    PadButton button;
  };
  static constexpr Word kWords[] = {
      {"a", PadButton::South},          {"cross", PadButton::South},      {"b", PadButton::East},
      {"circle", PadButton::East},      {"y", PadButton::North},          {"triangle", PadButton::North},
      {"x", PadButton::West},           {"square", PadButton::West},      {"l", PadButton::LeftShoulder},
      {"l1", PadButton::LeftShoulder},  {"lb", PadButton::LeftShoulder},  {"l2", PadButton::LeftTrigger},
      {"lt", PadButton::LeftTrigger},   {"zl", PadButton::LeftTrigger},   {"r", PadButton::RightShoulder},
      {"r1", PadButton::RightShoulder}, {"rb", PadButton::RightShoulder}, {"r2", PadButton::RightTrigger},
      {"rt", PadButton::RightTrigger},  {"zr", PadButton::RightTrigger},  {"view", PadButton::Select},
      {"back", PadButton::Select},      {"share", PadButton::Select},     {"select", PadButton::Select},
      {"menu", PadButton::Start},       {"start", PadButton::Start},      {"options", PadButton::Start},
      {"home", PadButton::Mode},        {"guide", PadButton::Mode},       {"steam", PadButton::Mode},
      {"l3", PadButton::LeftStick},     {"ls", PadButton::LeftStick},     {"r3", PadButton::RightStick},
      {"rs", PadButton::RightStick},    {"up", PadButton::DPadUp},        {"dpadup", PadButton::DPadUp},
      {"down", PadButton::DPadDown},    {"dpaddown", PadButton::DPadDown}, {"left", PadButton::DPadLeft},
      {"dpadleft", PadButton::DPadLeft}, {"right", PadButton::DPadRight}, {"dpadright", PadButton::DPadRight},
  };
  for (const Word& k : kWords) {
    if (k.word == w) return k.button;
  }
  return std::nullopt;
}

std::string binding_to_token(const InputBinding& b) {
  switch (b.kind) {
    case InputBinding::Kind::Key: return std::string(engine::key_code_name(b.key));
    case InputBinding::Kind::Mouse: {
      const auto i = static_cast<std::size_t>(b.mouse);
      if (i < kMouseNames.size()) return fmt::format("Mouse{}", kMouseNames[i]);
      return fmt::format("MouseOther{}", b.other);
    }
    case InputBinding::Kind::Wheel: return b.wheel == WheelDirection::Up ? "WheelUp" : "WheelDown";
    case InputBinding::Kind::PadButton: {
      const auto i = static_cast<std::size_t>(b.pad_button);
      // The list has 19 names, so index 19, Other, falls through to the numbered form.
      if (i < kPadButtonNames.size()) return fmt::format("Pad{}", kPadButtonNames[i]);
      return fmt::format("PadOther{}", b.other);
    }
    case InputBinding::Kind::PadAxis: {
      const auto i = static_cast<std::size_t>(b.axis);
      const std::string axis = i < kAxisNames.size() ? std::string(kAxisNames[i]) : fmt::format("Other{}", b.other);
      // The sign is written for both directions, since it is what parse_pad_rest uses to recognise
      // an axis: LeftStickY with negative set becomes "PadLeftStickY-".
      return fmt::format("Pad{}{}", axis, b.negative ? '-' : '+');
    }
  }
  return {};
}

std::string key_label(engine::KeyCode key) {
  for (const KeyRow& row : key_table()) {
    if (row.key == key) return row.label;
  }
  return std::string(engine::key_code_name(key));
}

std::optional<InputBinding> parse_binding(std::string_view token) {
  // Lowering once here is what the helpers rely on; a blank token ends up empty and gives none.
  const std::string t = protocol::ascii_lower(protocol::trim_white(token));
  if (t.empty()) return std::nullopt;
  if (auto m = parse_mouse_word(t)) return m;
  if (t.starts_with("pad")) {
    // A pad word that is not recognised falls through to the key table instead of failing here.
    if (auto p = parse_pad_rest(std::string_view(t).substr(3))) return p;
  }
  for (const KeyRow& row : key_table()) {
    if (iequals(t, row.name) || iequals(t, row.label)) return InputBinding::key_of(row.key);
    for (const std::string& alias : row.aliases) {
      if (t == alias) return InputBinding::key_of(row.key);
    }
  }
  // Reached only after the keys, so "a" is the A key and "up" the up arrow; "pada" and "dpadup"
  // name the gamepad buttons.
  if (auto b = parse_pad_button(t)) return InputBinding::pad_of(*b);
  return std::nullopt;
}

}  // namespace quarn::input
