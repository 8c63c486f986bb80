#pragma once
// A headless app that holds the buildings plugin alone, in game, with 0.05 s
// frames; messages are written as the network pump writes them.

#include "gameplay/buildings/building_registry.hpp"
#include "gameplay/buildings/buildings_plugin.hpp"
#include "shared/app_state.hpp"
#include "shared/session.hpp"
#include "shared/ui_modal.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/state.hpp"

namespace quarn::game::buildings::testing {

struct BuildingsApp {
  engine::App app;
  BuildingsApp() {
    app.add_plugins(engine::TimePlugin{}, engine::TransformPlugin{});
    app.insert_resource(engine::TimeUpdateStrategy::manual(0.05));
    app.init_state(AppState::InGame);
    app.init_resource<Session>().init_resource<UiModal>();
    app.add_plugins(BuildingsPlugin{});
    app.update();
  }
  engine::World& w() { return app.world(); }
// GCC 12 at -O2 takes the moved-from variant's reset for a free of a stack object.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
  void send(BuildingsMsg m) { w().resource_mut<engine::Messages<BuildingsMsg>>().write(std::move(m)); }
#pragma GCC diagnostic pop
  BuildingRegistry& registry() { return w().resource_mut<BuildingRegistry>(); }
};

}  // namespace quarn::game::buildings::testing
