/*
 * Draws the World tab in ImGui's immediate mode, reading the world anew on each call. world_tab
 * copies the entity list and gives the first rows to entity_row, which shows the name and
 * component types and leaves the transform to edit_transform. Edits go back through World::insert
 * as whole components, while the resource and asset sections only read.
 */
#include "plugins/editor/world_tab.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "plugins/editor/inspector_panel.hpp"
#include "quarn/core/euler.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::plugins::editor {
using engine::Entity;

namespace {

void edit_transform(engine::World& world, Entity e) {
  const auto* t = world.get<engine::Transform>(e);
  if (!t) return;
  // The widgets work on a copy, and insert runs only when one of them reports a change, so merely
  // showing a row writes nothing.
  engine::Transform edited = *t;
  float pos[3] = {static_cast<float>(edited.translation.x), static_cast<float>(edited.translation.y),
                  static_cast<float>(edited.translation.z)};
  const glm::quat& q = edited.rotation;
  // The angles are derived from the quaternion on each draw; no Euler state is kept between
  // frames.
  glm::vec3 angles = core::euler_xyz_degrees({q.x, q.y, q.z, q.w});
  bool changed = false;
  if (drag_finite("translation", pos, 3, 0.01f)) {
    edited.translation = glm::dvec3(pos[0], pos[1], pos[2]);
    changed = true;
  }
  if (drag_finite("rotation", &angles.x, 3, 1.0f)) {
    const core::Quat r = core::quat_from_euler_xyz_degrees(angles);
    // glm's constructor takes w first, whereas core::Quat stores x, y, z, w, hence r[3] in front.
    edited.rotation = glm::quat(r[3], r[0], r[1], r[2]);
    changed = true;
  }
  if (drag_finite("scale", &edited.scale.x, 3, 0.01f)) changed = true;
  if (changed) world.insert(e, edited);
}

void entity_row(engine::World& world, Entity e) {
  const auto* name = world.get<engine::Name>(e);
  // ImGui takes the ID from the part starting at "###", so a node stays open while its name is
  // edited. Index 7, generation 2 and the name Oak give "7v2 Oak###e7".
  const std::string label = fmt::format("{}v{}{}{}###e{}", e.index, e.generation, name ? " " : "",
                                        name ? name->value : std::string(), e.index);
  if (!ImGui::TreeNode(label.c_str())) return;
  if (name) {
    std::string text = name->value;
    if (ImGui::InputText("Name", &text)) world.insert(e, engine::Name{text});
  }
  edit_transform(world, e);
  for (std::string_view type : world.component_types_of(e)) ImGui::BulletText("%.*s", int(type.size()), type.data());
  ImGui::TreePop();
}

}  // namespace

void world_tab(engine::World& world) {
  if (ImGui::CollapsingHeader("Entities")) {
    // Collected before any row is drawn, because a row may insert components and that must not
    // happen while the query is being iterated.
    std::vector<Entity> entities;
    for (Entity e : world.query<Entity>()) entities.push_back(e);
    ImGui::Text("%zu entities", entities.size());
    for (std::size_t i = 0; i < entities.size() && i < kWorldTabEntities; ++i) {
      ImGui::PushID(static_cast<int>(i));
      entity_row(world, entities[i]);
      ImGui::PopID();
    }
    if (entities.size() > kWorldTabEntities) ImGui::Text("... %zu more", entities.size() - kWorldTabEntities);
  }
  if (ImGui::CollapsingHeader("Resources")) {
    for (std::string_view type : world.resource_type_names()) ImGui::BulletText("%.*s", int(type.size()), type.data());
  }
  if (ImGui::CollapsingHeader("Assets")) {
    if (const auto* types = world.get_resource<engine::AssetTypes>()) {
      for (const auto& t : types->types) {
        ImGui::BulletText("%.*s: %zu", int(t.name.size()), t.name.data(), t.count(world));
      }
    }
  }
}

}  // namespace quarn::plugins::editor
