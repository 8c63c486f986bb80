/*
 * Checks two rules by calling them directly, with no engine app running: when a changed camera
 * view is due to be reported, and how key presses edit a menu form. The view cases each compare
 * one new view with the same last one. The form tests share one FormState from step to step, so
 * the order of their key presses matters.
 */
#include "flow/game_plugin.hpp"

#include <gtest/gtest.h>

#include "kit/ui/menu_kit.hpp"
#include "quarn/core/cube.hpp"

namespace quarn::game {
namespace {

// Unit vector in the y = 0 plane, turned from +Z toward +X, so degrees between two results are
// degrees of arc on the planet.
glm::vec3 surface_dir(double degrees) {
  const double r = degrees * M_PI / 180.0;
  return glm::vec3(static_cast<float>(std::sin(r)), 0.0f, static_cast<float>(std::cos(r)));
}

TEST(ViewReport, IsSentWhenTheViewMovedFarEnough) {
  // Surface length of one degree; dividing a distance by it gives the angle for surface_dir.
  const double per_degree = core::PLANET_RADIUS * M_PI / 180.0;
  const ViewReport::View last{surface_dir(0), 1000.0f};
  struct Case {
    ViewReport::View now;
    bool due;
  };
  // Each row changes either place or height, so one threshold is tested at a time. 1201 is only
  // 201 above 1000, under a quarter, so crossing 1200 alone makes it due.
  const Case cases[] = {
      {{surface_dir(100.0 / per_degree), 1000.0f}, false},  // 100 units along the surface
      {{surface_dir(151.0 / per_degree), 1000.0f}, true},   // 151
      {{surface_dir(0), 1190.0f}, false},                   // a little higher, still below 1200
      {{surface_dir(0), 1201.0f}, true},                    // across 1200
      {{surface_dir(0), 760.0f}, false},                    // less than a quarter lower
      {{surface_dir(0), 740.0f}, true},                     // more than a quarter lower
  };
  EXPECT_TRUE(view_report_due(std::nullopt, last));
  for (const Case& c : cases) EXPECT_EQ(view_report_due(last, c.now), c.due) << c.now.altitude;
  // From the surface any height counts (a quarter of nothing is nothing).
  EXPECT_TRUE(view_report_due(ViewReport::View{surface_dir(0), 0.0f}, {surface_dir(0), 0.5f}));
}

TEST(FormFields, StayWithinTheirCapWhateverIsTyped) {
  menu::FormState form;
  // A new form's name is "Player", which would count toward the cap.
  form.name.clear();
  form.focus = menu::FormField::Name;
  for (int i = 0; i < 70; ++i) menu::apply_key_to_form(form, engine::Key::character("a"));
  EXPECT_EQ(form.name.size(), menu::kFieldTextCap);
  menu::apply_key_to_form(form, engine::Key::named_key(engine::NamedKey::Space));
  EXPECT_EQ(form.name.size(), menu::kFieldTextCap);
  form.name.resize(63);
  menu::apply_key_to_form(form, engine::Key::character("é"));  // two bytes would pass the cap
  EXPECT_EQ(form.name.size(), 63u);
  menu::apply_key_to_form(form, engine::Key::character("\x7f\t"));
  EXPECT_EQ(form.name.size(), 63u);
  // The last character is é in UTF-8, so Backspace must remove two bytes; removing one would leave
  // a broken sequence.
  form.name = "ab\xC3\xA9";
  menu::apply_key_to_form(form, engine::Key::named_key(engine::NamedKey::Backspace));
  EXPECT_EQ(form.name, "ab");
  // Enter drops the focus, and the "z" typed next must then go nowhere.
  menu::apply_key_to_form(form, engine::Key::named_key(engine::NamedKey::Enter));
  EXPECT_FALSE(form.focus);
  menu::apply_key_to_form(form, engine::Key::character("z"));
  EXPECT_EQ(form.name, "ab");
}

TEST(FormFields, ShowThePasswordAsOneBulletPerCharacter) {
  menu::FormState form;
  // One, two and three bytes: six in all, but three bullets.
  form.password = "aé€";
  EXPECT_EQ(menu::field_display_text(form, menu::FormField::Password), "•••");
  form.focus = menu::FormField::Password;
  EXPECT_EQ(menu::field_display_text(form, menu::FormField::Password), "•••_");
  EXPECT_EQ(menu::field_display_text(form, menu::FormField::Name), "Player");
}

}  // namespace
}  // namespace quarn::game
