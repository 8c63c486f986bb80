#pragma once
// The interface skins: four small images painted in code (framed paper in a
// dark brown rim) and the two nine-slice settings that stretch them over nodes
// of any size. Made once when the HUD plugin is built, never changed; every
// themed panel, button and text box of the client reads them.

#include <cstdint>
#include <vector>

#include "quarn/engine/image.hpp"
#include "quarn/engine/ui/visuals.hpp"
#include "quarn/engine/world.hpp"

namespace quarn::plugins::hud {

struct SkinRecipe {
  std::uint32_t size;      // N: the image is N × N
  float corner_radius;     // r
  float rim_width;         // w
  float shadow_width;      // s
  float light_sign;        // L: +1 lit from above, −1 from below, 0 none
  float roughness;         // j: how much noise frays the outline
  float noise_scale;       // k: grain and stain frequency
  float brightness;        // b
};

inline constexpr SkinRecipe kPanelRecipe{64, 13, 2.5f, 7, 0, 0.9f, 1, 1};
inline constexpr SkinRecipe kButtonRecipe{48, 9, 2, 3.5f, 1, 0.7f, 1, 1};
inline constexpr SkinRecipe kButtonPressedRecipe{48, 9, 2, 3.5f, -1, 0.7f, 1, 1};
inline constexpr SkinRecipe kParchmentRecipe{256, 0, 0, 0, 0, 0, 0.25f, 0.72f};

struct Skins {
  engine::Handle<engine::Image> panel;           // 64 × 64 framed panel
  engine::Handle<engine::Image> button;          // 48 × 48 raised button
  engine::Handle<engine::Image> button_pressed;  // 48 × 48 sunken button, also text boxes
  engine::Handle<engine::Image> parchment;       // 256 × 256 paper, unsliced
  engine::ui::TextureSlicer panel_slice = engine::ui::TextureSlicer::uniform(15);
  engine::ui::TextureSlicer button_slice = engine::ui::TextureSlicer::uniform(11);

  // A node's look with a skin: the image nine-sliced, tinted.
  engine::ui::ImageNode panel_image(engine::ui::Color tint = engine::ui::Color::white()) const;
  engine::ui::ImageNode button_image(engine::ui::Color tint = engine::ui::Color::white()) const;
  engine::ui::ImageNode pressed_image(engine::ui::Color tint = engine::ui::Color::white()) const;
};

// The pixels of one recipe: N × N sRGB RGBA8, rows from the top.
std::vector<std::uint8_t> generate_skin_pixels(const SkinRecipe& recipe);
engine::Image generate_skin_image(const SkinRecipe& recipe);

// Paints the four images into the world's image assets (which must exist).
Skins build_skins(engine::World& world);

// The noise of the drawing, exposed for its tests.
float skin_hash(double i, double j, std::uint64_t salt);
float skin_noise(float x, float y, std::uint64_t salt);

}  // namespace quarn::plugins::hud
