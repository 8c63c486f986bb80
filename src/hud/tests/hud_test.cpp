// The HUD in a headless app: its tree, the building click, the selection
// and what follows from it, the commands and their messages, the toast, the
// slide panels, the tooltip and the weather badge.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "game_ui_app.hpp"
#include "hud/hud_actions.hpp"
#include "hud/hud_feedback.hpp"
#include "hud/hud_layout.hpp"
#include "hud/hud_plugin.hpp"
#include "hud/hud_selection.hpp"
#include "hud/info_panel.hpp"
#include "kit/ui/palette.hpp"
#include "world/weather/weather_model.hpp"
#include "world/weather/weather_scene.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/protocol/balance/state.hpp"
#include "quarn/vfs/embedded.hpp"

namespace quarn::plugins::hud {
namespace {

namespace ui = engine::ui;
using input::InputAction;
using protocol::UnitKind;

// Adds the HUD to the headless app before start(), so every test begins with a running app whose
// HUD tree can be queried. The helpers read the app's world directly. After changing state by hand
// a test has to run app.update() before it looks at what the HUD made of the change.
struct Hud : testing::GameUiApp {
  Hud() {
    app.add_plugins(HudPlugin{});
    start();
  }
  // Returns a copy, so a value kept across an update shows the older selection; call it again
  // after each frame.
  HudSelection selection() { return w().resource<HudSelection>(); }
  // A reference into the resource, unlike selection(): it shows whatever the toast holds at the
  // moment it is read.
  const Toast& toast() { return w().resource<Toast>(); }
  // The first button with this action, or a default Entity when there is none.
  engine::Entity button(InputAction a) {
    for (auto [e, b] : w().query<engine::Entity, HudButton>()) {
      if (b.action == a) return e;
    }
    return {};
  }
  // Walks the message queue by id, from the oldest message still held up to the next free id. No
  // reader is involved, so nothing is consumed and a second call returns the same commands again.
  std::vector<PlaceCommand> console_commands() {
    const auto& m = w().resource<engine::Messages<PlaceCommand>>();
    std::vector<PlaceCommand> out;
    for (auto id = m.oldest_id(); id < m.next_id(); ++id) out.push_back(m.at(id));
    return out;
  }
  // The record goes into the registry before the id is selected, because a selected id that the
  // registry lacks is dropped from the selection. With own false the owner keeps its default,
  // which is how a test gets somebody else's building.
  void select_building(std::uint64_t id, bool own) {
    protocol::BuildingRecord b;
    b.id = id;
    b.complete = true;
    if (own) b.owner = me();
    w().resource_mut<game::buildings::BuildingRegistry>().buildings[id] = b;
    w().resource_mut<SelectedBuilding>().id = id;
    app.update();
  }
  // Needs exactly the marker's one entity, and that entity must carry a Text: the pointer is
  // dereferenced unchecked.
  template <typename Marker>
  std::string text_of() {
    return w().get<ui::Text>(single<Marker>())->value;
  }
};

// The process balance for one test, given back afterwards.
struct BalanceScope {
  // A member initializer runs before the constructor body, so this holds the balance from before
  // the new one is installed.
  protocol::balance::Balance saved = protocol::balance::balance_snapshot();
  // EXPECT and not ASSERT, since the ASSERT macros return from the function and so cannot be used
  // in a constructor or destructor.
  explicit BalanceScope(const protocol::balance::Balance& b) { EXPECT_TRUE(protocol::balance::install_balance(b)); }
  // Runs even when a failed ASSERT leaves the test early, so the tests that follow do not inherit
  // this balance.
  ~BalanceScope() { EXPECT_TRUE(protocol::balance::install_balance(saved)); }
};

// An asset tree that holds exactly the files it is given.
struct ListedFiles final : engine::AssetSource {
  // Consulted by exists() alone; read() succeeds with no bytes for whatever path it is asked.
  std::vector<std::string> files;
  core::Result<std::vector<std::uint8_t>> read(std::string_view) const override { return std::vector<std::uint8_t>{}; }
  // Compares the whole string, so a path must be listed exactly as build_icon_path() spells it.
  bool exists(std::string_view path) const override {
    return std::find(files.begin(), files.end(), path) != files.end();
  }
  core::Result<std::vector<std::string>> read_directory(std::string_view) const override {
    return std::vector<std::string>{};
  }
  bool is_directory(std::string_view) const override { return false; }
  std::string label() const override { return "test"; }
};

TEST(HudLayout, EachBuildKindShowsItsOwnIconWhereTheTreeHasOne) {
  // Kind 5 has no icon of its own in this list and kind 200 matches nothing in it either; both
  // have to end at the house.
  ListedFiles tree;
  tree.files = {"ui/icons/warehouse.png", "ui/icons/house.png", "ui/icons/vineyard.png", "ui/icons/fishing_pier.png"};
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0, "ui/icons/warehouse.png"}, {1, "ui/icons/house.png"},     {10, "ui/icons/vineyard.png"},
      {11, "ui/icons/fishing_pier.png"}, {5, "ui/icons/house.png"},  // no cereal_field.png: the drawn house
      {200, "ui/icons/house.png"},
  };
  // The unary plus turns the byte into an int, so a failure prints the kind as a number and not as
  // a character.
  for (const auto& [kind, path] : cases) EXPECT_EQ(build_icon_path(kind, tree), path) << +kind;
  // With no file at all kind 0 must still give its own path, unlike kind 5, which falls back when
  // its icon is absent.
  tree.files.clear();
  EXPECT_EQ(build_icon_path(0, tree), "ui/icons/warehouse.png");
}

TEST(HudLayout, FourteenButtonsInTheirRowsEachWithOneChipAndAllHidden) {
  Hud h;
  engine::World& w = h.w();
  const engine::Entity cluster = h.single<ClusterWrap>();
  EXPECT_EQ(*w.get<engine::Visibility>(cluster), engine::Visibility::Hidden);
  // Progress runs from 0, closed, to 1, open; with nothing selected the cluster has not begun to
  // slide.
  EXPECT_EQ(w.get<SlidePanel>(cluster)->progress, 0.0f);
  // Lists the actions in child order, which is the order on screen, and skips children without a
  // HudButton, such as the row's heading.
  auto actions_of = [&](engine::Entity row) {
    std::vector<InputAction> out;
    for (engine::Entity c : w.get<engine::Children>(row)->entities) {
      if (const HudButton* b = w.get<HudButton>(c)) out.push_back(b->action);
    }
    return out;
  };
  const engine::Entity build = h.single<BuildRow>();
  // Not displayed, yet its entities exist, which is why the buttons can be counted below with
  // nothing selected.
  EXPECT_EQ(w.get<ui::Node>(build)->display, ui::Display::None);
  const auto& build_children = w.get<engine::Children>(build)->entities;
  // The heading and nine buttons. An ASSERT, because child 0 is read next.
  ASSERT_EQ(build_children.size(), 10u);
  EXPECT_EQ(w.get<ui::Text>(build_children[0])->value, "Build");
  EXPECT_EQ(actions_of(build),
            (std::vector<InputAction>{InputAction::Warehouse, InputAction::House, InputAction::CerealField,
                                      InputAction::Pasture, InputAction::Orchard, InputAction::OliveGrove,
                                      InputAction::VegetableGarden, InputAction::Vineyard, InputAction::FishingPier}));
  // This row is reached through the parent of one of its buttons rather than through a marker.
  const engine::Entity stop_row = w.get<engine::Parent>(h.button(InputAction::Stop))->entity;
  EXPECT_EQ(actions_of(stop_row),
            (std::vector<InputAction>{InputAction::Stop, InputAction::Hold, InputAction::Patrol, InputAction::Attack}));
  std::size_t buttons = 0;
  for (auto [e, b] : w.query<engine::Entity, HudButton>()) {
    ++buttons;
    std::size_t chips = 0;
    std::optional<float> label;
    // A child with children of its own is taken for a box and searched for the chip; a child
    // without, but with a Text, is the label. The chip is itself text, so the two must not be
    // confused.
    for (engine::Entity c : w.get<engine::Children>(e)->entities) {
      if (const auto* kids = w.get<engine::Children>(c)) {
        for (engine::Entity t : kids->entities) chips += w.get<HotkeyChip>(t) != nullptr;
      } else if (const ui::Text* t = w.get<ui::Text>(c)) {
        label = t->font_size;
      }
    }
    EXPECT_EQ(chips, 1u) << static_cast<int>(b.action);
    // The label is optional, so a button that has no label at all fails here too instead of
    // passing unnoticed.
    EXPECT_EQ(label, is_build_action(b.action) ? 9.5f : 12.0f) << static_cast<int>(b.action);
    for (engine::Entity c : w.get<engine::Children>(e)->entities) {
      if (const ui::Text* t = w.get<ui::Text>(c)) {
        // Comparing two truth values checks both directions: Demolish must have the warning ink,
        // and no other button may.
        EXPECT_EQ(t->color == palette::warning_ink(), b.action == InputAction::Demolish);
      }
    }
  }
  // Nine build buttons, four orders and Demolish.
  EXPECT_EQ(buttons, 14u);
}

TEST(HudSelection, AShortClickSelectsTheHoveredBuildingAndADragClears) {
  Hud h;
  // The helper's units start out selected, so there is something for the building click to
  // deselect.
  const engine::Entity unit = h.spawn_unit(1, UnitKind::Villager, {0, 0, 1});
  h.w().resource_mut<game::buildings::HoveredBuilding>().id = 42;
  // Press, wander `travel` px in two held steps (coming back), release.
  auto click = [&](float travel) {
    auto& in = h.w().resource_mut<input::InputState>();
    in.pointer_valid = true;
    in.pointer = {100, 100};
    h.press({InputAction::Select});
    // Keeps Select held over the two frames that follow, so that the pointer's movement counts as
    // part of the press.
    h.w().resource_mut<input::InputState>().active.insert(InputAction::Select);
    // Half the travel goes out and half comes back, so the pointer ends where it began. For 5.9
    // that is 2.95 px each way: no net distance, but 5.9 px of path, and the path is what decides
    // between click and drag.
    h.w().resource_mut<input::InputState>().pointer = {100 + travel / 2, 100};
    h.app.update();
    h.w().resource_mut<input::InputState>().pointer = {100, 100};
    h.app.update();
    // The hold ends before the release is reported, as one frame must not see the action both held
    // and let go.
    h.w().resource_mut<input::InputState>().consume(InputAction::Select);
    h.w().resource_mut<input::InputState>().just_released.insert(InputAction::Select);
    h.app.update();
    // Taken back by hand, or the next click would begin with this release still standing.
    h.w().resource_mut<input::InputState>().just_released.clear();
    return h.w().resource<SelectedBuilding>().id;
  };
  EXPECT_EQ(click(5.9f), 42u);  // out and back: 5.9 px of path
  EXPECT_FALSE(h.w().get<game::units::Selected>(unit)) << "selecting a building deselects the units";
  // The limit itself already counts as a drag: 6.0 px clears the building that the 5.9 px click
  // selected.
  EXPECT_FALSE(click(6.0f));
  EXPECT_EQ(click(0.0f), 42u);
  h.w().resource_mut<game::buildings::HoveredBuilding>().id.reset();
  EXPECT_FALSE(click(0.0f)) << "a click on empty ground clears";
  // Hovered again, so that the refusals below come from the panel, the placement or the modal and
  // not from empty ground. The selection is empty at this point, so each of them shows that
  // nothing was picked up.
  h.w().resource_mut<game::buildings::HoveredBuilding>().id = 42;
  // A panel under the pointer: the click is the interface's.
  ui::Node panel;
  // The panel spans 90 to 110 px on both axes, with the pointer at 100, 100 inside it.
  panel.position_type = ui::PositionType::Absolute;
  panel.left = ui::px(90);
  panel.top = ui::px(90);
  panel.width = ui::px(20);
  panel.height = ui::px(20);
  const engine::Entity over = h.w().spawn(panel);
  // Interface picking goes by the window's cursor, while click() moves the pointer in InputState;
  // both have to stand at the same spot.
  h.window().physical_cursor_position = glm::vec2(100, 100);
  h.app.update();  // laid out
  h.app.update();  // picked
  ASSERT_TRUE(h.w().resource<PointerOverUi>().value);
  EXPECT_FALSE(click(0.0f)) << "over the interface nothing changes";
  // Removed, with a frame run after it, so that the placement case is not refused merely because
  // the pointer is still over the panel.
  h.w().despawn(over);
  h.app.update();
  h.w().insert_resource(game::placement::PlacementMode{});
  EXPECT_FALSE(click(0.0f)) << "placement owns the click";
  // Taken out again, so that the modal is the only thing left that can refuse the last click.
  h.w().remove_resource<game::placement::PlacementMode>();
  h.w().insert_resource(game::UiModal{true});
  EXPECT_FALSE(click(0.0f)) << "not under a modal";
}

TEST(HudSelection, TheUnitBarAndTheRowsFollowTheSelectedUnits) {
  struct Case {
    std::uint64_t units, villagers;
    const char* text;
  };
  // Units is the total and includes the villagers. When the two are equal the total is left out,
  // with no villagers that half is left out, and with no units the text is empty.
  for (const Case& c : {Case{3, 3, "3 villagers"}, Case{4, 3, "4 units · 3 villagers"}, Case{2, 0, "2 units"},
                        Case{8, 3, "8 units · 3 villagers"}, Case{0, 0, ""}}) {
    // The four fields are the building, the units, the villagers and whether there is a villager
    // among them.
    EXPECT_EQ(unit_bar_text({std::nullopt, c.units, c.villagers, c.villagers > 0}), c.text);
  }
  Hud h;
  for (std::uint64_t i = 0; i < 3; ++i) h.spawn_unit(i, UnitKind::Villager, {0, 0, 1});
  const engine::Entity soldier = h.spawn_unit(9, UnitKind::Soldier, {0, 0, 1});
  h.app.update();
  EXPECT_EQ(h.text_of<UnitBarTitle>(), "4 units · 3 villagers");
  EXPECT_EQ(h.w().get<ui::Node>(h.single<BuildRow>())->display, ui::Display::Flex);
  EXPECT_TRUE(h.w().get<SlidePanel>(h.single<ClusterWrap>())->open);
  // Gathered first, so that no component is removed while the query is still being walked.
  std::vector<engine::Entity> villagers;
  for (auto [e, u] : h.w().query<engine::Entity, units::Unit>()) {
    if (e != soldier) villagers.push_back(e);
  }
  for (engine::Entity e : villagers) h.w().remove<game::units::Selected>(e);
  h.app.update();
  EXPECT_EQ(h.text_of<UnitBarTitle>(), "1 units");
  // The soldier is still selected, so the bar keeps its title, but without a villager the build
  // row goes away.
  EXPECT_EQ(h.w().get<ui::Node>(h.single<BuildRow>())->display, ui::Display::None);
  // A selected building that left the registry drops out of the selection.
  h.w().resource_mut<SelectedBuilding>().id = 5;
  // Id 5 was never entered in the registry, which to the HUD is the same as a building that has
  // gone.
  h.app.update();
  EXPECT_FALSE(h.selection().building);
  EXPECT_FALSE(h.w().get<SlidePanel>(h.single<InfoPanel>())->open);
}

TEST(HudInfoPanel, StructureConstructionAndStore) {
  // Only the warehouse figures matter here: 800 health at most, and a cost of 800 wood that makes
  // the construction percentages easy to follow.
  protocol::balance::Balance b;
  b.buildings[protocol::BuildingKind::Warehouse].max_health = 800;
  b.buildings[protocol::BuildingKind::Warehouse].build_cost = {{protocol::Resource::Wood, 800}};
  // The same figures are installed for the process and handed to info_panel_view(), so the view
  // meets one balance whichever way it asks.
  BalanceScope scope(b);
  protocol::BuildingRecord w;
  w.kind = protocol::BuildingKind::Warehouse;
  w.complete = true;
  w.health = 600;
  InfoPanelView v = info_panel_view(w, b);
  EXPECT_EQ(v.title, "Warehouse");
  EXPECT_EQ(v.health, "Structure  600 / 800");
  // 600 of 800 is 75%. The colour changes with the fill: the one expected here differs from the
  // green of full health further down.
  EXPECT_FLOAT_EQ(v.fill_percent, 75.0f);
  EXPECT_EQ(v.fill, ui::Color::srgba(0.61f, 0.635f, 0.275f));
  EXPECT_EQ(v.store, "Storage empty");
  w.health = 900;  // above the maximum: full and pure green
  v = info_panel_view(w, b);
  // 900 of 800 would be 112.5%, so the fill has to be capped.
  EXPECT_FLOAT_EQ(v.fill_percent, 100.0f);
  EXPECT_EQ(v.fill, ui::Color::srgba(0.42f, 0.62f, 0.31f));
  // Twenty-five equal stacks, which the text lists one by one and does not add up, so that the
  // list grows longer than the panel allows.
  w.contents.assign(25, {protocol::Resource::Wood, 12});
  const std::string store = info_panel_view(w, b).store;
  EXPECT_TRUE(store.starts_with("Contents:\n  Wood · 12\n")) << store;
  // One line break after the heading and one after each of the 19 entries make 20; the ellipsis
  // closes the text without one.
  EXPECT_EQ(std::count(store.begin(), store.end(), '\n'), 20) << "19 entries and the ellipsis";
  EXPECT_TRUE(store.ends_with("\n  …"));
  w.kind = protocol::BuildingKind::House;
  // The contents are still there; the kind alone decides that a house shows no store.
  EXPECT_EQ(info_panel_view(w, b).store, "");

  // Left incomplete, so the view reports construction, worked out from what is still owed, in
  // place of health.
  protocol::BuildingRecord site;
  site.kind = protocol::BuildingKind::Warehouse;
  struct Case {
    std::uint32_t missing;
    const char* health;
    float fill;
  };
  // Progress is the delivered share of the cost. With 700 missing, 100 of 800 is 12.5%: the bar
  // keeps the fraction while the label rounds the half up to 13%. With 704 missing, 96 of 800 is
  // exactly 12%.
  for (const Case& c : {Case{700, "Construction  13%", 12.5f}, Case{704, "Construction  12%", 12.0f},
                        Case{0, "Construction  100%", 100.0f}}) {
    site.owed = c.missing ? protocol::Stock{{protocol::Resource::Wood, c.missing}} : protocol::Stock{};
    v = info_panel_view(site, b);
    EXPECT_EQ(v.title, "Warehouse · under construction");
    EXPECT_EQ(v.health, c.health);
    EXPECT_NEAR(v.fill_percent, c.fill, 1e-4f);
    EXPECT_EQ(v.store, c.missing ? "Missing:\n  Wood · " + std::to_string(c.missing) : "Materials delivered");
  }
}

TEST(HudActions, StopAndHoldOrderEveryUnitToItsOwnPlace) {
  Hud h;
  // Orders go out only with a session, as the end of this test shows by taking it away.
  h.connect();
  h.spawn_unit(1, UnitKind::Soldier, {0, 0, 1});
  h.spawn_unit(2, UnitKind::Soldier, {0, 1, 0});
  // Twice the unit length on purpose: the order must name the point on the unit sphere in the same
  // direction, (0, 0, 1).
  h.spawn_unit(3, UnitKind::Villager, {0, 0, 2});
  h.spawn_unit(4, UnitKind::Villager, {NAN, 0, 1});  // no place to hold: left alone
  h.app.update();
  h.press({InputAction::Stop});
  auto sent = h.sent();
  std::vector<std::uint64_t> moved;
  std::vector<protocol::ClientMsg::StopUnits> stops;
  for (const auto& m : sent) {
    if (auto* mv = std::get_if<protocol::ClientMsg::MoveUnits>(&m.value)) {
      // Each unit gets a message of its own, since one shared target would draw the group
      // together.
      ASSERT_EQ(mv->units.size(), 1u);
      moved.push_back(mv->units[0]);
      EXPECT_NEAR(glm::length(mv->target), 1.0, 1e-12);
      if (mv->units[0] == 3) {
        EXPECT_EQ(mv->target, protocol::Vec3d(0, 0, 1));
      }
    }
    if (auto* st = std::get_if<protocol::ClientMsg::StopUnits>(&m.value)) stops.push_back(*st);
  }
  // Sorted, because the order in which the units are visited is not part of what is tested.
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(moved, (std::vector<std::uint64_t>{1, 2, 3}));
  ASSERT_EQ(stops.size(), 1u);
  // Of the units with a valid place only the villager is in the StopUnits message; the soldiers
  // get just their move.
  EXPECT_EQ(stops[0].units, (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(h.toast().text, "Stop");
  h.press({InputAction::Hold});
  sent = h.sent();
  // One message fewer than for Stop, which sent three moves and a StopUnits. The count is that of
  // Hold alone.
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_EQ(h.toast().text, "Hold position");
  // Without a session nothing is sent and the toast says so.
  h.w().resource_mut<game::Session>().me.reset();
  h.press({InputAction::Stop});
  EXPECT_TRUE(h.sent().empty());
  EXPECT_EQ(h.toast().text, "Not connected");
}

TEST(HudActions, BuildDemolishAndWhichCommandsAreEnabled) {
  Hud h;
  h.connect();
  // Nothing selected: every key and button is inert and looks disabled.
  h.press({InputAction::Stop, InputAction::Warehouse, InputAction::Demolish});
  // A disabled action does not even raise a message, so the toast has never been filled.
  EXPECT_TRUE(h.toast().text.empty());
  EXPECT_EQ(h.w().get<ui::ImageNode>(h.button(InputAction::Stop))->tint, palette::disabled_tint());
  // A soldier enables the orders but not the build commands, which need a villager in the
  // selection.
  h.spawn_unit(1, UnitKind::Soldier, {0, 0, 1});
  h.app.update();
  h.press({InputAction::Warehouse});
  EXPECT_TRUE(h.console_commands().empty()) << "soldiers alone cannot build";
  h.spawn_unit(2, UnitKind::Villager, {0, 0, 1});
  h.app.update();
  // Given with Pasture first, yet the commands come out as 0 and then 6: they follow the actions'
  // values and not the order of the keys.
  h.press({InputAction::Pasture, InputAction::Warehouse});  // two keys in one frame: two commands
  std::vector<std::uint8_t> kinds;
  for (const auto& c : h.console_commands()) {
    kinds.push_back(c.kind);
  }
  EXPECT_EQ(kinds, (std::vector<std::uint8_t>{0, 6}));
  EXPECT_EQ(h.toast().text, "Choose where to build: Pasture") << "the higher value's toast stays";
  // A toast stands for 2.6 s: one raised at 10 s ends at 12.6, the figure the fade test below
  // works with.
  EXPECT_NEAR(h.toast().until, h.w().resource<engine::Time>().elapsed_secs() + 2.6f, 1e-4f);
  // The console open: the hotkeys stand still, a click still works.
  h.w().resource_mut<console::ConsoleState>().open = true;
  h.press({InputAction::Patrol});
  EXPECT_EQ(h.toast().text, "Choose where to build: Pasture");
  // Setting the interaction directly stands for a click on the button, without moving a pointer
  // there.
  h.w().insert(h.button(InputAction::Patrol), ui::Interaction::Pressed);
  h.app.update();
  EXPECT_EQ(h.toast().text, "Patrol — not available yet");
  // Closed again, or the Demolish key below would be ignored for the console's sake and not for
  // the owner's.
  h.w().resource_mut<console::ConsoleState>().open = false;
  // Demolish: only one's own building.
  h.select_building(30, false);
  // Record 30 keeps the default owner, so being selected is not enough to enable Demolish.
  EXPECT_FALSE(action_enabled(InputAction::Demolish, h.selection()));
  h.press({InputAction::Demolish});
  EXPECT_TRUE(h.sent_of<protocol::ClientMsg::Demolish>().empty());
  h.select_building(31, true);
  EXPECT_EQ(h.w().get<ui::ImageNode>(h.button(InputAction::Demolish))->tint, palette::warm_tint());
  h.press({InputAction::Demolish});
  const auto demolished = h.sent_of<protocol::ClientMsg::Demolish>();
  ASSERT_EQ(demolished.size(), 1u);
  EXPECT_EQ(demolished[0].building, 31u);
  // The selection goes together with the request; the test feeds the app no answer from a server
  // first.
  EXPECT_FALSE(h.w().resource<SelectedBuilding>().id);
  EXPECT_EQ(h.toast().text, "Demolition requested");
}

TEST(HudActions, KeyChipsFollowTheBindingsAndTheDevice) {
  input::Bindings b = input::default_bindings();
  EXPECT_EQ(chip_label(b, InputAction::Stop, input::InputScheme::KeyboardMouse, input::GlyphStyle::Xbox),
            input::binding_label(input::InputBinding::key_of(engine::KeyCode::KeyX), input::GlyphStyle::Xbox));
  // An action with an empty list is unbound and has no label.
  b.map[InputAction::Demolish] = {};
  EXPECT_EQ(chip_label(b, InputAction::Demolish, input::InputScheme::KeyboardMouse, input::GlyphStyle::Xbox), "");
  // A pad button alone gives no label while keyboard and mouse are in use; the same binding
  // appears once the scheme is Gamepad.
  b.map[InputAction::Demolish] = {input::InputBinding::pad_of(input::PadButton::North)};
  EXPECT_EQ(chip_label(b, InputAction::Demolish, input::InputScheme::KeyboardMouse, input::GlyphStyle::Xbox), "");
  EXPECT_FALSE(chip_label(b, InputAction::Demolish, input::InputScheme::Gamepad, input::GlyphStyle::Xbox).empty());

  Hud h;
  // Returns the chip's text together with the display of its parent, the box drawn around it.
  auto chip_box = [&](InputAction a) {
    for (auto [e, chip, parent] : h.w().query<engine::Entity, HotkeyChip, engine::Parent>()) {
      if (chip.action == a) return std::pair{h.w().get<ui::Text>(e)->value, h.w().get<ui::Node>(parent.entity)->display};
    }
    // A chip that is not found gives a pair that cannot equal the empty, undisplayed one expected
    // at the end.
    return std::pair{std::string("?"), ui::Display::Flex};
  };
  EXPECT_EQ(chip_box(InputAction::Stop).first, chip_label(input::default_bindings(), InputAction::Stop,
                                                          input::InputScheme::KeyboardMouse, input::GlyphStyle::Xbox));
  h.w().resource_mut<input::Bindings>().map[InputAction::Demolish] = {};
  h.app.update();
  // The box goes as well as the text, so an unbound action leaves no empty frame on its button.
  EXPECT_EQ(chip_box(InputAction::Demolish), (std::pair{std::string(), ui::Display::None}));
}

TEST(HudFeedback, TheToastFadesInItsLastHalfSecond) {
  struct Case {
    float now, alpha;
  };
  // With the end at 12.6, alpha is the time left divided by 0.5 and held between 0 and 1. At 12.35
  // there is 0.25 s left, hence 0.5; at 12.1 the fade is just about to begin.
  for (const Case& c : {Case{10.0f, 1.0f}, Case{12.1f, 1.0f}, Case{12.35f, 0.5f}, Case{12.6f, 0.0f}, Case{13.0f, 0.0f}}) {
    EXPECT_NEAR(toast_alpha(12.6f, c.now), c.alpha, 1e-5f) << c.now;
  }
  Hud h;
  const float now = h.w().resource<engine::Time>().elapsed_secs();
  h.w().resource_mut<Toast>() = {"Stop", now + 0.35f};  // the next frame is 0.1 s on: half faded
  h.app.update();
  const ui::Text& t = *h.w().get<ui::Text>(h.single<ToastText>());
  EXPECT_EQ(t.value, "Stop");
  // 0.35 s less the frame of 0.1 leaves 0.25 s, half of the fading time.
  EXPECT_NEAR(t.color.linear.a, 0.5f, 1e-4f);
  // The background fades along with the text, or an empty plate would be left standing.
  EXPECT_NEAR(h.w().get<ui::ImageNode>(h.single<ToastText>())->tint.linear.a, 0.5f, 1e-4f);
  // Three more frames make 0.4 s since the toast was set, past its 0.35, and the text is then
  // emptied.
  for (int i = 0; i < 3; ++i) h.app.update();
  EXPECT_EQ(h.w().get<ui::Text>(h.single<ToastText>())->value, "");
}

TEST(HudFeedback, PanelsGlideAndHideBelowTheThreshold) {
  float p = 0.0f;
  int frames = 0;
  // An exact comparison, so slide_step() has to land on 1 and not merely come near it. The cap of
  // 1000 turns a step that never arrives into a failure instead of an endless loop.
  while (p != 1.0f && frames < 1000) {
    p = slide_step(p, true, 1.0f / 60.0f);
    ++frames;
  }
  // The tolerance allows 33 to 36 frames at 60 per second.
  EXPECT_NEAR(frames / 60.0f, 0.58f, 0.03f);
  // A closed panel stands 90 px below its open place: 22 - 90 = -68, under the lower edge of the
  // screen.
  EXPECT_FLOAT_EQ(slide_bottom(22.0f, 0.0f), 22.0f - 90.0f);
  EXPECT_FLOAT_EQ(slide_bottom(22.0f, 1.0f), 22.0f);
  // A reversal goes on from where the panel stands.
  EXPECT_LT(slide_step(0.5f, false, 1.0f / 60.0f), 0.5f);

  Hud h;
  // Time stands still, or the frame itself would move the progress just set before the visibility
  // is read.
  h.w().insert_resource(engine::TimeUpdateStrategy::manual(0.0));
  const engine::Entity cluster = h.single<ClusterWrap>();
  // The threshold belongs to the hidden side: 0.002 is still hidden and anything above it shows.
  for (const auto& [progress, vis] : {std::pair{0.002f, engine::Visibility::Hidden},
                                      std::pair{0.0021f, engine::Visibility::Inherited}}) {
    h.w().get_mut<SlidePanel>(cluster)->progress = progress;
    h.app.update();
    EXPECT_EQ(*h.w().get<engine::Visibility>(cluster), vis) << progress;
  }
  EXPECT_EQ(h.w().get<ui::Node>(cluster)->bottom, ui::px(slide_bottom(22.0f, 0.0021f)));
}

TEST(HudFeedback, TheTooltipDescribesTheHoveredBuildButton) {
  Hud h;
  h.spawn_unit(1, UnitKind::Villager, {0, 0, 1});
  // Ten frames of 0.1 s are a full second, more than the 0.58 s a panel takes to slide in.
  for (int i = 0; i < 10; ++i) h.app.update();  // the cluster and its build row slide in
  auto hover = [&](InputAction a) {
    // The button must already be laid out where it will stay, hence the wait above. Two frames
    // then let the pointer's new place reach the tooltip.
    h.point_at(h.button(a));
    h.app.update();
    h.app.update();
  };
  hover(InputAction::Pasture);
  EXPECT_EQ(h.w().get<ui::Node>(h.single<TooltipRoot>())->display, ui::Display::Flex);
  EXPECT_EQ(h.text_of<TooltipTitle>(), "Pasture");
  EXPECT_EQ(h.text_of<TooltipDesc>(), protocol::description(protocol::BuildingKind::Pasture));
  // Build kinds are passed as raw numbers, and 6 is the pasture.
  EXPECT_EQ(h.text_of<TooltipCost>(), build_cost_text(6));
  EXPECT_TRUE(build_cost_text(6).starts_with("Cost · "));
  EXPECT_TRUE(h.w().resource<PointerOverUi>().value);
  hover(InputAction::Warehouse);
  EXPECT_EQ(h.text_of<TooltipTitle>(), "Warehouse");
  // A corner away from the HUD; the next check makes sure that no interface lies there.
  h.window().physical_cursor_position = glm::vec2(5, 5);
  h.app.update();
  h.app.update();
  EXPECT_FALSE(h.w().resource<PointerOverUi>().value);
  EXPECT_EQ(h.w().get<ui::Node>(h.single<TooltipRoot>())->display, ui::Display::None);
  protocol::balance::Balance free;
  free.buildings[protocol::BuildingKind::Pasture].build_cost = {};
  // Installed only now, because build_cost_text() takes no balance and reads the one of the
  // process; the tooltip checks above ran with the usual costs.
  BalanceScope scope(free);
  EXPECT_EQ(build_cost_text(6), "Built instantly");
}

TEST(HudFeedback, TheWeatherBadgeNamesTheWeatherAndTheWind) {
  struct Case {
    float s;
    const char* label;
  };
  // A lower bound belongs to its own band: 0.19 is still Clear and 0.2 is already Fair. A
  // storminess that is no number counts as Clear.
  for (const Case& c : {Case{0.0f, "Clear"}, Case{0.19f, "Clear"}, Case{0.2f, "Fair"}, Case{0.5f, "Cloudy"},
                        Case{0.7f, "Rain"}, Case{0.8f, "Storm"}, Case{NAN, "Clear"}}) {
    EXPECT_EQ(weather_badge(c.s).label, c.label) << c.s;
  }
  EXPECT_EQ(weather_sub_line(0.95f, 1.08f), "wind 80 km/h · rain 100%");
  EXPECT_EQ(weather_sub_line(0.0f, 0.18f), "wind 13 km/h · rain 0%");
  // Neither figure may print as nan, so both fall back to 0.
  EXPECT_EQ(weather_sub_line(NAN, NAN), "wind 0 km/h · rain 0%");

  // Without a weather the badge stays hidden; with one it shows in the game and goes on leaving.
  Hud h;
  EXPECT_EQ(*h.w().get<engine::Visibility>(h.single<WeatherRoot>()), engine::Visibility::Hidden);
  h.w().insert_resource(weather::Weather{});
  // The weather came in after the game state had been entered, so the app leaves and enters again
  // for the badge to find it.
  h.to(game::AppState::MainMenu);
  h.to(game::AppState::InGame);
  EXPECT_EQ(*h.w().get<engine::Visibility>(h.single<WeatherRoot>()), engine::Visibility::Inherited);
  EXPECT_EQ(h.text_of<WeatherLabel>(), "Clear");

  // The figure is the wind the weather drives: it rises from fair to storm at one place.
  std::vector<std::string> subs;
  for (const auto& [s, label] : {std::pair{0.3f, "Fair"}, {0.55f, "Cloudy"}, {0.95f, "Storm"}}) {
    h.w().resource_mut<weather::Weather>().storminess = s;
    // A new Wind in each round, with the same last two arguments, so that only the storminess
    // differs between the three figures.
    weather::Wind wind;
    weather::update_wind(wind, weather::weather_look(s), 0.0, 0.0);
    h.w().insert_resource(wind);
    h.app.update();
    EXPECT_EQ(h.text_of<WeatherLabel>(), label);
    subs.push_back(h.text_of<WeatherSub>());
  }
  EXPECT_NE(subs[0], subs[1]);
  EXPECT_NE(subs[1], subs[2]);
  // Searching from position 0 makes this a test of the beginning only; the rain part of the line
  // is left open.
  EXPECT_EQ(subs[2].rfind("wind 80 km/h", 0), 0u) << subs[2];
  // Selected just before leaving, so that there is a building to clear and a panel to close.
  h.select_building(3, true);
  h.to(game::AppState::MainMenu);
  EXPECT_EQ(*h.w().get<engine::Visibility>(h.single<WeatherRoot>()), engine::Visibility::Hidden);
  EXPECT_FALSE(h.w().resource<SelectedBuilding>().id);
  EXPECT_FALSE(h.w().get<SlidePanel>(h.single<InfoPanel>())->open);
}

// The interface font lacks some of the symbols the HUD, chat and directory
// show; each must still come out as a glyph (from the fallback font).
TEST(HudFonts, EverySymbolShownHasAGlyph) {
  const auto bytes = vfs::interface_font();
  auto font = ui::Font::from_bytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  ASSERT_TRUE(font);
  // Reads the fallback font from disk. A file that cannot be opened gives an empty vector, and the
  // ASSERT below ends the test if no font comes of it.
  auto sans = ui::Font::from_bytes([] {
    std::vector<std::uint8_t> out;
    std::FILE* f = std::fopen(ui::kDejaVuSansPath, "rb");
    if (!f) return out;
    // Kept as an int, because a char could not tell the end of the file from the byte 0xFF.
    for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
    return out;
  }());
  ASSERT_TRUE(sans);
  ui::TextPipeline pipeline;
  for (const char* symbol : {"✕", "●", "○", "★", "↩", "▌", "▾", "▲", "▼", "‹", "›", "…", "·", "—", "•"}) {
    // The two fonts carry different ids, 1 and 2, and the second is tried for what the first
    // lacks.
    auto shaped = pipeline.shape(1, *font, symbol, 20.0f, 1.2f, ui::FontRef{2, &*sans});
    ASSERT_TRUE(shaped);
    // Each symbol takes several bytes in UTF-8 and still has to come out as one glyph.
    ASSERT_EQ(shaped->glyphs.size(), 1u) << symbol;
    // Glyph 0 is the font's mark for a missing character, so a result of any length is not enough.
    EXPECT_NE(shaped->glyphs[0].glyph, 0u) << symbol;
  }
}

}  // namespace
}  // namespace quarn::plugins::hud
