#pragma once
// The kit every menu screen shares: the root marker that the shared clean-up
// despawns, themed and disabled buttons, and the two text fields (player name,
// server password) with their form state.

#include <cstdint>
#include <optional>
#include <string>

#include <functional>

#include "kit/ui/palette.hpp"
#include "kit/ui/skins.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/engine/ui/visuals.hpp"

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

namespace quarn::game::menu {

// A menu screen: a root with MenuUi covering the window, the backdrop, and a
// centred 440-px panel whose children `fill` spawns.
void spawn_menu_screen(engine::Commands& commands, const plugins::hud::Skins& skins,
                       const std::function<void(engine::ChildSpawner&)>& fill);

// A 46-px button spanning its panel, skinned, carrying ThemedButton and
// `marker`, with a 16-px label (red-brown and warm-tinted when highlighted).
template <typename Marker>
void spawn_menu_button(engine::ChildSpawner& panel, const plugins::hud::Skins& skins, std::string label,
                       Marker marker, bool highlighted = false) {
  namespace ui = engine::ui;
  ui::Node n;
  n.height = ui::px(46);
  n.justify_content = ui::JustifyContent::Center;
  n.align_items = ui::AlignItems::Center;
  const ui::Color tint = highlighted ? plugins::hud::palette::warm_tint() : ui::Color::white();
  panel.spawn(n, ui::Button{}, skins.button_image(tint), ThemedButton{highlighted}, marker)
      .with_children([&](engine::ChildSpawner& inner) {
        inner.spawn(ui::Node{}, ui::Text{std::move(label), 16.0f,
                                         highlighted ? plugins::hud::palette::warning_ink() : plugins::hud::palette::ink()});
      });
}

// A line of text in a panel.
void spawn_panel_text(engine::ChildSpawner& panel, std::string text, float size, engine::ui::Color color);

}  // namespace quarn::game::menu
