/*
 * Runs collect_composites on a temporary folder that mixes good files with entries it must skip or
 * fail on, and checks the names, the failure count and the log lines. Each test builds a folder of
 * its own through Composites.
 */
#include "dev/icon_render/icon_list.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "test_dir.hpp"

namespace quarn::plugins::icon_render {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_of(const IconList& list) {
  std::vector<std::string> out;
  for (const IconEntry& e : list.entries) out.push_back(e.name);
  return out;
}

struct Composites {
  core::TestDir dir;
  Composites() {
    // Three of these are wanted. The extension is compared with its case, so d.JSON is skipped,
    // and e.json.bak has the extension .bak.
    for (const char* name : {"b.json", "a.b.json", "c.json", "notes.txt", "d.JSON", ".json", "e.json.bak"}) {
      std::ofstream(dir.path() / name) << R"({"version": 1, "name": "x", "parts": []})";
    }
    std::ofstream(dir.path() / "broken.json") << "{ not json";
    fs::create_directory(dir.path() / "folder.json");
    ::mkfifo((dir.path() / "pipe.json").c_str(), 0644);  // would block a plain read for ever
    std::ofstream big(dir.path() / "big.json");
    big.close();
    // One byte over the limit, reached by setting the size rather than by writing the data.
    fs::resize_file(dir.path() / "big.json", kMaxCompositeFileBytes + 1);
  }
};

TEST(IconList, RegularJsonFilesInNameOrderByStem) {
  Composites c;
  ::testing::internal::CaptureStderr();
  const IconList all = collect_composites(c.dir.path(), {});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(names_of(all), (std::vector<std::string>{"a.b", "b", "c"}));
  // The broken file, the folder, the pipe and the oversized file fail without blocking.
  EXPECT_EQ(all.failures, 4u) << log;
  EXPECT_NE(log.find("[icons] " + (c.dir.path() / "broken.json").string() + ": "), std::string::npos) << log;
  EXPECT_NE(log.find("[icons] 3 composite da renderizzare"), std::string::npos) << log;
}

TEST(IconList, FilterNamesAndAMissingFolder) {
  Composites c;
  // The result follows the file names, not the order of the filter.
  EXPECT_EQ(names_of(collect_composites(c.dir.path(), {"c", "a.b", "nosuch"})), (std::vector<std::string>{"a.b", "c"}));
  // The folder still holds four entries that cannot be read; the count stays 0 because the filter
  // drops them before any read.
  const IconList none = collect_composites(c.dir.path(), {"nosuch"});
  EXPECT_TRUE(none.entries.empty());
  EXPECT_EQ(none.failures, 0u) << "a name matching nothing is no failure";
  ::testing::internal::CaptureStderr();
  const IconList missing = collect_composites(c.dir.path() / "missing", {});
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(missing.entries.empty());
  EXPECT_EQ(missing.failures, 1u);
  EXPECT_NE(log.find("[icons] impossibile leggere"), std::string::npos) << log;
  // The early return for a missing folder comes before the line with the count.
  EXPECT_EQ(log.find("composite da renderizzare"), std::string::npos) << log;
}

}  // namespace
}  // namespace quarn::plugins::icon_render
