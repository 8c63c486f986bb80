/*
 * Requests the unit models and animation clips, builds one animation graph from the clips, and
 * publishes handles to them as the UnitAssets resource. setup_unit_assets runs load_unit_assets
 * and hands the result to the commands; the ring is the one part that depends on a renderer.
 * equip_items takes the resource as optional and does nothing until it exists.
 */
#include "gameplay/units/unit_assets.hpp"

#include "quarn/core/log.hpp"
#include "quarn/engine/render/mesh.hpp"
#include "quarn/engine/render/renderer.hpp"
#include "quarn/engine/ui/visuals.hpp"

namespace quarn::plugins::units {

namespace {

using Clip = engine::scene::AnimationClip;

}  // namespace

engine::render::StandardMaterial ring_material() {
  engine::render::StandardMaterial m;
  m.base_color = engine::ui::Color::srgba(0.3f, 1.0f, 0.45f, 0.9f).linear;
  // Green goes above 1 here, so the emissive part is brighter than the base colour can be.
  m.emissive = glm::vec4(0.2f, 2.5f, 0.6f, 1.0f);
  m.unlit = true;
  m.double_sided = true;  // no face culling
  // Blending is what gives the 0.9 alpha of the base colour an effect: about a tenth of the ground
  // shows through.
  m.alpha_mode = engine::render::AlphaMode::Blend;
  m.depth_bias = 100000.0f;
  return m;
}

UnitAssets load_unit_assets(engine::AssetServer& server, engine::Assets<engine::scene::AnimationGraph>& graphs,
                            engine::render::RenderContext* render) {
  using Model = engine::scene::GltfModel;
  UnitAssets a;
  a.king = server.load<Model>("models/characters/king.glb");
  a.peasant_male = server.load<Model>("models/characters/peasant_male.glb");
  a.peasant_female = server.load<Model>("models/characters/peasant_female.glb");

  engine::scene::AnimationGraph g;
  // Puts one clip directly under the graph's root with weight 1 and returns its node. It holds g
  // by reference, so it must not be called once g has been moved into graphs.
  auto clip = [&](const char* name, std::uint64_t mask) {
    return g.add_clip_with_mask(server.load<Clip>(std::string("animations/") + name + ".glb"), mask, 1.0f, g.root());
  };
  a.idle = clip("idle", 0);
  a.walking = clip("walking", 0);
  a.running = clip("running", 0);
  a.fight_punching = clip("fight_punching", 0);
  a.mining = clip("mining", 0);
  a.digging = clip("digging", 0);
  a.gathering = clip("gathering", 0);
  a.carrying = clip("carrying_arm_only", 0b01);
  // These clips are already in the graph with mask 0. The mask belongs to the node, so a second
  // use with another mask needs a node of its own; 0b10 shares no bit with the 0b01 of the
  // carrying clip.
  a.idle_masked = clip("idle", 0b10);
  a.walking_masked = clip("walking", 0b10);
  a.running_masked = clip("running", 0b10);
  a.graph = graphs.add(std::move(g));

  // Without a renderer the ring handles keep their defaults. Mesh and material fail independently,
  // and a failure is only logged, so the models and clips still load.
  if (render && render->renderer) {
    if (auto mesh = render->add_mesh(engine::render::make_annulus(0.55f, 0.7f, 32), true)) {
      a.ring_mesh = *mesh;
    } else {
      core::log("units")->warn("anello di selezione: mesh non creata: {}", mesh.error().what());
    }
    if (auto mat = render->renderer->add_material(ring_material())) {
      a.ring_material = *mat;
    } else {
      core::log("units")->warn("anello di selezione: materiale non creato: {}", mat.error().what());
    }
  }

  a.pickaxe = server.load<Model>("models/instruments/SM_Item_Pickaxe_01.glb");
  a.shovel = server.load<Model>("models/instruments/SM_Item_Shovel_01.glb");
  a.log = server.load<Model>("models/nature/trees/SM_Prop_Log_01.glb");
  a.rock_a = server.load<Model>("models/nature/rocks/SM_Env_Rock_02.glb");
  a.rock_b = server.load<Model>("models/nature/rocks/SM_Env_Rock_04.glb");
  a.supply_box = server.load<Model>("models/items/misc/SM_Item_Crate_01.glb");
  // Has to come after the loads above, since it reads the fields they fill. A model added to
  // UnitAssets needs an entry here too.
  a.models = {game::model_handle(a.king),    game::model_handle(a.peasant_male), game::model_handle(a.peasant_female),
              game::model_handle(a.pickaxe), game::model_handle(a.shovel),       game::model_handle(a.log),
              game::model_handle(a.rock_a),  game::model_handle(a.rock_b),       game::model_handle(a.supply_box)};
  return a;
}

void setup_unit_assets(engine::Commands commands, engine::ResMut<engine::AssetServer> server,
                       engine::ResMut<engine::Assets<engine::scene::AnimationGraph>> graphs,
                       std::optional<engine::ResMut<engine::render::RenderContext>> render) {
  commands.insert_resource(
      load_unit_assets(*server, *graphs, render ? &**render : nullptr));
}

}  // namespace quarn::plugins::units
