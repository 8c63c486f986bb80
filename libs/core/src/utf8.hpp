#pragma once
// UTF-8 checks for environment values and path texts.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::core {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

bool is_valid_utf8(std::string_view s);

// The text with every invalid sequence replaced by U+FFFD (one per maximal
// invalid subpart).
std::string utf8_lossy(std::string_view s);

}  // namespace quarn::core
