#pragma once
// AmbientAudioPlugin: the sound of the planet and the music. It owns the mix
// settings, the sound catalogue (filled once at start-up), the location
// probes, the ambient layer mixer, the music director, the voice answers of
// units and the job sounds. Its systems have no run condition: ambient sound
// and music also play in the menus. Resources inserted before the plugin is
// built are kept (tests insert their own mix settings).

#include "quarn/engine/app.hpp"

namespace quarn::plugins::ambient_audio {

struct AmbientAudioPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::ambient_audio
