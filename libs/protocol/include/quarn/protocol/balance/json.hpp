#pragma once
// The one JSON form of a Balance. Two reading routes apply the same rules:
// from text (the client reads ServerMsg::BalanceJson; messages end with
// " at line {} column {}") and from an already parsed value (patches, after
// the merge; messages carry no position). Reads are all or nothing and report
// the first problem in one message. Values that are not finite (a float that
// overflows its precision) are refused, since the text form cannot carry them,
// and so are values outside their ranges (ranges.hpp).

#include <string>
#include <string_view>

#include "quarn/core/json/value.hpp"
#include "quarn/core/result.hpp"
#include "quarn/protocol/balance/balance.hpp"

namespace quarn::protocol::balance {

// Canonical JSON value: objects in byte order of their keys, f32 fields as
// single-precision floats, non-finite floats as null.
core::json::Value balance_to_value(const Balance& b);

// Error message without position.
core::Result<Balance> balance_from_value(const core::json::Value& v);

// Exactly one JSON value in the text; errors end with their position.
core::Result<Balance> balance_from_json_text(std::string_view text);

// The client's reading of ServerMsg::BalanceJson: "taratura illeggibile: {}".
core::Result<Balance> read_server_balance(std::string_view text);

// The client's handling of a received balance text: keeps the balance in use
// when the text does not read ("[net] taratura del server illeggibile: {}" on
// standard error), else installs it (unless a server runs in this process)
// and reports how many values differ from the defaults. True when it read.
bool receive_server_balance(std::string_view text);

// Pretty text: declaration order, two-space indentation, no final line feed.
std::string balance_to_json(const Balance& b);

}  // namespace quarn::protocol::balance
