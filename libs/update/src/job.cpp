/*
 * Runs an update on a background thread and reports it to the owner of an UpdateJob. The thread
 * fetches and parses the recipe, indexes the chunks already on disk, plans, stages files and swaps
 * them in. It does not touch the UpdateJob: progress and the result travel through a channel that
 * pump empties into job.state, while the shared cancel flag goes the other way. Installed files
 * are replaced only in the last step, so cancelling before it leaves them as they were.
 */
#include "quarn/update/job.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "quarn/core/log.hpp"
#include "quarn/core/named_thread.hpp"
#include "quarn/update/chunk.hpp"
#include "quarn/update/version.hpp"

namespace quarn::update {
namespace fs = std::filesystem;
namespace {

auto job_log() { return core::log("quarn_game::game::update::job"); }

UpdateFailure failed(std::string message) { return UpdateFailure{std::move(message), false}; }

const char* const kCancelled = "aggiornamento annullato";

}  // namespace

// Only asks the thread to stop, which happens at its next check of the flag. The job drops its
// receiver at once, so later messages no longer reach job.state.
void UpdateJob::cancel() {
  if (cancel_flag) cancel_flag->store(true);
  cancel_flag.reset();
  rx.reset();
  state = JobIdle{};
}

// Does nothing while a job is working. The new state, receiver and flag are stored only once the
// thread exists, so a failed start does not leave the job in JobWorking.
void start_update_job(UpdateJob& job, std::string recipe_url, fs::path dir, HttpTrust trust) {
  if (std::holds_alternative<JobWorking>(job.state)) return;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = Channel<JobMsg>::make();
  try {
    // dir is copied, not moved, because job.dir takes it below.
    core::spawn_named("quarn-updater", [url = std::move(recipe_url), d = dir, tx = std::move(tx), flag,
                                        trust = std::move(trust)]() mutable {
      run_update_job_thread(std::move(url), std::move(d), std::move(tx), std::move(flag), std::move(trust));
    }).detach();
  } catch (const std::system_error&) {
    job.state = failed("impossibile avviare l'aggiornamento");
    return;
  }
  job.state = JobWorking{std::string(kCheckingText), 0.0f};
  job.rx = std::move(rx);
  job.cancel_flag = std::move(flag);
  job.dir = std::move(dir);
}

// Returns nullopt on success. A failure is returned, not sent, which leaves the one final message
// to run_update_job_thread.
std::optional<UpdateFailure> run_update_job(const std::string& recipe_url, const fs::path& dir, const JobSender& tx,
                                            const std::atomic<bool>& cancel, const HttpTrust& trust) {
  // 1. The recipe.
  HttpAgent agent = http_agent(trust);
  auto reply = agent.get(recipe_url, kMaxRecipeBody);
  if (!reply) {
    if (agent.last_over_limit()) return failed(fmt::format("ricetta illeggibile: {}", reply.error().what()));
    return failed(fmt::format("{}: {}", recipe_url, reply.error().what()));
  }
  // A view into the reply's body, so reply has to outlive the parsing.
  const std::string_view text(reinterpret_cast<const char*>(reply->body.data()), reply->body.size());
  auto parsed = parse_recipe(text);
  if (!parsed) return failed(fmt::format("ricetta illeggibile: {}", parsed.error().what()));
  const Recipe recipe = std::move(parsed).value();

  // 2. Its format.
  if (recipe.recipe_version != 1) {
    return failed(fmt::format("questa versione del gioco non sa applicare l'aggiornamento: scaricala da {}",
                              download_page()));
  }

  // 3-4. What is already on disk.
  auto listed = scan_install_dir(dir);
  if (!listed) return failed(listed.error().what());
  const LocalChunkIndex index = index_installed_files(*listed, tx);

  // 5. Cancelled while scanning?
  if (cancel.load()) return failed(kCancelled);

  // 6. Plan.
  const UpdatePlan plan = plan_update(recipe, dir, index);
  job_log()->info("[update] {} file da rifare, {} da scaricare, {} riusati da qui", plan.files_to_rebuild,
                  format_size(plan.download_bytes), format_size(plan.reused_bytes));

  // 7-8. Rebuild what is not current.
  ChunkFetcher fetcher = updater_agent(recipe, trust);
  RepeatedChunkCache cache;
  std::vector<StagedFile> staged;
  std::uint64_t downloaded = 0;
  update_progress_text(tx, plan.download_bytes, {0, plan.download_bytes, JobPhase::Rebuilding});
  const OnBytes on_bytes = [&](std::uint64_t n) {
    downloaded += n;
    update_progress_text(tx, plan.download_bytes, {downloaded, plan.download_bytes, JobPhase::Rebuilding});
  };
  // The flag is read once before each file, and what was staged so far is then removed. After this
  // loop it is not read again, so a swap that has begun runs to its end.
  for (const std::size_t i : plan.rebuild) {
    if (cancel.load()) {
      remove_staged_files(staged);
      return failed(kCancelled);
    }
    if (auto st = stage_file(dir, recipe, recipe.files[i], index, fetcher, cache, on_bytes, staged); !st) {
      return failed(st.error().what());
    }
  }

  // 9. Swap in.
  return install_staged_files(staged, recipe, dir, [&](std::size_t i, std::size_t n) {
    update_progress_text(tx, plan.download_bytes, {i, n, JobPhase::Installing});
  });
}

LocalChunkIndex index_installed_files(const std::vector<InstalledFile>& listed, const JobSender& tx) {
  std::uint64_t total = 0;
  for (const InstalledFile& f : listed) total += f.size;
  LocalChunkIndex index;
  std::uint64_t processed = 0;
  float reported = 0.0f;
  for (const InstalledFile& f : listed) {
    auto st = chunk_file(f.path, kUpdateChunking, [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
      // For repeated content the first place found is kept. A place may go stale later;
      // read_known_chunk hashes the bytes again before they are used.
      index.try_emplace(blake3_hex(bytes), ChunkLocation{f.path, offset, bytes.size()});
      const std::uint64_t next = processed + bytes.size();
      const double ratio = total == 0 ? 1.0 : static_cast<double>(next) / static_cast<double>(total);
      const float bar = static_cast<float>(0.15 * ratio);
      // Sends a message only when the bar has moved by more than half a percent, not for each
      // chunk.
      if (bar - reported > 0.005f) {
        tx.send(JobWorking{fmt::format("{} {}%", kCheckingText, static_cast<int>(ratio * 100.0)), bar});
        reported = bar;
      }
      processed = next;
    });
    // Its own entry in the recipe, if any, is rebuilt like any file that is not current.
    if (!st) job_log()->warn("[update] salto {}: {}", f.path.string(), st.error().what());
  }
  return index;
}

// Owns its arguments because the thread is detached; run_update_job works on references to them.
void run_update_job_thread(std::string recipe_url, fs::path dir, JobSender tx, std::shared_ptr<std::atomic<bool>> cancel,
                           HttpTrust trust) {
  auto failure = run_update_job(recipe_url, dir, tx, *cancel, trust);
  if (failure) tx.send(std::move(*failure));
  else tx.send(JobDone{});
}

// Rebuilding fills 0.15 to 0.95 of the bar and installing the rest: 50 of 100 bytes give 0.15 +
// 0.4 = 0.55, and 1 of 4 files gives 0.9625. A total of 0 counts as complete, which also avoids
// dividing by it.
void update_progress_text(const JobSender& tx, std::uint64_t download_total, PhaseProgress p) {
  const double ratio =
      p.total == 0 ? 1.0 : std::min(1.0, static_cast<double>(p.done) / static_cast<double>(p.total));
  const float r = static_cast<float>(ratio);
  JobWorking w;
  if (p.phase == JobPhase::Rebuilding) {
    w.fraction = 0.15f + 0.79999995f * r;
    w.text = download_total != 0 ? fmt::format("Downloading {} of {}", format_size(p.done), format_size(p.total))
                                 : "Rebuilding from what you have…";
  } else {
    w.fraction = 0.95f + 0.05f * r;
    w.text = "Installing…";
  }
  tx.send(std::move(w));
}

// Divides by 1024 per unit and rounds to a whole number: 5242880 becomes 5120 KB and then 5 MB,
// while 1536 shows as 2 KB. GB is the largest unit, however big the number.
std::string format_size(std::uint64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  double x = static_cast<double>(n) / 1024.0;
  const char* unit = "KB";
  for (const char* next : {"MB", "GB"}) {
    if (x < 1024.0) break;
    x /= 1024.0;
    unit = next;
  }
  return fmt::format("{:.0f} {}", x, unit);
}

// Has to be called repeatedly by the owner, as nothing else moves messages into job.state. Each
// JobWorking replaces the one before; the first JobDone or failure ends the job and drops its
// receiver and flag.
void pump(UpdateJob& job) {
  if (!job.rx) return;
  std::vector<JobMsg> waiting;
  while (auto m = job.rx->try_recv()) waiting.push_back(std::move(*m));
  const bool closed = job.rx->closed();
  for (JobMsg& m : waiting) {
    const bool last = std::visit(
        [&](auto& msg) {
          using T = std::decay_t<decltype(msg)>;
          if constexpr (std::is_same_v<T, JobWorking>) {
            job.state = std::move(msg);
            return false;
          } else if constexpr (std::is_same_v<T, JobDone>) {
            job_log()->info("[update] installato: riavvio");
            job.state = JobDone{};
            return true;
          } else {
            job_log()->warn("[update] fallito: {}", msg.message);
            job.state = std::move(msg);
            return true;
          }
        },
        m);
    if (last) {
      job.rx.reset();
      job.cancel_flag.reset();
      return;
    }
  }
  if (closed) job.rx.reset();
}

}  // namespace quarn::update
