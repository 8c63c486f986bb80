#pragma once

namespace quarn::engine {

class App;

// Opens SDL (video, events, game controllers), the primary window if there is
// one, and adds the systems that pump events and apply window edits.
void install_sdl_backend(App& app, bool vulkan);

}  // namespace quarn::engine
