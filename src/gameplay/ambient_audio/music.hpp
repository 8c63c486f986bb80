#pragma once
// The music director: one looping track of the mood (day, night, or war when
// forced), chosen at random from the mood's playlist, cross-faded with
// linear fades when the mood changes, and its volume following the music bus
// and the camera's height. Tracks are loaded when chosen and freed with their
// entity. A track whose entity is gone or whose file failed is replaced on
// the next frame; a failed file is not chosen again in the run.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "gameplay/ambient_audio/catalog.hpp"
#include "gameplay/ambient_audio/probes.hpp"
#include "settings/settings.hpp"
#include "quarn/engine/commands.hpp"
#include "quarn/engine/entity.hpp"
#include "quarn/engine/query.hpp"

namespace quarn::plugins::ambient_audio {

inline constexpr std::uint8_t kNoForcedMood = 255;

struct MusicDirector {
  float fade_seconds = 4.0f;  // at least 0.05 is used
  std::uint8_t forced_mood = kNoForcedMood;
  bool enabled = true;
};

struct MusicState {
  std::uint64_t rng = 1297437121;
  std::optional<engine::Entity> current;
  MusicMood mood = MusicMood::Day;
  std::set<std::string> broken;  // tracks whose file failed, never chosen again
};

struct MusicTrack {
  float progress = 0.0f;
  float target = 0.0f;
  bool fading_out = false;
  std::string path;  // the asset the track plays
};

// The playlist of the mood to play: `m`'s when it has tracks, else Day's; null when neither has any.
const std::vector<std::string>* playlist_for(const SoundCatalog& catalog, MusicMood m);
// The mood the director plays this frame (automatic or forced).
MusicMood choose_mood(const MusicDirector& director, const MusicState& state, const SoundCatalog& catalog,
                      float daylight);

struct MusicInputs {
  engine::Res<MusicDirector> director;
  engine::Res<AudioMixSettings> mix;
  engine::Res<SoundCatalog> catalog;
  engine::Res<WorldContext> context;
  engine::Res<StereoProbes> probes;
  std::optional<engine::Res<net::Settings>> settings;
  std::optional<engine::ResMut<engine::AssetServer>> server;
};

void tick_music_director(MusicInputs in, engine::ResMut<MusicState> state, engine::Commands commands,
                         engine::Query<engine::Entity, engine::Mut<MusicTrack>, engine::Opt<engine::audio::AudioPlayer>,
                                       engine::Has<engine::audio::AudioSink>>
                             tracks);

void apply_music_fades(engine::Res<engine::Time> time, engine::Res<MusicDirector> director, engine::Commands commands,
                       engine::Query<engine::Entity, engine::Mut<MusicTrack>, engine::Opt<engine::Mut<engine::audio::AudioSink>>>
                           tracks);

}  // namespace quarn::plugins::ambient_audio

namespace quarn::engine {
template <>
struct SystemParam<plugins::ambient_audio::MusicInputs>
    : ParamBundle<plugins::ambient_audio::MusicInputs, Res<plugins::ambient_audio::MusicDirector>,
                  Res<plugins::ambient_audio::AudioMixSettings>, Res<plugins::ambient_audio::SoundCatalog>,
                  Res<plugins::ambient_audio::WorldContext>, Res<plugins::ambient_audio::StereoProbes>,
                  std::optional<Res<net::Settings>>, std::optional<ResMut<AssetServer>>> {};
}  // namespace quarn::engine
