#include "net/server_input.hpp"

#include <cmath>
#include <type_traits>

#include "quarn/core/serial/codec.hpp"
#include "quarn/core/shown_text.hpp"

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
      if (needs_cleaning(v)) v = core::shown_text(v, core::ShownTextRules{core::kUnboundedText, true});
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

  // Plain ASCII without controls is left as it is; anything else goes
  // through the cleaner, which decides.
  static bool needs_cleaning(const std::string& s) {
    for (char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && c != '\n' && c != '\t') || c >= 0x7f) return true;
    }
    return false;
  }
};

}  // namespace

bool check_server_message(protocol::ServerMsg& msg) {
  Walker w;
  w.visit(msg.value);
  return w.finite;
}

}  // namespace quarn::net
