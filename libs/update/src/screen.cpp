/*
 * Decides what the update panel shows and carries out what its buttons ask for. The install kind,
 * the check's status, the job's state and the modal's flags go into compute_view; panel_rows turns
 * the resulting view into rows, and a pressed button's action goes to handle_action, which starts
 * or cancels the job. When the job is done, restart_when_ready starts the new executable and
 * records a failure in RestartState, which compute_view shows next.
 */
#include "quarn/update/screen.hpp"

#include <spawn.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "quarn/core/log.hpp"
#include "quarn/update/version.hpp"

extern char** environ;

namespace quarn::update {
namespace fs = std::filesystem;
namespace {

constexpr Srgba kMain{0.44f, 0.35f, 0.25f, 0.85f};
constexpr Srgba kInk{0.24f, 0.16f, 0.09f, 1.0f};
constexpr Srgba kAmber{0.72f, 0.50f, 0.16f, 1.0f};
constexpr Srgba kAlarm{0.64f, 0.22f, 0.16f, 1.0f};

auto screen_log() { return core::log("quarn_game::game::update"); }

PanelRow title(std::string text) { return {RowKind::Title, std::move(text), kInk, 26.0f, std::nullopt, 0}; }
PanelRow text(std::string s, Srgba colour = kMain) { return {RowKind::Text, std::move(s), colour, 13.0f, std::nullopt, 0}; }
PanelRow button(std::string label, Action a) { return {RowKind::Button, std::move(label), kInk, 16.0f, a, 0}; }

// Cuts rather than rounds, so 0.999 gives 99 and 100 appears at the full fraction. Clamping comes
// before the cast because converting an out-of-range float to an integer is undefined.
std::uint8_t percent_of(float fraction) {
  float p = fraction * 100.0f;
  if (!(p > 0.0f)) p = 0.0f;  // NaN too
  if (p > 100.0f) p = 100.0f;
  return static_cast<std::uint8_t>(p);
}

}  // namespace

// Where this link can't be read, the result is none and decide_install reports InstallNoLocation.
std::optional<fs::path> running_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

// The folder to update: `/opt/game/run` gives `/opt/game`, while
// `/Applications/Game.app/Contents/MacOS/run` gives the whole `/Applications/Game.app`. A `MacOS`
// folder not inside `Contents` is treated as an ordinary one.
std::optional<fs::path> install_dir_of(const fs::path& executable) {
  const fs::path e = executable.parent_path();
  // No parent, as in a bare `run`, or the filesystem root, as in `/run`: neither is taken as an
  // install folder.
  if (e.empty() || e.filename().empty()) return std::nullopt;
  if (e.filename() != "MacOS") return e;
  const fs::path c = e.parent_path();
  if (c.empty() || c.filename().empty()) return std::nullopt;
  if (c.filename() != "Contents") return e;
  const fs::path a = c.parent_path();
  if (a.empty()) return std::nullopt;
  return a;
}

// The order matters: a development build is named as such before its location is looked at, and
// the folder is probed for writing only once it is known.
Install decide_install(bool bundle_open, const std::optional<fs::path>& executable) {
  if (!bundle_open) return InstallDevBuild{};
  if (!executable) return InstallNoLocation{};
  auto dir = install_dir_of(*executable);
  if (!dir) return InstallNoLocation{};
  if (probe_writable(*dir)) return InstallUpdatable{*dir};
  return InstallNotWritable{*dir};
}

void sweep_leftovers(const Install& install) {
  if (const auto* u = std::get_if<InstallUpdatable>(&install)) remove_update_leftovers(u->dir);
}

void open_on_startup(Modal& modal, const UpdateStatus& status) {
  // auto_opened is never reset here, so after the player closes the panel a later call with the
  // same Modal does not open it again.
  if (modal.auto_opened || !std::holds_alternative<UpdateAvailable>(status)) return;
  modal.auto_opened = true;
  modal.open = true;
  modal.required = false;
}

// The job comes before the modal: progress, restart and failure show even when modal.open is
// false. The offer needs both an open modal and an available update.
ModalView compute_view(const JobState& job, const Modal& modal, const UpdateStatus& status, const Install& install,
                       const RestartState& restart) {
  if (const auto* w = std::get_if<JobWorking>(&job)) return ViewProgress{w->text, percent_of(w->fraction)};
  if (std::holds_alternative<JobDone>(job)) {
    if (restart.failure) return ViewRestartFailed{*restart.failure};
    return ViewRestarting{};
  }
  if (const auto* f = std::get_if<JobFailed>(&job)) return ViewError{f->message, f->install_changed};
  const auto* available = std::get_if<UpdateAvailable>(&status);
  if (!modal.open || !available) return ViewHidden{};
  ViewOffer offer{available->version, std::nullopt, modal.required};
  // The first reason that applies is the one shown. Install problems come before a missing recipe,
  // since a recipe would not help with them.
  if (std::holds_alternative<InstallDevBuild>(install)) {
    offer.blocked = "Development build: nothing to update.";
  } else if (const auto* nw = std::get_if<InstallNotWritable>(&install)) {
    offer.blocked = fmt::format("Can't write to {}. Move the game somewhere you own, or download the new version from {}.",
                                nw->dir.string(), download_page());
  } else if (std::holds_alternative<InstallNoLocation>(install)) {
    offer.blocked = fmt::format("Can't tell where the game is installed. Download the new version from {}.", download_page());
  } else if (!available->recipe) {
    offer.blocked = fmt::format("This release doesn't ship an in-game update. Download it from {}.", download_page());
  }
  return offer;
}

ActionEffect handle_action(Action action, UpdateJob& job, Modal& modal, const UpdateStatus& status,
                           const Install& install, const HttpTrust& trust) {
  ActionEffect effect;
  switch (action) {
    case Action::UpdateNow: {
      const auto* available = std::get_if<UpdateAvailable>(&status);
      const auto* updatable = std::get_if<InstallUpdatable>(&install);
      // Checks again what the view offered, because the action may arrive after the state has
      // changed. A failed job passes, which is how "Try again" works; a working one is not started
      // twice.
      if (available && available->recipe && updatable && !std::holds_alternative<JobWorking>(job.state)) {
        start_update_job(job, *available->recipe, updatable->dir, trust);
      }
      break;
    }
    case Action::Later:
    case Action::BackToMenu:
      // Closing the modal would not be enough: compute_view looks at the job first and would go on
      // showing its state.
      job.cancel();
      modal.open = false;
      modal.required = false;
      effect.request_main_menu = action == Action::BackToMenu;
      break;
    case Action::OpenDownloads:
      // download_page() carries no scheme, as the panel's texts show it bare.
      effect.open_url = fmt::format("https://{}", download_page());
      break;
  }
  return effect;
}

// A hidden view matches no branch and gives no rows.
std::vector<PanelRow> panel_rows(const ModalView& view) {
  std::vector<PanelRow> rows;
  if (const auto* o = std::get_if<ViewOffer>(&view)) {
    rows.push_back(title("Update available"));
    rows.push_back(text(fmt::format("You're on v{}. v{} is out.", kClientVersion, o->latest)));
    if (o->required) rows.push_back(text("Multiplayer needs the latest version — game rules may differ between releases.", kInk));
    // A blocked offer gets the downloads button in place of "Update now", so the panel doesn't
    // offer an action that handle_action would ignore.
    if (o->blocked) {
      rows.push_back(text(*o->blocked, kAmber));
      rows.push_back(button("Open downloads", Action::OpenDownloads));
    } else {
      rows.push_back(button("Update now", Action::UpdateNow));
    }
    // A required update can't be put off, so the way out is the menu; handle_action treats both
    // alike except for the menu request.
    rows.push_back(o->required ? button("Back to menu", Action::BackToMenu) : button("Later", Action::Later));
  } else if (const auto* p = std::get_if<ViewProgress>(&view)) {
    rows.push_back(title("Updating"));
    rows.push_back(text(p->text));
    PanelRow bar{RowKind::Bar, {}, kAmber, 0.0f, std::nullopt, p->percent};
    rows.push_back(bar);
    rows.push_back(text("You can keep this window open — the game will restart on its own."));
  } else if (std::holds_alternative<ViewRestarting>(view)) {
    rows.push_back(title("Updated"));
    rows.push_back(text("Restarting…"));
  } else if (const auto* e = std::get_if<ViewError>(&view)) {
    rows.push_back(title("Update failed"));
    rows.push_back(text(fmt::format("⚠ {}", e->message), kAlarm));
    // install_changed decides whether the player may be told that the old game is intact.
    rows.push_back(text(e->install_changed
                            ? fmt::format("Some files of the new version are already in place. Try again, or download "
                                          "the game from {}.",
                                          download_page())
                            : std::string("Nothing was changed: the game you have is still the one that works.")));
    rows.push_back(button("Try again", Action::UpdateNow));
    rows.push_back(button("Open downloads", Action::OpenDownloads));
    rows.push_back(button("Later", Action::Later));
  } else if (const auto* r = std::get_if<ViewRestartFailed>(&view)) {
    rows.push_back(title("Updated"));
    rows.push_back(text(fmt::format("⚠ {}", r->message), kAlarm));
    rows.push_back(text("The new version is installed. Quit and start the game again to play it."));
    rows.push_back(button("Back to menu", Action::BackToMenu));
  }
  return rows;
}

// Starts the program of the same name in dir, with dir as its working folder, and doesn't wait for
// it. Success means the process was spawned; closing this one is left to the caller.
core::Status restart_into(const fs::path& dir, const std::optional<fs::path>& running) {
  if (!running) return core::Error(std::strerror(ENOENT));
  if (running->filename().empty()) return core::Error("eseguibile senza nome");
  const fs::path next = dir / running->filename();
  struct stat st {};
  // Tested beforehand so that a missing executable gets its own message instead of a general spawn
  // error.
  if (::stat(next.c_str(), &st) != 0) return core::Error("l'eseguibile nuovo non è dove me lo aspettavo");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  const std::string program = next.string();
  // posix_spawn wants a null-terminated array of non-const pointers; program must outlive the call
  // because argv points into it.
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return core::Error::format("riavvio fallito: {}", std::strerror(rc));
  return core::ok();
}

// True once, when the new process has started and this one should give way to it. It can be called
// repeatedly while the job runs.
bool restart_when_ready(RestartState& state, const UpdateJob& job) {
  if (state.restarting || !std::holds_alternative<JobDone>(job.state) || job.dir.empty()) return false;
  // Set before the attempt, so a failed restart is not tried again on the next call.
  state.restarting = true;
  const core::Status st = restart_into(job.dir, state.executable);
  if (!st) {
    screen_log()->warn("[update] {} — riavvia il gioco a mano", st.error().what());
    state.failure = st.error().what();
    return false;
  }
  return true;
}

}  // namespace quarn::update
