/*
 * Spawns the widgets of the settings panel and attaches to them the data that other systems work
 * with: a button carries a SettingsAction made by act, and a text that shows a setting starts
 * empty beside a component that names the value. rebuild_panel compares the panel entity and the
 * page with its PanelMemory and, on a difference, despawns the old children and spawns the current
 * page through Builder. The indices placed in actions and value components are the ones the
 * settings rules switch on, so both sides have to change together.
 */
#include "flow/settings_ui/settings_pages.hpp"

#include <fmt/format.h>

#include "flow/settings_ui/settings_rules.hpp"
#include "input/config.hpp"
#include "kit/ui/palette.hpp"
#include "kit/ui/widgets.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/scroll.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::game::settings_ui {
namespace {

namespace ui = engine::ui;
namespace palette = plugins::hud::palette;
using engine::ChildSpawner;
using Tag = SettingsAction::Tag;
using input::InputAction;

ui::Color label_ink() { return palette::faded_ink(); }

// A node that keeps its size in the column: the scrolling list scrolls
// instead of squeezing its rows.
ui::Node fixed() {
  ui::Node node;
  node.flex_shrink = 0.0f;
  return node;
}

// Packs the two operands into the narrow fields of the action: `a` is signed 8 bit and carries a
// step direction, an option index, a page or an input action; `b` is unsigned 8 bit and carries a
// knob, a choice kind or a slot. A value of `a` above 127 would come out negative.
SettingsAction act(Tag tag, int a = 0, int b = 0) {
  return {tag, static_cast<std::int8_t>(a), static_cast<std::uint8_t>(b)};
}

// The widget vocabulary of the pages, made for one rebuild and holding only a reference to the
// skins. The child callbacks capture parameters and locals by reference, so they have to run
// before the method that passes them returns.
struct Builder {
  const plugins::hud::Skins& skins;

  void section_header(ChildSpawner& p, std::string_view heading) const {
    ui::Node n = fixed();
    n.margin.top = ui::px(10);
    p.spawn(n, ui::Text{std::string(heading), 12.0f, palette::amber()});
  }
  // Spawns the label as a node of its own above the controls, not beside them; `controls` receives
  // the spawner of the horizontal row and fills it from left to right.
  template <typename F>
  void labelled_row(ChildSpawner& p, std::string_view label, F&& controls) const {
    p.spawn(fixed(), ui::Text{std::string(label), 12.0f, label_ink()});
    ui::Node row = fixed();
    row.flex_direction = ui::FlexDirection::Row;
    row.align_items = ui::AlignItems::Center;
    row.column_gap = ui::px(8);
    row.margin.bottom = ui::px(2);
    p.spawn(row).with_children(std::forward<F>(controls));
  }
  void button(ChildSpawner& p, ui::Node n, std::string label, float size, SettingsAction a) const {
    n.align_items = ui::AlignItems::Center;
    n.justify_content = ui::JustifyContent::Center;
    p.spawn(n, ui::Button{}, skins.button_image(), a).with_children([&](ChildSpawner& c) {
      c.spawn(ui::Node{}, ui::Text{std::move(label), size, palette::ink()});
    });
  }
  void nav_button(ChildSpawner& p, std::string label, SettingsAction a) const {
    ui::Node n = fixed();
    n.height = ui::px(42);
    button(p, n, std::move(label), 16.0f, a);
  }
  void small_button(ChildSpawner& p, std::string label, SettingsAction a) const {
    ui::Node n = fixed();
    n.width = ui::px(34);
    n.height = ui::px(30);
    button(p, n, std::move(label), 16.0f, a);
  }
  // Spawns an empty text with `tag` as the component that tells which value belongs there. The
  // fixed width keeps the + button of a stepper from moving when the text gets longer or shorter.
  template <typename T>
  void value_text(ChildSpawner& p, T tag) const {
    ui::Node n = fixed();
    n.width = ui::px(96);
    n.justify_content = ui::JustifyContent::Center;
    p.spawn(n, ui::Text{"", 15.0f, palette::ink()}, tag);
  }
  // Both buttons send the same tag and index `b` and differ in the sign of `a`. For example the
  // third quality knob sends (Quality, -1, 2) and (Quality, 1, 2), and apply_settings_action turns
  // the sign into one step.
  template <typename T>
  void stepper(ChildSpawner& p, std::string_view label, Tag tag, int b, T value) const {
    labelled_row(p, label, [&](ChildSpawner& row) {
      small_button(row, "–", act(tag, -1, b));
      value_text(row, value);
      small_button(row, "+", act(tag, +1, b));
    });
  }
  // The action names the flag but not the wanted state: a press flips whatever is stored. The
  // value component sits on the text inside the button, not on the button itself.
  template <typename T>
  void toggle_row(ChildSpawner& p, std::string_view label, SettingsAction a, T value) const {
    labelled_row(p, label, [&](ChildSpawner& row) {
      ui::Node n = fixed();
      n.width = ui::px(110);
      n.height = ui::px(30);
      n.align_items = ui::AlignItems::Center;
      n.justify_content = ui::JustifyContent::Center;
      row.spawn(n, ui::Button{}, skins.button_image(), a).with_children([&](ChildSpawner& c) {
        c.spawn(ui::Node{}, ui::Text{"", 14.0f, palette::ink()}, value);
      });
    });
  }
  // Spawns the header button and, as siblings right below it, a row for each option of the choice.
  // A press on the header changes only OpenChoice, so opening a list needs no rebuild of the
  // panel.
  void choice_row(ChildSpawner& p, ChoiceKind kind, const ResolutionChoices& choices) const {
    p.spawn(fixed(), ui::Text{std::string(choice_label(kind)), 12.0f, label_ink()});
    ui::Node header = fixed();
    header.height = ui::px(34);
    header.padding.left = header.padding.right = ui::px(9.5f);
    header.align_items = ui::AlignItems::Center;
    header.justify_content = ui::JustifyContent::SpaceBetween;
    p.spawn(header, ui::Button{}, skins.button_image(), act(Tag::ToggleChoice, static_cast<int>(kind)))
        .with_children([&](ChildSpawner& c) {
          c.spawn(ui::Node{}, ui::Text{"", 15.0f, palette::ink()}, ChoiceValue{kind});
          c.spawn(ui::Node{}, ui::Text{"▾", 13.0f, label_ink()});
        });
    // The options are read once, at the rebuild. Their order has to match the indices that
    // Tag::Choose is decoded with; for resolutions that is the order of choices.entries.
    const std::vector<std::string> options = option_texts(kind, choices);
    for (std::size_t i = 0; i < options.size(); ++i) {
      ui::Node n = fixed();
      n.height = ui::px(30);
      n.margin.left = ui::px(18);
      n.padding.left = n.padding.right = ui::px(9.5f);
      // Hidden options take no room in the layout. They start hidden because rebuild_panel has
      // just set OpenChoice to kNoChoice.
      n.display = ui::Display::None;
      n.align_items = ui::AlignItems::Center;
      n.justify_content = ui::JustifyContent::Start;
      // The same index goes into OptionRow, which identifies the row, and into the action, which
      // selects the option. resolution_choices yields at most 11 entries, far below the limit of
      // act.
      const auto index = static_cast<std::uint8_t>(i);
      p.spawn(n, ui::Button{}, skins.pressed_image(), OptionRow{kind, index},
              act(Tag::Choose, index, static_cast<int>(kind)))
          .with_children([&](ChildSpawner& c) { c.spawn(ui::Node{}, ui::Text{options[i], 14.0f, palette::ink()}); });
    }
  }
  template <typename F>
  void scroll_area(ChildSpawner& p, F&& rows) const {
    ui::Node n = fixed();
    n.flex_direction = ui::FlexDirection::Column;
    n.align_items = ui::AlignItems::Stretch;
    n.row_gap = ui::px(6);
    // Caps the rows at 62 percent of the viewport height, so that the title above and the Back
    // button below stay outside the scrolled part.
    n.max_height = ui::vh(62);
    n.overflow = ui::Overflow{ui::OverflowAxis::Visible, ui::OverflowAxis::Scroll};
    // The page scrolls wherever the pointer is (the settings chain), not by hovering.
    p.spawn(n, ScrollArea{}, ui::ScrollPosition{}, ui::NoWheelScroll{}).with_children(std::forward<F>(rows));
  }
  // One of the two boxes of an action: slot 0 stands for keyboard and mouse, slot 1 for the
  // controller. The action goes into `a` and the slot into `b`, the way Tag::Rebind reads them.
  void binding_box(ChildSpawner& row, InputAction a, std::uint8_t slot) const {
    ui::Node n = fixed();
    n.width = ui::px(150);
    n.height = ui::px(30);
    n.align_items = ui::AlignItems::Center;
    n.justify_content = ui::JustifyContent::Center;
    row.spawn(n, ui::Button{}, skins.button_image(), act(Tag::Rebind, static_cast<int>(a), slot))
        .with_children([&](ChildSpawner& c) {
          c.spawn(ui::Node{}, ui::Text{"", 13.0f, palette::ink()}, BindingValue{a, slot});
        });
  }
};

// An unknown page number gets the main title, in step with rebuild_panel, whose default case draws
// the main page.
std::string_view page_title(std::uint8_t page) {
  switch (static_cast<Page>(page)) {
    case Page::Graphics: return "Graphics";
    case Page::Audio: return "Audio";
    case Page::Controls: return "Controls";
    default: return "Settings";
  }
}

}  // namespace

std::vector<std::pair<std::string_view, std::vector<InputAction>>> binding_groups() {
  std::vector<std::pair<std::string_view, std::vector<InputAction>>> groups = {
      {"CAMERA", {}}, {"SELECTION", {}}, {"ORDERS", {}}, {"BUILD", {}}, {"INTERFACE", {}}};
  // Sorts by the numeric value of the enumerator, so inserting or reordering enumerators moves
  // actions to other headings. For example 14 fails the first test and lands in SELECTION, 30 in
  // ORDERS and 33 in BUILD, while 20 matches no test and keeps g = 4, INTERFACE.
  for (InputAction a : input::listing_order()) {
    const int v = static_cast<int>(a);
    std::size_t g = 4;
    if (v <= 12) g = 0;
    else if (v <= 15) g = 1;
    else if (v == 16 || (v >= 29 && v <= 32)) g = 2;
    else if (v == 17 || v == 18 || v >= 33) g = 3;
    groups[g].second.push_back(a);
  }
  return groups;
}

net::GraphicsPreset recommended_for(const std::optional<engine::Res<plugins::graphics::HwInfo>>& hw) {
  return hw ? plugins::graphics::recommended_preset(**hw) : net::GraphicsPreset::Medium;
}

// Works on the first panel found and returns early while neither its entity nor the page has
// changed. Otherwise it records the new pair, closes the open choice, queues the removal of the
// old children and spawns the page anew. Changes to settings, choices or devices do not trigger a
// rebuild.
void rebuild_panel(engine::Res<SettingsPage> page, engine::Res<plugins::hud::Skins> skins,
                   engine::Res<menu::FormState> form, engine::Res<ResolutionChoices> choices,
                   std::optional<engine::Res<input::PlatformInfo>> platform,
                   std::optional<engine::Res<input::PadInfo>> pad,
                   std::optional<engine::Res<plugins::graphics::HwInfo>> hw, engine::ResMut<OpenChoice> open,
                   engine::Query<engine::Entity, SettingsPanel, engine::Opt<engine::Children>> panels,
                   engine::Local<PanelMemory> memory, engine::Commands commands) {
  auto first = panels.first();
  // Without a panel the memory is emptied, so the next panel to appear is built whatever its
  // entity and page are.
  if (!first) {
    *memory = {};
    return;
  }
  const auto& [root, panel, children] = *first;
  if (memory->panel == root && memory->page == page->page) return;
  memory->panel = root;
  memory->page = page->page;
  // The new page spawns its option rows hidden, so a kind left open from the previous page would
  // disagree with them.
  open->kind = kNoChoice;
  // Only the children go; the root keeps its entity and its SettingsPanel. A newly opened panel
  // may have no children yet, hence the optional.
  if (children) {
    for (engine::Entity c : children->entities) commands.entity(c).despawn_recursive();
  }
  const Builder b{*skins};
  // A nonzero host asks for the player name field, which appears on the main page only.
  const bool with_name = panel.host != 0;
  const std::uint8_t current = page->page;
  // Composed once per rebuild. Without platform information it names Linux, and without a
  // connected controller it says "none".
  const std::string detected = fmt::format(
      "Detected: {}  ·  controller: {}", input::platform_name(platform ? (*platform)->platform : input::Platform::Linux),
      pad && (*pad)->connected ? (*pad)->name : std::string("none"));
  commands.entity(root).with_children([&](ChildSpawner& p) {
    ui::Node title = fixed();
    title.margin.bottom = ui::px(4);
    p.spawn(title, ui::Text{std::string(page_title(current)), 24.0f, palette::ink()});
    switch (static_cast<Page>(current)) {
      case Page::Graphics:
        b.scroll_area(p, [&](ChildSpawner& s) {
          b.section_header(s, "PRESET");
          b.choice_row(s, ChoiceKind::Preset, *choices);
          s.spawn(fixed(), ui::Text{"", 11.0f, label_ink()}, RecommendedText{});
          ui::Node rec = fixed();
          rec.height = ui::px(30);
          // The label names the preset computed at this rebuild, whereas the action carries no
          // preset: apply_settings_action takes it from its target.
          b.button(s, rec, fmt::format("Use recommended ({})", net::preset_name(recommended_for(hw))), 13.0f,
                   act(Tag::UseRecommended));
          b.section_header(s, "DISPLAY");
          b.choice_row(s, ChoiceKind::DisplayMode, *choices);
          b.choice_row(s, ChoiceKind::Resolution, *choices);
          // Flag numbers as apply_settings_action reads them: 0 is bloom, 1 is rain, and 2 is
          // V-Sync. The action and the FlagValue must hold the same number.
          b.toggle_row(s, "V-Sync", act(Tag::ToggleFlag, 2), FlagValue{2});
          b.stepper(s, "UI scale — size of HUD, menus and console", Tag::UiScale, 0, UiScaleValue{});
          b.section_header(s, "QUALITY");
          b.choice_row(s, ChoiceKind::AntiAliasing, *choices);
          // k runs over the ten knobs and serves as index for the label, the action and the value
          // text alike, so the tables in the settings rules must keep one order.
          for (std::uint8_t k = 0; k < 10; ++k) b.stepper(s, knob_label(k), Tag::Quality, k, KnobValue{k});
          b.toggle_row(s, "Bloom", act(Tag::ToggleFlag, 0), FlagValue{0});
          b.toggle_row(s, "Rain", act(Tag::ToggleFlag, 1), FlagValue{1});
        });
        break;
      case Page::Audio:
        b.scroll_area(p, [&](ChildSpawner& s) {
          // Volume index 0 is the music and 1 the effects; apply_settings_action tells them apart
          // by the lowest bit of `b`.
          b.stepper(s, "Music volume", Tag::Volume, 0, VolumeValue{0});
          b.stepper(s, "SFX volume", Tag::Volume, 1, VolumeValue{1});
        });
        break;
      case Page::Controls:
        b.scroll_area(p, [&](ChildSpawner& s) {
          b.section_header(s, "INPUT");
          b.choice_row(s, ChoiceKind::InputScheme, *choices);
          b.choice_row(s, ChoiceKind::Glyphs, *choices);
          s.spawn(fixed(), ui::Text{detected, 12.0f, label_ink()});
          b.section_header(s, "CAMERA");
          b.toggle_row(s, "Edge pan — cursor at the screen border moves the camera", act(Tag::ToggleControlFlag, 0),
                       ControlFlagValue{0});
          b.toggle_row(s, "Magnetic crosshair (controller) — sticks to the nearest unit",
                       act(Tag::ToggleControlFlag, 1), ControlFlagValue{1});
          // The position is the index used by step_control, control_value_text and the value table
          // of Tag::ControlValue, so a label cannot move here alone.
          static constexpr std::string_view kValues[] = {"Pan speed", "Zoom speed", "Rotation speed",
                                                          "Stick deadzone",
                                                          "Zoom smoothing — tames trackpads and analog triggers"};
          for (std::uint8_t i = 0; i < 5; ++i) b.stepper(s, kValues[i], Tag::ControlValue, i, ControlValueText{i});
          b.section_header(s, "BINDINGS");
          s.spawn(fixed(), ui::Text{"Click a box, then press the key or the controller button. Esc cancels, and "
                                       "the × restores the default.",
                                       12.0f, label_ink()});
          for (const auto& [heading, actions] : binding_groups()) {
            b.section_header(s, heading);
            // Each action gets a keyboard box, a controller box and one reset button; the reset
            // restores the defaults of both slots together.
            for (InputAction a : actions) {
              b.labelled_row(s, input::action_label(a), [&](ChildSpawner& row) {
                b.binding_box(row, a, 0);
                b.binding_box(row, a, 1);
                b.small_button(row, "×", act(Tag::ResetAction, static_cast<int>(a)));
              });
            }
          }
          b.nav_button(s, "Reset all bindings", act(Tag::ResetAllBindings));
        });
        break;
      // The main page also serves as the fallback, so a page number outside the enum still shows a
      // usable menu.
      case Page::Main:
      default:
        if (with_name) {
          plugins::hud::spawn_form_field(p, *skins, *form, "Player name", menu::FormField::Name);
          ui::Node spacer = fixed();
          spacer.height = ui::px(6);
          p.spawn(spacer);
        }
        b.nav_button(p, "Graphics", act(Tag::Page, static_cast<int>(Page::Graphics)));
        b.nav_button(p, "Audio", act(Tag::Page, static_cast<int>(Page::Audio)));
        b.nav_button(p, "Controls", act(Tag::Page, static_cast<int>(Page::Controls)));
        break;
    }
    // Sits outside the scroll area on each page. On a subpage it leads to page 0, and on page 0 it
    // closes the panel.
    b.nav_button(p, "Back", act(Tag::Back));
  });
}

}  // namespace quarn::game::settings_ui
