/*
 * Returns the download page and default API address fixed at build time.
 */
#include "quarn/update/version.hpp"

namespace quarn::update {

std::string_view download_page() { return QUARN_DOWNLOAD_PAGE; }
std::string_view builtin_api_url() { return QUARN_API_URL_DEFAULT; }

}  // namespace quarn::update
