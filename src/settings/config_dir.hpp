#pragma once
// The per-user configuration directory, which holds "settings.json",
// "account.json" and "identity.key": "quarn-game" under XDG_CONFIG_HOME when
// that is an absolute path, else under "$HOME/.config"; ".quarn" below the
// working directory when no home directory can be found at all.
// Nothing here creates the directory: each writer does, just before it writes.
// Safe from any thread; keeps no state.

#include <filesystem>
#include <optional>
#include <string>

namespace quarn::net {

std::filesystem::path app_dir();

// The rule itself, for given values of HOME, the user database's home
// directory and XDG_CONFIG_HOME (each none when unset).
std::filesystem::path app_dir_from(const std::optional<std::string>& home_env,
                                   const std::optional<std::string>& passwd_home,
                                   const std::optional<std::string>& xdg_config_home);

}  // namespace quarn::net
