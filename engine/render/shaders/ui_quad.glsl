// The UI pass's quads and gradients, as the pass writes them (std430).
struct UiQuad {
  vec4 rect;    // min.xy, max.xy in output pixels
  vec4 clip;    // min.xy, max.xy
  vec4 color;   // linear RGBA (tint for images and glyphs)
  vec4 uv;      // min.xy, max.xy
  vec4 radius;  // top-left, top-right, bottom-right, bottom-left
  vec4 border;  // left, right, top, bottom
  vec2 tiles;
  uint kind;    // 0 fill, 1 border, 2 gradient, 3 image, 4 glyph
  uint gradient;
};

const uint kMaxStops = 8u;
struct UiGradient {
  vec4 center;  // xy centre, z radius, w stop count
  vec4 colors[kMaxStops];
  vec4 stops[kMaxStops];  // x position in pixels, y exponent of the blend from the hint: log 0.5 / log hint
};

layout(std430, set = 0, binding = 0) readonly buffer Quads { UiQuad quads[]; };
layout(std430, set = 0, binding = 1) readonly buffer Gradients { UiGradient gradients[]; };
layout(push_constant) uniform Push { vec2 viewport; } push;
