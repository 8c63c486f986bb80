/*
 * Checks how a key such as sounds/animals/birds turns into a list of playable files, and how a
 * whole catalogue is filled from such lists. Tests that need files make them in a folder of their
 * own, mostly empty ones, which is enough because variants are found by name and not by content.
 * The m4a test is the exception: it encodes a tone and decodes it again. The bundle test swaps the
 * asset source that all lookups share, so it has to put the default back. Filling the catalogue
 * needs an AssetServer, so that test starts an AudioTestApp after writing its files.
 */
#include "gameplay/ambient_audio/catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "audio_test_app.hpp"
#include "quarn/core/asset_source.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/engine/audio/audio.hpp"
#include "quarn/soundgen/sounds.hpp"

namespace quarn::plugins::ambient_audio {
namespace {

using testing::touch;

// When the key names a folder, its audio files are the variants and their names need not resemble
// the key. Paths come back relative to the root that was passed in.
TEST(SoundCatalog, FolderFormKeepsAudioFilesInByteOrder) {
  core::TestDir d;
  for (const char* f : {"a.ogg", "B.MP3", "notes.txt"}) touch(d.path() / "sounds/animals/birds" / f);
  // Byte order puts capitals first: B is 0x42 and a is 0x61, so B.MP3 precedes a.ogg. A fixed
  // order matters because a draw picks a variant by its index.
  EXPECT_EQ(find_sound_variants(d.path(), "sounds/animals/birds"),
            (std::vector<std::string>{"sounds/animals/birds/B.MP3", "sounds/animals/birds/a.ogg"}));
  EXPECT_EQ(catalog_line(CatalogGroup::Layer, "Birds", 2, "sounds/animals/birds").text, "[audio] Birds: 2 variant(i)");
}

// With no folder of that name, the last part of the key is a file name prefix. The character after
// it decides: birds_2 belongs to birds, while birdsong goes on with a letter and is another word.
TEST(SoundCatalog, PrefixFormMatchesTheBaseAndASeparator) {
  core::TestDir d;
  for (const char* f : {"birds.ogg", "birds_2.ogg", "birdsong.ogg"}) touch(d.path() / "sounds/animals" / f);
  EXPECT_EQ(find_sound_variants(d.path(), "sounds/animals/birds"),
            (std::vector<std::string>{"sounds/animals/birds.ogg", "sounds/animals/birds_2.ogg"}));

  core::TestDir v;
  // A digit, an underscore, a hyphen or a dot may follow the base. Left out are selection.ogg (a
  // letter follows), Select.ogg (the case differs) and moving1.ogg (another base).
  for (const char* f : {"select.ogg", "select1.ogg", "select_02.mp3", "select-b.wav", "select.old.ogg", "selection.ogg",
                        "Select.ogg", "select10.ogg", "moving1.ogg"}) {
    touch(v.path() / "sounds/human" / f);
  }
  // The order again follows the bytes: hyphen 0x2D, dot 0x2E, digits from 0x31, underscore 0x5F.
  // So select1.ogg comes before select10.ogg, because a dot sorts below the digit 0.
  EXPECT_EQ(find_sound_variants(v.path(), "sounds/human/select"),
            (std::vector<std::string>{"sounds/human/select-b.wav", "sounds/human/select.ogg",
                                      "sounds/human/select.old.ogg", "sounds/human/select1.ogg",
                                      "sounds/human/select10.ogg", "sounds/human/select_02.mp3"}));
}

TEST(SoundCatalog, WhatCountsAsAudio) {
  // The extension is compared without regard to case and only the last one counts, so x.mp3.txt is
  // text. A name that is nothing but .ogg has no extension, and a.ogg/ ends in a separator and so
  // names no file.
  const std::pair<const char*, bool> cases[] = {
      {".ogg", false},      {"x.OGG", true},       {"a/b/c.Flac", true}, {"x.m4a", true},  {"x.wav", true},
      {"x.mp3.txt", false}, {"noext", false},      {"dir/..", false},    {"x.", false},    {"a.ogg/", false},
  };
  for (const auto& [path, audio] : cases) EXPECT_EQ(is_audio_file(path), audio) << path;
}

TEST(SoundCatalog, NamesThatAreNoAssetPathAreSkipped) {
  // A name that is not UTF-8 cannot become an asset path; m4a is played.
  core::TestDir d;
  // The byte 0xFF occurs in no valid UTF-8 text, which makes the fourth name unusable as an asset
  // path. It is skipped alone; the other three files are still found.
  for (const char* f : {"a.ogg", "b.m4a", "c.M4A", "d\xff.ogg"}) touch(d.path() / "jobs/chop_wood" / f);
  EXPECT_EQ(find_sound_variants(d.path(), "jobs/chop_wood"),
            (std::vector<std::string>{"jobs/chop_wood/a.ogg", "jobs/chop_wood/b.m4a", "jobs/chop_wood/c.M4A"}));
}

// An m4a file as the project's sound generator encodes it (AAC in MP4)
// decodes to the sound it holds: its rate, its length and its pitch.
TEST(SoundCatalog, AnM4aFilePlays) {
  core::TestDir d;
  // One second of samples, so that the duration and the zero crossings below can be checked
  // against round numbers.
  std::vector<float> tone(soundgen::kRate);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(i) / soundgen::kRate));
  }
  const auto path = d.path() / "sounds/ui/tone.m4a";
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(soundgen::write_m4a(path, tone));
  // The encoded file must also be found by its key, since decoding alone would not make it part of
  // a catalogue.
  EXPECT_EQ(find_sound_variants(d.path(), "sounds/ui/tone"), (std::vector<std::string>{"sounds/ui/tone.m4a"}));
  const auto bytes = core::read_file(path);
  ASSERT_TRUE(bytes);
  const auto source = engine::audio::decode_audio(*bytes);
  ASSERT_TRUE(source) << source.error().what();
  EXPECT_EQ(source->sample_rate, soundgen::kRate);
  EXPECT_EQ(source->channels, 1u);
  EXPECT_NEAR(source->duration_seconds(), 1.0, 0.06);  // the encoder's priming and padding
  // Rising zero crossings in the middle half second: 440 a second.
  const auto& s = *source->samples;
  int rising = 0;
  // The first and last quarter seconds are left out, where the codec's padding and the tone's
  // edges would disturb the count. Starting at a quarter second also keeps the index i - 1 valid.
  for (std::size_t i = soundgen::kRate / 4; i < soundgen::kRate * 3 / 4 && i < s.size(); ++i) {
    // The comparison adds 1 exactly where the signal goes from below zero to zero or above, which
    // happens once per period.
    rising += s[i - 1] < 0.0f && s[i] >= 0.0f;
  }
  // Half a second at 440 Hz holds 220 periods. A tone decoded at a wrong rate would miss this by
  // far more than 3.
  EXPECT_NEAR(rising, 220, 3);
  float peak = 0.0f;
  for (std::size_t i = soundgen::kRate / 4; i < soundgen::kRate * 3 / 4 && i < s.size(); ++i) {
    peak = std::max(peak, std::abs(s[i]));
  }
  // The loudness must survive too: the tone was written with amplitude 0.5, and a lossy codec gets
  // 10 percent of leeway.
  EXPECT_NEAR(peak, 0.5f, 0.05f);

  // Damaged bytes: an error, not a crash or a sound.
  std::vector<std::uint8_t> cut(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(bytes->size() / 3));
  // Only the first third of the file is left, and the decoder has to report that as an error.
  EXPECT_FALSE(engine::audio::decode_audio(cut));
  std::vector<std::uint8_t> garbage(*bytes);
  // The first 64 bytes stay as they were, so the damage falls on what comes after the start of the
  // file. Every seventh byte from there on is changed.
  for (std::size_t i = 64; i < garbage.size(); i += 7) garbage[i] ^= 0x5A;
  (void)engine::audio::decode_audio(garbage);  // whatever it gives, within bounds (checked under ASan)
}

// A packed bundle in memory holding one folder.
class FakeBundle final : public core::AssetBundle {
 public:
  // Maps a folder key to the full keys of its entries. The transparent comparison lets find take a
  // string_view without building a string.
  std::map<std::string, std::vector<std::string>, std::less<>> dirs;
  std::optional<core::Result<std::vector<std::uint8_t>>> read(std::string_view) const override { return std::nullopt; }
  // Compares against whole keys, so the entries must be stored with their folder in front, as the
  // test below does.
  bool contains(std::string_view key) const override {
    for (const auto& [d, entries] : dirs) {
      if (std::find(entries.begin(), entries.end(), key) != entries.end()) return true;
    }
    return false;
  }
  // A folder the bundle does not hold gives nullopt, which a caller can tell from a folder that is
  // there but empty.
  std::optional<std::vector<std::string>> list_dir(std::string_view key) const override {
    auto it = dirs.find(key);
    if (it == dirs.end()) return std::nullopt;
    return it->second;
  }
  std::filesystem::path path() const override { return "test.bundle"; }
  std::size_t entry_count() const override { return 1; }
};

TEST(SoundCatalog, BundleFolderWinsOverTheDiskFolder) {
  core::TestDir d;
  // A real file in the same folder on disk. It must not show up in the result, neither instead of
  // the packed one nor beside it.
  touch(d.path() / "sounds/sea/sea_shore/disk.ogg");
  auto bundle = std::make_shared<FakeBundle>();
  // The key is made by the same function that asset lookups use, so the entry does not depend on
  // how the test folder's path is spelled.
  const std::string key = core::asset_lookup_key(d.path() / "sounds/sea/sea_shore");
  bundle->dirs[key] = {key + "/packed.ogg"};
  core::install_asset_source({bundle, std::nullopt});
  const auto found = find_sound_variants(d.path(), "sounds/sea/sea_shore");
  // Puts the default source back before the check. Left installed, the fake bundle would also
  // answer the lookups of later tests in this process.
  core::install_asset_source({});
  EXPECT_EQ(found, (std::vector<std::string>{"sounds/sea/sea_shore/packed.ogg"}));
}

// A count of 0 gives a hint with the path to fill. An empty playlist is reported without a
// warning, while the other three groups warn.
TEST(SoundCatalog, EmptyKeysAreListedWithWhereToPutFiles) {
  struct Case {
    CatalogGroup group;
    const char* name;
    const char* path;
    bool warning;
    const char* text;
  };
  for (const Case& c : {
           Case{CatalogGroup::Layer, "SeaShore", "sounds/sea/sea_shore", true,
                "[audio] nessun asset per SeaShore: cerca `assets/sounds/sea/sea_shore.{mp3,ogg,…}` o cartella omonima"},
           Case{CatalogGroup::Music, "Night", "music/soundtrack_night", false,
                "[audio] playlist Night: vuota (prefisso `music/soundtrack_night`)"},
           Case{CatalogGroup::Voice, "Select", "sounds/human/select", true,
                "[audio] nessuna voce per Select: cerca `assets/sounds/human/select[n].{mp3,ogg,…}`"},
           Case{CatalogGroup::Job, "DigClay", "jobs/dig_clay", true,
                "[audio] nessun suono lavoro per DigClay: cerca `assets/jobs/dig_clay_[n].{mp3,ogg,…}`"},
       }) {
    const CatalogLine line = catalog_line(c.group, c.name, 0, c.path);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.warning, c.warning) << c.text;
  }
  // With files present the text carries the name and the count and no path, so the placeholder x
  // must not appear.
  EXPECT_EQ(catalog_line(CatalogGroup::Music, "Day", 3, "x").text, "[audio] playlist Day: 3 traccia/e");
  EXPECT_EQ(catalog_line(CatalogGroup::Voice, "Moving", 1, "x").text, "[audio] voce Moving: 1 variant(i)");
  EXPECT_EQ(catalog_line(CatalogGroup::Job, "ChopWood", 2, "x").text, "[audio] lavoro ChopWood: 2 variant(i)");
}

TEST(SoundCatalog, FillsEveryKeyAndKeepsMusicAsPaths) {
  testing::AudioTestApp t;
  touch(t.root() / "sounds/animals/birds/a.ogg");
  touch(t.root() / "music/soundtrack_day/day.ogg");
  touch(t.root() / "sounds/human/select1.ogg");
  touch(t.root() / "jobs/chop_wood_1.ogg");
  // A folder that exists but is empty must give an empty playlist, just like a missing one.
  std::filesystem::create_directories(t.root() / "music/soundtrack_night");
  t.start();
  SoundCatalog c;
  fill_catalog(c, t.world().resource_mut<engine::AssetServer>(), t.root());
  // Each key gets an entry even when no file was found for it, so the sizes equal the number of
  // keys and not the number of files written above.
  EXPECT_EQ(c.layers.size(), kLayerCount);
  EXPECT_EQ(c.music.size(), kMoodCount);
  EXPECT_EQ(c.voices.size(), 2u);
  EXPECT_EQ(c.jobs.size(), kJobKindCount);
  EXPECT_EQ(c.layers[AmbientLayer::Birds].size(), 1u);
  EXPECT_TRUE(c.layers[AmbientLayer::SeaShore].empty());
  // Music entries are path strings, not handles, which is why the load count below leaves this
  // track out.
  EXPECT_EQ(c.music[MusicMood::Day], (std::vector<std::string>{"music/soundtrack_day/day.ogg"}));
  EXPECT_TRUE(c.music[MusicMood::Night].empty());
  EXPECT_EQ(c.voices[VoiceKind::Select].size(), 1u);
  EXPECT_EQ(c.jobs[JobSoundKind::ChopWood].size(), 1u);
  // Music is not loaded at start-up: only the three other groups' files are.
  EXPECT_EQ(t.world().resource<engine::AssetServer>().pending_loads(), 3u);
}

}  // namespace
}  // namespace quarn::plugins::ambient_audio
