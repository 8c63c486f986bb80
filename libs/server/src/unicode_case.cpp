#include "quarn/server/unicode_case.hpp"

#include <unicode/ucasemap.h>

#include <memory>

namespace quarn::server {
namespace {

using CaseFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view utf8, CaseFn fn) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), ucasemap_close);
  if (U_FAILURE(status) || utf8.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::string(utf8);
  const auto len = static_cast<int32_t>(utf8.size());
  // Lower case and folding grow UTF-8 text by at most a factor of 3 (one code point to three).
  std::string out(utf8.size() * 3 + 4, '\0');
  const int32_t n = fn(map.get(), out.data(), static_cast<int32_t>(out.size()), utf8.data(), len, &status);
  if (U_FAILURE(status)) return std::string(utf8);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::string unicode_lower(std::string_view utf8) { return map_case(utf8, ucasemap_utf8ToLower); }

std::string unicode_fold(std::string_view utf8) { return map_case(utf8, ucasemap_utf8FoldCase); }

}  // namespace quarn::server
