#pragma once
// Command line of the test packer: an asset folder becomes "assets.bundle".

#include <filesystem>
#include <string>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/vfs/bundle_pack.hpp"

namespace quarn::tools {

struct PackCommand {
  std::filesystem::path root;  // the folder that holds "assets"
  std::filesystem::path out;
  vfs::PackOptions options;
  bool help = false;
};

inline constexpr const char* kPackUsage =
    "uso: quarn-pack --root CARTELLA [--out FILE] [--level 1-19] [--no-compress]\n"
    "                [--encrypt | --key-file FILE]\n"
    "Impacchetta CARTELLA/assets in FILE (predefinito CARTELLA/assets.bundle).\n"
    "--encrypt cifra con la chiave della build; --key-file con la chiave del file\n"
    "(64 cifre esadecimali).\n";

core::Result<PackCommand> parse_pack_options(const std::vector<std::string>& args);

}  // namespace quarn::tools
