#pragma once
// Recipes and install folders made in code for the updater's tests.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quarn/core/file_io.hpp"
#include "quarn/update/chunk.hpp"
#include "quarn/update/recipe.hpp"

namespace quarn::update::testing {

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

inline Chunk chunk_of(std::string_view text) { return {blake3_hex(bytes_of(text)), text.size()}; }

// A file made of the given pieces, in order.
inline FileRecipe file_of(std::string path, const std::vector<std::string>& pieces, bool executable = false) {
  FileRecipe f;
  f.path = std::move(path);
  f.executable = executable;
  std::string all;
  for (const auto& p : pieces) {
    f.chunks.push_back(chunk_of(p));
    all += p;
  }
  f.len = all.size();
  f.hash = blake3_hex(bytes_of(all));
  return f;
}


inline void write_text(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The file's text, or "" when it cannot be read.
inline std::string read_text(const std::filesystem::path& p) { return core::read_text_file(p).value_or(""); }

}  // namespace quarn::update::testing
