#pragma once
// Unicode lower case (root locale, full mappings) of UTF-8 text, for sorting
// and comparing player-typed names. Text ICU cannot map is returned unchanged.

#include <string>
#include <string_view>

namespace quarn::server {

std::string unicode_lower(std::string_view utf8);

// Unicode case folding (full: "ß" folds to "ss") of UTF-8 text, for matching
// without regard to case; unchanged where ICU cannot map it.
std::string unicode_fold(std::string_view utf8);

}  // namespace quarn::server
