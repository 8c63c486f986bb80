#pragma once
// What the world needs to know about a component type to keep its values in raw
// table columns: size, alignment and the few operations it calls through
// pointers (relocate, destroy, default-construct).
//
// A component is any object type that can be moved without throwing. A component
// may list components that must come with it:
//   template <> struct ComponentRequires<Transform> { using type = RequiredComponents<GlobalTransform>; };
// Inserting it default-constructs the listed ones when they are missing.

#include <cstddef>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quarn/engine/reflect.hpp"
#include "quarn/engine/type_id.hpp"

namespace quarn::engine {

template <typename... C>
struct RequiredComponents {};
template <typename T>
struct ComponentRequires {
  using type = RequiredComponents<>;
};

struct ComponentInfo {
  TypeId id = 0;
  std::string_view name;
  std::size_t size = 0;
  std::size_t align = 1;
  // Moves are plain byte copies and destruction does nothing.
  bool trivial = false;
  // Moves the value at src into uninitialised dst and ends the life of src.
  void (*relocate)(void* dst, void* src) noexcept = nullptr;
  void (*destroy)(void* value) noexcept = nullptr;
  // Default-constructs at dst; null for types without a default (never required).
  void (*construct_default)(void* dst) noexcept = nullptr;
  // Appends the components this one requires (directly).
  void (*required)(std::vector<const ComponentInfo*>& out) = nullptr;
  // The type's field table (FieldTable<T>) for inspectors; empty without one.
  std::span<const FieldInfo> fields;
};

template <typename T>
const ComponentInfo& component_info();

namespace detail {
template <typename... R>
void list_required(std::vector<const ComponentInfo*>& out, RequiredComponents<R...>) {
  static_assert((std::is_default_constructible_v<R> && ...), "a required component has a default value");
  (out.push_back(&component_info<R>()), ...);
}
}  // namespace detail

template <typename T>
const ComponentInfo& component_info() {
  static_assert(std::is_object_v<T> && !std::is_const_v<T> && !std::is_array_v<T>,
                "a component is a plain object type");
  static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_destructible_v<T>,
                "a component must move without throwing: tables move rows between them");
  static const ComponentInfo info = [] {
    ComponentInfo i;
    i.id = type_id<T>();
    i.name = type_name<T>();
    i.size = sizeof(T);
    i.align = alignof(T);
    i.trivial = std::is_trivially_copyable_v<T>;
    i.relocate = [](void* dst, void* src) noexcept {
      T* from = std::launder(static_cast<T*>(src));
      ::new (dst) T(std::move(*from));
      from->~T();
    };
    i.destroy = [](void* value) noexcept { std::launder(static_cast<T*>(value))->~T(); };
    if constexpr (std::is_default_constructible_v<T>) {
      i.construct_default = [](void* dst) noexcept { ::new (dst) T(); };
    }
    i.required = [](std::vector<const ComponentInfo*>& out) {
      detail::list_required(out, typename ComponentRequires<T>::type{});
    };
    i.fields = table_fields<T>();
    return i;
  }();
  return info;
}

}  // namespace quarn::engine
