#pragma once
// Decodes the QR codes in an image with zbarimg (package zbar-tools): the
// texts it finds, one per line, or "" when it finds none.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_dir.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/engine/image.hpp"

namespace quarn::testing {

inline std::string zbar_decode(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
  core::TestDir dir;
  const std::filesystem::path png = dir.path() / "image.png";
  if (!core::write_file_atomic(png, engine::encode_png(width, height, rgba))) return "<not written>";
  std::string out;
  if (FILE* p = ::popen(("zbarimg --raw -q " + png.string() + " 2>/dev/null").c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace quarn::testing
