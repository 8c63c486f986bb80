#pragma once
// Files that hold secrets (the account token, the identity seed) stay
// readable and writable by their owner alone: a file found with wider
// permissions is narrowed, and new content is written under a temporary name
// created 0600 and renamed over the old file, so no moment exists in which the
// secret is readable by others or half written.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "quarn/core/result.hpp"

namespace quarn::net {

// Narrows an existing file to 0600 when group or others have any access; a
// missing file is not an error.
core::Status restrict_to_owner(const std::filesystem::path& path);

// Creates the parent folders, narrows an existing file, then replaces it.
core::Status write_secret_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
core::Status write_secret_file(const std::filesystem::path& path, std::string_view text);

}  // namespace quarn::net
