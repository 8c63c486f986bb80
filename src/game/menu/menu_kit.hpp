#pragma once
// The kit every menu screen shares: the root marker that the shared clean-up
// despawns, themed and disabled buttons, and the two text fields (player name,
// server password) with their form state.

#include <cstdint>
#include <optional>
#include <string>

#include "quarn/engine/ecs.hpp"

namespace quarn::game::menu {

enum class FormField : std::uint8_t { Name, Password };

// The menu's entry fields. `name` starts from the saved player name (the
// menu plugin fills it from Settings), so committing it never overwrites a
// stored name with a default.
struct FormState {
  std::string name = "Player";
  std::string password;
  std::optional<FormField> focus;
};

// On the root of every menu-state screen.
struct MenuUi {};

// A button drawn with the skin's button image, re-tinted as its interaction changes.
struct ThemedButton {
  bool highlighted = false;
};

// A button that ignores presses and keeps its look.
struct Disabled {};

// A clickable text box; a press gives its field the focus.
struct FieldWidget {
  FormField field = FormField::Name;
};

// The text inside a FieldWidget, kept in step with FormState.
struct FieldText {
  FormField field = FormField::Name;
};

// What a main-menu button does.
enum class Action : std::uint8_t { SinglePlayer, Multiplayer, Settings, SignOut, Quit };

// Longest field text before a typed character is refused (bytes).
inline constexpr std::size_t kFieldTextCap = 64;

// The text a field shows: the name, or one "•" per character of the password,
// followed by "_" when focused.
std::string field_display_text(const FormState& form, FormField field);

// Applies one key press to the focused field (characters, Space, Backspace,
// Enter and Escape); the text never exceeds kFieldTextCap bytes.
void apply_key_to_form(FormState& form, const engine::Key& key);

// Despawns every entity with marker M, with its descendants (the one clean-up
// body shared by the menu screens and the in-game markers).
template <typename M>
void despawn_all(engine::Query<engine::Entity, engine::With<M>> q, engine::Commands commands) {
  for (engine::Entity e : q) commands.entity(e).despawn_recursive();
}

}  // namespace quarn::game::menu
