/*
 * Builds the whole HUD tree in one start-up pass and holds the mapping from input actions to
 * building kinds and icons. All the action buttons are spawned first, without a parent; the
 * containers are built after them, and each button is handed to the row it belongs in: orders,
 * builds, or demolish in the info panel. Texts that vary start empty. The markers on the nodes are
 * what the HUD's systems query, and those read through single() must stay on one node each. The
 * range tests and loops rely on the action values being contiguous.
 */
#include "hud/hud_layout.hpp"

#include <array>
#include <string>

#include "input/config.hpp"
#include "input/pad_nav.hpp"
#include "kit/ui/hud_types.hpp"
#include "kit/ui/palette.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/protocol/kinds.hpp"

namespace quarn::plugins::hud {

namespace ui = engine::ui;
using engine::ChildSpawner;
using engine::Entity;
using input::InputAction;

namespace {

ui::UiRect panel_padding() { return ui::UiRect::axes(ui::px(11.5f), ui::px(10)); }

// Nothing is checked here, so the caller must pass the value of an existing action; setup_hud
// stays within 29 to 42.
InputAction action_of(std::uint8_t v) { return static_cast<InputAction>(v); }

}  // namespace

// Both ends count: 29 and 42 are HUD actions, 28 and 43 are not. The test goes by value alone, so
// renumbering the actions means adjusting the two constants.
bool is_hud_action(InputAction a) {
  const auto v = static_cast<std::uint8_t>(a);
  return v >= kFirstHudAction && v <= kLastHudAction;
}

bool is_build_action(InputAction a) { return build_kind(a).has_value(); }

std::string build_icon_path(std::uint8_t kind, const engine::AssetSource& source) {
  // The range test comes before the cast and the file_stem lookup, so an unknown kind reaches
  // neither and ends with the house icon. A known kind without its own picture falls through as
  // well: kind 5 then gets the house, kind 0 the warehouse.
  if (kind < protocol::kBuildingKindCount) {
    std::string own = "ui/icons/" + std::string(protocol::file_stem(static_cast<protocol::BuildingKind>(kind))) + ".png";
    if (source.exists(own)) return own;
  }
  return std::string(kind == 0 ? kWarehouseIcon : kHouseIcon);
}

std::optional<std::uint8_t> build_kind(InputAction a) {
  // The kinds are listed one by one because they do not follow the action values evenly: after 1
  // they jump to 5, so no action yields 2, 3 or 4. Orders and demolish give nullopt, which callers
  // read as "not a build button".
  switch (a) {
    case InputAction::Warehouse: return 0;
    case InputAction::House: return 1;
    case InputAction::CerealField: return 5;
    case InputAction::Pasture: return 6;
    case InputAction::Orchard: return 7;
    case InputAction::OliveGrove: return 8;
    case InputAction::VegetableGarden: return 9;
    case InputAction::Vineyard: return 10;
    case InputAction::FishingPier: return 11;
    default: return std::nullopt;
  }
}

// The button is returned without a parent, and the caller has to attach it to a container. Its
// padding of 5.5 px on each side leaves 67 of the 78 px for icon, gap and label.
Entity spawn_hud_action_button(engine::Commands& commands, InputAction action,
                               const std::optional<engine::Handle<engine::Image>>& icon, const Skins& skins) {
  const bool demolish = action == InputAction::Demolish;
  ui::Node n;
  n.width = ui::px(78);
  n.height = ui::px(78);
  n.padding = ui::UiRect::all(ui::px(5.5f));
  n.flex_direction = ui::FlexDirection::Column;
  n.row_gap = ui::px(2);
  n.justify_content = ui::JustifyContent::Center;
  n.align_items = ui::AlignItems::Center;
  const std::string label(input::action_label(action));
  return commands
      .spawn(n, ui::Button{}, HudButton{action}, skins.button_image(demolish ? palette::warm_tint() : ui::Color::white()))
      .with_children([&](ChildSpawner& c) {
        if (icon) {
          ui::Node pic;
          pic.width = ui::px(34);
          pic.height = ui::px(34);
          c.spawn(pic, ui::ImageNode{*icon});
        }
        // Beside an icon the label shrinks to 9.5 and turns brown; alone it has size 12. Demolish
        // has no building kind, so setup_hud passes it no icon and it gets the warning ink.
        const ui::Text text = icon ? ui::Text{label, 9.5f, palette::label_brown()}
                                   : ui::Text{label, 12.0f, demolish ? palette::warning_ink() : palette::ink()};
        c.spawn(ui::Node{}, text);
        ui::Node chip;
        // Absolute positioning takes the chip out of the column, so it sits in the top right
        // corner without shifting the icon or the label.
        chip.position_type = ui::PositionType::Absolute;
        chip.top = ui::px(2);
        chip.right = ui::px(3);
        chip.padding = {ui::px(4), ui::px(4), ui::px(1), ui::px(1)};
        c.spawn(chip, ui::BorderRadius::all(ui::px(4)),
                ui::BackgroundColor{ui::Color::srgba(0.26f, 0.18f, 0.10f, 0.92f)})
            .with_children([&](ChildSpawner& box) {
              // The text is a child of the chip's box and not on the box itself:
              // update_hotkey_chips takes the text's parent and queries the boxes as nodes without
              // HotkeyChip. Merging the two would break that split.
              box.spawn(ui::Node{}, HotkeyChip{action},
                        ui::Text{"", 10.0f, ui::Color::srgba(0.97f, 0.93f, 0.82f, 1.0f)});
            });
      })
      .id();
}

void setup_hud(engine::Commands commands, std::optional<engine::ResMut<engine::AssetServer>> assets,
               engine::Res<Skins> skins) {
  // 42 - 29 + 1 = 14 slots. The loop fills every one before a container exists, and the entity of
  // action v sits at v - 29.
  std::array<Entity, kLastHudAction - kFirstHudAction + 1> buttons;
  for (std::uint8_t v = kFirstHudAction; v <= kLastHudAction; ++v) {
    const InputAction a = action_of(v);
    std::optional<engine::Handle<engine::Image>> icon;
    // Only build actions get a picture. Without an asset server the buttons are still made, with
    // their labels alone.
    if (const auto kind = build_kind(a); kind && assets) {
      icon = (*assets)->load<engine::Image>(build_icon_path(*kind, (*assets)->source()));
    }
    buttons[v - kFirstHudAction] = spawn_hud_action_button(commands, a, icon, *skins);
  }
  // Valid for HUD actions only, as the index is not checked: Stop is slot 0, Warehouse 33 - 29 = 4
  // and Demolish 13.
  auto button = [&](InputAction a) { return buttons[static_cast<std::uint8_t>(a) - kFirstHudAction]; };

  // 1. The command cluster: the unit panel and, below it, the build row.
  ui::Node root;
  root.position_type = ui::PositionType::Absolute;
  root.left = ui::px(0);
  root.right = ui::px(0);
  // animate_slide overwrites this offset from the panel's rest_bottom, so the 22 here and the 22
  // in the SlidePanel below have to change together. Closed, the cluster lies at 22 - 90 = -68.
  root.bottom = ui::px(22);
  root.justify_content = ui::JustifyContent::Center;
  root.align_items = ui::AlignItems::End;
  commands.spawn(root, ClusterWrap{}, SlidePanel{0.0f, 22.0f, false}, engine::Visibility::Hidden, ui::PassThrough{})
      .with_children([&](ChildSpawner& wrap) {
        ui::Node stack;
        stack.flex_direction = ui::FlexDirection::Column;
        stack.row_gap = ui::px(8);
        stack.align_items = ui::AlignItems::Center;
        wrap.spawn(stack).with_children([&](ChildSpawner& s) {
          ui::Node unit;
          unit.flex_direction = ui::FlexDirection::Column;
          unit.padding = panel_padding();
          unit.row_gap = ui::px(4);
          unit.align_items = ui::AlignItems::Center;
          // The panel is a Button without a HudButton, so the click and tooltip queries, which ask
          // for HudButton, pass over the panel itself.
          s.spawn(unit, ui::BorderRadius::all(ui::px(9)), ui::Button{}, input::FocusSkip{}, skins->panel_image())
              .with_children([&](ChildSpawner& u) {
                ui::Node title;
                title.margin = ui::UiRect::only_bottom(ui::px(5));
                u.spawn(title, UnitBarTitle{}, ui::Text{"", 11.0f, palette::label_brown()});
                ui::Node row;
                row.column_gap = ui::px(8);
                auto commands_row = u.spawn(row);
                // The list sets the order on screen. add_child puts the existing button entities
                // under the row; nothing new is spawned here.
                for (InputAction a : {InputAction::Stop, InputAction::Hold, InputAction::Patrol, InputAction::Attack}) {
                  commands_row.add_child(button(a));
                }
              });
          ui::Node build;
          build.padding = panel_padding();
          build.column_gap = ui::px(8);
          build.align_items = ui::AlignItems::Center;
          // Display None takes the row out of the layout, so it leaves no empty space under the
          // unit panel. Visibility alone would hide it but keep its room.
          build.display = ui::Display::None;
          auto row = s.spawn(build, BuildRow{}, ui::BorderRadius::all(ui::px(9)), ui::Button{}, input::FocusSkip{},
                             skins->panel_image());
          // The caption is spawned before the buttons are attached so that it comes first in the
          // row.
          row.with_children([&](ChildSpawner& b) {
            ui::Node caption;
            caption.margin = ui::UiRect::only_right(ui::px(4));
            b.spawn(caption, ui::Text{"Build", 11.0f, palette::label_brown()});
          });
          // Runs through the values 33 to 41 and attaches nine buttons in that order. An action
          // placed between these two values would join the row too.
          for (std::uint8_t v = static_cast<std::uint8_t>(InputAction::Warehouse);
               v <= static_cast<std::uint8_t>(InputAction::FishingPier); ++v) {
            row.add_child(button(action_of(v)));
          }
        });
      });

  // 2. The building info panel.
  ui::Node info;
  info.position_type = ui::PositionType::Absolute;
  info.left = ui::px(16);
  // As with the cluster, this offset is repeated in the SlidePanel below and must match it.
  // Closed, the panel lies at 16 - 90 = -74.
  info.bottom = ui::px(16);
  info.width = ui::px(240);
  info.flex_direction = ui::FlexDirection::Column;
  info.padding = panel_padding();
  info.row_gap = ui::px(5);
  commands
      .spawn(info, InfoPanel{}, ui::Button{}, input::FocusSkip{}, SlidePanel{0.0f, 16.0f, false},
             engine::Visibility::Hidden, skins->panel_image())
      .with_children([&](ChildSpawner& p) {
        p.spawn(ui::Node{}, InfoTitle{}, ui::Text{"", 15.0f, palette::ink()});
        ui::Node track;
        track.width = ui::percent(100);
        track.height = ui::px(10);
        track.margin = ui::UiRect::only_top(ui::px(8));
        p.spawn(track, ui::BorderRadius::all(ui::px(4)),
                ui::BackgroundColor{ui::Color::srgba(0.34f, 0.24f, 0.14f, 0.35f)})
            .with_children([&](ChildSpawner& t) {
              ui::Node fill;
              // The percentage is of the track, so changing this width alone shows a share: 50
              // would fill half the bar.
              fill.width = ui::percent(100);
              fill.height = ui::percent(100);
              t.spawn(fill, InfoHealthFill{}, ui::BorderRadius::all(ui::px(4)),
                      ui::BackgroundColor{ui::Color::srgba(0.42f, 0.62f, 0.31f, 1.0f)});
            });
        ui::Node health;
        health.margin = ui::UiRect::only_top(ui::px(3));
        p.spawn(health, InfoHealthText{}, ui::Text{"", 11.0f, palette::label_brown()});
        ui::Node store;
        store.margin = ui::UiRect::only_top(ui::px(8));
        p.spawn(store, InfoStoreText{}, ui::Text{"", 12.0f, palette::label_brown()});
        ui::Node holder;
        holder.margin = ui::UiRect::only_top(ui::px(10));
        holder.column_gap = ui::px(8);
        p.spawn(holder).add_child(button(InputAction::Demolish));
      });

  // 3. The weather badge.
  ui::Node badge;
  badge.position_type = ui::PositionType::Absolute;
  badge.right = ui::px(12);
  badge.top = ui::px(96);
  badge.padding = panel_padding();
  badge.border = ui::UiRect::all(ui::px(1));
  badge.column_gap = ui::px(9);
  badge.align_items = ui::AlignItems::Center;
  // The badge has no SlidePanel, so it does not glide: show_weather and leave_ingame switch its
  // Visibility directly.
  commands.spawn(badge, WeatherRoot{}, engine::Visibility::Hidden, ui::BorderRadius::all(ui::px(8)), skins->panel_image())
      .with_children([&](ChildSpawner& b) {
        ui::Node icon;
        icon.width = ui::px(24);
        icon.height = ui::px(24);
        // Amber is only the starting colour; update_weather replaces it with the colour of the
        // current band.
        b.spawn(icon, WeatherIcon{}, ui::BorderRadius::all(ui::px(6)), ui::BackgroundColor{palette::amber()});
        ui::Node column;
        column.flex_direction = ui::FlexDirection::Column;
        column.row_gap = ui::px(1);
        b.spawn(column).with_children([&](ChildSpawner& c) {
          c.spawn(ui::Node{}, WeatherLabel{}, ui::Text{"", 13.0f, palette::ink()});
          c.spawn(ui::Node{}, WeatherSub{}, ui::Text{"", 10.0f, palette::faded_ink()});
        });
      });

  // 4. The toast line: invisible until a command sets it.
  ui::Node holder;
  holder.position_type = ui::PositionType::Absolute;
  holder.left = ui::px(0);
  holder.right = ui::px(0);
  holder.bottom = ui::px(150);
  holder.justify_content = ui::JustifyContent::Center;
  commands.spawn(holder, ui::PassThrough{}).with_children([&](ChildSpawner& h) {
    ui::Node toast;
    toast.padding = panel_padding();
    // Text and panel image share one entity because update_toast queries them together. Both start
    // at alpha 0, and opacity alone hides the line, with no Visibility or Display involved.
    h.spawn(toast, ToastText{}, ui::PassThrough{}, ui::BorderRadius::all(ui::px(8)),
            ui::Text{"", 13.0f, palette::ink().with_alpha(0.0f)},
            skins->panel_image(ui::Color::white().with_alpha(0.0f)));
  });

  // 5. The build tooltip.
  ui::Node tip_holder = holder;
  // The copy keeps the toast holder's full-width centring and changes only the offset, which puts
  // the tooltip's bottom edge 48 px above that of the toast.
  tip_holder.bottom = ui::px(198);
  commands.spawn(tip_holder, ui::PassThrough{}).with_children([&](ChildSpawner& h) {
    ui::Node box;
    box.flex_direction = ui::FlexDirection::Column;
    box.max_width = ui::px(290);
    box.padding = panel_padding();
    box.row_gap = ui::px(4);
    box.display = ui::Display::None;
    // update_build_tooltip switches the Display of this box only, so the holder around it stays in
    // place.
    h.spawn(box, TooltipRoot{}, ui::PassThrough{}, skins->panel_image()).with_children([&](ChildSpawner& t) {
      t.spawn(ui::Node{}, TooltipTitle{}, ui::PassThrough{}, ui::Text{"", 15.0f, palette::ink()});
      ui::Node desc;
      desc.max_width = ui::px(240);
      desc.margin = ui::UiRect::only_top(ui::px(4));
      t.spawn(desc, TooltipDesc{}, ui::PassThrough{}, ui::Text{"", 11.5f, palette::label_brown()});
      ui::Node cost;
      cost.margin = ui::UiRect::only_top(ui::px(8));
      t.spawn(cost, TooltipCost{}, ui::PassThrough{}, ui::Text{"", 12.0f, palette::amber()});
    });
  });
}

}  // namespace quarn::plugins::hud
