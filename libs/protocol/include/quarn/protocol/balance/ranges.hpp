#pragma once
// The ranges of the balance values that divide or bound a loop (durations,
// speeds, carried amounts, search radii and counts): a value outside them
// would stall or flood the simulation, so no balance that carries one is read.

#include "quarn/core/result.hpp"
#include "quarn/protocol/balance/balance.hpp"

namespace quarn::protocol::balance {

// The first value outside its range, as "{path}: {value} fuori dall'intervallo [{lo}, {hi}]".
core::Status check_balance_ranges(const Balance& b);

}  // namespace quarn::protocol::balance
