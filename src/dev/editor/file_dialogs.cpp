/*
 * Runs the editor's file choosers without waiting for the user, and reads a definition from disk.
 * choose_dialog_backend picks a backend; its open() starts a dialog and hands back a PendingDialog
 * to be polled until it yields a result. External choosers run as child processes whose standard
 * output is a non-blocking pipe, while the in-app dialog shares one InAppDialogState with its
 * backend and the code that draws it. The remaining functions build argv lists, derive file names
 * and decode URIs.
 */
#include "dev/editor/file_dialogs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "dev/editor/portal_dialog.hpp"
#include "quarn/core/env.hpp"
#include "quarn/core/log.hpp"

extern char** environ;

namespace quarn::plugins::editor {
namespace fs = std::filesystem;
namespace {

auto logger() { return core::log("quarn_game::plugins::editor"); }

// The chooser's output is a path: more than this is not a path.
constexpr std::size_t kMaxChooserOutput = 64 * 1024;

}  // namespace

// Unwanted bytes are dropped, not replaced, so "a/b" gives "ab.json". The test for "." and ".."
// follows the filtering, which can itself leave such a stem: "/.." becomes "..".
std::string proposed_file_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) continue;
    out += c;
  }
  constexpr std::size_t kMaxStem = 100 - 5;  // with ".json", at most 100 bytes
  // out[n] is the first byte to be cut, and stepping back over continuation bytes keeps characters
  // whole. With 94 ASCII bytes and a two-byte character, out[95] is its second byte, so n drops to
  // 94.
  if (out.size() > kMaxStem) {
    std::size_t n = kMaxStem;
    while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
    out.resize(n);
  }
  if (out.empty() || out == "." || out == "..") out = "untitled";
  return out + ".json";
}

std::optional<fs::path> file_uri_to_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme)) return std::nullopt;
  uri.remove_prefix(kScheme.size());
  if (!uri.starts_with('/')) return std::nullopt;  // a host name is not a local file
  std::string out;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    char c = uri[i];
    if (c == '%') {
      // Both digits must lie inside the URI: in "/a%2" the percent sign is at 2 and the size is 4,
      // so 2 + 2 >= 4 rejects it.
      if (i + 2 >= uri.size()) return std::nullopt;
      auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      const int hi = hex(uri[i + 1]), lo = hex(uri[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Checked after decoding, so that "%00" is caught as well as a raw NUL; either would end the
    // path early in C calls.
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return fs::path(out);
}

std::string strip_final_newline(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

core::Result<std::string> read_definition_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return core::Error(fmt::format("{}: file non trovato", path.string()));
  // Refused before the open below, since opening a FIFO for reading can block until a writer
  // appears. fs::status follows symbolic links, so a link to a regular file passes.
  if (!fs::is_regular_file(status)) return core::Error(fmt::format("{}: non è un file regolare", path.string()));
  const auto size = fs::file_size(path, ec);
  if (ec) return core::Error(fmt::format("{}: {}", path.string(), ec.message()));
  if (size > kMaxDefinitionBytes)
    return core::Error(fmt::format("{}: {} byte, oltre il limite di {}", path.string(), size, kMaxDefinitionBytes));
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::Error(fmt::format("{}: impossibile leggere", path.string()));
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(size));
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  // gcount trims the buffer when the file shrank after file_size; bytes added past the measured
  // size are not read, so the limit holds.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::optional<fs::path> find_on_path(std::string_view program, std::string_view path_var) {
  std::size_t start = 0;
  // The last step sets start to size + 1, which ends the loop. Empty entries, as in "/a::/b", are
  // skipped rather than taken as the current directory.
  while (start <= path_var.size()) {
    std::size_t end = path_var.find(':', start);
    if (end == std::string_view::npos) end = path_var.size();
    const std::string_view dir = path_var.substr(start, end - start);
    if (!dir.empty()) {
      const fs::path candidate = fs::path(dir) / program;
      if (::access(candidate.c_str(), X_OK) == 0) {
        std::error_code ec;
        // access with X_OK also succeeds for a searchable directory, so the type is checked too.
        if (fs::is_regular_file(candidate, ec)) return candidate;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::vector<std::string> zenity_args(const DialogSpec& spec) {
  std::vector<std::string> a{"zenity", "--file-selection", "--file-filter=Composite JSON | *.json"};
  if (spec.kind == DialogKind::Save) {
    a.push_back("--save");
    a.push_back("--confirm-overwrite");
    a.push_back("--filename=" + (spec.start_dir / spec.proposed_name).string());
  } else {
    a.push_back("--filename=" + spec.start_dir.string() + "/");
  }
  return a;
}

std::vector<std::string> kdialog_args(const DialogSpec& spec) {
  if (spec.kind == DialogKind::Save)
    return {"kdialog", "--getsavefilename", (spec.start_dir / spec.proposed_name).string(), "*.json|Composite JSON"};
  return {"kdialog", "--getopenfilename", spec.start_dir.string(), "*.json|Composite JSON"};
}

namespace {

// Owns the child and the read end of its output pipe. pid_ is positive while the child is unreaped
// and -1 afterwards, and out_ is -1 once closed, so the destructor touches neither twice.
class ProcessDialog final : public PendingDialog {
 public:
  ProcessDialog(pid_t pid, int out) : pid_(pid), out_(out) {}
  ~ProcessDialog() override {
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // The loop waits about 50 * 10 ms, half a second. If it reaped the child, the waitpid after
      // it returns -1 rather than 0, so the SIGKILL branch is skipped.
      int status = 0;
      // A chooser ignoring SIGTERM gets SIGKILL after a short wait.
      for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10000);
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
  }

  std::optional<std::optional<fs::path>> poll() override {
    // Emptying the pipe on each poll keeps a chooser with much output from blocking on a full pipe
    // and never exiting.
    drain();
    if (pid_ <= 0) return std::optional<fs::path>{};
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // An empty outer optional means still open; the returns below wrap an inner optional, empty
    // for a cancel.
    if (r == 0) return std::nullopt;
    pid_ = -1;
    // Picks up what the child wrote between the first drain and its exit.
    drain();
    if (r < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || overflow_) return std::optional<fs::path>{};
    const std::string path = strip_final_newline(std::move(output_));
    if (path.empty() || path.find('\0') != std::string::npos) return std::optional<fs::path>{};
    return std::optional<fs::path>{fs::path(path)};
  }

 private:
  void drain() {
    if (out_ < 0) return;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n > 0) {
        // Past the limit the chunk is thrown away but reading goes on, so the child can finish;
        // overflow_ then makes poll report a cancel.
        if (output_.size() + static_cast<std::size_t>(n) > kMaxChooserOutput) {
          overflow_ = true;
        } else {
          output_.append(buf, static_cast<std::size_t>(n));
        }
        continue;
      }
      if (n == 0) {
        ::close(out_);
        out_ = -1;
      }
      return;
    }
  }

  pid_t pid_;
  int out_;
  std::string output_;
  bool overflow_ = false;
};

}  // namespace

std::unique_ptr<PendingDialog> ProcessDialogBackend::open(const DialogSpec& spec) {
  std::vector<std::string> args = flavor_ == Flavor::Zenity ? zenity_args(spec) : kdialog_args(spec);
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged until posix_spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    logger()->error("finestra di dialogo non aperta: pipe: {}", std::strerror(errno));
    return std::make_unique<CancelledDialog>();
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent must also close its copy of the write end, or read would never report end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    logger()->error("finestra di dialogo non aperta: {}: {}", program_.string(), std::strerror(rc));
    return std::make_unique<CancelledDialog>();
  }
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return std::make_unique<ProcessDialog>(pid, fds[0]);
}

namespace {

class InAppDialog final : public PendingDialog {
 public:
  explicit InAppDialog(std::shared_ptr<InAppDialogState> state) : state_(std::move(state)) {}
  ~InAppDialog() override { state_->open = false; }
  std::optional<std::optional<fs::path>> poll() override {
    if (!state_->result) return std::nullopt;
    auto r = std::move(*state_->result);
    state_->result.reset();
    state_->open = false;
    return r;
  }

 private:
  std::shared_ptr<InAppDialogState> state_;
};

}  // namespace

// Clears the shared state, so a result left by an earlier dialog is not delivered to this one.
// That earlier InAppDialog must already be destroyed, because its destructor sets open to false on
// the same state.
std::unique_ptr<PendingDialog> InAppDialogBackend::open(const DialogSpec& spec) {
  state_->open = true;
  state_->kind = spec.kind;
  // Joining with an empty name appends a separator: "/home/u" becomes "/home/u/".
  state_->text = (spec.start_dir / (spec.kind == DialogKind::Save ? spec.proposed_name : std::string())).string();
  state_->confirm_overwrite = false;
  state_->result.reset();
  state_->message.clear();
  return std::make_unique<InAppDialog>(state_);
}

std::shared_ptr<DialogBackend> choose_dialog_backend(const std::shared_ptr<InAppDialogState>& in_app) {
  const auto forced = core::env_string("QUARN_DIALOG");
  if (forced && *forced == "inapp") return std::make_shared<InAppDialogBackend>(in_app);
  if (auto portal = PortalDialogBackend::session()) return portal;
  const std::string path = core::env_string("PATH").value_or("");
  if (auto z = find_on_path("zenity", path))
    return std::make_shared<ProcessDialogBackend>(*z, ProcessDialogBackend::Flavor::Zenity);
  if (auto k = find_on_path("kdialog", path))
    return std::make_shared<ProcessDialogBackend>(*k, ProcessDialogBackend::Flavor::Kdialog);
  return std::make_shared<InAppDialogBackend>(in_app);
}

}  // namespace quarn::plugins::editor
