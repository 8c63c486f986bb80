#include "plugins/units/units_plugin.hpp"

#include "plugins/units/unit_assets.hpp"

namespace quarn::plugins::units {

void UnitsPlugin::build(engine::App& app) const {
  app.add_systems(engine::Startup, setup_unit_assets);
}

}  // namespace quarn::plugins::units
