#pragma once
// Unicode lower case (root locale, full mappings) of UTF-8 text, for sorting
// and comparing player-typed names. Text ICU cannot map is returned unchanged.

#include <string>
#include <string_view>

namespace quarn::server {

std::string unicode_lower(std::string_view utf8);

}  // namespace quarn::server
