#version 450
// One frame of one effect instance: slots [first, first + spawn) of the ring
// receive newborn particles, the others age, move and die.
#define PARTICLE_SET 0
#include "particles.glsl"
layout(local_size_x = 64) in;

layout(push_constant) uniform Push {
  vec4 emitter_dt;    // emitter relative to the anchor, frame seconds
  vec4 accel_drag;    // acceleration, linear drag
  vec4 motion;        // speed, spread, spawn radius, velocity rule (0 rising, 1 burst)
  vec4 life;          // lifetime, min and max factors
  uvec4 ring;         // first newborn slot, newborns, capacity, birth number of the first newborn
} u_push;

uint hash(uint x) {
  x ^= x >> 16; x *= 0x7feb352du;
  x ^= x >> 15; x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}
// Uniform in [0, 1): draw n of birth b.
float rand(uint b, uint n) { return float(hash(b * 8u + n) >> 8) / 16777216.0; }

void main() {
  uint i = gl_GlobalInvocationID.x;
  uint capacity = u_push.ring.z;
  if (i >= capacity) return;
  Particle p = u_particles.p[i];
  uint k = (i + capacity - u_push.ring.x) % capacity;
  float dt = u_push.emitter_dt.w;
  if (k < u_push.ring.y) {
    uint b = u_push.ring.w + k;
    // A uniform point of the ball.
    float r = u_push.motion.z * pow(rand(b, 0u), 1.0 / 3.0);
    float z = 2.0 * rand(b, 1u) - 1.0;
    float phi = 6.28318530718 * rand(b, 2u);
    vec3 dir = vec3(sqrt(max(1.0 - z * z, 0.0)) * cos(phi), z, sqrt(max(1.0 - z * z, 0.0)) * sin(phi));
    vec3 v = vec3(2.0 * rand(b, 3u) - 1.0, 2.0 * rand(b, 4u) - 1.0, 2.0 * rand(b, 5u) - 1.0);
    vec3 velocity = u_push.motion.w > 0.5
        ? v * u_push.motion.x
        : vec3(0.0, u_push.motion.x, 0.0) + vec3(v.x, 0.3 * v.y, v.z) * u_push.motion.y;
    float lifetime = u_push.life.x * mix(u_push.life.y, u_push.life.z, rand(b, 6u));
    p.position_age = vec4(u_push.emitter_dt.xyz + r * dir, 0.0);
    p.velocity_lifetime = vec4(velocity, max(lifetime, 1e-6));
  } else if (p.velocity_lifetime.w > 0.0) {
    float age = p.position_age.w + dt;
    if (age >= p.velocity_lifetime.w) {
      p.velocity_lifetime.w = 0.0;
    } else {
      vec3 v = p.velocity_lifetime.xyz + u_push.accel_drag.xyz * dt;
      v *= 1.0 - u_push.accel_drag.w * dt;
      p.position_age = vec4(p.position_age.xyz + v * dt, age);
      p.velocity_lifetime.xyz = v;
    }
  }
  u_particles.p[i] = p;
}
