// Runs the tools as an operator would, with each setting they must refuse, and
// checks the exit code and that the message names what was wrong.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "test_dir.hpp"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace quarn::tools {
namespace {
namespace fs = std::filesystem;

// An exit code of -1 also stands for a failed pipe or spawn and for a program ended by a signal,
// so it can't be confused with a code the tool returned.
struct Outcome {
  int exit_code = -1;  // -1: killed after the time limit
  std::string output;  // standard output and standard error together
};

// Runs `program` with `args` (QUARN_ variables removed from the environment),
// killing it when it has not ended within a few seconds.
Outcome run(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> env;
  // Settings in the tester's own shell must not change the result: the account case, for instance,
  // expects a complaint that names QUARN_ACCOUNT_KEY.
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("QUARN_")) env.emplace_back(*e);
  // The pointer lists own nothing. They borrow from program, args and env, which must outlive the
  // spawn call; the casts are there because posix_spawn takes pointers to non-const characters.
  std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // Pointers are taken only once env is complete, because a growing vector moves its strings and
  // would leave earlier pointers dangling.
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both output streams go to the same pipe, so a case can look for its message without knowing
  // which stream the tool used.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its write end, or read would never report the end of the output
  // after the child exits.
  close(fds[1]);
  Outcome out;
  // posix_spawn returns its error number directly. No child exists on this path, so there is
  // nothing to wait for and only the read end is left to close.
  if (rc != 0) {
    close(fds[0]);
    out.output = "spawn failed";
    return out;
  }
  // One deadline covers the whole run. The remaining time is worked out anew before each poll, so
  // a program that keeps printing can't extend its limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    // The test for zero or less comes first because a negative timeout makes poll wait without
    // limit. A timeout and a poll error both end in a kill.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    // Output is drained while the program runs; if it were read only after the exit, a full pipe
    // could block the child forever.
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.output.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  // Collects the child after a normal end and after a kill alike, so no zombie process stays
  // behind.
  waitpid(pid, &status, 0);
  out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The message is matched as a substring, so it may stop early, as the --detail case does in the
// middle of its upper bound.
struct Case {
  std::vector<std::string> args;
  int exit_code;
  std::string message;  // a part of the output
};

void expect_outcomes(const std::string& program, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += " " + a;
    // Adds the full command line to a failure report. The checks are EXPECTs, so one failing case
    // does not hide those after it.
    SCOPED_TRACE(program + line);
    const Outcome o = run(program, c.args);
    EXPECT_EQ(o.exit_code, c.exit_code) << o.output;
    EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
  }
}

TEST(ServerCommandLine, RefusesSettingsThatCannotWork) {
  core::TestDir dir;
  // A plain file, used below as the parent of a save folder, so creating that folder has to fail.
  std::ofstream(dir.path() / "file") << "x";
  const std::string bind = "--bind", any = "127.0.0.1:0";
  // Puts a valid address in front of the options, so the refusal comes from the setting under
  // test. Port 0 asks the system for a free port. The cases about --bind itself, and --help, are
  // written without this helper.
  const auto server = [&](std::vector<std::string> more) {
    more.insert(more.begin(), {bind, any});
    return more;
  };
  // Refusals exit with 2 and --help with 0. The case with 9 players to start gives no
  // --max-players, so it also pins the default of 8.
  expect_outcomes(QUARN_SERVER_BIN, {
      {server({"--max-players", "0"}), 2, "--max-players 0: fuori intervallo (ammessi 1–1000)"},
      {server({"--max-players", "100000"}), 2, "--max-players 100000: fuori intervallo (ammessi 1–1000)"},
      {server({"--players-to-start", "9"}), 2, "--players-to-start 9 supera --max-players 8 (ammessi 0–8)"},
      // Checked once all options are read, whatever their order.
      {server({"--players-to-start", "3", "--max-players", "2"}), 2, "--players-to-start 3 supera --max-players 2"},
      {server({"--time-rate", "-1"}), 2, "--time-rate -1: fuori intervallo (ammessi 0–86400)"},
      {server({"--time-rate", "1e12"}), 2, "--time-rate 1e12: fuori intervallo (ammessi 0–86400)"},
      {server({"--time-rate", "nan"}), 2, "--time-rate «nan»: non è un numero valido (ammessi 0–86400)"},
      {server({"--start-month", "13"}), 2, "--start-month 13: fuori intervallo (ammessi 1–12)"},
      {server({"--start-day", "0"}), 2, "--start-day 0: fuori intervallo (ammessi 1–30)"},
      {server({"--spawn-lat", "200"}), 2, "--spawn-lat 200: fuori intervallo (ammessi -90–90)"},
      {server({"--spawn-lon", "-181"}), 2, "--spawn-lon -181: fuori intervallo (ammessi -180–180)"},
      {server({"--spawn-radius", "-1"}), 2, "--spawn-radius -1: fuori intervallo (ammessi 0–40030)"},
      {server({"--seed", "-1"}), 2, "--seed «-1»: non è un numero valido"},
      {server({"--account-url", "conti.example.org"}), 2,
       "--account-url: URL del registro account non accettato: conti.example.org (non è un URL)"},
      {server({"--account-url", "ftp://conti.example.org"}), 2, "serve https://"},
      {server({"--account-url", "http://conti.example.org"}), 2, "http:// solo verso questa macchina"},
      {server({"--account-url", "https://conti.example.org"}), 2, "QUARN_ACCOUNT_KEY"},
      {server({"--bogus"}), 2, "opzione sconosciuta: --bogus"},
      {server({"--bogus", "1"}), 2, "opzione sconosciuta: --bogus"},
      {server({"--max-players"}), 2, "--max-players vuole un valore"},
      {server({"--save", "--seed", "3"}), 2, "--save vuole un valore, non l'opzione --seed"},
      {server({"--save", (dir.path() / "file" / "world").string()}), 2, "non si può creare"},
      {server({"--save", "/proc"}), 2, "--save /proc: la cartella /proc non è scrivibile"},
      {{"--bind", "127.0.0.1"}, 2, "--bind: indirizzo senza porta"},
      {{"--max-players", "3"}, 2, "--bind è obbligatorio"},
      {{"--help"}, 0, "--spawn-radius R"},
  });
}

TEST(WorldgenCommandLine, RefusesSettingsThatCannotWork) {
  core::TestDir dir;
  const std::string out = (dir.path() / "planet").string();
  // Two occupied folders: "old" holds an atlas file and is refused without --replace, while "home"
  // holds a foreign file and must be refused even with it.
  fs::create_directories(dir.path() / "old" / "atlas");
  std::ofstream(dir.path() / "old" / "atlas" / "rivers.riv") << "x";
  fs::create_directories(dir.path() / "home");
  std::ofstream(dir.path() / "home" / "notes.txt") << "x";
  // The exit code tells the kinds of refusal apart: 2 for options that can't be accepted, 1 for a
  // target folder whose contents forbid the run.
  expect_outcomes(QUARN_WORLDGEN_BIN, {
      {{}, 2, "--out è obbligatorio"},
      {{"--out"}, 2, "--out vuole un valore"},
      {{"--out", out, "--seed", "x"}, 2, "--seed «x»: non è un numero valido"},
      {{"--out", out, "--detail", "-0.1"}, 2, "--detail -0.1: fuori intervallo (ammessi 0–3.14"},
      {{"--out", out, "--max-level", "11"}, 2, "--max-level 11: fuori intervallo (ammessi 3–10)"},
      {{"--out", out, "--max-level", "2"}, 2, "--max-level 2: fuori intervallo (ammessi 3–10)"},
      {{"--out", out, "--bogus"}, 2, "opzione sconosciuta: --bogus"},
      // The whole sphere at level 10: some 70 GB.
      {{"--out", out, "--detail", "3.1", "--max-level", "10"}, 2, "8388606 mattonelle per strato, circa 68.7 GB"},
      {{"--out", (dir.path() / "old").string()}, 1, "la cartella non è vuota"},
      {{"--out", (dir.path() / "home").string(), "--replace"}, 1, "contiene «notes.txt», che non fa parte di un pianeta"},
      {{"--help"}, 0, "--replace"},
  });
  // Nothing was written or removed by the refusals.
  EXPECT_FALSE(fs::exists(out));
  // Finding the files still in place shows that the folder checks refused before anything was
  // deleted, which matters above all for "home", where --replace was given.
  EXPECT_TRUE(fs::exists(dir.path() / "old" / "atlas" / "rivers.riv"));
  EXPECT_TRUE(fs::exists(dir.path() / "home" / "notes.txt"));
}

}  // namespace
}  // namespace quarn::tools
