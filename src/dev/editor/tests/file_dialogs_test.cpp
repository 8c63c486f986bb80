/*
 * Exercises the way from a file dialog to the document and back to disk, without a desktop
 * chooser. A request kind goes into the world, the dialog service passes it to a backend, and the
 * backend runs a small shell script whose output and exit status stand for the user's answer. The
 * service is then called again until nothing is pending, and the tests look at the document and
 * the files. Others call the name, path, reading and saving functions directly. The working
 * directory and the installed asset source belong to the whole process, so tests that change them
 * put them back.
 */
#include "dev/editor/file_dialogs.hpp"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "dev/editor/dialogs_system.hpp"
#include "dev/editor/editor_plugin.hpp"
#include "test_dir.hpp"
#include "wait_until.hpp"
#include "quarn/core/asset_source.hpp"
#include "quarn/engine/world.hpp"
#include "quarn/worldgen/planet.hpp"

namespace quarn::plugins::editor {
namespace {
namespace fs = std::filesystem;

TEST(EditorDialogs, ProposedNameIsOneFileName) {
  // Separators and control characters are dropped, so the result cannot name another folder; names
  // that are empty or only dots become "untitled". The string with a NUL is built with its length,
  // since a plain literal would end at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"house", "house.json"},          {"", "untitled.json"},   {".", "untitled.json"},
      {"..", "untitled.json"},          {"a/b\\c", "abc.json"},  {std::string("x\0y\n", 4), "xy.json"},
      {"../../etc/passwd", "....etcpasswd.json"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(proposed_file_name(in), want) << in;
  // 98 letters and a two-byte é make exactly 100 bytes. The extension needs 5 of the 100 allowed,
  // so 95 are left for the stem and the é goes with the rest.
  const std::string long_name = std::string(98, 'a') + "\xC3\xA9";
  const std::string got = proposed_file_name(long_name);
  EXPECT_LE(got.size(), 100u);
  EXPECT_EQ(got, std::string(95, 'a') + ".json");
}

// A URI is turned down when its scheme is not file, when it names a host, or when an escape is cut
// short or decodes to NUL.
TEST(EditorDialogs, PortalResultsAndChooserOutput) {
  EXPECT_EQ(file_uri_to_path("file:///home/u/My%20House.json"), fs::path("/home/u/My House.json"));
  EXPECT_FALSE(file_uri_to_path("https://x/y.json"));
  EXPECT_FALSE(file_uri_to_path("file:///a%00b"));
  EXPECT_FALSE(file_uri_to_path("file:///a%2"));
  EXPECT_FALSE(file_uri_to_path("file://host/a.json"));
  EXPECT_EQ(strip_final_newline("/a/b.json\n"), "/a/b.json");
  // One newline only, the one the chooser prints after the path. A file name may itself end in a
  // newline, and that one must stay.
  EXPECT_EQ(strip_final_newline("/a/b.json\n\n"), "/a/b.json\n");
}

// Each test in its own folder, which is also the working directory (the
// dialogs create "assets/composites" there).
struct DialogFixture : ::testing::Test {
  // The order of these members matters: dir is initialised from temp, and previous_cwd is read
  // before SetUp changes the folder.
  core::TestDir temp;
  fs::path dir = temp.path();
  fs::path previous_cwd = fs::current_path();
  engine::World world;
  void SetUp() override {
    fs::current_path(dir);
    world.insert_resource(Doc{});
    world.insert_resource(DialogReq{});
    world.insert_resource(Dialogs{});
  }
  // Runs before the members are destroyed, so the process has left the temporary folder by the
  // time temp goes.
  void TearDown() override { fs::current_path(previous_cwd); }
  // Writes an executable script that plays the chooser. The stream is a temporary, closed before
  // chmod; a script still open for writing could not be run.
  fs::path fake_chooser(const std::string& body) {
    const fs::path p = dir / "zenity";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }
  // Runs the dialog service until the dialog has been served.
  void serve(DialogKind kind) {
    // The first service call takes up the request, the later ones poll it. Pending is looked at
    // before each further call, so the service is not called again once the dialog is done.
    world.resource_mut<DialogReq>().kind = kind;
    service_dialogs(world);
    ASSERT_TRUE(quarn::testing::wait_until([&] {
      if (!world.resource<Dialogs>().pending) return true;
      service_dialogs(world);
      return false;
    })) << "hung: the dialog was never served";
  }
};

TEST_F(DialogFixture, FakeZenitySavesToThePathItPrints) {
  // The folder "out" does not exist yet, so the save has to create it.
  const fs::path target = dir / "out" / "saved.json";
  // echo ends the path with a newline, as a real chooser does, so the saved name also shows that
  // it was stripped.
  world.resource_mut<Dialogs>().backend = std::make_shared<ProcessDialogBackend>(
      fake_chooser("echo '" + target.string() + "'"), ProcessDialogBackend::Flavor::Zenity);
  world.resource_mut<Doc>().def.name = "gate";
  serve(DialogKind::Save);
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(world.resource<Doc>().path, target);
  EXPECT_EQ(file_label(world.resource<Doc>().path), "saved.json");
}

// A chooser that exits with 1 and prints nothing counts as cancelled. The name, selection and path
// are set to values a fresh document would not have, so a reset would be noticed too.
TEST_F(DialogFixture, CancelledOpenChangesNothing) {
  world.resource_mut<Dialogs>().backend =
      std::make_shared<ProcessDialogBackend>(fake_chooser("exit 1"), ProcessDialogBackend::Flavor::Zenity);
  Doc& doc = world.resource_mut<Doc>();
  doc.def.name = "mine";
  doc.selected = 3;
  doc.path = "/tmp/mine.json";
  serve(DialogKind::Open);
  EXPECT_EQ(world.resource<Doc>().def.name, "mine");
  EXPECT_EQ(world.resource<Doc>().selected, 3u);
  EXPECT_EQ(world.resource<Doc>().path, fs::path("/tmp/mine.json"));
  EXPECT_FALSE(world.resource<Doc>().needs_rebuild);
}

TEST_F(DialogFixture, OpenReadsOnlyRegularFilesOfBoundedSize) {
  EXPECT_FALSE(read_definition_file(dir));  // a folder
  EXPECT_FALSE(read_definition_file(dir / "missing.json"));
  {
    // Seeking to the limit and writing one byte gives a file one byte too large, without writing
    // all the bytes before it. The block closes the file before it is read.
    std::ofstream big(dir / "big.json");
    big.seekp(static_cast<std::streamoff>(kMaxDefinitionBytes));
    big << ' ';
  }
  EXPECT_FALSE(read_definition_file(dir / "big.json"));
  std::ofstream(dir / "bad.json") << "{ not json";
  Doc& doc = world.resource_mut<Doc>();
  // The document must survive a failed open: it keeps its default name and gets only the error
  // text.
  EXPECT_FALSE(open_doc_from(doc, dir / "bad.json"));
  EXPECT_EQ(doc.def.name, "untitled");
  EXPECT_NE(doc.last_error.find("apertura fallita"), std::string::npos);
}

// Dropping a pending dialog must end its process. The inner block exists for that: at its end
// pending and then backend are destroyed.
TEST_F(DialogFixture, AChooserLeftOpenIsEndedAndReaped) {
  pid_t child = 0;
  {
    // exec replaces the shell by sleep under the same process id, so the id in the file is that of
    // the long-running process itself.
    ProcessDialogBackend backend(fake_chooser("echo $$ > '" + (dir / "pid").string() + "'; exec sleep 60"),
                                 ProcessDialogBackend::Flavor::Zenity);
    auto pending = backend.open({DialogKind::Open, dir, ""});
    EXPECT_TRUE(quarn::testing::wait_until([&] { return fs::exists(dir / "pid"); })) << "hung: the chooser never started";
    std::ifstream(dir / "pid") >> child;
    // An id of 0 would make the kill below address the test's own process group, and succeed.
    ASSERT_GT(child, 0);
    EXPECT_FALSE(pending->poll());
  }
  // Signal 0 sends nothing and only asks whether the process exists. A zombie still exists, so the
  // call fails only once the child has been waited for.
  EXPECT_NE(::kill(child, 0), 0);  // gone, and no zombie left behind
}

// A relative path is joined to the launch folder and its dots are resolved, an absolute one stays,
// and an empty one stays empty instead of turning into the folder.
TEST(EditorOpen, StartFileFromTheLaunchFolderReadFromDiskOnly) {
  EXPECT_EQ(resolve_start_file("assets/composites/house.json", "/home/u/game"),
            fs::path("/home/u/game/assets/composites/house.json"));
  EXPECT_EQ(resolve_start_file("../x.json", "/home/u/game"), fs::path("/home/u/x.json"));
  EXPECT_EQ(resolve_start_file("/abs/x.json", "/home/u/game"), fs::path("/abs/x.json"));
  EXPECT_EQ(resolve_start_file("", "/home/u/game"), fs::path(""));

  // A packed copy of the same path is never what gets edited (and saved over).
  core::TestDir d;
  const fs::path file = d.path() / "house.json";
  core::CompositeDef disk;
  disk.version = 1;
  disk.name = "on disk";
  ASSERT_TRUE(core::composite_to_json(file, disk));
  class Packed final : public core::AssetBundle {
   public:
    explicit Packed(std::string key) : key_(std::move(key)) {}
    // nullopt means that the bundle does not hold the key. For its own key it returns a valid
    // definition with another name, so a load from the bundle would succeed and show as "packed".
    std::optional<core::Result<std::vector<std::uint8_t>>> read(std::string_view key) const override {
      if (key != key_) return std::nullopt;
      const std::string old = R"({"version":1,"name":"packed","origin":[0,0,0],"slots":[],"palettes":[],"parts":[]})";
      return core::Result<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(old.begin(), old.end()));
    }
    bool contains(std::string_view key) const override { return key == key_; }
    std::optional<std::vector<std::string>> list_dir(std::string_view) const override { return std::nullopt; }
    std::filesystem::path path() const override { return "test.bundle"; }
    std::size_t entry_count() const override { return 1; }

   private:
    std::string key_;
  };
  // The key is derived from the file's real path, so the bundle does claim this very file.
  core::install_asset_source({std::make_shared<Packed>(core::asset_lookup_key(file)), std::nullopt});
  auto read = load_definition(file);
  // Taken out before the assertions, since a failed one returns at once and would leave the bundle
  // installed for later tests.
  core::install_asset_source({});
  ASSERT_TRUE(read) << read.error().what();
  EXPECT_EQ(read->name, "on disk");
}

TEST(EditorSave, WorldgenCompositesSaveBackByteForByte) {
  core::TestDir d;
  // Pins the count, so that an empty list cannot let the loop pass without checking anything.
  ASSERT_EQ(worldgen::building_stems().size(), 12u);
  for (std::string_view stem : worldgen::building_stems()) {
    const fs::path original = d.path() / "in" / (std::string(stem) + ".json");
    ASSERT_TRUE(core::composite_to_json(original, worldgen::building_composite(stem)));  // as worldgen writes it
    Doc doc;
    ASSERT_TRUE(open_doc_from(doc, original)) << stem;
    const fs::path again = d.path() / "out" / original.filename();
    ASSERT_TRUE(save_doc_to(doc, again)) << stem;
    // Compares the raw contents, so a change in number format, key order or spacing fails, even
    // where both files would load as equal definitions.
    auto a = read_definition_file(original), b = read_definition_file(again);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b) << stem;
  }
}

// Paths that end in no usable file name are labelled like an unsaved document. The byte FF is not
// valid UTF-8 and is shown as the replacement character, whose bytes are EF BF BD.
TEST(EditorDialogs, FileLabel) {
  EXPECT_EQ(file_label(std::nullopt), "(unsaved)");
  EXPECT_EQ(file_label(fs::path("assets/composites/tower.json")), "tower.json");
  EXPECT_EQ(file_label(fs::path("/")), "(unsaved)");
  EXPECT_EQ(file_label(fs::path("a/..")), "(unsaved)");
  EXPECT_EQ(file_label(fs::path("a/b\xff.json")), "b\xEF\xBF\xBD.json");
}

}  // namespace
}  // namespace quarn::plugins::editor
