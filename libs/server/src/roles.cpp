/*
 * Converts between role numbers and their lower-case names.
 */
#include "quarn/server/roles.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace quarn::server {

// kRoleSuperadmin has no case of its own and is named by the default.
std::string_view role_name(std::uint8_t role) {
  switch (role) {
    case kRoleUser: return "user";
    case kRoleGm: return "gm";
    case kRoleAdmin: return "admin";
    default: return "superadmin";
  }
}

// Outer whitespace and letter case do not matter, so " GM " gives kRoleGm. Text matching none of
// the names, empty text included, gives kRoleUser.
std::uint8_t parse_role(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.remove_suffix(1);
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "gm") return kRoleGm;
  if (lower == "admin") return kRoleAdmin;
  if (lower == "superadmin") return kRoleSuperadmin;
  return kRoleUser;
}

}  // namespace quarn::server
