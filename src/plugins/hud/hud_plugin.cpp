/*
 * Builds the interface skins and creates the HUD's shared resources, then schedules the pointer
 * check after the UI systems in PreUpdate, so that it sees their result for the frame.
 */
#include "plugins/hud/hud_plugin.hpp"

#include "plugins/hud/pointer_over_ui.hpp"
#include "plugins/hud/skins.hpp"
#include "quarn/engine/ui/ui_plugin.hpp"
#include "plugins/hud/social_types.hpp"

namespace quarn::plugins::hud {

void HudPlugin::build(engine::App& app) const {
  app.insert_resource(build_skins(app.world()));
  app.init_resource<SocialUi>().init_resource<SelectedBuilding>();
  app.init_resource<PointerOverUi>();
  app.add_systems(engine::PreUpdate, engine::systems(compute_pointer_over_ui).after<engine::ui::UiSystems>());
}

}  // namespace quarn::plugins::hud
