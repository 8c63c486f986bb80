/*
 * Checks that a thread keeps its full name for the program while the operating system gets a cut
 * one, at most 15 bytes and without a split character.
 */
#include "quarn/core/named_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

namespace quarn::core {
namespace {

TEST(NamedThread, OsNameIsTruncatedOnUtf8Boundary) {
  struct Case { const char* full; const char* os; };
  const Case cases[] = {{"quarn-net", "quarn-net"},
                        {"quarn-account-login", "quarn-account-l"},
                        {"quarn-update-check", "quarn-update-ch"},
                        {"abcdefghijklmn\xc3\xa8", "abcdefghijklmn"}};  // 'è' would straddle byte 15
  for (const auto& c : cases) EXPECT_EQ(os_thread_name(c.full), c.os) << c.full;
}

TEST(NamedThread, SpawnedThreadKeepsFullNameAndSetsOsName) {
  std::string seen_full;
  char seen_os[32] = {};
  auto t = spawn_named("quarn-account-verify", [&] {
    seen_full = thread_name();
    pthread_getname_np(pthread_self(), seen_os, sizeof seen_os);
  });
  // The lambda fills both locals in the new thread, so they may be read only after the join.
  t.join();
  EXPECT_EQ(seen_full, "quarn-account-verify");
  EXPECT_STREQ(seen_os, "quarn-account-v");
}

}  // namespace
}  // namespace quarn::core
