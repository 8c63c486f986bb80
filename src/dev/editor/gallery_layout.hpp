#pragma once
// Sizes and texts of the Gallery and the Inspector's shortened names.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::plugins::editor {

inline constexpr float kGalleryPitch = 104.0f;

// max(1, floor(width / 104)); an unusable width gives one column.
std::size_t gallery_columns(float width);

// The name whole when shorter than `cut` + 1 bytes, else its first `cut` bytes
// (moved back to a character start) followed by "..".
std::string cut_name(std::string_view name, std::size_t cut);

// "{done}/{total} render" with done = min(next, thumbs).
std::string gallery_counter(std::size_t next, std::size_t thumbs, std::size_t total);

// Trimmed (Unicode white space) and lower-cased query.
std::string gallery_query(std::string_view filter);
bool gallery_matches(std::string_view name, std::string_view query);

}  // namespace quarn::plugins::editor
