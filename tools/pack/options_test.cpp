/*
 * Runs the parser on real folders and key files in a temporary directory. A table pairs faulty
 * command lines with the exact text of their errors. After it, two command lines that must succeed
 * show the default output path, the level and the two sources of a key.
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_dir.hpp"

namespace quarn::tools {
namespace {

TEST(PackOptions, ChecksEveryOption) {
  core::TestDir dir;
  std::filesystem::create_directories(dir.path() / "assets");
  const std::string root = dir.path().string();
  std::ofstream(dir.path() / "short.key") << "abc";
  // Sixty-four digits and a line break, which must not spoil the key; each pair "aa" makes one
  // byte, hence 0xaa at index 0 below.
  std::ofstream(dir.path() / "good.key") << std::string(64, 'a') << "\n";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // A row expects the first fault the parser meets: errors found while reading the arguments come
  // before those raised after the loop, such as the missing root or the clash of the two key
  // options.
  const Case cases[] = {
      {{}, "--root è obbligatorio"},
      {{"--root", dir.path().parent_path().string()},
       "--root: «" + dir.path().parent_path().string() + "» non contiene una cartella assets"},
      {{"--root", root, "--level", "0"}, "--level: valore «0» fuori dall'intervallo 1–19"},
      {{"--root", root, "--level", "20"}, "--level: valore «20» fuori dall'intervallo 1–19"},
      {{"--root", root, "--level", "3x"}, "--level: valore «3x» fuori dall'intervallo 1–19"},
      {{"--root", root, "--level"}, "--level vuole un valore"},
      {{"--root", root, "--root", root}, "--root: opzione ripetuta"},
      {{"--root", root, "--zip"}, "opzione sconosciuta: --zip"},
      {{"--root", root, "--out", ""}, "--out: percorso vuoto"},
      {{"--root", root, "--key-file", (dir.path() / "short.key").string()},
       "--key-file: «" + (dir.path() / "short.key").string() + "»: chiave di 3 caratteri esadecimali, attesi 64"},
      {{"--root", root, "--encrypt", "--key-file", (dir.path() / "good.key").string()},
       "--encrypt e --key-file si escludono: usane una"},
  };
  for (const Case& c : cases) {
    auto r = parse_pack_options(c.args);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().what(), c.error);
  }
  auto ok = parse_pack_options({"--root", root, "--level", "7", "--key-file", (dir.path() / "good.key").string()});
  ASSERT_TRUE(ok.ok()) << ok.error().what();
  EXPECT_EQ(ok->out, dir.path() / "assets.bundle");
  EXPECT_EQ(ok->options.level, 7);
  EXPECT_EQ(ok->options.key->at(0), 0xaa);
  // Passes only in a build whose built-in key is valid, as the parser refuses --encrypt otherwise.
  EXPECT_TRUE(parse_pack_options({"--root", root, "--encrypt"})->options.key.has_value());
}

}  // namespace
}  // namespace quarn::tools
