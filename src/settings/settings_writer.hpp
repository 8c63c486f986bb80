#pragma once
// Saving the settings off the frame: the "quarn-settings" thread writes the
// latest posted text to "settings.json" (temporary name, fsync, rename). A
// burst of saves (one per click) costs one serialisation each on the frame and
// at most one write in flight; older texts still waiting are replaced by the
// newest. `flush` waits until everything posted is on disk; dropping the
// writer flushes too, so nothing posted is lost at exit.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "settings/settings.hpp"

namespace quarn::net {

class SettingsWriter {
 public:
  explicit SettingsWriter(std::filesystem::path dir);
  SettingsWriter(SettingsWriter&&) noexcept;
  SettingsWriter& operator=(SettingsWriter&&) noexcept;
  ~SettingsWriter();

  // Queues the settings' text; a failed write is logged on the writer thread
  // ("salvataggio impostazioni fallito: {}").
  void save(const Settings& settings) const;
  // Returns once every text posted before the call has been written (or has failed).
  void flush() const;
  const std::filesystem::path& dir() const;

 private:
  void stop() noexcept;  // writes what is pending, then ends the thread
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace quarn::net
