#include "quarn/core/named_thread.hpp"

#include <pthread.h>

namespace quarn::core {

namespace {
thread_local std::string t_name;
}

std::string os_thread_name(std::string_view full) {
  constexpr std::size_t kMax = 15;
  if (full.size() <= kMax) return std::string(full);
  std::size_t cut = kMax;
  // Step back over UTF-8 continuation bytes so the cut lands on a boundary.
  while (cut > 0 && (static_cast<unsigned char>(full[cut]) & 0xC0) == 0x80) --cut;
  return std::string(full.substr(0, cut));
}

void set_current_thread_name(std::string_view full) {
  t_name = std::string(full);
  pthread_setname_np(pthread_self(), os_thread_name(full).c_str());
}

const std::string& thread_name() { return t_name; }

}  // namespace quarn::core
