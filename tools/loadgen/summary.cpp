/*
 * Turns the outcomes of one kind of client into the text printed at the end of a run. One pass
 * adds up the counters, groups the reasons and gathers the byte and ping samples; the lines are
 * then built from these totals, with quantile giving the medians and the p99. A client that never
 * joined counts only towards the total and the refusals.
 */
#include "summary.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

namespace quarn::tools::loadgen {

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  const auto rank = static_cast<std::size_t>(std::ceil(std::clamp(q, 0.0, 1.0) * static_cast<double>(v.size())));
  // Ranks start at 1 and indexes at 0: for four values and q = 0.5 the rank is 2 and the index 1,
  // the lower of the two middle ones. Rank 0, from q = 0, is kept apart because subtracting 1
  // would wrap around.
  const std::size_t i = std::min(v.size() - 1, rank == 0 ? 0 : rank - 1);
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i), v.end());
  return v[i];
}

std::string summarize(std::string_view kind, ClientKind what, const std::vector<ClientOutcome>& clients) {
  if (clients.empty()) return fmt::format("{}: 0\n", kind);
  std::size_t joined = 0, founded = 0, closed = 0, stalled = 0, orders = 0, refused = 0, buildings = 0;
  std::map<std::string, std::size_t> reasons, refusals;
  std::vector<double> bytes, rtt;
  for (const auto& c : clients) {
    if (!c.joined) {
      ++refusals[c.why.empty() ? "mai entrato" : c.why];
      continue;
    }
    ++joined;
    founded += c.founded ? 1 : 0;
    stalled += c.stalled ? 1 : 0;
    orders += c.orders;
    refused += c.refused;
    buildings += c.buildings;
    if (c.closed_by_server) {
      ++closed;
      ++reasons[c.why];
    }
    bytes.push_back(static_cast<double>(c.bytes));
    // The round trips go into one pool, so a client with more samples weighs more in the figures.
    rtt.insert(rtt.end(), c.rtt_ms.begin(), c.rtt_ms.end());
  }
  std::string out = fmt::format("{}: {}, entrati {}", kind, clients.size(), joined);
  if (what == ClientKind::Player) out += fmt::format(", capitale fondata {}", founded);
  out += fmt::format(", chiusi dal server {}\n", closed);
  for (const auto& [why, n] : reasons) out += fmt::format("  chiusi: {} × «{}»\n", n, why);
  if (stalled > 0) {
    out += fmt::format("  usciti da sé: {} (il server non prendeva i loro messaggi da {} s)\n", stalled,
                       kSendTimeout.count());
  }
  for (const auto& [why, n] : refusals) out += fmt::format("  non entrati: {} × «{}»\n", n, why);
  // Empty when nobody joined; min_element would then return end(), which must not be dereferenced.
  if (!bytes.empty()) {
    out += fmt::format("  byte ricevuti per client: min {:.0f}, mediana {:.0f}, max {:.0f}\n",
                       *std::min_element(bytes.begin(), bytes.end()), quantile(bytes, 0.5),
                       *std::max_element(bytes.begin(), bytes.end()));
  }
  if (what == ClientKind::Player) {
    out += fmt::format("  ordini inviati {}, costruzioni rifiutate {}, edifici propri {}\n", orders, refused,
                       buildings);
    out += fmt::format("  ping RTT: mediana {:.1f} ms, p99 {:.1f} ms su {} risposte\n", quantile(rtt, 0.5),
                       quantile(rtt, 0.99), rtt.size());
  }
  return out;
}

}  // namespace quarn::tools::loadgen
