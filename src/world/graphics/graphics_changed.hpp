#pragma once
// Sent by the graphics settings' change detection in each frame whose graphics
// block differs from the one last applied.

namespace quarn::plugins::graphics {

struct GraphicsChanged {
  bool rebuild_terrain = false;  // the terrain or foliage level changed
};

}  // namespace quarn::plugins::graphics
