/*
 * Turns effect rates into whole numbers of particles per frame and passes them to the renderer.
 * emit_particles runs in PostUpdate and keeps the counts in ParticleEmission; extract_particles,
 * registered as a scene extractor, copies them with the effect's description and position into a
 * ParticleDraw. No single particle is stored or moved here.
 */
#include "quarn/engine/scene/particles.hpp"

#include <algorithm>
#include <cmath>

#include "quarn/engine/ecs.hpp"
#include "quarn/engine/render/render_plugin.hpp"

namespace quarn::engine::scene {

// Adds rate times dt to the debt and pays out whole particles, so slow rates still emit. At rate
// 30 and dt 0.025 the first call owes 0.75 and returns 0; the second owes 1.5, returns 1 and keeps
// 0.5.
std::uint32_t take_due_particles(ParticleEmission& e, float rate, float dt, std::uint32_t capacity) {
  if (std::isfinite(rate) && rate > 0.0f && std::isfinite(dt) && dt > 0.0f) e.owed += double(rate) * double(dt);
  const double whole = std::floor(e.owed);
  const auto n = static_cast<std::uint32_t>(std::min<double>(whole, capacity));
  // What the ring cannot hold is dropped, not owed for ever.
  e.owed = std::min(e.owed - whole, 1.0);
  return n;
}

namespace {

void emit_particles(Query<ParticleEffectInstance, Mut<ParticleEmission>> instances, Res<Time> time,
                    Res<Assets<ParticleEffect>> effects) {
  const float dt = time->delta_secs();
  for (auto [instance, emission] : instances) {
    ParticleEmission& e = *emission;
    // Last frame's batch joins the total before the new one is computed, so born counts only the
    // particles that came before spawn.
    e.born += e.spawn;
    e.dt = dt;
    const ParticleEffect* effect = effects->get(instance.effect);
    e.spawn = effect ? take_due_particles(e, effect->desc.rate, dt, std::clamp<std::uint32_t>(
                                                                          effect->desc.capacity, 1, render::kMaxParticleCapacity))
                     : 0;
  }
}

void extract_particles(World& world, render::Scene& scene, glm::dvec3 origin) {
  const auto* effects = world.get_resource<Assets<ParticleEffect>>();
  auto* ctx = world.get_resource_mut<render::RenderContext>();
  const auto* images = world.get_resource<Assets<Image>>();
  if (!effects) return;
  for (auto [e, instance, emission, gt, texture, vis] :
       world.query<Entity, ParticleEffectInstance, ParticleEmission, GlobalTransform, Opt<EffectTexture>,
                   Opt<InheritedVisibility>>()) {
    const ParticleEffect* effect = effects->get(instance.effect);
    // Hidden emitters are not drawn, but emit_particles still advances their counts.
    if (!effect || (vis && !vis->visible)) continue;
    render::ParticleDraw d;
    d.instance = e.to_bits();
    d.effect = effect->desc;
    d.emitter = gt.translation;
    d.origin = origin;
    d.born = emission.born;
    d.spawn = emission.spawn;
    d.dt = emission.dt;
    if (texture && ctx && images) {
      if (auto id = ctx->image(*images, texture->image)) d.texture = *id;
    }
    scene.particles.push_back(std::move(d));
  }
}

}  // namespace

void ParticlesPlugin::build(App& app) const {
  init_asset<ParticleEffect>(app);
  app.world().init_resource<render::SceneExtractors>().extractors.push_back(&extract_particles);
  app.add_systems(PostUpdate, emit_particles);
}

}  // namespace quarn::engine::scene
