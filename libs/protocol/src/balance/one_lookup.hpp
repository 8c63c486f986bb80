#pragma once
// The lookups' own read of the current balance: this thread's value, without
// touching a shared counter. The reference lasts only until this thread's
// next read of the balance, so a lookup takes the one value it answers with
// and keeps nothing; anything longer holds current_balance().

#include "quarn/protocol/balance/state.hpp"

namespace quarn::protocol::balance {

const Balance& balance_for_one_lookup();

}  // namespace quarn::protocol::balance
