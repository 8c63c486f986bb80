/*
 * Turns the fixed sound keys into lists of playable files. For each key, fill_catalog asks
 * find_sound_variants for the matching asset paths, logs one line with the count, and then stores
 * either loaded handles or, for music, the paths themselves. A key without files still gets an
 * entry with an empty list, so callers must check for emptiness before drawing a variant. The path
 * tables here are indexed by enum value and have to keep the order of the enums.
 */
#include "gameplay/ambient_audio/catalog.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quarn/core/asset_source.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/utf8.hpp"

namespace quarn::plugins::ambient_audio {
namespace {

auto logger() { return core::log("plugins::ambient_audio::catalog"); }

// Folds only A to Z, independent of the locale; other bytes must match exactly. "OGG" equals
// "ogg".
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The last component's extension, or nothing ("x.ogg" → "ogg"; ".ogg" has none).
std::string_view extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file rather than an extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Cuts at the last dot only, so "wind.2.ogg" gives "wind.2", which matches_prefix then accepts for
// the base "wind".
std::string_view stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The character after the base must be a separator or a digit, so "select1" and "select_b" belong
// to "select" but "selection" does not. The comparison is case-sensitive, unlike that of the
// extension.
bool matches_prefix(std::string_view stem, std::string_view base) {
  if (stem == base) return true;
  if (stem.size() <= base.size() || stem.substr(0, base.size()) != base) return false;
  const char c = stem[base.size()];
  return c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9');
}

// The engine decodes every listed format; a name that is not UTF-8 cannot
// become an asset path.
bool playable(const std::filesystem::path& p) { return core::is_valid_utf8(p.string()); }

// A folder that cannot be listed counts as empty, so a missing one ends up as a key with no
// variants instead of an error.
std::vector<std::filesystem::path> listing(const std::filesystem::path& dir) {
  auto entries = core::asset_list_dir(dir);
  return entries ? std::move(*entries) : std::vector<std::filesystem::path>{};
}

}  // namespace

std::string_view layer_path(AmbientLayer l) {
  static constexpr std::array<std::string_view, kLayerCount> kPaths{
      "sounds/animals/birds",       "sounds/animals/cicadas",   "sounds/animals/seagulls",
      "sounds/weather/wind_trees",  "sounds/weather/light_rain", "sounds/weather/heavy_rain",
      "sounds/weather/thunderstorm", "sounds/sea/sea_shore",    "sounds/rivers/normal_river",
      "sounds/rivers/big_river"};
  // The modulo keeps a value outside the enum within the table; it wraps round instead of reading
  // past the end.
  return kPaths[static_cast<std::size_t>(l) % kLayerCount];
}

std::string_view mood_path(MusicMood m) {
  static constexpr std::array<std::string_view, kMoodCount> kPaths{"music/soundtrack_day", "music/soundtrack_night",
                                                                   "music/soundtrack_war"};
  return kPaths[static_cast<std::size_t>(m) % kMoodCount];
}

std::string_view voice_path(VoiceKind v) { return v == VoiceKind::Moving ? "sounds/human/moving" : "sounds/human/select"; }

std::string_view job_path(JobSoundKind j) {
  static constexpr std::array<std::string_view, kJobKindCount> kPaths{"jobs/chop_wood", "jobs/mine_stone",
                                                                      "jobs/dig_clay"};
  return kPaths[static_cast<std::size_t>(j) % kJobKindCount];
}

bool is_audio_file(const std::filesystem::path& path) {
  const std::string s = path.string();
  if (s.ends_with("..")) return false;
  const auto slash = s.find_last_of('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(s) : std::string_view(s).substr(slash + 1);
  const std::string_view ext = extension_of(name);
  for (std::string_view known : {"ogg", "mp3", "wav", "flac", "m4a"}) {
    if (iequals(ext, known)) return true;
  }
  return false;
}

// A folder with the key's name takes precedence: once it exists, files beside it are not
// considered, even if it holds no audio. Inside the folder any audio file counts, whatever its
// name.
std::vector<std::string> find_sound_variants(const std::filesystem::path& root, std::string_view relative) {
  const std::filesystem::path full = root / std::filesystem::path(relative);
  std::vector<std::filesystem::path> kept;
  if (core::asset_is_dir(full)) {
    for (auto& e : listing(full)) {
      if (is_audio_file(e)) kept.push_back(std::move(e));
    }
  } else {
    // For "jobs/chop_wood" this lists the "jobs" folder and keeps names such as "chop_wood.ogg" or
    // "chop_wood_2.ogg".
    const std::filesystem::path parent = full.has_parent_path() ? full.parent_path() : root;
    const std::string base = full.filename().string();
    for (auto& e : listing(parent)) {
      if (is_audio_file(e) && matches_prefix(stem_of(e.filename().string()), base)) kept.push_back(std::move(e));
    }
  }
  // Component by component, bytes within a component (std::filesystem::path's order).
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> out;
  // The trailing slash makes the test below match whole components, so a root "assets" does not
  // accept a key under "assets2".
  const std::string prefix = core::asset_lookup_key(root) + "/";
  for (const auto& p : kept) {
    if (!playable(p)) {
      // The name is converted lossily because it has just failed the UTF-8 check and could not be
      // logged as it is.
      logger()->warn("[audio] formato non supportato: {}", core::utf8_lossy(p.string()));
      continue;
    }
    std::string key = core::asset_lookup_key(p);
    // Keys that do not lie under the root cannot be made relative to it and are dropped without a
    // message.
    if (!key.starts_with(prefix)) continue;
    key.erase(0, prefix.size());
    std::replace(key.begin(), key.end(), '\\', '/');
    // If only slashes are left, the search returns npos and the whole key is erased; the next line
    // then drops it.
    key.erase(0, key.find_first_not_of('/'));
    if (!key.empty()) out.push_back(std::move(key));
  }
  return out;
}

// An empty music playlist is reported as plain information, while an empty layer, voice or job is
// a warning. The doubled braces in the formats print as single ones.
CatalogLine catalog_line(CatalogGroup group, std::string_view name, std::size_t count, std::string_view path) {
  if (count > 0) {
    switch (group) {
      case CatalogGroup::Layer: return {false, fmt::format("[audio] {}: {} variant(i)", name, count)};
      case CatalogGroup::Music: return {false, fmt::format("[audio] playlist {}: {} traccia/e", name, count)};
      case CatalogGroup::Voice: return {false, fmt::format("[audio] voce {}: {} variant(i)", name, count)};
      case CatalogGroup::Job: return {false, fmt::format("[audio] lavoro {}: {} variant(i)", name, count)};
    }
  }
  switch (group) {
    case CatalogGroup::Layer:
      return {true, fmt::format("[audio] nessun asset per {}: cerca `assets/{}.{{mp3,ogg,…}}` o cartella omonima", name, path)};
    case CatalogGroup::Music: return {false, fmt::format("[audio] playlist {}: vuota (prefisso `{}`)", name, path)};
    case CatalogGroup::Voice:
      return {true, fmt::format("[audio] nessuna voce per {}: cerca `assets/{}[n].{{mp3,ogg,…}}`", name, path)};
    case CatalogGroup::Job:
      return {true, fmt::format("[audio] nessun suono lavoro per {}: cerca `assets/{}_[n].{{mp3,ogg,…}}`", name, path)};
  }
  // Reached only for a value outside the enum; gives an empty line that is not a warning.
  return {};
}

namespace {

void log_line(const CatalogLine& line) {
  if (line.warning) {
    logger()->warn("{}", line.text);
  } else {
    logger()->info("{}", line.text);
  }
}

// Keeps the order of the paths, so a handle's index is also the index of its file in the sorted
// list.
std::vector<SoundHandle> load_all(engine::AssetServer& server, const std::vector<std::string>& paths) {
  std::vector<SoundHandle> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(server.load<engine::audio::AudioSource>(p));
  return out;
}

}  // namespace

// Each entry is assigned, not appended to, so filling the same catalogue again replaces its lists
// instead of doubling them.
void fill_catalog(SoundCatalog& catalog, engine::AssetServer& server, const std::filesystem::path& root) {
  for (AmbientLayer l : kAllLayers) {
    auto paths = find_sound_variants(root, layer_path(l));
    log_line(catalog_line(CatalogGroup::Layer, layer_name(l), paths.size(), layer_path(l)));
    catalog.layers[l] = load_all(server, paths);
  }
  for (MusicMood m : {MusicMood::Day, MusicMood::Night, MusicMood::War}) {
    auto paths = find_sound_variants(root, mood_path(m));
    log_line(catalog_line(CatalogGroup::Music, mood_name(m), paths.size(), mood_path(m)));
    // The paths are moved only after the log line has read their count.
    catalog.music[m] = std::move(paths);
  }
  for (VoiceKind v : {VoiceKind::Select, VoiceKind::Moving}) {
    auto paths = find_sound_variants(root, voice_path(v));
    log_line(catalog_line(CatalogGroup::Voice, voice_name(v), paths.size(), voice_path(v)));
    catalog.voices[v] = load_all(server, paths);
  }
  for (JobSoundKind j : {JobSoundKind::ChopWood, JobSoundKind::MineStone, JobSoundKind::DigClay}) {
    auto paths = find_sound_variants(root, job_path(j));
    log_line(catalog_line(CatalogGroup::Job, job_name(j), paths.size(), job_path(j)));
    catalog.jobs[j] = load_all(server, paths);
  }
}

void load_catalog(engine::ResMut<SoundCatalog> catalog, engine::ResMut<engine::AssetServer> server) {
  fill_catalog(*catalog, *server, "assets");
}

}  // namespace quarn::plugins::ambient_audio
