#pragma once
// What this build says about itself to the update service, and the settings
// that the update texts show.

#include <string_view>

namespace quarn::update {

// The running client's version, compared with the latest release.
inline constexpr std::string_view kClientVersion = "0.3.6";
inline constexpr std::string_view kPlatform = "linux-x86_64";
// The client's product token for the account service, and the updater's own.
inline constexpr std::string_view kClientUserAgent = "quarn/0.3.6";
inline constexpr std::string_view kUpdaterUserAgent = "quarn-updater/0.1.0";

// The download page's address without scheme (build setting QUARN_DOWNLOAD_PAGE).
std::string_view download_page();
// The account service's built-in base URL (build setting QUARN_API_URL_DEFAULT).
std::string_view builtin_api_url();

}  // namespace quarn::update
