#include "plugins/hud/hud_plugin.hpp"

#include "plugins/hud/skins.hpp"
#include "plugins/hud/social_types.hpp"

namespace quarn::plugins::hud {

void HudPlugin::build(engine::App& app) const {
  app.insert_resource(build_skins(app.world()));
  app.init_resource<SocialUi>().init_resource<SelectedBuilding>();
}

}  // namespace quarn::plugins::hud
