#include "net/server_input.hpp"

#include <cmath>
#include <type_traits>

#include "quarn/core/serial/codec.hpp"

namespace quarn::net {

namespace {

namespace serial = core::serial;

// Walks every field of a message through the same serialize routines the
// codec uses, so a field added to the protocol is checked without a word here.
struct Walker {
  bool finite = true;

  template <typename... T>
  void operator()(T&... v) {
    (visit(v), ...);
  }

  template <typename T>
  void visit(T& v) {
    if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T> || std::is_enum_v<T>) {
      // nothing to check
    } else if constexpr (std::is_floating_point_v<T>) {
      finite = finite && std::isfinite(v);
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (needs_cleaning(v)) v = clean_server_text(v);
    } else if constexpr (serial::IsOptional<T>::value) {
      if (v) visit(*v);
    } else if constexpr (serial::IsVector<T>::value || serial::IsArray<T>::value) {
      if constexpr (!std::is_integral_v<typename T::value_type>) {
        for (auto& e : v) visit(e);
      }
    } else if constexpr (serial::IsPair<T>::value) {
      visit(v.first);
      visit(v.second);
    } else if constexpr (serial::IsVariant<T>::value) {
      std::visit([&](auto& alt) { visit(alt); }, v);
    } else if constexpr (std::is_same_v<T, glm::vec<3, double>> || std::is_same_v<T, glm::vec<3, float>>) {
      visit(v.x);
      visit(v.y);
      visit(v.z);
    } else if constexpr (requires { v.serialize(*this); }) {
      v.serialize(*this);
    } else {
      serialize(*this, v);
    }
  }

  static bool needs_cleaning(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return true;
      if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9f) return true;
    }
    return false;
  }
};

}  // namespace

std::string clean_server_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) continue;
    // C1 controls, U+0080..U+009F: C2 80..C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

bool check_server_message(protocol::ServerMsg& msg) {
  Walker w;
  w.visit(msg.value);
  return w.finite;
}

}  // namespace quarn::net
