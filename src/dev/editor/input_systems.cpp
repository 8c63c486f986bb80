/*
 * Turns keyboard and mouse state into edits of the Doc and motion of the scene camera. hotkeys
 * handles document commands, modal_transform moves, rotates or scales the selected part,
 * orbit_camera steers the view and pick_part selects by ray. They meet in Doc::modal: while it
 * holds a transform, hotkeys and orbit_camera do nothing and pick_part selects nothing, which
 * leaves the input to modal_transform. Otherwise the keyboard claim and hover state in EditorUi
 * decide which input counts.
 */
#include "dev/editor/input_systems.hpp"

#include <cmath>

#include "dev/editor/camera_viewport.hpp"
#include "dev/editor/dialogs_system.hpp"
#include "dev/editor/editor_doc.hpp"
#include "dev/editor/editor_state.hpp"
#include "dev/editor/modal_transform.hpp"
#include "dev/editor/orbit.hpp"
#include "dev/editor/scene_sync.hpp"
#include "kit/composite/composite_types.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/render/camera.hpp"
#include "quarn/engine/render/picking.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/time.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/window.hpp"

namespace quarn::plugins::editor {
using engine::Entity;
using engine::KeyCode;
using engine::MouseButton;
using engine::World;

namespace {

// Without the resource a static empty state is returned, so callers see no key pressed and need no
// null check.
const engine::ButtonInput<KeyCode>& keys_of(World& world) {
  static const engine::ButtonInput<KeyCode> kNone;
  const auto* k = world.get_resource<engine::ButtonInput<KeyCode>>();
  return k ? *k : kNone;
}
const engine::ButtonInput<MouseButton>& mouse_of(World& world) {
  static const engine::ButtonInput<MouseButton> kNone;
  const auto* m = world.get_resource<engine::ButtonInput<MouseButton>>();
  return m ? *m : kNone;
}

// The pointer in GUI points of the window, when it lies inside it.
std::optional<glm::vec2> pointer(const engine::Window& w) {
  if (!w.physical_cursor_position) return std::nullopt;
  const glm::vec2 p = *w.physical_cursor_position;
  if (!(p.x >= 0.0f && p.y >= 0.0f && p.x < static_cast<float>(w.resolution.physical_width) &&
        p.y < static_cast<float>(w.resolution.physical_height)))
    return std::nullopt;
  // Physical pixels are divided by the scale factor: (800, 600) at scale 2 gives (400, 300).
  return p / w.scale_factor();
}

struct SceneCamera {
  Entity entity;
  engine::render::Camera camera;
  engine::GlobalTransform global;
};

std::optional<SceneCamera> scene_camera(World& world) {
  for (auto [e, cam, g] : world.query<Entity, engine::render::Camera3d, engine::GlobalTransform, engine::With<SceneCam>>()) {
    SceneCamera s{e, cam.camera, g};
    // The camera copy gets its world matrix from the entity's GlobalTransform, so projections use
    // that pose rather than whatever matrix the copied camera held.
    s.camera.world_from_view = glm::mat4(g.compute_matrix());
    return s;
  }
  return std::nullopt;
}

}  // namespace

// The three systems that read letter keys share this test, so one S or D press acts as a command
// or as a transform or camera key, not as both.
bool command_held(const engine::ButtonInput<KeyCode>& keys) {
  return keys.pressed(KeyCode::SuperLeft) || keys.pressed(KeyCode::SuperRight) || keys.pressed(KeyCode::ControlLeft);
}

void hotkeys(World& world) {
  const EditorUi& ui = world.resource<EditorUi>();
  const auto& keys = keys_of(world);
  // During a transform Escape and Z belong to modal_transform, and an undo or delete would disturb
  // the part it is working on.
  if (ui.gui_wants_keyboard || world.resource<Doc>().modal) return;
  const bool command = command_held(keys);
  const bool any = keys.just_pressed(KeyCode::Escape) || keys.just_pressed(KeyCode::Delete) ||
                   keys.just_pressed(KeyCode::Backspace) ||
                   (command && (keys.just_pressed(KeyCode::KeyZ) || keys.just_pressed(KeyCode::KeyD) ||
                                keys.just_pressed(KeyCode::KeyS)));
  if (!any) return;  // the document untouched
  Doc& doc = world.resource_mut<Doc>();
  if (keys.just_pressed(KeyCode::Escape) && doc.selected) doc.selected.reset();
  if (command) {
    if (keys.just_pressed(KeyCode::KeyZ)) undo(doc, world.resource_mut<History>());
    if (keys.just_pressed(KeyCode::KeyD)) duplicate_selected_part(doc);
    if (keys.just_pressed(KeyCode::KeyS)) {
      if (doc.path) {
        save_doc_to(doc, std::filesystem::path(*doc.path));
      } else {
        world.resource_mut<DialogReq>().kind = DialogKind::Save;
      }
    }
  }
  if (keys.just_pressed(KeyCode::Delete) || keys.just_pressed(KeyCode::Backspace)) delete_selected_part(doc);
}

// Works in two states. Idle, a G, R or S press over the viewport records the selected part's
// values and the cursor in doc.modal. Running, each call cancels, confirms, or passes the record
// and the present cursor to apply_modal.
void modal_transform(World& world) {
  const engine::Window* window = primary_window(world);
  if (!window) return;
  const EditorUi& ui = world.resource<EditorUi>();
  const auto& keys = keys_of(world);
  const auto& mouse = mouse_of(world);
  const Rect view = scene_viewport(world);
  std::optional<glm::vec2> m = pointer(*window);
  // From here m is relative to the viewport corner: (500, 300) with view.min (200, 40) becomes
  // (300, 260).
  if (m) *m -= view.min;

  if (!world.resource<Doc>().modal) {
    const Doc& idle = world.resource<Doc>();
    // G, R and S start a transform only without the command modifier (Ctrl+S saves).
    if (ui.gui_wants_keyboard || !ui.viewport_hovered || !idle.selected || command_held(keys)) return;
    std::optional<ModalKind> kind;
    if (keys.just_pressed(KeyCode::KeyG)) {
      kind = ModalKind::Move;
    } else if (keys.just_pressed(KeyCode::KeyR)) {
      kind = ModalKind::Rotate;
    } else if (keys.just_pressed(KeyCode::KeyS)) {
      kind = ModalKind::Scale;
    }
    // The selection is checked against the parts before it is used as an index, and a start needs
    // a cursor position to measure from.
    if (!kind || *idle.selected >= idle.def.parts.size() || !m) return;
    Doc& doc = world.resource_mut<Doc>();
    const core::PartDef& part = doc.def.parts[*doc.selected];
    ModalState s;
    s.kind = *kind;
    s.axis = doc.modal_axis;
    s.part = *doc.selected;
    s.start_cursor = *m;
    s.start_translation = part.translation;
    s.start_rotation = part.rotation;
    s.start_scale = part.scale;
    // The local translation is the fallback pivot, replaced when the part's entity has a
    // GlobalTransform. The parent's rotation and scale are filled in only when the parent has one
    // as well.
    s.pivot = glm::dvec3(part.translation);
    if (auto e = part_entity(world, *doc.selected)) {
      if (const auto* g = world.get<engine::GlobalTransform>(*e)) s.pivot = g->translation;
      if (const auto* parent = world.get<engine::Parent>(*e)) {
        if (const auto* pg = world.get<engine::GlobalTransform>(parent->entity)) {
          const engine::Transform t = pg->to_transform();
          s.parent_rotation = t.rotation;
          s.parent_scale = t.scale;
        }
      }
    }
    doc.modal = s;
    return;
  }

  Doc& doc = world.resource_mut<Doc>();
  ModalState& s = *doc.modal;
  // Tested before the confirming keys, so a cancel wins when both arrive in one frame. It writes
  // the recorded start values back to the part.
  if (keys.just_pressed(KeyCode::Escape) || mouse.just_pressed(MouseButton::Right)) {
    if (s.part < doc.def.parts.size()) {
      core::PartDef& p = doc.def.parts[s.part];
      p.translation = s.start_translation;
      p.rotation = s.start_rotation;
      p.scale = s.start_scale;
    }
    doc.modal.reset();
    return;
  }
  if (mouse.just_pressed(MouseButton::Left) || keys.just_pressed(KeyCode::Enter) ||
      keys.just_pressed(KeyCode::NumpadEnter) || keys.just_pressed(KeyCode::Space)) {
    // The edits were made on doc.def while the transform ran, so confirming just ends the state.
    // The return matters because s refers into doc.modal.
    doc.modal.reset();
    return;
  }
  if (keys.just_pressed(KeyCode::KeyX)) toggle_axis(s, Axis::X);
  if (keys.just_pressed(KeyCode::KeyY)) toggle_axis(s, Axis::Y);
  if (keys.just_pressed(KeyCode::KeyZ)) toggle_axis(s, Axis::Z);
  // Stored before the early return below, so the axis carries over to the next transform even if
  // the cursor is outside the window.
  doc.modal_axis = s.axis;
  const auto cam = scene_camera(world);
  if (!m || !cam) return;
  ModalView v;
  v.camera = cam->global.translation;
  v.right = glm::normalize(cam->global.basis[0]);
  v.up = glm::normalize(cam->global.basis[1]);
  const glm::vec2 size{view.width(), view.height()};
  const engine::render::Camera camera = cam->camera;
  v.project = [camera, size](const glm::dvec3& p) {
    return engine::render::world_to_viewport(camera, size, glm::vec3(p));
  };
  apply_modal(doc.def, s, v, *m);
}

void orbit_camera(World& world) {
  const Doc& doc = world.resource<Doc>();
  if (doc.modal) return;
  const EditorUi& ui = world.resource<EditorUi>();
  EditCam& cam = world.resource_mut<EditCam>();
  const auto& keys = keys_of(world);
  const auto& mouse = mouse_of(world);
  bool moved = false;
  if (ui.viewport_hovered) {
    const glm::vec2 d = world.get_resource<engine::AccumulatedMouseMotion>()
                            ? world.resource<engine::AccumulatedMouseMotion>().delta
                            : glm::vec2(0.0f);
    if (mouse.pressed(MouseButton::Right) && d != glm::vec2(0.0f)) {
      orbit(cam, d.x, d.y);
      moved = true;
    }
    if (mouse.pressed(MouseButton::Middle) && d != glm::vec2(0.0f)) {
      pan(cam, d.x, d.y);
      moved = true;
    }
    if (const auto* scroll = world.get_resource<engine::AccumulatedMouseScroll>(); scroll && scroll->delta.y != 0.0f) {
      zoom(cam, scroll->delta.y);
      moved = true;
    }
  }
  if (!ui.gui_wants_keyboard && !command_held(keys)) {
    // Opposite keys cancel out: D and A together give 1 - 1 = 0.
    auto held = [&](KeyCode k) { return keys.pressed(k) ? 1.0f : 0.0f; };
    const float x = held(KeyCode::KeyD) - held(KeyCode::KeyA);
    const float z = held(KeyCode::KeyS) - held(KeyCode::KeyW);
    const float y = held(KeyCode::KeyE) - held(KeyCode::KeyQ);
    if (x != 0.0f || y != 0.0f || z != 0.0f) {
      const auto* time = world.get_resource<engine::Time>();
      fly(cam, x, y, z, time ? time->delta_secs() : 0.0f);
      moved = true;
    }
  }
  if (!moved) return;
  const engine::Transform pose = camera_pose(cam);
  int n = 0;
  Entity only{};
  for (Entity e : world.query<Entity, engine::With<SceneCam>>()) {
    only = e;
    ++n;
  }
  // The pose goes only to a sole SceneCam; with none or several, EditCam has changed but no entity
  // is moved. The insert waits until the query loop is over.
  if (n == 1) world.insert(only, pose);
}

void pick_part(World& world) {
  const auto& mouse = mouse_of(world);
  ViewportPress& press = world.resource_mut<ViewportPress>();
  const engine::Window* window = primary_window(world);
  const std::optional<glm::vec2> p = window ? pointer(*window) : std::nullopt;
  const EditorUi& ui = world.resource<EditorUi>();
  const bool running = world.resource<Doc>().modal.has_value();
  std::optional<glm::vec2> clicked;
  for (auto [button, slot] : {std::pair{MouseButton::Left, &press.left}, std::pair{MouseButton::Right, &press.right},
                              std::pair{MouseButton::Middle, &press.middle}}) {
    // A press is recorded only over the viewport with no transform running; otherwise the slot is
    // emptied and the matching release is no click.
    if (mouse.just_pressed(button)) *slot = (ui.viewport_hovered && !running) ? p : std::nullopt;
    if (mouse.just_released(button)) {
      // The distance limit keeps a longer right-button orbit or middle-button pan from also
      // selecting a part.
      if (*slot && p && glm::length(*p - **slot) <= kClickSlop) clicked = p;
      slot->reset();
    }
  }
  // The slots are updated before this return, so a release outside the viewport still clears them.
  if (!clicked || !ui.viewport_hovered || running) return;
  const auto camera = scene_camera_entity(world);
  if (!camera) return;
  const Rect view = scene_viewport(world);
  const auto ray = engine::render::camera_ray(world, *camera, {view.width(), view.height()}, *clicked - view.min);
  if (!ray) return;
  auto hit = engine::render::cast_ray(world, *ray, [&world](Entity e) {
    // Only the composite's own meshes: nothing below an unpickable entity (the
    // studio's model), nothing of the reference character.
    for (Entity at = e; world.alive(at);) {
      if (world.get<engine::render::NotPickable>(at) || world.get<RefCharTag>(at)) return false;
      const auto* parent = world.get<engine::Parent>(at);
      if (!parent) break;
      at = parent->entity;
    }
    return true;
  });
  if (!hit) return;
  // Climbs from the mesh that was hit to the nearest entity with a CompositePart; a chain without
  // one leaves the selection as it was.
  for (Entity at = hit->entity; world.alive(at);) {
    if (const auto* part = world.get<composite::CompositePart>(at)) {
      world.resource_mut<Doc>().selected = part->index;
      return;
    }
    const auto* parent = world.get<engine::Parent>(at);
    if (!parent) return;
    at = parent->entity;
  }
}

}  // namespace quarn::plugins::editor
