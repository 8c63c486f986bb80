#pragma once
// The figures quarn-loadgen prints at the end of a run, per kind of client.

#include <string>
#include <string_view>
#include <vector>

#include "load_client.hpp"

namespace quarn::tools::loadgen {

// The value below which a fraction `q` (0–1) of `v` lies (nearest rank); 0 for none.
double quantile(std::vector<double> v, double q);

// "giocatori: …" lines: how many joined, how many the server closed and why,
// the bytes each received and, for players, the ping round trips.
std::string summarize(std::string_view kind, ClientKind what, const std::vector<ClientOutcome>& clients);

}  // namespace quarn::tools::loadgen
