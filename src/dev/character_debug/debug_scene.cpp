/*
 * Builds what the debugger starts with: models and clips are loaded into CharAssets, a camera, a
 * sun and a ground disc are spawned, and the button panel is laid out. The lists in CharAssets
 * keep the order of the asset tables, and the buttons made from those tables carry an index into
 * them, so one number means the same entry in Rig, panel and assets. None of the three systems
 * reads what another makes, but the scene needs DebugCam to be in the world already.
 */
#include "dev/character_debug/debug_scene.hpp"

#include "dev/character_debug/character_debug_types.hpp"
#include "dev/character_debug/rig_rules.hpp"
#include "kit/ui/widgets.hpp"
#include "quarn/engine/commands.hpp"
#include "quarn/engine/render/mesh.hpp"
#include "quarn/engine/render/render_plugin.hpp"
#include "quarn/engine/scene/animation_clip.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/ui/node.hpp"
#include "quarn/engine/ui/scroll.hpp"
#include "quarn/engine/ui/text.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::plugins::character_debug {
namespace {

namespace ui = engine::ui;
namespace render = engine::render;
namespace scene = engine::scene;
using Tag = Action::Tag;

const ui::Color kInk = ui::Color::srgba(0.24f, 0.16f, 0.09f);
const ui::Color kSoftInk = ui::Color::srgba(0.34f, 0.25f, 0.16f, 0.95f);

constexpr const char* kHelp =
    "Mouse: sx=gizmo (trascina), dx=orbita, rotella=zoom\n"
    "Modalita': Move / Rot / Scale (bottoni o Tab)\n"
    "In Scale: trascina su/giu, o bottoni Scale -/+\n"
    "X/Y/Z asse, Space pausa, C/Invio copia, Backspace reset";

// Wraps, so that a long row such as the nine animation buttons runs on to further lines inside the
// fixed-width panel.
ui::Node row_node() {
  ui::Node n;
  n.flex_direction = ui::FlexDirection::Row;
  n.flex_wrap = ui::FlexWrap::Wrap;
  n.column_gap = ui::px(4);
  n.row_gap = ui::px(4);
  return n;
}

// Holds references to the command buffer and the panel's spawner, so a builder must not outlive
// the with_children callback it is made in.
struct PanelBuilder {
  engine::Commands& commands;
  engine::ChildSpawner& panel;

  template <typename F>
  void row(F&& fill) {
    panel.spawn(row_node()).with_children([&](engine::ChildSpawner& r) { fill(r); });
  }
  // The widget helper is given the label alone, so the action is attached afterwards through
  // commands. The entity is returned for callers that add more to it, as the PAUSE button does
  // with PauseLabel.
  engine::Entity button(engine::ChildSpawner& r, std::string_view label, Action action) {
    const engine::Entity b = hud::spawn_debug_button(r, std::string(label));
    commands.entity(b).insert(action);
    return b;
  }
  // A button's place in the row is its table index: the third character button carries index 2,
  // which apply_action stores as Rig's character. Reordering a table therefore reorders the
  // buttons with it.
  template <std::size_t N>
  void indexed_row(const std::array<AssetEntry, N>& table, Tag tag) {
    row([&](engine::ChildSpawner& r) {
      for (std::uint32_t i = 0; i < N; ++i) button(r, table[i].label, Action::with_index(tag, i));
    });
  }
};

}  // namespace

// Fills each list in table order, since Rig's character, animation and equipment numbers are
// positions in those tables. Skipping an entry would shift all the later ones.
void setup_assets(engine::World& world) {
  auto& server = world.resource_mut<engine::AssetServer>();
  CharAssets a;
  for (const AssetEntry& c : kCharacters) a.characters.emplace_back(c.label, server.load<scene::GltfModel>(std::string(c.path)));
  scene::AnimationGraph graph;
  for (const AssetEntry& anim : kAnimations) {
    const auto clip = server.load<scene::AnimationClip>(std::string(anim.path));
    AnimNodes nodes;
    // Each clip enters the graph three times, directly under the root. A set mask bit shuts a bone
    // group out: 0 keeps the whole body, 0b10 drops group 1 and leaves the lower body, 0b01 drops
    // group 0 and leaves the upper. Which of the three is heard is a matter of weights, in the
    // order anim_weights returns them.
    nodes.full = graph.add_clip_with_mask(clip, 0, 1.0f, graph.root());
    nodes.lower = graph.add_clip_with_mask(clip, 0b10, 1.0f, graph.root());
    nodes.upper = graph.add_clip_with_mask(clip, 0b01, 1.0f, graph.root());
    a.anim_nodes.push_back(nodes);
  }
  // The graph is moved into the asset store, so all its nodes have to be added before this line.
  a.graph = world.resource_mut<engine::Assets<scene::AnimationGraph>>().add(std::move(graph));
  for (const AssetEntry& e : kEquipment) {
    // The entry without a model still takes a slot, with no handle, so that equipment positions
    // keep matching kEquipment.
    if (e.path.empty()) {
      a.equipment.emplace_back(e.label, std::nullopt);
    } else {
      a.equipment.emplace_back(e.label, server.load<scene::GltfModel>(std::string(e.path)));
    }
  }
  world.insert_resource(std::move(a));
}

// Spawns the camera and sun first and the ground last, because the ground alone needs the
// renderer.
void setup_scene(engine::World& world) {
  const DebugCam& cam = world.resource<DebugCam>();
  render::Camera3d camera;
  if (const auto* clear = world.get_resource<render::ClearColor>()) camera.camera.clear_color = clear->color;
  // Starts from the same yaw, pitch and distance formula that DebugCam is defined by, so the first
  // view agrees with the stored orbit.
  world.spawn(camera, engine::Transform::from_translation(glm::dvec3(camera_position(cam)))
                          .looking_at(glm::dvec3(cam.target), {0, 1, 0}));
  render::DirectionalLight sun;
  sun.illuminance = 10000.0f;
  sun.shadows = true;
  sun.depth_bias = 0.02f;
  sun.normal_bias = 1.8f;
  // Looking from the origin towards (-2, -5, -3) gives a pure rotation: the sun faces steeply
  // down, and towards negative x and z.
  world.spawn(render::DirectionalLight3d{sun},
              engine::Transform{}.looking_at(glm::normalize(glm::dvec3(-2, -5, -3)), {0, 1, 0}));
  auto* ctx = world.get_resource_mut<render::RenderContext>();
  if (!ctx || !ctx->renderer) return;  // headless: nothing to draw
  auto disc = ctx->add_owned_mesh(render::make_disc(4.0f, 32));
  render::StandardMaterial ground;
  ground.base_color = ui::Color::srgba(0.18f, 0.19f, 0.22f).linear;
  ground.perceptual_roughness = 0.95f;
  auto material = ctx->renderer->add_material(ground);
  // When the mesh or the material can't be made, the scene simply goes without a ground.
  if (!disc || !material) return;
  engine::Transform t;
  // Minus 90 degrees about X takes +Z to +Y, which lays a disc built in the XY plane flat, facing
  // up.
  t.rotation = glm::angleAxis(-glm::half_pi<float>(), glm::vec3(1, 0, 0));
  world.spawn(render::Mesh3d{disc->id()}, *disc, render::MeshMaterial3d{*material}, t, engine::Visibility::Inherited);
}

void setup_ui(engine::World& world) {
  // The panel is recorded into a local queue. The inner block ends the Commands object, which
  // works on both world and queue, before the queue is applied to that world.
  engine::CommandQueue queue;
  {
    engine::Commands commands(world, queue);
    ui::Node root;
    root.position_type = ui::PositionType::Absolute;
    root.left = ui::px(0);
    root.top = ui::px(0);
    root.bottom = ui::px(0);
    root.width = ui::px(kPanelWidth);
    root.padding = ui::UiRect::all(ui::px(10));
    root.flex_direction = ui::FlexDirection::Column;
    root.row_gap = ui::px(4);
    // Pinned to the top and bottom edges, the panel is as tall as its window; rows that don't fit
    // are reached by scrolling vertically.
    root.overflow = ui::Overflow{ui::OverflowAxis::Visible, ui::OverflowAxis::Scroll};
    commands
        .spawn(root, PanelRoot{}, ui::ScrollPosition{}, ui::NoWheelScroll{},
               ui::BackgroundColor{ui::Color::srgba(0.93f, 0.86f, 0.70f, 0.95f)},
               ui::BorderColor{ui::Color::srgba(0.55f, 0.40f, 0.24f, 0.90f)})
        .with_children([&](engine::ChildSpawner& panel) {
          PanelBuilder b{commands, panel};
          panel.spawn(ui::Node{}, ui::Text{"CHARACTER DEBUG", 16.0f, kInk});
          hud::spawn_debug_label(panel, "Modello");
          b.indexed_row(kCharacters, Tag::Character);
          hud::spawn_debug_label(panel, "Animazione");
          b.indexed_row(kAnimations, Tag::BaseAnim);
          b.row([&](engine::ChildSpawner& r) {
            commands.entity(b.button(r, "PAUSE", Action::of(Tag::TogglePause))).insert(PauseLabel{});
          });
          hud::spawn_debug_label(panel, "Layer: base=^anim  overlay=v");
          b.row([&](engine::ChildSpawner& r) {
            b.button(r, "Layer ON/OFF", Action::of(Tag::ToggleLayer));
            b.button(r, "W \xE2\x88\x92", Action::of(Tag::WeightDown));
            b.button(r, "W +", Action::of(Tag::WeightUp));
          });
          // The same table as the base row under another tag: a click here picks the upper-body
          // clip and also switches the layer on.
          b.indexed_row(kAnimations, Tag::OverlayAnim);
          hud::spawn_debug_label(panel, "Accessorio");
          b.indexed_row(kEquipment, Tag::Equip);
          hud::spawn_debug_label(panel, "Osso di riferimento");
          b.row([&](engine::ChildSpawner& r) {
            b.button(r, "< Prev", Action::of(Tag::PrevBone));
            b.button(r, "Next >", Action::of(Tag::NextBone));
            b.button(r, "\xE2\x86\x92 Hand_R", Action::of(Tag::HandBone));
          });
          hud::spawn_debug_label(panel, "Gizmo");
          b.row([&](engine::ChildSpawner& r) {
            // The payloads must equal the GizmoMode values, because apply_action casts the number
            // straight to the enum.
            b.button(r, "Move", Action::with_small(Tag::Mode, 0));
            b.button(r, "Rot", Action::with_small(Tag::Mode, 1));
            b.button(r, "Scale", Action::with_small(Tag::Mode, 2));
          });
          b.row([&](engine::ChildSpawner& r) {
            b.button(r, "X", Action::with_small(Tag::Axis, 0));
            b.button(r, "Y", Action::with_small(Tag::Axis, 1));
            b.button(r, "Z", Action::with_small(Tag::Axis, 2));
          });
          b.row([&](engine::ChildSpawner& r) {
            b.button(r, "Scale \xE2\x88\x92", Action::of(Tag::ScaleDown));
            b.button(r, "Scale +", Action::of(Tag::ScaleUp));
          });
          hud::spawn_debug_label(panel, "Output");
          b.row([&](engine::ChildSpawner& r) {
            b.button(r, "COPY", Action::of(Tag::Copy));
            b.button(r, "Reset TF", Action::of(Tag::ResetTransform));
          });
          ui::Node readout;
          readout.margin = ui::UiRect::only_top(ui::px(8));
          panel.spawn(readout, ui::Text{"", 12.0f, kSoftInk}, ReadoutText{});
          ui::Node help;
          help.margin = ui::UiRect::only_top(ui::px(10));
          panel.spawn(help, ui::Text{kHelp, 11.0f, kSoftInk});
        });
  }
  queue.apply(world);
}

}  // namespace quarn::plugins::character_debug
