// A stand-in for the game's executable in the updater's end-to-end test. It does
// what the client does around an update, with nothing else:
//
//   restart_standin RECIPE_URL CA_FILE   takes its own path, updates the folder it
//                                        lies in to the recipe, then restarts into
//                                        the executable it started from; exit 0
//                                        when the restart was launched
//   restart_standin                      (how a restart starts it) writes the size
//                                        of its own executable to "started" in
//                                        the working directory

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "quarn/core/file_io.hpp"
#include "quarn/update/job.hpp"
#include "quarn/update/screen.hpp"

namespace fs = std::filesystem;
using namespace quarn;

int main(int argc, char** argv) {
  // Taken before anything changes, as the client does at start-up.
  update::RestartState restart;
  restart.executable = update::running_executable();
  if (argc == 1) {
    struct stat st {};
    if (::stat("/proc/self/exe", &st) != 0) return 1;
    return core::write_file_atomic("started", std::to_string(st.st_size)).ok() ? 0 : 1;
  }
  if (argc != 3 || !restart.executable) return 2;
  const auto dir = update::install_dir_of(*restart.executable);
  if (!dir) return 2;
  update::UpdateJob job;
  update::start_update_job(job, argv[1], *dir, update::HttpTrust{fs::path(argv[2])});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::holds_alternative<update::JobWorking>(job.state) && std::chrono::steady_clock::now() < deadline) {
    update::pump(job);  // as the game's frame loop does
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (const auto* failed = std::get_if<update::JobFailed>(&job.state)) {
    std::fprintf(stderr, "update failed: %s\n", failed->message.c_str());
    return 3;
  }
  if (!std::holds_alternative<update::JobDone>(job.state)) return 3;
  if (!update::restart_when_ready(restart, job)) {
    std::fprintf(stderr, "restart failed: %s\n", restart.failure.value_or("").c_str());
    return 4;
  }
  return 0;
}
