/*
 * Checks the release parser against a table of faulty command lines and their exact messages, then
 * reads back a complete one. Of the paths given, only the build folder has to exist.
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include "test_dir.hpp"

namespace quarn::tools {
namespace {

TEST(ReleaseOptions, ChecksEveryOption) {
  core::TestDir dir;
  const std::string build = dir.path().string();
  const std::vector<std::string> good{"--build", build, "--store", "/tmp/s", "--version", "1.2.3", "--chunk-base",
                                      "https://cdn.example/c"};
  // Works on a copy of the complete line, so the extra arguments alone can cause the error a row
  // expects.
  auto with = [&](std::vector<std::string> extra) {
    auto a = good;
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  };
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Rows needn't be complete: a bad value is reported before the parser looks for required
  // options, so version 1.2 fails as such though --store is absent.
  const Case cases[] = {
      {{"--build", build}, "--store è obbligatorio"},
      {{"--build", build + "/missing", "--store", "s"}, "--build: «" + build + "/missing» non è una cartella"},
      {{"--build", build, "--version", "1.2"},
       "--version: «1.2» non è una versione semantica (MAJOR.MINOR.PATCH[-pre][+build])"},
      {{"--build", build, "--chunk-base", "http://cdn.example/c"}, "--chunk-base: «http://cdn.example/c» non è un indirizzo https://"},
      {with({"--platform", ""}), "--platform: nome vuoto"},
      {with({"--version", "2.0.0"}), "--version: opzione ripetuta"},
      {with({"--sign"}), "opzione sconosciuta: --sign"},
      {{"--build"}, "--build vuole un valore"},
  };
  for (const Case& c : cases) {
    auto r = parse_release_options(c.args);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().what(), c.error);
  }
  auto ok = parse_release_options(with({"--platform", "linux-aarch64"}));
  ASSERT_TRUE(ok.ok()) << ok.error().what();
  EXPECT_EQ(ok->options.version, "1.2.3");
  EXPECT_EQ(ok->options.platform, "linux-aarch64");
}

}  // namespace
}  // namespace quarn::tools
