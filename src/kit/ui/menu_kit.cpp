/*
 * Edits and displays the text fields of a menu form, and spawns the frame of a menu screen.
 * apply_key_to_form changes whichever field has the focus, and field_display_text reads the same
 * FormState back as the text to draw. Both walk the text by UTF-8 character, not by byte.
 */
#include "kit/ui/menu_kit.hpp"

#include "kit/ui/widgets.hpp"

namespace quarn::game::menu {

namespace ui = engine::ui;

namespace {

// Bytes of the UTF-8 character that starts at s[i] (1 for a stray byte).
std::size_t char_len(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // Cuts a sequence short at the end of the text, so a final 0xE2 counts as 1 byte, not 3. The
  // result is at least 1, so loops stepping by it end.
  return std::min(n, s.size() - i);
}

// The code point of one UTF-8 character (no validation: the text came from the platform).
std::uint32_t code_point(std::string_view ch) {
  const auto c0 = static_cast<unsigned char>(ch[0]);
  if (ch.size() == 1) return c0;
  // The mask strips the length bits of the lead byte. For C3 A9 it keeps 3, and 3 << 6 | 0x29
  // gives 0xE9.
  std::uint32_t cp = c0 & (0xFF >> (ch.size() + 1));
  for (std::size_t k = 1; k < ch.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(ch[k]) & 0x3F);
  return cp;
}

std::string& field_text(FormState& form, FormField field) {
  return field == FormField::Name ? form.name : form.password;
}

void append_capped(std::string& text, std::string_view ch) {
  // The cap counts bytes; a character that does not fit whole is dropped, never split.
  if (text.size() + ch.size() <= kFieldTextCap) text.append(ch);
}

}  // namespace

std::string field_display_text(const FormState& form, FormField field) {
  std::string shown;
  if (field == FormField::Name) {
    shown = form.name;
  } else {
    // One bullet for each character, so an accented letter of two bytes shows as one.
    for (std::size_t i = 0; i < form.password.size(); i += char_len(form.password, i)) shown += "•";
  }
  if (form.focus == field) shown += "_";
  return shown;
}

void apply_key_to_form(FormState& form, const engine::Key& key) {
  if (!form.focus) return;
  std::string& text = field_text(form, *form.focus);
  if (key.kind == engine::Key::Kind::Character) {
    for (std::size_t i = 0; i < key.text.size();) {
      const std::size_t n = char_len(key.text, i);
      const std::string_view ch(key.text.data() + i, n);
      const std::uint32_t cp = code_point(ch);
      // Skips control characters: those below 32, and 127 to 159.
      if (cp >= 32 && !(cp >= 127 && cp <= 159)) append_capped(text, ch);
      i += n;
    }
    return;
  }
  if (key.kind != engine::Key::Kind::Named) return;
  switch (key.named) {
    case engine::NamedKey::Space: append_capped(text, " "); break;
    case engine::NamedKey::Backspace: {
      if (text.empty()) break;
      // Steps back over continuation bytes (10xxxxxx) to the lead byte, so the whole last
      // character goes.
      std::size_t k = text.size() - 1;
      while (k > 0 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
      text.erase(k);
      break;
    }
    case engine::NamedKey::Enter:
    // Both just drop the focus and keep the text; later keys are ignored until a field is focused
    // again.
    case engine::NamedKey::Escape: form.focus.reset(); break;
    default: break;
  }
}

void spawn_menu_screen(engine::Commands& commands, const plugins::hud::Skins& skins,
                       const std::function<void(engine::ChildSpawner&)>& fill) {
  ui::Node root = plugins::hud::screen_root_node();
  root.flex_direction = ui::FlexDirection::Row;
  // The backdrop and the panel are siblings under the root; `fill` adds its children to the panel.
  commands.spawn(root, MenuUi{}).with_children([&](engine::ChildSpawner& screen) {
    plugins::hud::spawn_screen_backdrop(screen);
    screen.spawn(plugins::hud::screen_panel_node(440, 12), skins.panel_image()).with_children(fill);
  });
}

void spawn_panel_text(engine::ChildSpawner& panel, std::string text, float size, ui::Color color) {
  panel.spawn(ui::Node{}, ui::Text{std::move(text), size, color});
}

}  // namespace quarn::game::menu
