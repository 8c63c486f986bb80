#pragma once
// The thumbnail generator: every catalogue model is photographed once in an
// off-screen studio (1000 units along +X, render layer 20, which the viewport
// camera does not draw) into a 128 x 128 image, saved as a PNG in
// "assets/.thumbcache" and loaded from there on later runs while it is newer
// than its model and decodes. One model at a time, one step per frame.

#include <cstdint>

#include "quarn/engine/ecs.hpp"
#include "quarn/engine/image.hpp"

namespace quarn::plugins::editor {

inline constexpr unsigned kThumbLayer = 20;
inline constexpr double kStudioX = 1000.0;
// Cache files looked at per frame (each is decoded to check it).
inline constexpr std::size_t kThumbChecksPerFrame = 32;
// A model without bounds after this many frames is given up.
inline constexpr std::uint32_t kThumbFramingFrames = 240;
// Frames the framed model settles (textures, tints) before the picture.
inline constexpr std::uint32_t kThumbSettleFrames = 30;
// Frames the picture may take to be written.
inline constexpr std::uint32_t kThumbSaveFrames = 121;

// A 128 x 128 render-target image, transparent until a camera draws it.
engine::Image thumb_target_image();

void setup_thumbs(engine::World& world);
void thumb_gen(engine::World& world, engine::Local<engine::MessageCursor> saved_cursor);
// Every entity below a studio model gets the studio's render layer (and is
// left out of picking) as soon as its scene is spawned.
void thumb_propagate_layers(engine::World& world);

}  // namespace quarn::plugins::editor
