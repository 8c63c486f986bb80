#pragma once
// Runs the client executable as a child process (for the tests that need a
// display), with its standard output and error collected.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quarn::testing {

// Resident memory of a process (VmRSS) in bytes; 0 when it is gone.
inline std::size_t resident_bytes(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return 0;
  char line[256];
  std::size_t kib = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmRSS: %zu kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib * 1024;
}

// Whether the process still runs (a zombie does not).
inline bool process_running(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return false;
  int ignored = 0;
  char state = 'Z';
  const bool read = std::fscanf(f, "%d %*s %c", &ignored, &state) == 2;
  std::fclose(f);
  return read && state != 'Z' && state != 'X';
}

// Starts `args` (in `cwd` when given) with its standard output and error on
// the read end of a pipe (out_fd). False when it cannot be started.
inline bool spawn_piped(const std::vector<std::string>& args, const std::filesystem::path& cwd, pid_t& pid,
                        int& out_fd) {
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipefd[1]);
  if (rc != 0) {
    ::close(pipefd[0]);
    return false;
  }
  out_fd = pipefd[0];
  return true;
}

// Runs `args` (in `cwd` when given) until `done` holds for the output so far
// (true) or the time runs out (false); then ends it (SIGTERM, SIGKILL after 5 s).
// `done` also gets the child's id, to look at its memory or whether it runs.
inline bool run_client_watching(const std::vector<std::string>& args,
                                const std::function<bool(pid_t, const std::string&)>& watch, std::string& output,
                                std::chrono::seconds limit, const std::filesystem::path& cwd = {}) {
  using namespace std::chrono_literals;
  pid_t pid = 0;
  int out_fd = -1;
  if (!spawn_piped(args, cwd, pid, out_fd)) return false;
  const auto done = [&](const std::string& out) { return watch(pid, out); };
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done(output) && std::chrono::steady_clock::now() < until) {
    pollfd p{out_fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(out_fd, buf, sizeof buf);
    if (n <= 0) break;
    output.append(buf, static_cast<std::size_t>(n));
  }
  const bool ok = done(output);
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 50 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
  if (::waitpid(pid, nullptr, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(out_fd);
  return ok;
}

inline bool run_client_until(const std::vector<std::string>& args, const std::function<bool(const std::string&)>& done,
                             std::string& output, std::chrono::seconds limit,
                             const std::filesystem::path& cwd = {}) {
  return run_client_watching(
      args, [&](pid_t, const std::string& out) { return done(out); }, output, limit, cwd);
}

// Until every one of `expected` has appeared in the output.
inline bool run_client_until(const std::vector<std::string>& args, const std::vector<std::string>& expected,
                             std::string& output, std::chrono::seconds limit) {
  return run_client_until(
      args,
      [&](const std::string& out) {
        for (const auto& e : expected) {
          if (out.find(e) == std::string::npos) return false;
        }
        return true;
      },
      output, limit);
}

// Runs `args` (in `cwd` when given) to its end, its output collected; the
// exit status, or -1 when it had to be killed after `limit` or could not start.
inline int run_client_to_exit(const std::vector<std::string>& args, std::string& output, std::chrono::seconds limit,
                              const std::filesystem::path& cwd = {}) {
  pid_t pid = 0;
  int fd = -1;
  if (!spawn_piped(args, cwd, pid, fd)) return -1;
  const auto until = std::chrono::steady_clock::now() + limit;
  bool killed = false;
  for (;;) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quarn::testing
