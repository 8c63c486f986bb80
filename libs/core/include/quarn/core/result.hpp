#pragma once
// Error values and Result<T> for expected failures (I/O, parsing, network, saves).
// An Error carries a readable message and the chain of contexts it passed through;
// what() renders them outermost first: "loading settings: reading x.json: not found".

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

namespace quarn::core {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  template <typename... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  // The innermost message, as first raised.
  const std::string& message() const { return message_; }
  // Contexts added on the way out, innermost first.
  const std::vector<std::string>& contexts() const { return contexts_; }

  Error& context(std::string ctx) & {
    contexts_.push_back(std::move(ctx));
    return *this;
  }
  Error&& context(std::string ctx) && {
    contexts_.push_back(std::move(ctx));
    return std::move(*this);
  }

  std::string what() const {
    std::string out;
    for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
      out += *it;
      out += ": ";
    }
    out += message_;
    return out;
  }

  bool operator==(const Error&) const = default;

 private:
  std::string message_;
  std::vector<std::string> contexts_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok() && "Result::value on an error"); return std::get<0>(v_); }
  const T& value() const& { assert(ok() && "Result::value on an error"); return std::get<0>(v_); }
  T&& value() && { assert(ok() && "Result::value on an error"); return std::get<0>(std::move(v_)); }
  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

  const Error& error() const& { assert(!ok() && "Result::error on a value"); return std::get<1>(v_); }
  Error&& error() && { assert(!ok() && "Result::error on a value"); return std::get<1>(std::move(v_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Adds a context to the error, if any; a value passes through.
  Result&& context(std::string ctx) && {
    if (!ok()) std::get<1>(v_).context(std::move(ctx));
    return std::move(*this);
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT(implicit)

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { assert(failed_ && "Result::error on success"); return error_; }
  Error&& error() && { assert(failed_ && "Result::error on success"); return std::move(error_); }
  Result&& context(std::string ctx) && {
    if (failed_) error_.context(std::move(ctx));
    return std::move(*this);
  }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

inline Status ok() { return {}; }

}  // namespace quarn::core
