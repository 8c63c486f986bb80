/*
 * Registers the resources, the voice message and the systems that make up the ambient audio.
 * Start-up fills the catalogue once; after that three separate Update groups run, which share
 * state only through the resources created here.
 */
#include "gameplay/ambient_audio/ambient_audio_plugin.hpp"

#include "gameplay/ambient_audio/catalog.hpp"
#include "gameplay/ambient_audio/jobs.hpp"
#include "gameplay/ambient_audio/mixer.hpp"
#include "gameplay/ambient_audio/music.hpp"
#include "gameplay/ambient_audio/probes.hpp"
#include "gameplay/ambient_audio/sfx.hpp"
#include "world/clock/clock_plugin.hpp"
#include "quarn/engine/schedule.hpp"

namespace quarn::plugins::ambient_audio {
namespace {

template <typename T>
void init_if_absent(engine::App& app) {
  // A value already in the world wins over the default one, so a resource inserted earlier
  // survives the build.
  if (!app.world().contains_resource<T>()) app.init_resource<T>();
}

}  // namespace

void AmbientAudioPlugin::build(engine::App& app) const {
  init_if_absent<AudioMixSettings>(app);
  init_if_absent<MusicDirector>(app);
  init_if_absent<MusicState>(app);
  init_if_absent<SoundCatalog>(app);
  init_if_absent<StereoProbes>(app);
  init_if_absent<WorldContext>(app);
  init_if_absent<ProbeTileCache>(app);
  init_if_absent<AmbientMixer>(app);
  init_if_absent<ProbeTimer>(app);
  init_if_absent<VoiceSfxState>(app);
  init_if_absent<JobSfxState>(app);
  init_if_absent<ProbeRetries>(app);
  app.add_message<PlayVoiceSfx>();

  app.add_systems(engine::Startup, engine::systems(load_catalog));
  // The chain goes from probes to mixer to music, and runs after the clock systems so that it
  // works with this frame's time.
  app.add_systems(engine::Update, engine::chain(sample_probes_throttled, tick_ambient_mixer, tick_music_director,
                                                apply_music_fades)
                                      .after<clock::ClockSystems>());
  // Queueing comes first, so a request can be dispatched in the frame it is read.
  app.add_systems(engine::Update, engine::chain(queue_voice_sfx, dispatch_voice_sfx));
  app.add_systems(engine::Update, engine::systems(attach_spatial_listener, tick_job_sfx));
}

}  // namespace quarn::plugins::ambient_audio
