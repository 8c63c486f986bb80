#pragma once
// Log lines that a peer can cause, limited: a burst of lines at once, then
// one per period; what is held back in between is counted, and the next line
// written says how many were left out (`left_out_note`). One limiter per
// kind of line and per peer (a session, a connection); not thread-safe: it
// belongs to the one task that logs through it.

#include <cstdint>
#include <optional>
#include <string>

namespace quarn::core {

class LogLimiter {
 public:
  // `burst` lines at once (at least 1), then one every `period_seconds` (more than 0).
  explicit LogLimiter(unsigned burst = 1, double period_seconds = 1.0);

  // Whether a line may be written at `now` (seconds on any steady clock):
  // the number of lines held back since the last one written, or none when
  // this one is to be held back too.
  std::optional<std::uint64_t> admit(double now);

 private:
  double burst_;
  double period_;
  double tokens_;
  std::optional<double> last_;
  std::uint64_t held_ = 0;
};

// " (N righe simili tralasciate)" after lines were held back; empty for none.
std::string left_out_note(std::uint64_t held);

// Seconds on the process's steady clock, for limiters outside the frame loop.
double steady_seconds();

}  // namespace quarn::core
