#pragma once
// What this build says about itself to the update service, and the settings
// that the update texts show.

#include <string_view>

#include "quarn/update/client_version.hpp"  // kClientVersion, kClientUserAgent

namespace quarn::update {

// kClientVersion (the running client's version, compared with the latest
// release) and kClientUserAgent (its product token for the account service)
// come from the project's version in CMake.
inline constexpr std::string_view kPlatform = "linux-x86_64";
// The updater's own product token.
inline constexpr std::string_view kUpdaterUserAgent = "quarn-updater/0.1.0";

// The download page's address without scheme (build setting QUARN_DOWNLOAD_PAGE).
std::string_view download_page();
// The account service's built-in base URL (build setting QUARN_API_URL_DEFAULT).
std::string_view builtin_api_url();

}  // namespace quarn::update
