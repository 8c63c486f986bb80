/*
 * Camera mathematics under a reversed depth convention, where the near plane has depth 1 and
 * distance tends to 0. The projection built here feeds both directions of the pixel-to-world
 * mapping, and the frustum planes are read from a matrix with the same convention, so a change to
 * the depth range has to reach all of them. The rest stands apart: a clear colour that survives
 * tone mapping, bloom weights per mip level and the clipping of view rectangles.
 */
#include "quarn/engine/render/camera.hpp"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

#include "quarn/engine/render/scene.hpp"

namespace quarn::engine::render {

namespace {

// The tone mapper's colour matrices (tonemap.frag), column by column.
const glm::mat3 kAcesIn(0.59719f, 0.07600f, 0.02840f, 0.35458f, 0.90834f, 0.13383f, 0.04823f, 0.01566f, 0.83777f);
const glm::mat3 kAcesOut(1.60475f, -0.10208f, -0.00327f, -0.53108f, 1.10813f, -0.07276f, -0.07367f, -0.00605f,
                         1.07602f);

// The inverse of the fit y = (v(v + 0.0245786) − 0.000090537) / (v(0.983729v + 0.432951) + 0.238081).
float inverse_fit(float y) {
  // The negated test sends NaN to black as well.
  if (!(y > 0.0f)) return 0.0f;  // the curve is clamped to black below its root
  // The cap keeps a positive and the result finite: 0.999 gives about 24.
  const double Y = std::clamp(static_cast<double>(y), 0.0, 0.999);
  // Multiplying the fit out gives a*v*v + b*v + c = 0. As a > 0 and c < 0, exactly one root is
  // positive, and the plus sign picks it. For y = 0.5, v is about 0.709.
  const double a = 1.0 - 0.983729 * Y, b = 0.0245786 - 0.432951 * Y, c = -(0.000090537 + 0.238081 * Y);
  return static_cast<float>((-b + std::sqrt(b * b - 4.0 * a * c)) / (2.0 * a));
}

}  // namespace

// Undoes the tone mapper's steps in reverse order: output matrix, curve, input matrix. Negative
// results are cut to 0, so a strongly saturated colour may come back only approximately. Alpha
// passes through unchanged.
glm::vec4 clear_for_display(glm::vec4 display) {
  const glm::vec3 fitted = glm::inverse(kAcesOut) * glm::clamp(glm::vec3(display), 0.0f, 1.0f);
  const glm::vec3 hdr =
      glm::inverse(kAcesIn) * glm::vec3(inverse_fit(fitted.r), inverse_fit(fitted.g), inverse_fit(fitted.b));
  return glm::vec4(glm::max(hdr, glm::vec3(0.0f)), display.a);
}

float bloom_level_weight(const BloomSettings& s, std::uint32_t mip, std::uint32_t last_mip) {
  const float t = last_mip > 0 ? std::min(float(mip) / float(last_mip), 1.0f) : 0.0f;
  // Both limits keep the divisions below away from zero.
  const float curvature = std::clamp(s.low_frequency_boost_curvature, 0.0f, 0.999f);
  const float high_pass = std::max(s.high_pass_frequency, 1e-4f);
  float boost = (1.0f - std::pow(1.0f - t, 1.0f / (1.0f - curvature))) * s.low_frequency_boost;
  if (s.composite == BloomComposite::EnergyConserving) boost *= 1.0f - s.intensity;
  // Full weight up to t = high_pass, then a linear fall to 0 at twice that: with 0.25, t = 0.375
  // gets half.
  const float pass = 1.0f - std::clamp((t - high_pass) / high_pass, 0.0f, 1.0f);
  return (s.intensity + boost) * pass;
}

glm::mat4 reversed_infinite_perspective(float fov_y, float aspect, float near) {
  float f = 1.0f / std::tan(0.5f * fov_y);
  glm::mat4 m(0.0f);
  m[0][0] = f / aspect;
  m[1][1] = f;
  // Makes clip w the distance in front of the camera, which world_to_viewport() relies on to
  // reject points behind it.
  m[2][3] = -1.0f;
  m[3][2] = near;  // depth = near / distance: 1 at the near plane, 0 at infinity
  return m;
}

glm::mat4 Camera::projection_matrix(float aspect) const {
  if (const auto* p = std::get_if<Perspective>(&projection)) {
    return reversed_infinite_perspective(p->fov_y, aspect, p->near);
  }
  const auto& o = std::get<Orthographic>(projection);
  float h = 0.5f * o.height;
  float w = h * aspect;
  // Reversed depth as for perspective: near maps to 1, far to 0 (glm's
  // zero-to-one ortho maps its "near" to 0, so the two are passed swapped).
  return glm::orthoRH_ZO(-w, w, -h, h, o.far, o.near);
}

// Each step of one EV halves the result; EV 0 gives about 0.83.
float Camera::exposure() const { return 1.0f / (1.2f * std::exp2(exposure_ev100)); }

std::optional<Ray> viewport_to_world(const Camera& camera, glm::vec2 size, glm::vec2 point) {
  if (size.x <= 0.0f || size.y <= 0.0f) return std::nullopt;
  glm::mat4 inv = glm::inverse(camera.projection_matrix(size.x / size.y) * camera.view_matrix());
  // Pixels count downwards and NDC y upwards, hence the flip.
  glm::vec2 ndc{2.0f * point.x / size.x - 1.0f, 1.0f - 2.0f * point.y / size.y};
  glm::vec4 near_h = inv * glm::vec4(ndc, 1.0f, 1.0f);
  // Depth 0 would lie at infinity in perspective, where w is 0, so the second point uses 0.5:
  // twice the near distance. The ray starts on the near plane.
  glm::vec4 far_h = inv * glm::vec4(ndc, 0.5f, 1.0f);
  if (near_h.w == 0.0f || far_h.w == 0.0f) return std::nullopt;
  glm::vec3 a = glm::vec3(near_h) / near_h.w;
  glm::vec3 b = glm::vec3(far_h) / far_h.w;
  glm::vec3 d = b - a;
  float len = glm::length(d);
  if (!(len > 0.0f) || !std::isfinite(len)) return std::nullopt;
  return Ray{a, d / len};
}

std::optional<glm::vec2> world_to_viewport(const Camera& camera, glm::vec2 size, glm::vec3 world) {
  if (size.x <= 0.0f || size.y <= 0.0f) return std::nullopt;
  glm::vec4 clip = camera.projection_matrix(size.x / size.y) * camera.view_matrix() * glm::vec4(world, 1.0f);
  // Behind a perspective camera or level with it. A point in front but outside the view still
  // returns, with coordinates beyond the viewport.
  if (clip.w <= 0.0f) return std::nullopt;
  glm::vec3 ndc = glm::vec3(clip) / clip.w;
  if (!std::isfinite(ndc.x) || !std::isfinite(ndc.y)) return std::nullopt;
  return glm::vec2((ndc.x + 1.0f) * 0.5f * size.x, (1.0f - ndc.y) * 0.5f * size.y);
}

Frustum frustum_from(const glm::mat4& m) {
  // The transpose makes t[i] row i of the matrix, so each clip condition such as -w <= x becomes a
  // sum or difference of rows.
  glm::mat4 t = glm::transpose(m);
  Frustum f;
  f.planes[0] = t[3] + t[0];  // left
  f.planes[1] = t[3] - t[0];  // right
  f.planes[2] = t[3] + t[1];  // bottom
  f.planes[3] = t[3] - t[1];  // top
  // With reversed depth z_ndc <= 1 is the near plane and z_ndc >= 0 the far one.
  f.planes[4] = t[3] - t[2];  // near
  // Unit normals make a plane's result a true distance, which build_draw_list() compares with a
  // sphere's radius.
  for (auto& p : f.planes) {
    float n = glm::length(glm::vec3(p));
    if (n > 0.0f) p /= n;
  }
  return f;
}

std::optional<ViewRect> clamp_view_rect(const ViewRect& rect, glm::uvec2 target) {
  if (rect.position.x >= target.x || rect.position.y >= target.y) return std::nullopt;
  ViewRect r = rect;
  // The check above keeps this subtraction from wrapping. At position 100 in a target 120 wide, a
  // width of 50 becomes 20.
  r.size = glm::min(rect.size, target - rect.position);
  if (r.size.x == 0 || r.size.y == 0) return std::nullopt;
  return r;
}

}  // namespace quarn::engine::render
