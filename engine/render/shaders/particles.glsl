// The particles of one effect instance, in a ring of slots; positions are
// relative to the instance's anchor, a fixed world point.
#ifndef QUARN_PARTICLES_GLSL
#define QUARN_PARTICLES_GLSL
struct Particle {
  vec4 position_age;
  vec4 velocity_lifetime;  // lifetime 0: an empty slot
};
layout(std430, set = PARTICLE_SET, binding = 0) buffer Particles { Particle p[]; } u_particles;
#endif
