#pragma once
// Command line of the headless server.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/server/server.hpp"

namespace quarn::tools {

struct ServerOptions {
  std::string bind;
  std::optional<std::filesystem::path> save_dir;
  std::optional<std::filesystem::path> cert_out;
  std::optional<std::string> account_url;
  // The balance: a JSON file patched onto the defaults, then "path=value" overrides in order.
  std::optional<std::filesystem::path> balance_file;
  std::vector<std::string> balance_overrides;
  server::ServerConfig config;
  bool help = false;
};

inline constexpr const char* kUsage =
    "uso: quarn-server --bind ADDR:PORT [--save DIR] [--cert-out FILE]\n"
    "                  [--seed N] [--max-players N] [--players-to-start N] [--late-join]\n"
    "                  [--time-rate X] [--start-day D] [--start-month M]\n"
    "                  [--spawn-lat GRADI] [--spawn-lon GRADI] [--spawn-radius R]\n"
    "                  [--account-url URL] [--balance FILE] [--balance-set PERCORSO=VALORE]...\n"
    "La password di ingresso si dà con QUARN_SERVER_PASSWORD, la chiave del registro\n"
    "degli account con QUARN_ACCOUNT_KEY (mai sulla riga di comando).\n";

core::Result<ServerOptions> parse_options(const std::vector<std::string>& args);

}  // namespace quarn::tools
