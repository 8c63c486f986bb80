/*
 * Turns the edited document into debug lines each time draw_gizmos runs. It draws the grid and the
 * origin cross, finds the camera position and any locked axis, then hands each part entity to
 * part_gizmo together with its definition from Doc. part_gizmo picks the marker by the part's kind
 * and adds the axes of a selected part, sized by selected_axis. Where a part stands comes from its
 * entity, what it is from the document, and the entity's index joins the two.
 */
#include "dev/editor/viewport_gizmos.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "dev/editor/orbit.hpp"
#include "kit/composite/composite_types.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::plugins::editor {
using engine::render::Gizmos;

namespace {

glm::vec4 srgb(float r, float g, float b, float a) { return engine::ui::Color::srgba(r, g, b, a).linear; }

// A zero or non-finite vector becomes zero, so a line built on it shrinks to a point instead of
// carrying NaN into the line list.
glm::dvec3 unit(const glm::dvec3& v) {
  const double l = glm::length(v);
  return (l > 0.0 && std::isfinite(l)) ? v / l : glm::dvec3(0.0);
}

const glm::vec4 kGrid = srgb(1.0f, 1.0f, 1.0f, 0.05f);
const glm::vec4 kOrigin = srgb(1.0f, 0.85f, 0.2f, 1.0f);
const glm::vec4 kShapeSelected = srgb(0.42f, 0.74f, 0.98f, 1.0f);
const glm::vec4 kShape = srgb(0.6f, 0.6f, 0.6f, 0.4f);
const glm::vec4 kArrow = srgb(0.95f, 0.75f, 0.35f, 1.0f);

glm::vec4 axis_color(int i, float a) {
  switch (i) {
    case 0: return srgb(1.0f, 0.3f, 0.3f, a);
    case 1: return srgb(0.35f, 1.0f, 0.4f, a);
    default: return srgb(0.4f, 0.55f, 1.0f, a);
  }
}

}  // namespace

// The length grows with the distance, so the axes keep about the same size on screen in a
// perspective view. At distance 10 an axis is 1.2 long, or 1.68 when locked. With nothing locked,
// the comparison with the empty optional is false and alpha stays 1.
AxisLook selected_axis(double distance, std::optional<Axis> locked, Axis axis) {
  const double d = std::max(distance, 0.1) * 0.12;
  AxisLook look;
  look.length = locked == axis ? d * 1.4 : d;
  look.alpha = (!locked || *locked == axis) ? 1.0f : 0.35f;
  return look;
}

void part_gizmo(Gizmos& g, const core::PartDef& part, const engine::GlobalTransform& w, bool selected,
                const glm::dvec3& camera, std::optional<Axis> locked) {
  // A model shows itself: only its axes when selected.
  if (!selected && std::holds_alternative<core::ModelPart>(part.kind)) return;
  // T and R alone serve markers that must keep their size, such as spheres and socket arms. Shapes
  // that must follow the part's scale send unit-sized points through the full transform.
  const engine::Transform d = w.to_transform();
  const glm::dvec3 T = w.translation;
  const glm::dquat R(d.rotation);
  const glm::dvec3 S(d.scale);
  auto through = [&](const glm::dvec3& p) { return w.transform_point(p); };
  const glm::vec4 shape = selected ? kShapeSelected : kShape;
  if (const auto* l = std::get_if<core::LightPart>(&part.kind)) {
    g.wire_sphere(T, 0.1, 32, srgb(l->color.x, l->color.y, l->color.z, 1.0f));
    // The range is used as a world distance; the part's scale does not change it.
    if (selected) g.wire_sphere(T, l->range, 32, srgb(l->color.x, l->color.y, l->color.z, 0.15f));
  } else if (const auto* e = std::get_if<core::EmitterPart>(&part.kind)) {
    // Passed on without conversion, unlike the light's colour, because the emitter's colour is
    // already linear; its own alpha is replaced by 1.
    g.wire_sphere(T, 0.08, 32, glm::vec4(e->color[0], e->color[1], e->color[2], 1.0f));
  } else if (std::holds_alternative<core::SocketPart>(part.kind)) {
    const float a = selected ? 1.0f : 0.35f;
    for (int i = 0; i < 3; ++i) {
      glm::dvec3 axis(0.0);
      axis[i] = 1.0;
      g.line(T, T + 0.35 * unit(R * axis), axis_color(i, a));
    }
    g.wire_sphere(T, 0.05, 32, shape);
  } else if (const auto* c = std::get_if<core::ColliderPart>(&part.kind)) {
    if (c->shape == core::ColliderShape::Box) {
      // The corners of a cube of side 1 around the origin: 0 to 3 go round the bottom, 4 to 7
      // round the top in the same order.
      const std::array<glm::dvec3, 8> k{{{-.5, -.5, -.5}, {.5, -.5, -.5}, {.5, -.5, .5}, {-.5, -.5, .5},
                                         {-.5, .5, -.5}, {.5, .5, -.5}, {.5, .5, .5}, {-.5, .5, .5}}};
      // Four bottom edges, four top edges, then the uprights joining corner n to n + 4.
      const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
      for (const auto& ed : edges) g.line(through(k[ed[0]]), through(k[ed[1]]), shape);
    } else if (c->shape == core::ColliderShape::Cylinder) {
      for (double y : {0.5, -0.5}) {
        std::vector<glm::dvec3> pts;
        // The last point repeats the first to close the ring: 21 points for 20 segments.
        for (int j = 0; j <= 20; ++j) {
          const double t = j / 20.0 * 2.0 * M_PI;
          pts.push_back(through({0.5 * std::cos(t), y, 0.5 * std::sin(t)}));
        }
        g.line_strip(pts, shape);
      }
      for (auto [x, z] : {std::pair{0.5, 0.0}, std::pair{0.0, 0.5}, std::pair{-0.5, 0.0}, std::pair{0.0, -0.5}})
        g.line(through({x, -0.5, z}), through({x, 0.5, z}), shape);
    } else {
      // Shapes other than box and cylinder get three circles of diameter 1, in the local XY, YZ
      // and XZ planes. An uneven scale turns them into ellipses.
      for (int plane = 0; plane < 3; ++plane) {
        std::vector<glm::dvec3> pts;
        for (int j = 0; j <= 24; ++j) {
          const double t = j / 24.0 * 2.0 * M_PI, a = 0.5 * std::cos(t), b = 0.5 * std::sin(t);
          pts.push_back(through(plane == 0 ? glm::dvec3(a, b, 0) : plane == 1 ? glm::dvec3(0, a, b) : glm::dvec3(a, 0, b)));
        }
        g.line_strip(pts, shape);
      }
    }
  } else if (std::holds_alternative<core::GroundPart>(part.kind) || std::holds_alternative<core::ScatterPart>(part.kind)) {
    // The corners of a unit square on the local ground plane, in order round the edge.
    const glm::dvec3 a = through({-.5, 0, -.5}), b = through({.5, 0, -.5}), c2 = through({.5, 0, .5}),
                     d2 = through({-.5, 0, .5});
    g.line(a, b, shape);
    g.line(b, c2, shape);
    g.line(c2, d2, shape);
    g.line(d2, a, shape);
    // Half the X scale reaches the middle of the +X edge. The absolute value keeps a negative
    // scale from turning the arrow round.
    if (selected) g.arrow(T, T + (std::fabs(S.x) / 2.0) * unit(R * glm::dvec3(1, 0, 0)), kArrow);
  }
  if (selected) {
    const double dist = glm::length(T - camera);
    for (int i = 0; i < 3; ++i) {
      // The cast relies on Axis counting X, Y, Z from 0, the order axis_color also uses.
      const AxisLook look = selected_axis(dist, locked, static_cast<Axis>(i));
      glm::dvec3 axis(0.0);
      axis[i] = 1.0;
      g.line(T, T + look.length * unit(R * axis), axis_color(i, look.alpha));
    }
  }
}

void draw_gizmos(engine::World& world) {
  auto* lines = world.get_resource_mut<engine::render::DebugLines>();
  if (!lines) return;
  const auto* config = world.get_resource<engine::render::GizmoConfig>();
  Gizmos g(*lines, config ? *config : engine::render::GizmoConfig{});
  // 21 lines each way, one unit apart, cover a square of 20 by 20 at height 0.
  for (int i = -10; i <= 10; ++i) {
    g.line({i, 0, -10}, {i, 0, 10}, kGrid);
    g.line({-10, 0, i}, {10, 0, i}, kGrid);
  }
  // The first origin found is enough; the loop stops after it.
  for (const engine::GlobalTransform& o : world.query<engine::GlobalTransform, engine::With<composite::CompositeOrigin>>()) {
    const glm::dvec3 O = o.translation;
    g.line(O - glm::dvec3(0.4, 0, 0), O + glm::dvec3(0.4, 0, 0), kOrigin);
    g.line(O - glm::dvec3(0, 0.4, 0), O + glm::dvec3(0, 0.4, 0), kOrigin);
    g.line(O - glm::dvec3(0, 0, 0.4), O + glm::dvec3(0, 0, 0.4), kOrigin);
    break;
  }
  // Stays at the world origin when there is no scene camera, which then only affects the length of
  // the selected axes.
  glm::dvec3 camera(0.0);
  for (const engine::GlobalTransform& c : world.query<engine::GlobalTransform, engine::With<SceneCam>>()) {
    camera = c.translation;
    break;
  }
  const Doc& doc = world.resource<Doc>();
  std::optional<Axis> locked;
  // The axis counts only while a modal edit is running and has locked it.
  if (doc.modal && doc.modal->axis_locked) locked = doc.modal->axis;
  for (auto [p, w] : world.query<composite::CompositePart, engine::GlobalTransform>()) {
    // The index is used to subscript the document's parts, so an entity whose index lies past
    // their end is skipped.
    if (p.index >= doc.def.parts.size()) continue;
    part_gizmo(g, doc.def.parts[p.index], w, doc.selected == p.index, camera, locked);
  }
}

}  // namespace quarn::plugins::editor
