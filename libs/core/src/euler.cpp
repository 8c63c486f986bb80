#include "quarn/core/euler.hpp"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

namespace quarn::core {

glm::vec3 euler_xyz_degrees(const Quat& in) {
  double x = in[0], y = in[1], z = in[2], w = in[3];
  const double len = std::sqrt(x * x + y * y + z * z + w * w);
  if (!(len > 1e-12) || !std::isfinite(len)) {
    x = y = z = 0;
    w = 1;
  } else {
    x /= len, y /= len, z /= len, w /= len;
  }
  // R = Rx(a) * Ry(b) * Rz(c); R(i, j) is row i, column j (glm: m[j][i]).
  const glm::dmat3 m = glm::mat3_cast(glm::dquat(w, x, y, z));
  auto R = [&](int i, int j) { return m[j][i]; };
  const double sb = std::clamp(R(0, 2), -1.0, 1.0);
  const double b = std::asin(sb);
  double a = 0, c = 0;
  if (std::fabs(sb) < 0.9999999) {
    a = std::atan2(-R(1, 2), R(2, 2));
    c = std::atan2(-R(0, 1), R(0, 0));
  } else {
    // Gimbal lock: the whole turn about the shared axis goes into the first angle.
    a = std::atan2(R(2, 1), R(1, 1));
  }
  return glm::vec3(static_cast<float>(a), static_cast<float>(b), static_cast<float>(c)) * 57.29578f;
}

Quat quat_from_euler_xyz_degrees(const glm::vec3& d) {
  const glm::vec3 r = d * 0.017453292f;
  const glm::quat q = glm::angleAxis(r.x, glm::vec3(1, 0, 0)) * glm::angleAxis(r.y, glm::vec3(0, 1, 0)) *
                      glm::angleAxis(r.z, glm::vec3(0, 0, 1));
  return {q.x, q.y, q.z, q.w};
}

}  // namespace quarn::core
