#pragma once
// Wall-clock time as the server shows and stores it: whole Unix seconds, 0
// when the clock reads earlier than 1970.

#include <chrono>
#include <cstdint>
#include <string>

namespace quarn::server {

inline std::uint64_t now_unix_secs() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// "2024-03-09": the UTC date of a Unix second (proleptic Gregorian).
std::string utc_date_text(std::uint64_t unix_secs);

}  // namespace quarn::server
