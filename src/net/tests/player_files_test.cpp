// The player's files may have been replaced by anything: none of them can end
// the program or make it wait.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "net/account.hpp"
#include "net/identity.hpp"
#include "settings/settings.hpp"
#include "test_dir.hpp"

namespace quarn::net {
namespace {

namespace fs = std::filesystem;

// Each file as a link to an endless device, then as a pipe nobody writes to.
TEST(PlayerFiles, DevicesAndPipesUnderTheirNamesAreRefused) {
  for (const bool pipe : {false, true}) {
    core::TestDir dir;
    for (std::string_view name : {kSettingsFile, kLegacySettingsFile, kAccountFile, kIdentityFile}) {
      const fs::path p = dir.path() / name;
      if (pipe) {
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
      } else {
        fs::create_symlink("/dev/zero", p);
      }
    }
    EXPECT_EQ(Settings::load_from(dir.path()).player_name, Settings{}.player_name) << pipe;
    EXPECT_FALSE(read_account_file(dir.path())) << pipe;
    const LoadedIdentity id = load_or_create_identity(dir.path());
    ASSERT_TRUE(id.problem) << pipe;
    EXPECT_NE(id.problem->find("non è un file regolare"), std::string::npos) << *id.problem;
  }
}

}  // namespace
}  // namespace quarn::net
