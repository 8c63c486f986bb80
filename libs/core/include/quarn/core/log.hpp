#pragma once
// Logging, two ways:
//  - structured events: spdlog loggers named after their target ("server::net");
//    log(target) returns the shared logger for a target, created on first use and
//    writing to standard error. Safe from any thread.
//  - plain tagged lines: tagged("net", "...") writes "[net] ..." to standard error.
// Secrets (tokens, keys, passwords) are never passed to either.

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

// fmt 9 compiles its formatting core again in every source that logs (some 5 s
// and 100 MB of compiler per source) although the shared library holds it;
// fmt 10 declares this itself. GCC only: clang mangles this signature apart
// from the GCC-built library, so it keeps its own copy.
#if FMT_VERSION >= 90000 && FMT_VERSION < 100000 && !defined(FMT_HEADER_ONLY) && defined(__GNUC__) && \
    !defined(__clang__)
FMT_BEGIN_NAMESPACE
namespace detail {
extern template FMT_API void vformat_to(buffer<char>&, string_view, basic_format_args<FMT_BUFFER_CONTEXT(char)>,
                                        locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
#endif

namespace quarn::core {

std::shared_ptr<spdlog::logger> log(std::string_view target);

// Writes one "[tag] line" to standard error, whole (no interleaving between
// threads); nothing when logging is off.
void tagged_line(std::string_view tag, std::string_view line);

template <typename... Args>
void tagged(std::string_view tag, fmt::format_string<Args...> f, Args&&... args) {
  tagged_line(tag, fmt::format(f, std::forward<Args>(args)...));
}

// Sets the level of every logger from QUARN_LOG ("trace", "debug", "info",
// "warn", "error", "off"); info when unset or unknown. "off" silences the
// tagged lines too.
void init_logging_from_env();

}  // namespace quarn::core
