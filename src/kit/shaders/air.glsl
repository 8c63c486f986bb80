// The air's height over sea level as the sky sees it: above kAirFadeStart the
// dome fades out and space shows, and above kAirFadeEnd it is gone.
#ifndef QUARN_AIR_GLSL
#define QUARN_AIR_GLSL
#include "planet_radius.glsl"

const float kAirFadeStart = 900.0;
const float kAirFadeEnd = 2400.0;
#endif
