// The atmosphere limb's brightness, shared by its two stages.
#ifndef QUARN_LIMB_GLSL
#define QUARN_LIMB_GLSL
// Luminance (cd/m²) of the glow where the line of sight grazes the shell.
const float kLimbLuminance = 3000.0;
#endif
