#pragma once
// The compact binary codec: one routine per type serves both directions.
//
// A record declares its fields once, in wire order (an archive is callable
// with any number of fields):
//
//   struct Pong { std::uint64_t value; };
//   template <typename Ar> void serialize(Ar& ar, Pong& p) { ar(p.value); }
//
// (or as a member `template <typename Ar> void serialize(Ar& ar)`). The same
// routine then writes with a Writer and reads with a Reader. Byte rules: u8 raw;
// wider unsigned integers as LEB128; signed integers zig-zag first; floats as
// little-endian IEEE bits; bool and option tags one byte; strings and
// sequences counted; fixed arrays and records with no count; std::variant as
// its index followed by the alternative. Enumerations travel as their index and
// declare their member count through `kEnumCount`. Readers refuse bad bool,
// option and variant bytes, over-long varints and invalid UTF-8, and reserve
// at most 1 MiB for a list on the strength of its count (nothing when the
// count exceeds the bytes left); bytes after the value are left unread.

#include <array>
#include <concepts>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <glm/vec3.hpp>

#include "quarn/core/result.hpp"
#include "quarn/core/serial/error.hpp"
#include "quarn/core/serial/reader.hpp"
#include "quarn/core/serial/writer.hpp"

namespace quarn::core::serial {

// Number of members of an enumeration that travels as its index; specialise
// for every such enum (`template <> inline constexpr std::uint32_t kEnumCount<Kind> = 12;`).
template <typename E>
inline constexpr std::uint32_t kEnumCount = 0;

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVariant : std::false_type {};
template <typename... T>
struct IsVariant<std::variant<T...>> : std::true_type {};
template <typename T>
struct IsArray : std::false_type {};
template <typename T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};
template <typename T>
struct IsPair : std::false_type {};
template <typename A, typename B>
struct IsPair<std::pair<A, B>> : std::true_type {};

template <typename Ar>
concept Archive = std::same_as<Ar, Writer> || std::same_as<Ar, Reader>;

template <Archive Ar, typename T>
void field(Ar& ar, T& v);

// An empty record (a variant without payload).
struct Unit {
  bool operator==(const Unit&) const = default;
};
template <typename Ar>
void serialize(Ar&, Unit&) {}

namespace detail {

template <typename T>
constexpr unsigned width_bits() {
  return sizeof(T) * 8;
}

template <typename Ar, typename T>
concept HasMemberSerialize = requires(Ar& ar, T& v) { v.serialize(ar); };

template <typename... T, std::size_t... I>
void read_variant(Reader& ar, std::variant<T...>& v, std::uint32_t index, std::index_sequence<I...>) {
  ((index == I ? (void)field(ar, v.template emplace<I>()) : void()), ...);
}

}  // namespace detail

template <Archive Ar, typename T>
void field(Ar& ar, T& v) {
  constexpr bool reading = Ar::kReading;
  if constexpr (std::same_as<T, bool>) {
    if constexpr (reading) v = ar.boolean(); else ar.boolean(v);
  } else if constexpr (std::same_as<T, std::uint8_t>) {
    if constexpr (reading) v = ar.u8(); else ar.u8(v);
  } else if constexpr (std::unsigned_integral<T>) {
    if constexpr (reading) v = static_cast<T>(ar.varint(detail::width_bits<T>()));
    else ar.varint(v);
  } else if constexpr (std::signed_integral<T>) {
    if constexpr (reading) v = static_cast<T>(ar.zigzag(detail::width_bits<T>()));
    else ar.zigzag(v);
  } else if constexpr (std::same_as<T, float>) {
    if constexpr (reading) v = ar.f32(); else ar.f32(v);
  } else if constexpr (std::same_as<T, double>) {
    if constexpr (reading) v = ar.f64(); else ar.f64(v);
  } else if constexpr (std::is_enum_v<T>) {
    static_assert(kEnumCount<T> > 0, "declare serial::kEnumCount for this enumeration");
    if constexpr (reading) v = static_cast<T>(ar.variant_index(kEnumCount<T>));
    else ar.varint(static_cast<std::uint64_t>(v));
  } else if constexpr (std::same_as<T, std::string>) {
    if constexpr (reading) v = ar.string(); else ar.string(v);
  } else if constexpr (IsOptional<T>::value) {
    if constexpr (reading) {
      if (ar.option_tag()) field(ar, v.emplace()); else v.reset();
    } else {
      ar.u8(v ? 1 : 0);
      if (v) field(ar, *v);
    }
  } else if constexpr (IsVector<T>::value) {
    using E = typename T::value_type;
    if constexpr (reading) {
      const std::uint64_t count = ar.varint(64);
      v.clear();
      if constexpr (std::same_as<E, std::uint8_t>) {
        if (count > ar.remaining()) {
          ar.fail(ErrorKind::UnexpectedEnd);
        } else {
          const auto b = ar.raw(static_cast<std::size_t>(count));
          v.assign(b.begin(), b.end());
        }
      } else {
        v.reserve(ar.prealloc(count, sizeof(E)));
        for (std::uint64_t i = 0; i < count && !ar.failed(); ++i) field(ar, v.emplace_back());
        if (ar.failed()) v.clear();
      }
    } else {
      ar.varint(v.size());
      if constexpr (std::same_as<E, std::uint8_t>) ar.raw(std::span<const std::uint8_t>(v));
      else for (auto& e : v) field(ar, e);
    }
  } else if constexpr (IsArray<T>::value) {
    if constexpr (std::same_as<typename T::value_type, std::uint8_t>) {
      if constexpr (reading) ar.copy_raw(v.data(), v.size());
      else ar.raw(std::span<const std::uint8_t>(v));
    } else {
      for (auto& e : v) field(ar, e);
    }
  } else if constexpr (IsPair<T>::value) {
    field(ar, v.first);
    field(ar, v.second);
  } else if constexpr (IsVariant<T>::value) {
    constexpr auto n = static_cast<std::uint32_t>(std::variant_size_v<T>);
    if constexpr (reading) {
      const std::uint32_t index = ar.variant_index(n);
      if (!ar.failed()) detail::read_variant(ar, v, index, std::make_index_sequence<n>{});
    } else {
      ar.varint(v.index());
      std::visit([&](auto& alt) { field(ar, alt); }, v);
    }
  } else if constexpr (std::same_as<T, glm::vec<3, double>> || std::same_as<T, glm::vec<3, float>>) {
    field(ar, v.x);
    field(ar, v.y);
    field(ar, v.z);
  } else if constexpr (detail::HasMemberSerialize<Ar, T>) {
    v.serialize(ar);
  } else {
    serialize(ar, v);
  }
}

// Appends the encoding of v; the only failure is a buffer that cannot grow.
template <typename T>
Status encode_into(Writer& w, const T& v) {
  try {
    field(w, const_cast<T&>(v));
  } catch (const std::bad_alloc&) {
    return Error(std::string(error_text(ErrorKind::BufferFull)));
  } catch (const std::length_error&) {
    return Error(std::string(error_text(ErrorKind::BufferFull)));
  }
  return {};
}

template <typename T>
Result<std::vector<std::uint8_t>> encode(const T& v) {
  Writer w;
  if (auto st = encode_into(w, v); !st) return std::move(st).error();
  return w.take();
}

// Reads one value from the front of `bytes`; trailing bytes are ignored.
template <typename T>
Result<T> decode(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  T v{};
  field(r, v);
  if (r.failed()) return Error(std::string(error_text(r.error().value_or(ErrorKind::UnexpectedEnd))));
  return v;
}

// As decode, with the failure kind kept for callers that branch on it.
template <typename T>
std::optional<ErrorKind> decode_into(std::span<const std::uint8_t> bytes, T& out) {
  Reader r(bytes);
  field(r, out);
  return r.error();
}

}  // namespace quarn::core::serial
