// The shared menu and tool widgets as they are spawned: sizes, colours and
// the texts a player sees (a password only as bullets).

#include <gtest/gtest.h>

#include "kit/ui/widgets.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/text.hpp"

namespace quarn::plugins::hud {
namespace {

namespace ui = engine::ui;

// Holds the app and the parent a widget is built under, with shortcuts to inspect the result.
// References from text() point into the world, so they last only while the app lives and the
// entity stays in place.
struct Spawned {
  engine::App app;
  engine::Entity parent;
  engine::World& w() { return app.world(); }
  // An entity without a Children component yields an empty list, so a missing child shows up as a
  // wrong size.
  std::vector<engine::Entity> children(engine::Entity e) {
    const auto* c = w().get<engine::Children>(e);
    return c ? c->entities : std::vector<engine::Entity>{};
  }
  const ui::Text& text(engine::Entity e) { return *w().get<ui::Text>(e); }
};

// Runs `build` with a spawner under a fresh parent and applies its commands.
template <typename F>
void spawn_under(Spawned& s, F build) {
  // Spawned directly in the world, so the parent already exists when the system queues children
  // under it.
  s.parent = s.w().spawn(ui::Node{});
  const engine::Entity parent = s.parent;
  // The system keeps its own copy of `build`, but anything `build` captured by reference must
  // outlive the update below.
  s.app.add_systems(engine::Update, [parent, build](engine::Commands commands) {
    engine::ChildSpawner spawner(commands, parent);
    build(spawner);
  });
  // One update only: the system stays registered, and another would spawn the widget a second
  // time.
  s.app.update();
}

void expect_color(const ui::Color& got, const ui::Color& want, const char* what) {
  EXPECT_EQ(got, want) << what;
}

// Expects two children under the parent, the label and then the box, with the shown text as the
// only child of the box.
TEST(Widgets, FormFieldShowsItsLabelAndAPasswordOnlyAsBullets) {
  struct Case {
    const char* what;
    game::menu::FormField field;
    std::string name, password;
    std::string shown;
  };
  // Name and password differ in each case, so showing the wrong one fails. The five-character
  // password must give five bullets.
  const Case cases[] = {
      {"a password of five", game::menu::FormField::Password, "Ada", "s3cr3", "•••••"},
      {"an empty password", game::menu::FormField::Password, "Ada", "", ""},
      {"the player's name", game::menu::FormField::Name, "Ada", "s3cr3", "Ada"},
  };
  for (const Case& c : cases) {
    game::menu::FormState form;
    form.name = c.name;
    form.password = c.password;
    Spawned t;
    // Default skins are enough, since nothing here looks at the images.
    spawn_under(t, [&form, field = c.field](engine::ChildSpawner& p) { spawn_form_field(p, Skins{}, form, "Label", field); });
    const auto kids = t.children(t.parent);
    ASSERT_EQ(kids.size(), 2u) << c.what;
    EXPECT_EQ(t.text(kids[0]).value, "Label");
    EXPECT_EQ(t.text(kids[0]).font_size, 13.0f);
    const ui::Node& box = *t.w().get<ui::Node>(kids[1]);
    EXPECT_EQ(box.height, ui::px(38)) << c.what << ": the box keeps its height, empty or not";
    EXPECT_TRUE(t.w().get<ui::Button>(kids[1]));
    const auto inner = t.children(kids[1]);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(t.text(inner[0]).value, c.shown) << c.what;
    EXPECT_EQ(t.text(inner[0]).font_size, 15.0f);
    // The marker must name the same field as the text, or later updates would fill the box from
    // the other entry.
    EXPECT_EQ(t.w().get<game::menu::FieldText>(inner[0])->field, c.field);
  }
}

// Builds the same button twice, in separate apps, and compares the parts: equal node, text and
// font size, but different tint and ink.
TEST(Widgets, AWarningPauseButtonDiffersOnlyInTintAndLabelColour) {
  auto build = [](bool warning) {
    auto s = std::make_unique<Spawned>();
    spawn_under(*s, [warning](engine::ChildSpawner& p) {
      spawn_pause_button(p, Skins{}, "Quit game", game::pause::PauseAction::Quit, warning);
    });
    return s;
  };
  auto plain = build(false), warned = build(true);
  // at(0) throws if the button was not spawned, where plain indexing would read past the end.
  const engine::Entity a = plain->children(plain->parent).at(0), b = warned->children(warned->parent).at(0);
  EXPECT_EQ(plain->w().get<ui::Node>(a)->height, ui::px(42));
  EXPECT_EQ(*plain->w().get<ui::Node>(a), *warned->w().get<ui::Node>(b));
  // The expected colours are written out instead of taken from the palette, so an accidental
  // palette change fails here.
  expect_color(plain->w().get<ui::ImageNode>(a)->tint, ui::Color::white(), "plain tint");
  expect_color(warned->w().get<ui::ImageNode>(b)->tint, ui::Color::srgba(1.05f, 0.82f, 0.74f, 1.0f), "warm tint");
  const ui::Text& ta = plain->text(plain->children(a).at(0));
  const ui::Text& tb = warned->text(warned->children(b).at(0));
  EXPECT_EQ(ta.value, tb.value);
  EXPECT_EQ(ta.font_size, 16.0f);
  EXPECT_EQ(ta.font_size, tb.font_size);
  expect_color(ta.color, ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f), "ink");
  expect_color(tb.color, ui::Color::srgba(0.64f, 0.22f, 0.16f, 1.0f), "warning ink");
  EXPECT_EQ(*plain->w().get<game::pause::PauseAction>(a), game::pause::PauseAction::Quit);
}

// Both debug widgets return an entity id while their spawn is still queued; after the update the
// ids must name the parent's children.
TEST(Widgets, DebugButtonIsItsOwnLabelAndAChildOfItsRow) {
  Spawned s;
  engine::Entity button{}, label{};
  spawn_under(s, [&](engine::ChildSpawner& p) {
    button = spawn_debug_button(p, "Walk");
    label = spawn_debug_label(p, "Layers");
  });
  // Compares the order too: children appear in the order they were spawned.
  EXPECT_EQ(s.children(s.parent), (std::vector<engine::Entity>{button, label}));
  EXPECT_TRUE(s.children(button).empty()) << "the label is the button's own text";
  EXPECT_EQ(s.text(button).value, "Walk");
  EXPECT_EQ(s.text(button).font_size, 12.0f);
  // The button has no fixed height; padding and border around its text set the size, so they are
  // what is checked.
  const ui::Node& n = *s.w().get<ui::Node>(button);
  EXPECT_EQ(n.padding, ui::UiRect::axes(ui::px(7), ui::px(4)));
  EXPECT_EQ(n.border, ui::UiRect::all(ui::px(1)));
  expect_color(s.w().get<ui::BackgroundColor>(button)->color, ui::Color::srgba(0.88f, 0.79f, 0.62f, 0.95f), "parchment");
  EXPECT_EQ(s.text(label).value, "Layers");
  expect_color(s.text(label).color, ui::Color::srgba(0.72f, 0.50f, 0.16f, 1.0f), "heading amber");
  EXPECT_EQ(s.w().get<ui::Node>(label)->margin, ui::UiRect::only_top(ui::px(8)));
}

}  // namespace
}  // namespace quarn::plugins::hud
