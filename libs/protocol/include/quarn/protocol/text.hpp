#pragma once
// Unicode-aware splitting helpers shared by the chat and administration
// grammars: white space is Unicode's White_Space property.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::protocol {

// Length in bytes of the white-space character at s[i], or 0.
std::size_t white_space_at(std::string_view s, std::size_t i);
std::string_view trim_white(std::string_view s);
std::vector<std::string_view> split_white(std::string_view s);
std::string ascii_lower(std::string_view s);

}  // namespace quarn::protocol
