#pragma once
// The action table (settings-file ids, labels, default bindings), the
// bindings in force (`Bindings`) and their conversion to and from the
// controls block of the settings, and the on-screen labels of bindings.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "input/input_state.hpp"
#include "settings/binding.hpp"

namespace quarn::input {

// Every action's bindings; an action absent from the map has none.
struct Bindings {
  std::unordered_map<InputAction, std::vector<InputBinding>> map;
  const std::vector<InputBinding>* find(InputAction a) const {
    auto it = map.find(a);
    return it == map.end() ? nullptr : &it->second;
  }
};

// Every action, in the order used wherever all of them are enumerated:
// 0–16, then 29–42, then 17–28.
const std::array<InputAction, kInputActionCount>& listing_order();

std::string_view action_id(InputAction a);
std::string_view action_label(InputAction a);
// Trims white space, lowers ASCII letters and matches an id exactly.
std::optional<InputAction> parse_action_id(std::string_view text);

const std::vector<InputBinding>& default_list(InputAction a);
Bindings default_bindings();

using BindingMap = std::map<std::string, std::vector<InputBinding>>;
// Starts from the defaults; every known id in the map replaces that action's list.
Bindings bindings_from_settings(const BindingMap& stored);
// The lists that differ from the defaults, by id.
BindingMap bindings_to_settings(const Bindings& bindings);
// Replaces the action's binding of the same device class (keyboard and mouse,
// or gamepad) by `binding`, appended at the end.
void set_binding(Bindings& bindings, InputAction action, bool gamepad, const InputBinding& binding);

// The short on-screen name of a binding in a glyph style (4, a generic pad,
// labels like Xbox).
std::string binding_label(const InputBinding& binding, GlyphStyle style);
std::string_view glyph_style_name(GlyphStyle style);

}  // namespace quarn::input
