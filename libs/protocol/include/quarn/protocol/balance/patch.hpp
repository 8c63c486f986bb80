#pragma once
// Text operations on a balance: JSON merge patches, one value set by a dotted
// path ("work.chop_secs"), differences between two balances and the summary
// against the defaults. All pure except balance_summary, which reads the
// current value.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/core/json/value.hpp"
#include "quarn/core/result.hpp"
#include "quarn/protocol/balance/balance.hpp"

namespace quarn::protocol::balance {

// Two objects merge member by member; anything else in the patch replaces the
// target whole (null included: nothing is deleted).
void merge_json(core::json::Value& target, const core::json::Value& patch);

// A new balance, or "patch non è JSON valido: {}" / "patch non applicabile: {}".
core::Result<Balance> patch_balance(const Balance& b, std::string_view patch_text);

// Sets one member by path; "percorso sconosciuto: {} (manca «{}»)" when the
// path names no member. A value text that is not JSON is taken as a string.
core::Result<Balance> set_balance_path(const Balance& b, std::string_view path, std::string_view value_text);

// The compact patch text that sets the value at the path (path unchecked).
std::string path_patch_text(std::string_view path, std::string_view value_text);

// (path, compact value text) wherever `second` differs from `first`.
std::vector<std::pair<std::string, std::string>> balance_diff(const Balance& first, const Balance& second);

// "default", or "path=value, …" of the current value against the defaults.
std::string balance_summary();

}  // namespace quarn::protocol::balance
