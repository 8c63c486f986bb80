/*
 * Draws an inspector of the live world in ImGui: entities with their components, resources, and
 * asset counts. Values are shown through the field tables the world supplies with its views.
 * field_widget edits a copy of one field's bytes, value_rows passes changed bytes to a callback,
 * and the callback writes them back by the view's index and the field's index. Name and Transform
 * also have editors of their own, which replace the whole component.
 */
#include "dev/editor/world_tab.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dev/editor/inspector_panel.hpp"
#include "quarn/core/euler.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/reflect.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::plugins::editor {
using engine::Entity;

namespace {

// Works on a copy and inserts it once, and only if something was dragged, so merely looking at an
// entity does not write to it.
void edit_transform(engine::World& world, Entity e) {
  const auto* t = world.get<engine::Transform>(e);
  if (!t) return;
  engine::Transform edited = *t;
  float pos[3] = {static_cast<float>(edited.translation.x), static_cast<float>(edited.translation.y),
                  static_cast<float>(edited.translation.z)};
  const glm::quat& q = edited.rotation;
  glm::vec3 angles = core::euler_xyz_degrees({q.x, q.y, q.z, q.w});
  bool changed = false;
  // The widget works in float while the translation is double. Writing it back only after a drag
  // keeps the full precision when just the rotation or scale is edited.
  if (drag_finite("translation", pos, 3, 0.01f)) {
    edited.translation = glm::dvec3(pos[0], pos[1], pos[2]);
    changed = true;
  }
  if (drag_finite("rotation", &angles.x, 3, 1.0f)) {
    const core::Quat r = core::quat_from_euler_xyz_degrees(angles);
    // core::Quat stores x, y, z, w, but the glm constructor takes w first.
    edited.rotation = glm::quat(r[3], r[0], r[1], r[2]);
    changed = true;
  }
  if (drag_finite("scale", &edited.scale.x, 3, 0.01f)) changed = true;
  if (changed) world.insert(e, edited);
}

// One field of a value with a field table: a widget that edits a copy of its
// bytes; returns the new bytes when the user changed them. Matrices are shown
// row by row, read-only.
std::optional<std::vector<std::byte>> field_widget(const engine::FieldInfo& f, const void* value) {
  // The offset comes from the field table, so value must point to an object of the type that table
  // describes. The copy leaves the object untouched until the caller writes the result.
  const auto* at = static_cast<const std::byte*>(value) + f.offset;
  std::vector<std::byte> bytes(at, at + engine::field_size(f.type));
  const std::string label(f.name);
  bool changed = false;
  switch (f.type) {
    case engine::FieldType::F32:
    case engine::FieldType::Vec2:
    case engine::FieldType::Vec3:
    case engine::FieldType::Vec4: {
      float v[4];
      // The byte count gives the number of components: 4 bytes are one float, 16 are a Vec4, which
      // fills v.
      const int n = static_cast<int>(bytes.size() / sizeof(float));
      std::memcpy(v, bytes.data(), bytes.size());
      changed = drag_finite(label.c_str(), v, n, 0.01f);
      if (changed) std::memcpy(bytes.data(), v, bytes.size());
      break;
    }
    case engine::FieldType::I32:
    case engine::FieldType::IVec4:
      // Edits the copied bytes in place; their number divided by 4 tells ImGui how many integers
      // to show.
      changed = ImGui::DragScalarN(label.c_str(), ImGuiDataType_S32, bytes.data(),
                                   static_cast<int>(bytes.size() / 4), 0.2f);
      break;
    case engine::FieldType::U32:
    case engine::FieldType::UVec4:
      changed = ImGui::DragScalarN(label.c_str(), ImGuiDataType_U32, bytes.data(),
                                   static_cast<int>(bytes.size() / 4), 0.2f);
      break;
    case engine::FieldType::Mat3:
    case engine::FieldType::Mat4: {
      float m[16];
      std::memcpy(m, bytes.data(), bytes.size());
      ImGui::TextUnformatted(label.c_str());
      const int columns = f.type == engine::FieldType::Mat3 ? 3 : 4;
      for (int row = 0; row < columns; ++row) {
        std::string line;
        // Stored column by column with four floats to a column, for Mat3 too, so row 1 of column 2
        // is m[9]. changed stays false here, which is what makes matrices read-only.
        for (int c = 0; c < columns; ++c) line += fmt::format("{:10.4f}", m[c * 4 + row]);
        ImGui::TextUnformatted(line.c_str());
      }
      break;
    }
  }
  if (!changed) return std::nullopt;
  return bytes;
}

// A value's fields when its type has a table, else its type name alone.
// `write` stores one changed field.
template <typename Write>
void value_rows(const engine::World::ValueView& v, std::size_t index, Write&& write) {
  // Without fields there is nothing to open, so a plain bullet takes the place of a tree node.
  if (v.fields.empty()) {
    ImGui::BulletText("%.*s", int(v.name.size()), v.name.data());
    return;
  }
  // All the nodes share the label "##value", so the index is what keeps their ImGui identities
  // apart.
  ImGui::PushID(static_cast<int>(index));
  // The name is printed by its length and so needs no terminating zero.
  if (ImGui::TreeNode("##value", "%.*s", int(v.name.size()), v.name.data())) {
    for (std::size_t k = 0; k < v.fields.size(); ++k) {
      ImGui::PushID(static_cast<int>(k));
      // The inner id separates fields that have the same name.
      if (auto bytes = field_widget(v.fields[k], v.data)) write(k, *bytes);
      ImGui::PopID();
    }
    ImGui::TreePop();
  }
  ImGui::PopID();
}

void entity_row(engine::World& world, Entity e) {
  const auto* name = world.get<engine::Name>(e);
  // ImGui takes the identity from the part after "###", so the node stays open while the visible
  // name changes as the user types.
  const std::string label = fmt::format("{}v{}{}{}###e{}", e.index, e.generation, name ? " " : "",
                                        name ? name->value : std::string(), e.index);
  if (!ImGui::TreeNode(label.c_str())) return;
  if (name) {
    std::string text = name->value;
    // The text is a copy, and the component is replaced on each change.
    if (ImGui::InputText("Name", &text)) world.insert(e, engine::Name{text});
  }
  edit_transform(world, e);
  // Fetched after the name and transform edits, so the rows show what was just inserted. The
  // position i in this list is also the index write_component_field is given, so the list must not
  // be sorted or filtered.
  const auto views = world.component_views(e);
  for (std::size_t i = 0; i < views.size(); ++i) {
    value_rows(views[i], i, [&](std::size_t field, const std::vector<std::byte>& bytes) {
      world.write_component_field(e, i, field, bytes);
    });
  }
  ImGui::TreePop();
}

}  // namespace

void world_tab(engine::World& world) {
  if (ImGui::CollapsingHeader("Entities")) {
    std::vector<Entity> entities;
    // Collected before any row is drawn, because a row can insert components and that must not
    // happen during the query.
    for (Entity e : world.query<Entity>()) entities.push_back(e);
    ImGui::Text("%zu entities", entities.size());
    // Only the first kWorldTabEntities get a row, while the count above covers all of them.
    for (std::size_t i = 0; i < entities.size() && i < kWorldTabEntities; ++i) {
      ImGui::PushID(static_cast<int>(i));
      entity_row(world, entities[i]);
      ImGui::PopID();
    }
    if (entities.size() > kWorldTabEntities) ImGui::Text("... %zu more", entities.size() - kWorldTabEntities);
  }
  if (ImGui::CollapsingHeader("Resources")) {
    const auto views = world.resource_views();
    // As with components, the position in the list is the index used for writing.
    for (std::size_t i = 0; i < views.size(); ++i) {
      value_rows(views[i], i, [&](std::size_t field, const std::vector<std::byte>& bytes) {
        world.write_resource_field(i, field, bytes);
      });
    }
  }
  if (ImGui::CollapsingHeader("Assets")) {
    // Without the AssetTypes resource the section stays empty.
    if (const auto* types = world.get_resource<engine::AssetTypes>()) {
      for (const auto& t : types->types) {
        ImGui::BulletText("%.*s: %zu", int(t.name.size()), t.name.data(), t.count(world));
      }
    }
  }
}

}  // namespace quarn::plugins::editor
