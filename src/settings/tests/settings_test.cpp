/*
 * Pins down how settings travel between the record, the JSON text and the disk, and how the older
 * binary file is taken over. The text tests call settings_to_json and settings_from_json directly;
 * the load tests place files in a fresh TestDir, run Settings::load_from on it and look at both
 * the record and what is left in the directory. The remaining tests cover the legacy decoder, the
 * graphics presets and the choice of configuration directory. Many are tables whose rows each hold
 * an input and its expected outcome.
 */
#include "settings/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "settings/config_dir.hpp"
#include "settings/settings_writer.hpp"
#include "test_dir.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/serial/codec.hpp"

namespace quarn::net {
namespace {

namespace fs = std::filesystem;
using core::TestDir;

// The exact expected text, so a change of field order, indentation or number format shows up as a
// failure. Floats appear in short form, 0.6 and not the longer decimal expansion of the 32-bit
// value, and whole ones keep their .0. first_run and run_only are absent because they are not
// stored.
constexpr std::string_view kDefaultFile = R"({
  "player_name": "Player",
  "music_volume": 0.6,
  "sfx_volume": 0.8,
  "graphics": {
    "preset": "Medium",
    "foliage": 2,
    "terrain": 2,
    "entities": 2,
    "clouds": 2,
    "sky_detail": 2,
    "water": 2,
    "ground_detail": 2,
    "god_rays": 2,
    "shadows": 0,
    "ssao": 2,
    "aa": "Fxaa",
    "bloom": true,
    "rain": true,
    "display_mode": "Windowed",
    "resolution": null,
    "vsync": true,
    "ui_scale": 1.0
  },
  "controls": {
    "scheme": "Auto",
    "glyphs": "Auto",
    "edge_pan": true,
    "pan_speed": 1.0,
    "zoom_speed": 1.0,
    "rotate_speed": 1.0,
    "deadzone": 0.15,
    "zoom_smoothing": 0.5,
    "snap_to_targets": false,
    "bindings": {}
  },
  "chat": {
    "x": 16.0,
    "y": 140.0,
    "collapsed": false,
    "hidden": false
  }
})";

// The fallback text equals no expected content, so an unreadable file fails the comparison instead
// of ending the test with an exception.
std::string read_text(const fs::path& p) { return core::read_text_file(p).value_or("<missing>"); }

// Goes through LegacySettings::serialize, which fixes the order: name, music, effects.
std::vector<std::uint8_t> legacy_bytes(std::string_view name, float music, float sfx) {
  return *core::serial::encode(LegacySettings{std::string(name), music, sfx});
}

TEST(SettingsFile, DefaultsAreWrittenInTheFileLayoutByteForByte) {
  EXPECT_EQ(settings_to_json(Settings{}), kDefaultFile);
  TestDir dir;
  ASSERT_TRUE(Settings{}.save_to(dir.path()));
  EXPECT_EQ(read_text(dir.path() / "settings.json"), kDefaultFile);
}

TEST(SettingsFile, EveryFieldRoundTrips) {
  Settings s;
  // Quotes, backslashes and a non-ASCII letter exercise the string escaping both ways.
  s.player_name = "Ánna \"the\" \\ builder";
  s.music_volume = 0.33f;
  s.sfx_volume = 0.9f;
  apply_preset(s.graphics, GraphicsPreset::Ultra);
  s.graphics.display_mode = DisplayMode::Borderless;
  s.graphics.resolution = std::pair<std::uint32_t, std::uint32_t>(1920, 1080);
  // The numbers in this record lie inside their permitted ranges; reading would clamp others and
  // the final comparison would fail.
  s.graphics.ui_scale = 1.25f;
  s.controls.scheme = InputScheme::Gamepad;
  s.controls.glyphs = ButtonGlyphs::SteamDeck;
  s.controls.deadzone = 0.2f;
  s.controls.bindings["chat"] = {input::InputBinding::key_of(engine::KeyCode::KeyY),
                                 input::InputBinding::pad_of(input::PadButton::Select)};
  // An empty list means unbound and must come back as an empty list, not as a missing entry.
  s.controls.bindings["zoom_in"] = {};
  // Action ids are not checked against a known set, so an unfamiliar one is kept with its
  // bindings.
  s.controls.bindings["no_such_action"] = {input::InputBinding::wheel_of(input::WheelDirection::Down)};
  s.chat = {20.5f, 100.0f, true, false};
  const std::string text = settings_to_json(s);
  // Arrays are spread over lines with one element each, indented two spaces deeper than their
  // field.
  EXPECT_NE(text.find("\"resolution\": [\n      1920,\n      1080\n    ]"), std::string::npos) << text;
  EXPECT_NE(text.find("\"chat\": [\n        \"KeyY\",\n        \"PadSelect\"\n      ]"), std::string::npos) << text;
  auto back = settings_from_json(text);
  ASSERT_TRUE(back) << back.error().what();
  // A parsed record has first_run false while a fresh one has true, so it is aligned before
  // comparing whole records.
  s.first_run = false;
  EXPECT_EQ(*back, s);
}

TEST(SettingsFile, AcceptsWhatTheRulesAllow) {
  struct Case {
    const char* json;
    std::function<void(const Settings&)> check;
  };
  // Missing fields keep their defaults, unknown fields are ignored at both levels tried here, and
  // a volume of 3 is clamped to 1 rather than refused.
  const Case cases[] = {
      {"{}", [](const Settings& s) { EXPECT_EQ(s, (Settings{.first_run = false})); }},
      {R"({"music_volume": 3, "future": {"x": [1, 2]}, "graphics": {"new_knob": true}})",
       [](const Settings& s) { EXPECT_EQ(s.music_volume, 1.0f); }},
      {R"( {"graphics": {"resolution": null}} )", [](const Settings& s) { EXPECT_FALSE(s.graphics.resolution); }},
      {R"({"controls": {"bindings": {"chat": [], "pause_menu": ["esc"], "pause_menu": ["F2"]}}})",
       [](const Settings& s) {
         EXPECT_TRUE(s.controls.bindings.at("chat").empty());
         // Asserted before indexing: a failure leaves this lambda, so element 0 is not read from
         // an empty list.
         ASSERT_EQ(s.controls.bindings.at("pause_menu").size(), 1u);
         // Bindings form a map, where the later of two equal keys wins: F2 replaces esc. A
         // repeated struct field such as graphics is an error instead.
         EXPECT_EQ(s.controls.bindings.at("pause_menu")[0], input::InputBinding::key_of(engine::KeyCode::F2));
       }},
  };
  for (const Case& c : cases) {
    auto s = settings_from_json(c.json);
    ASSERT_TRUE(s) << c.json << ": " << s.error().what();
    EXPECT_FALSE(s->first_run);
    c.check(*s);
  }
}

// One bad value rejects the whole text, so a caller never gets a partly read record. Unlike an
// out-of-range float, a wrong type or variant is not repaired.
TEST(SettingsFile, RefusesTheWholeFileForAnyInvalidValue) {
  struct Case {
    const char* json;
    const char* message_part;  // empty: any error
  };
  // Variant names are case-sensitive. The 8-bit levels take whole numbers from 0 to 255, so 256,
  // -1 and 2.5 fail; a resolution has exactly two entries; 1 is not a boolean; and text after the
  // first value is refused.
  const Case cases[] = {
      {R"({"graphics": {"preset": "medium"}})", "unknown variant"},
      {R"({"graphics": {"shadows": 256}})", ""},
      {R"({"graphics": {"shadows": -1}})", ""},
      {R"({"graphics": {"shadows": 2.5}})", ""},
      {R"({"graphics": {"resolution": [800]}})", ""},
      {R"({"graphics": {"resolution": [800, 600, 1]}})", ""},
      {R"({"graphics": {}, "graphics": {}})", "duplicate field `graphics`"},
      {R"({"controls": {"bindings": {"chat": "KeyY"}}})", ""},
      {R"({"player_name": 7})", ""},
      {R"([])", ""},
      {R"({} {})", ""},
      {R"({"chat": {"hidden": 1}})", ""},
  };
  for (const Case& c : cases) {
    auto s = settings_from_json(c.json);
    ASSERT_FALSE(s) << c.json;
    // An empty message_part is found at position 0 of whatever message there is, so such rows
    // check only that an error with a position came back.
    EXPECT_NE(s.error().what().find(c.message_part), std::string::npos) << s.error().what();
    EXPECT_NE(s.error().what().find(" at line "), std::string::npos) << s.error().what();
  }
}

TEST(SettingsFile, UnknownTokensAreSkippedAndTheRestStands) {
  // F17 and PadPaddle9 are not known tokens. The first leaves KeyY behind in its list, while the
  // second was the only entry of stop.
  auto s = settings_from_json(R"({"player_name": "Mia", "controls": {"bindings": {
      "chat": ["KeyY", "F17"], "stop": ["PadPaddle9"], "hold": []}}})");
  ASSERT_TRUE(s) << s.error().what();
  EXPECT_EQ(s->player_name, "Mia");
  EXPECT_EQ(s->controls.bindings.at("chat"), std::vector{input::InputBinding::key_of(engine::KeyCode::KeyY)});
  EXPECT_EQ(s->controls.bindings.count("stop"), 0u);  // emptied by skipping: the defaults stay
  EXPECT_TRUE(s->controls.bindings.at("hold").empty());  // stored empty: unbound
}

TEST(SettingsFile, OutOfRangeAndNonFiniteNumbersNeverStay) {
  struct Case {
    const char* json;
    std::function<void(const Settings&)> check;
  };
  // The checks below capture this by reference to compare against the defaults.
  const Settings d;
  const Case cases[] = {
      {R"({"music_volume": 1e39})", [&](const Settings& s) { EXPECT_EQ(s.music_volume, d.music_volume); }},
      {R"({"music_volume": null, "sfx_volume": -2})", [&](const Settings& s) {
         // null stands for a number that is not finite and gives the default, while -2 is a usable
         // number and is clamped to 0.
         EXPECT_EQ(s.music_volume, d.music_volume);
         EXPECT_EQ(s.sfx_volume, 0.0f);
       }},
      {R"({"controls": {"pan_speed": 1e30, "zoom_speed": -5, "rotate_speed": null, "deadzone": 1.5}})",
       [&](const Settings& s) {
         // 1e30 still fits a 32-bit float, so it is clamped to the top of the range; 1e39 above
         // does not fit and becomes the default.
         EXPECT_EQ(s.controls.pan_speed, 3.0f);
         EXPECT_EQ(s.controls.zoom_speed, 0.25f);
         EXPECT_EQ(s.controls.rotate_speed, d.controls.rotate_speed);
         EXPECT_EQ(s.controls.deadzone, 0.9f);
       }},
      {R"({"graphics": {"ui_scale": 40}, "chat": {"x": 1e300}})", [&](const Settings& s) {
         EXPECT_EQ(s.graphics.ui_scale, 2.5f);
         // 1e300 is too large for a float, so the default position is used.
         EXPECT_EQ(s.chat.x, d.chat.x);
       }},
  };
  for (const Case& c : cases) {
    auto s = settings_from_json(c.json);
    ASSERT_TRUE(s) << c.json << ": " << s.error().what();
    c.check(*s);
  }
  // What reaches the file is finite whatever the record held.
  Settings bad;
  bad.music_volume = std::numeric_limits<float>::infinity();
  bad.controls.deadzone = std::numeric_limits<float>::quiet_NaN();
  const std::string text = settings_to_json(bad);
  // The 14 is the length of the quoted field name, its colon and the space, so the first null in
  // the text must be the resolution's. A null music volume would come earlier.
  EXPECT_EQ(text.find("null"), text.find("\"resolution\": null,") + 14) << text;  // the only null
  auto back = settings_from_json(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->music_volume, d.music_volume);
  EXPECT_EQ(back->controls.deadzone, d.controls.deadzone);
}

TEST(SettingsLoad, HugeVolumeInTheFileLoadsAsTheDefaultAndSavesFinite) {
  TestDir dir;
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "settings.json",
                                      std::string(R"({"player_name": "Ugo", "music_volume": 1e39})"), 0644));
  Settings s = Settings::load_from(dir.path());
  EXPECT_EQ(s.player_name, "Ugo");
  EXPECT_EQ(s.music_volume, Settings{}.music_volume);
  // An oversized number is repaired while reading, so the file counts as usable and no backup is
  // made.
  EXPECT_FALSE(fs::exists(dir.path() / "settings.json.bak"));
  {
    SettingsWriter writer(dir.path());
    writer.save(s);
    // save only queues the text; without this wait the read below could still see the old file.
    writer.flush();
    const std::string text = read_text(dir.path() / "settings.json");
    EXPECT_NE(text.find("\"music_volume\": 0.6,"), std::string::npos) << text;
    s.player_name = "Ada";
    writer.save(s);
  }  // dropping the writer writes what is pending
  EXPECT_EQ(Settings::load_from(dir.path()).player_name, "Ada");
}

// An older file holding a NaN: migrated once with the default in its place,
// and the file written then reads back at every later start.
TEST(SettingsLoad, ANanInTheOlderFileMigratesAsTheDefaultAndStays) {
  TestDir dir;
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "settings.postcard",
                                      legacy_bytes("Vera", std::numeric_limits<float>::quiet_NaN(), 0.3f)));
  ::testing::internal::CaptureStderr();
  // With no settings.json present, this call migrates the older file and writes the new one, which
  // the second load depends on.
  const Settings first = Settings::load_from(dir.path());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("impostazioni migrate"), std::string::npos);
  EXPECT_EQ(first.player_name, "Vera");
  EXPECT_EQ(first.music_volume, Settings{}.music_volume);
  EXPECT_EQ(first.sfx_volume, 0.3f);
  ::testing::internal::CaptureStderr();
  // Now settings.json exists and is read directly, so neither message may appear and first_run
  // turns false.
  const Settings second = Settings::load_from(dir.path());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("illeggibile"), std::string::npos) << log;
  EXPECT_EQ(log.find("migrate"), std::string::npos) << "migrated again: " << log;
  EXPECT_EQ(second.player_name, "Vera");
  EXPECT_FALSE(second.first_run);
  EXPECT_FALSE(fs::exists(dir.path() / "settings.json.bak"));
}

TEST(SettingsLoad, WithoutFilesGivesTheDefaultsAndWritesNothing) {
  TestDir dir;
  Settings s = Settings::load_from(dir.path());
  EXPECT_EQ(s, Settings{});
  EXPECT_TRUE(s.first_run);
  // Loading defaults leaves the directory untouched; a file appears only with a later save.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(SettingsLoad, AValidFileWinsOverTheOlderOne) {
  TestDir dir;
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "settings.json", std::string_view(R"({"player_name": "Bea"})")));
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "settings.postcard", legacy_bytes("Old", 0.1f, 0.2f)));
  Settings s = Settings::load_from(dir.path());
  EXPECT_EQ(s.player_name, "Bea");
  EXPECT_FALSE(s.first_run);
}

// Follows the whole recovery path: refuse the JSON, copy it aside, migrate the older file and save
// the result over the refused one.
TEST(SettingsLoad, AnUnusableFileIsKeptAsABackupAndTheOlderFileMigrates) {
  TestDir dir;
  // Well-formed JSON whose lower-case preset is no known variant. Its readable name, Bea, is
  // dropped with the rest.
  const std::string broken = R"({"player_name": "Bea", "graphics": {"preset": "medium"}})";
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "settings.json", broken));
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "settings.postcard", legacy_bytes("Carla", 0.25f, 0.5f)));
  Settings s = Settings::load_from(dir.path());
  EXPECT_EQ(s.player_name, "Carla");
  EXPECT_EQ(s.music_volume, 0.25f);
  EXPECT_EQ(s.sfx_volume, 0.5f);
  // Stays true because the values came from the older file, not from settings.json.
  EXPECT_TRUE(s.first_run);
  EXPECT_EQ(read_text(dir.path() / "settings.json.bak"), broken);
  auto saved = settings_from_json(read_text(dir.path() / "settings.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->player_name, "Carla");
  EXPECT_TRUE(fs::exists(dir.path() / "settings.postcard"));  // only ever read
}

TEST(SettingsLoad, TextThatIsNotUtf8IsKeptAsABackupToo) {
  TestDir dir;
  // The byte 0xFF occurs nowhere in valid UTF-8. The comparisons are made on raw bytes, as the
  // backup has to be an exact copy.
  const std::vector<std::uint8_t> bad{'{', 0xFF, '}'};
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "settings.json", bad));
  Settings s = Settings::load_from(dir.path());
  // With no older file to migrate, an unusable settings.json ends in the defaults, including
  // first_run true.
  EXPECT_EQ(s, Settings{});
  EXPECT_EQ(core::read_file(dir.path() / "settings.json.bak").value_or({}), bad);
  // Nothing was written over the original yet.
  EXPECT_EQ(core::read_file(dir.path() / "settings.json").value_or({}), bad);
}

TEST(LegacySettings, DecodesTheThreeFieldsOrNothing) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool decodes;
  };
  // Fourteen bytes: one for the name length 5, five for the name and four for each float. The
  // variants below each disturb one part.
  auto good = legacy_bytes("Dario", 0.5f, 0.75f);
  auto extra = good;
  // Bytes after the third field are ignored.
  extra.push_back(0x42);
  auto long_name = good;
  // 0x40 announces 64 bytes of name where only 13 bytes follow.
  long_name[0] = 0x40;  // more name than the file holds
  auto bad_utf8 = good;
  // Index 2 is the second letter of the name, since index 0 holds the length.
  bad_utf8[2] = 0xFF;
  // The last float is left with three of its four bytes.
  std::vector<std::uint8_t> short_float(good.begin(), good.end() - 1);
  const Case cases[] = {{good, true}, {extra, true}, {long_name, false}, {bad_utf8, false}, {short_float, false}};
  for (const Case& c : cases) {
    auto got = decode_legacy_settings(c.bytes);
    ASSERT_EQ(got.has_value(), c.decodes);
    if (got) {
      EXPECT_EQ(got->player_name, "Dario");
      EXPECT_EQ(got->sfx_volume, 0.75f);
    }
  }
}

TEST(GraphicsPresets, ApplyAndMatchFollowTheTable) {
  GraphicsConfig g;
  // A default GraphicsConfig equals the Medium column, so matching it changes nothing.
  match_preset(g);
  EXPECT_EQ(g.preset, GraphicsPreset::Medium);
  apply_preset(g, GraphicsPreset::Low);
  EXPECT_EQ(g.foliage, 1);
  EXPECT_EQ(g.sky_detail, 0);
  EXPECT_FALSE(g.bloom);
  // One field off the Low column is enough: no other column has this combination, so the match
  // falls back to Custom.
  g.rain = false;
  match_preset(g);
  EXPECT_EQ(g.preset, GraphicsPreset::Custom);
  apply_preset(g, GraphicsPreset::High);
  // Choosing Custom after High does not keep High's values: the fields go back to the Medium
  // column, with shadows 0 and foliage 2, and only the name is Custom.
  apply_preset(g, GraphicsPreset::Custom);
  EXPECT_EQ(g.preset, GraphicsPreset::Custom);
  EXPECT_EQ(g.shadows, 0);
  EXPECT_EQ(g.foliage, 2);
  for (auto p : {GraphicsPreset::Potato, GraphicsPreset::Low, GraphicsPreset::Medium, GraphicsPreset::High,
                 GraphicsPreset::Ultra}) {
    apply_preset(g, p);
    // Clears the name so that match_preset has to find it from the fields. This also requires the
    // five columns to differ from one another.
    g.preset = GraphicsPreset::Custom;
    match_preset(g);
    EXPECT_EQ(g.preset, p) << preset_name(p);
  }
}

TEST(ConfigDir, FollowsXdgThenHomeThenTheWorkingDirectory) {
  using O = std::optional<std::string>;
  struct Case {
    O home, passwd, xdg;
    fs::path expected;
  };
  // An absolute xdg path wins when a home is known; a relative or empty one is ignored in favour
  // of .config under the home. An empty home falls back to passwd. With neither, the result is
  // .quarn relative to the working directory, even when xdg is set.
  const Case cases[] = {
      {"/home/a", O{}, "/cfg", "/cfg/quarn-game"},
      {"/home/a", O{}, "relative/cfg", "/home/a/.config/quarn-game"},
      {"/home/a", O{}, "", "/home/a/.config/quarn-game"},
      {"", "/home/db", O{}, "/home/db/.config/quarn-game"},
      {O{}, O{}, "/cfg", ".quarn"},
      {O{}, O{}, O{}, ".quarn"},
  };
  // The three sources are passed in as arguments, so the test needs no change to the real
  // environment.
  for (const Case& c : cases) EXPECT_EQ(app_dir_from(c.home, c.passwd, c.xdg), c.expected);
}

}  // namespace
}  // namespace quarn::net
