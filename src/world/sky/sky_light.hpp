#pragma once
// Daylight and horizon glow from the sun's elevation e (radians) over the
// point the camera looks at, shared by the sky colours and the god rays:
// D = S((e + 0.06) / 0.2), G = S((e + 0.12) / 0.14) · exp(−(e / 0.22)²),
// S(x) = y² (3 − 2y) with y = x clamped to [0, 1].

namespace quarn::plugins::sky {

struct SkyLight {
  float daylight = 0.0f;
  float glow = 0.0f;
};

SkyLight sky_light(float elevation);

}  // namespace quarn::plugins::sky
