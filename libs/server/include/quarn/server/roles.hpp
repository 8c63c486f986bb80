#pragma once
// Player roles: one byte, 0 user, 1 gm, 2 admin, 3 superadmin.

#include <cstdint>
#include <string_view>

namespace quarn::server {

inline constexpr std::uint8_t kRoleUser = 0;
inline constexpr std::uint8_t kRoleGm = 1;
inline constexpr std::uint8_t kRoleAdmin = 2;
inline constexpr std::uint8_t kRoleSuperadmin = 3;

// "user", "gm", "admin", "superadmin"; bytes above 3 read as "superadmin".
std::string_view role_name(std::uint8_t role);

// Trimmed, ASCII case-insensitive: "gm" 1, "admin" 2, "superadmin" 3, else 0.
std::uint8_t parse_role(std::string_view text);

}  // namespace quarn::server
