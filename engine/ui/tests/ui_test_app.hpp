#pragma once
// A headless app with the UI plugin, a primary window of a given size and
// helpers to build node trees.

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "quarn/engine/ecs.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/ui/ui_plugin.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::engine::ui::testing {

inline void make_ui_app(App& app, std::uint32_t width = 800, std::uint32_t height = 600, float scale = 1.0f) {
  app.add_plugins(TimePlugin{}, TransformPlugin{});
  app.insert_resource(TimeUpdateStrategy::manual(0.1));
  Window window;
  window.resolution = {width, height, scale, std::nullopt};
  app.add_plugins(WindowPlugin{window, WindowBackend::Headless});
  if (!app.is_plugin_added<InputPlugin>()) app.add_plugins(InputPlugin{});
  app.add_plugins(UiPlugin{});
}

// Builds a tree in spawn order; entities are kept by index.
struct Tree {
  World& world;
  std::vector<Entity> nodes;

  Entity add(const std::function<void(Node&)>& style, int parent = -1) {
    Node n;
    if (style) style(n);
    const Entity e = world.spawn(n);
    if (parent >= 0) world.set_parent(e, nodes.at(static_cast<std::size_t>(parent)));
    nodes.push_back(e);
    return e;
  }
  Entity operator[](std::size_t i) const { return nodes.at(i); }
};

// A component that the test expects to be there.
template <typename T>
const T& get(World& world, Entity e) {
  if (const T* p = world.get<T>(e)) return *p;
  ADD_FAILURE() << "component missing";
  static const T kNone{};
  return kNone;
}
template <typename T>
T& get_mut(World& world, Entity e) {
  if (T* p = world.get_mut<T>(e)) return *p;
  ADD_FAILURE() << "component missing";
  static T none{};
  return none;
}

struct Rect {
  float x, y, w, h;
};

inline Rect logical_rect(World& world, Entity e) {
  const ComputedNode* c = world.get<ComputedNode>(e);
  if (!c) return {-1, -1, -1, -1};
  const glm::vec2 p = c->logical_position(), s = c->logical_size();
  return {p.x, p.y, s.x, s.y};
}

inline Entity primary_window(World& world) {
  for (auto [e, w] : world.query<Entity, Window>()) return e;
  return {};
}

inline void set_cursor(World& world, std::optional<glm::vec2> physical) {
  get_mut<Window>(world, primary_window(world)).physical_cursor_position = physical;
}

}  // namespace quarn::engine::ui::testing
