// Custom material assets and entity-owned meshes in a headless app drawn on
// lavapipe: a material waits for its image, follows its fields, and goes with
// the entities holding it, as does their mesh.
#include <gtest/gtest.h>

#include <glm/glm.hpp>

#include "kit/material/custom_material.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/transform.hpp"

namespace quarn::plugins::material {
namespace {

using engine::render::MaterialBinding;

// Unlit colour times a texture, through the standard shaders' own bindings
// (0: the standard uniform, 1 and 2: texture and sampler).
struct FlatMaterial {
  glm::vec4 color{1.0f};
  engine::Handle<engine::Image> texture;

  engine::render::CustomMaterial pipeline() const {
    engine::render::CustomMaterial m;
    m.fragment_shader = "shaders/standard.wgsl";
    return m;
  }
  // False means the material cannot be built yet. The check comes before the first push_back, so
  // `out` is still untouched when the image is not ready.
  bool bindings(std::vector<MaterialBinding>& out, const ImageIds& images) const {
    auto tex = images(texture);
    if (!tex) return false;
    // Sent as raw bytes, so member order and sizes must match the shader's uniform block: four
    // 16-byte vectors, 64 bytes with no padding between them.
    struct {
      glm::vec4 base_color, emissive, params;
      glm::uvec4 flags;
    } u{color, glm::vec4(0.0f), glm::vec4(0.0f, 0.5f, 0.5f, 0.5f), glm::uvec4(1, 0, 1, 0)};
    out.push_back(engine::render::uniform_binding(0, u));
    out.push_back(engine::render::texture_binding(1, *tex));
    out.push_back(engine::render::sampler_binding(2, *tex));
    return true;
  }
};

struct DisplayCustomMaterial : ::testing::Test {
  engine::App app;

  DisplayCustomMaterial() {
    // A 32 by 32 target keeps drawing cheap and puts the pixel that centre() reads, (16, 16), in
    // the middle.
    engine::DefaultPlugins d = engine::DefaultPlugins::headless();
    d.window.primary_window->resolution.physical_width = 32;
    d.window.primary_window->resolution.physical_height = 32;
    app.add_plugins(d);
    engine::render::RenderPlugin rp;
    // Without validation the error count checked in the destructor would prove nothing.
    rp.options.validation = true;
    app.add_plugins(std::move(rp));
    app.add_plugins(CustomMaterialPlugin<FlatMaterial>{});
    app.world().spawn(engine::render::Camera3d{},
                      engine::Transform::from_xyz(0, 0, 3).looking_at({0, 0, 0}, {0, 1, 0}));
  }
  // Runs after each test body while `app` is still alive, since members are destroyed after this
  // body. Each test of the fixture therefore also asserts clean validation.
  ~DisplayCustomMaterial() override { EXPECT_EQ(renderer().validation_errors(), 0u); }

  engine::render::Renderer& renderer() { return *app.world().resource_mut<engine::render::RenderContext>().renderer; }
  // A failed upload is recorded as a test failure and gives an empty mesh, so the result is not
  // dereferenced.
  engine::render::OwnedMesh quad() {
    auto m = app.world().resource_mut<engine::render::RenderContext>().add_owned_mesh(engine::render::make_quad(4.0f));
    EXPECT_TRUE(m.ok());
    return m.ok() ? *m : engine::render::OwnedMesh{};
  }
  // Mesh3d carries just the id; the OwnedMesh beside it keeps the mesh alive. The local copy ends
  // on return, which leaves the entity as the holder, so despawning it can free the mesh.
  engine::Entity spawn(const engine::Handle<FlatMaterial>& material) {
    auto mesh = quad();
    return app.world().spawn(engine::render::Mesh3d{mesh.id()}, mesh, CustomMaterial3d<FlatMaterial>{material},
                             engine::Transform{});
  }
  const std::uint8_t* centre() {
    // Static because the returned pointer looks into these pixels after the call. The next
    // successful read replaces them, so use one result before asking for another.
    static engine::render::Pixels last;
    auto p = renderer().read_pixels();
    EXPECT_TRUE(p.ok());
    if (p.ok()) last = *p;
    return last.at(16, 16);
  }
};

TEST_F(DisplayCustomMaterial, WaitsForItsImageThenFollowsItsFields) {
  auto& images = app.world().resource_mut<engine::Assets<engine::Image>>();
  // Reserves an id with no image behind it, so bindings() finds nothing for the texture and
  // returns false.
  engine::Handle<engine::Image> tex = images.reserve_handle();
  auto material = add_custom_material(app.world(), FlatMaterial{{1, 0, 0, 1}, tex});
  engine::Entity e = spawn(material);
  app.update();
  EXPECT_FALSE(gpu_custom_material(app.world(), material).valid()) << "the image is not there yet";
  // The entity gets its MeshMaterial3d only once the GPU material exists.
  EXPECT_FALSE(app.world().get<engine::render::MeshMaterial3d>(e));

  // Filling the reserved id makes the handle already stored in the material resolve, with no
  // change to the material itself.
  app.world().resource_mut<engine::Assets<engine::Image>>().insert(tex.id(), engine::Image::solid({255, 255, 255, 255}));
  app.update();
  app.update();
  ASSERT_TRUE(gpu_custom_material(app.world(), material).valid());
  EXPECT_GT(centre()[0], 200);
  EXPECT_LT(centre()[1], 30);

  // Going through get_mut is what announces the asset as modified; the new colour changes the
  // bytes of binding 0 alone.
  app.world().resource_mut<engine::Assets<FlatMaterial>>().get_mut(material)->color = {0, 1, 0, 1};
  app.update();
  app.update();  // the frame in flight
  // Tone mapping desaturates a bright primary: compare the channels.
  const std::uint8_t* c = centre();
  // A relative test: with green at 200, red may be at most 119.
  EXPECT_GT(c[1], c[0] + 80);
  EXPECT_GT(c[1], 180);
}

TEST_F(DisplayCustomMaterial, DespawnedEntitiesFreeTheirMeshAndMaterial) {
  auto& images = app.world().resource_mut<engine::Assets<engine::Image>>();
  auto tex = images.add(engine::Image::solid({255, 255, 255, 255}));
  // The first cycle uploads the image, which stays while its asset lives.
  app.world().despawn(spawn(add_custom_material(app.world(), FlatMaterial{{0, 0, 1, 1}, tex})));
  app.update();
  app.update();
  const engine::render::ResourceCounts before = renderer().resource_counts();
  // A leak of one resource per cycle would show as a difference of 100 in the counts below.
  for (int i = 0; i < 100; ++i) {
    engine::Entity e = spawn(add_custom_material(app.world(), FlatMaterial{{0, 0, 1, 1}, tex}));
    app.update();
    // Proves that the material really reached the GPU in this cycle; otherwise equal counts could
    // mean that nothing was ever created.
    ASSERT_TRUE(app.world().get<engine::render::MeshMaterial3d>(e)) << i;
    // The handle passed to spawn() was a temporary, so the entity is the material's last holder.
    // `tex` still holds the image, whose count must therefore stay level.
    app.world().despawn(e);
    app.update();
  }
  app.update();
  const engine::render::ResourceCounts after = renderer().resource_counts();
  EXPECT_EQ(after.meshes, before.meshes);
  EXPECT_EQ(after.materials, before.materials);
  EXPECT_EQ(after.images, before.images);
}

}  // namespace
}  // namespace quarn::plugins::material
