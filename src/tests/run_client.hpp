#pragma once
// Runs the client executable as a child process (for the tests that need a
// display), with its standard output and error collected.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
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

// Ends a child started by `spawn_piped` and reaps it: SIGTERM, then SIGKILL
// when it still runs 5 s later.
inline void end_child(pid_t pid) {
  using namespace std::chrono_literals;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) != 0) return;
    std::this_thread::sleep_for(100ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Starts `args` (in `cwd` when given) with its standard output and error on
// the read end of a pipe (out_fd). False when it cannot be started. The child
// dies with the calling thread (SIGKILL): a test that is killed (a CTest
// timeout) leaves no client, server or display behind.
inline bool spawn_piped(const std::vector<std::string>& args, const std::filesystem::path& cwd, pid_t& pid,
                        int& out_fd) {
  if (args.empty()) return false;
  // Everything the child needs is made before the fork: between fork and exec
  // only async-signal-safe calls are allowed in a threaded process.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string dir = cwd.string();
  int pipefd[2];
  int errfd[2];  // carries the child's errno when exec fails; closed by a successful exec
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return false;
  if (::pipe2(errfd, O_CLOEXEC) != 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return false;
  }
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the line above.
    if (::getppid() != parent) ::_exit(127);
    if (::dup2(pipefd[1], 1) >= 0 && ::dup2(pipefd[1], 2) >= 0 && (dir.empty() || ::chdir(dir.c_str()) == 0)) {
      ::execve(argv[0], argv.data(), environ);
    }
    const int e = errno;
    [[maybe_unused]] const ssize_t n = ::write(errfd[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(pipefd[1]);
  ::close(errfd[1]);
  int e = 0;
  ssize_t got = -1;
  do {
    got = child < 0 ? 0 : ::read(errfd[0], &e, sizeof e);
  } while (got < 0 && errno == EINTR);
  const bool failed = child < 0 || got == static_cast<ssize_t>(sizeof e);
  ::close(errfd[0]);
  if (failed) {
    if (child > 0) ::waitpid(child, nullptr, 0);
    ::close(pipefd[0]);
    return false;
  }
  pid = child;
  out_fd = pipefd[0];
  return true;
}

// Runs `args` (in `cwd` when given) until `done` holds for the output so far
// (true) or the time runs out (false); then ends it (SIGTERM, SIGKILL after 5 s).
// `done` also gets the child's id, to look at its memory or whether it runs.
inline bool run_client_watching(const std::vector<std::string>& args,
                                const std::function<bool(pid_t, const std::string&)>& watch, std::string& output,
                                std::chrono::seconds limit, const std::filesystem::path& cwd = {}) {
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
  end_child(pid);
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
