#pragma once
// Dense ids and readable names for C++ types, used to index component storages,
// resources and plugins without RTTI lookups on hot paths.

#include <cstdint>
#include <string_view>

namespace quarn::engine {

using TypeId = std::uint32_t;

namespace detail {
TypeId next_type_id();
}

// A small integer, unique per type within the process, assigned on first use.
template <typename T>
TypeId type_id() {
  static const TypeId id = detail::next_type_id();
  return id;
}

// The type's name as the compiler spells it, for error messages.
template <typename T>
constexpr std::string_view type_name() {
  std::string_view p = __PRETTY_FUNCTION__;
  const auto start = p.find("T = ") + 4;
  const auto end = p.find_first_of(";]", start);
  return p.substr(start, end - start);
}

// Ends the program with a message: for programmer mistakes (a system asking for
// a resource nobody inserted, a duplicate plugin, an ordering cycle).
[[noreturn]] void fatal(std::string_view message);

}  // namespace quarn::engine
