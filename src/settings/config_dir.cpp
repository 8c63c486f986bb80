/*
 * Works out the per-user configuration directory from the environment and the user database. The
 * public call gathers the values and hands them to a separate function that holds the rule, so the
 * rule can be run on given values.
 */
#include "settings/config_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "quarn/core/env.hpp"

namespace quarn::net {

namespace {

std::optional<std::string> passwd_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to report, hence the fallback size.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir) {
    return std::nullopt;
  }
  // The text lives in buf, so it must be copied before returning.
  return std::string(found->pw_dir);
}

}  // namespace

std::filesystem::path app_dir_from(const std::optional<std::string>& home_env,
                                   const std::optional<std::string>& passwd_home,
                                   const std::optional<std::string>& xdg_config_home) {
  std::optional<std::string> home;
  if (home_env && !home_env->empty()) {
    home = home_env;
  } else if (passwd_home && !passwd_home->empty()) {
    home = passwd_home;
  }
  // Without a home the answer is ".quarn", whatever XDG_CONFIG_HOME holds.
  if (!home) return ".quarn";
  if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/') {
    return std::filesystem::path(*xdg_config_home) / "quarn-game";
  }
  return std::filesystem::path(*home) / ".config" / "quarn-game";
}

std::filesystem::path app_dir() {
  const auto home = core::env_string("HOME");
  return app_dir_from(home, home && !home->empty() ? std::nullopt : passwd_home(),
                      core::env_string("XDG_CONFIG_HOME"));
}

}  // namespace quarn::net
