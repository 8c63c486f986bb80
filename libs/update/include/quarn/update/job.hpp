#pragma once
// The update job: turns the installed copy into the build a release recipe
// describes, downloading only the chunks the installed files do not hold. It
// runs on the detached thread "quarn-updater"; progress lines, a bar position
// and the result come back over a channel that `pump` drains once per frame
// into UpdateJob, which the update screen draws.
//
// Steps: fetch the recipe (https, at most 10 MiB, checked by parse_recipe);
// refuse a recipe format other than 1; list and chunk the installed files into
// a LocalChunkIndex (a file that cannot be read is skipped); plan; rebuild and
// stage every file that is not current; swap them in; delete dropped files;
// save the recipe. Cancelling takes effect after the scan or before the next
// file of the rebuild; a swap already begun runs to its end.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "quarn/update/apply.hpp"
#include "quarn/update/channel.hpp"
#include "quarn/update/http.hpp"

namespace quarn::update {

struct JobIdle {
  bool operator==(const JobIdle&) const = default;
};
struct JobWorking {
  std::string text;
  float fraction = 0.0f;
  bool operator==(const JobWorking&) const = default;
};
struct JobDone {
  bool operator==(const JobDone&) const = default;
};
using JobFailed = UpdateFailure;
using JobState = std::variant<JobIdle, JobWorking, JobDone, JobFailed>;

// Job thread to game world; JobDone or JobFailed is the last message.
using JobMsg = std::variant<JobWorking, JobDone, JobFailed>;
using JobSender = Channel<JobMsg>::Sender;

enum class JobPhase : std::uint8_t { Rebuilding, Installing };
struct PhaseProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  JobPhase phase = JobPhase::Rebuilding;
};

inline constexpr std::string_view kCheckingText = "Checking what you already have…";
inline constexpr std::uint64_t kMaxRecipeBody = 10 * 1024 * 1024;

struct UpdateJob {
  std::optional<Channel<JobMsg>::Receiver> rx;
  std::filesystem::path dir;
  JobState state = JobIdle{};
  std::shared_ptr<std::atomic<bool>> cancel_flag;

  // Raises the cancel flag and forgets the job; the state becomes Idle.
  void cancel();
};

// Starts the thread unless a job is working. `trust` adds certificates (tests).
void start_update_job(UpdateJob& job, std::string recipe_url, std::filesystem::path dir, HttpTrust trust = {});

std::optional<UpdateFailure> run_update_job(const std::string& recipe_url, const std::filesystem::path& dir,
                                            const JobSender& tx, const std::atomic<bool>& cancel,
                                            const HttpTrust& trust = {});
void run_update_job_thread(std::string recipe_url, std::filesystem::path dir, JobSender tx,
                           std::shared_ptr<std::atomic<bool>> cancel, HttpTrust trust);

// Chunks every listed file into the index (the first place of a chunk wins),
// sending the checking progress (the bar's first 15 %). A file that cannot be
// opened or read is skipped with a warning: it only lends no chunks.
LocalChunkIndex index_installed_files(const std::vector<InstalledFile>& listed, const JobSender& tx);

// Sends the progress line and bar position for a rebuild or install step.
void update_progress_text(const JobSender& tx, std::uint64_t download_total, PhaseProgress progress);

// "1023 B", "1 KB", "1024 KB", "1 MB", … "1024 GB".
std::string format_size(std::uint64_t bytes);

// One frame: applies every waiting message in order.
void pump(UpdateJob& job);

}  // namespace quarn::update
