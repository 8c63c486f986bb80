#pragma once
// The sound catalogue: every sound of the ambient audio, found once at
// start-up by fixed relative paths under the asset root. A key's variants are
// the audio files of a folder named like its path, or the files beside that
// path whose names begin with its last component ("select1.ogg",
// "chop_wood_2.ogg"). Layers, voices and job sounds are loaded at once and
// kept for the run; music is kept as asset paths and loaded only when the
// director picks a track, so a long playlist never sits decoded in memory.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gameplay/ambient_audio/layers.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/audio/audio.hpp"

namespace quarn::plugins::ambient_audio {

using SoundHandle = engine::Handle<engine::audio::AudioSource>;

struct SoundCatalog {
  std::map<AmbientLayer, std::vector<SoundHandle>> layers;
  std::map<MusicMood, std::vector<std::string>> music;  // asset paths, loaded on demand
  std::map<VoiceKind, std::vector<SoundHandle>> voices;
  std::map<JobSoundKind, std::vector<SoundHandle>> jobs;
};

std::string_view layer_path(AmbientLayer l);
std::string_view mood_path(MusicMood m);
std::string_view voice_path(VoiceKind v);
std::string_view job_path(JobSoundKind j);

// True when the last component's extension is ogg, mp3, wav, flac or m4a in any case.
bool is_audio_file(const std::filesystem::path& path);

// The asset paths (relative to `root`, '/'-separated) of the variants of
// `relative` under `root`, in path order. Names that are not UTF-8 are
// skipped with a warning.
std::vector<std::string> find_sound_variants(const std::filesystem::path& root, std::string_view relative);

enum class CatalogGroup : std::uint8_t { Layer, Music, Voice, Job };
struct CatalogLine {
  bool warning = false;
  std::string text;
};
// The start-up line for one key: its name, and the count found or its path.
CatalogLine catalog_line(CatalogGroup group, std::string_view name, std::size_t count, std::string_view path);

// Start-up system: fills SoundCatalog from the "assets" folder (or the bundle).
void load_catalog(engine::ResMut<SoundCatalog> catalog, engine::ResMut<engine::AssetServer> server);
// The same from any root (tests).
void fill_catalog(SoundCatalog& catalog, engine::AssetServer& server, const std::filesystem::path& root);

}  // namespace quarn::plugins::ambient_audio
