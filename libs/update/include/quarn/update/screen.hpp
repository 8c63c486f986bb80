#pragma once
// The update screen's logic, as plain state and pure functions: whether this
// copy may update itself (Install), the modal flags, the view computed every
// frame, the panel's rows, the buttons' effects and the restart into the new
// build. The client's UpdatePlugin (game::update) wires them to the engine:
//
//   resources: UpdateJob, Modal, Drawn (optional<ModalView>), Install = decide_install(…)
//   Startup:   sweep_leftovers(install)
//   Update, in menus (MainMenu, ServerList), chained:
//     pump(job); open_on_startup(modal, status);
//     for each pressed panel button: handle_action(…) → request MainMenu / open URL;
//     restart_when_ready(restart, job) → send the exit message when true
//           (RestartState holds the executable's path, taken at start-up);
//     sync: view = compute_view(…); when it differs from Drawn, despawn the
//           UpdateUi tree and spawn panel_rows(view) (nothing for Hidden).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quarn/core/result.hpp"
#include "quarn/update/job.hpp"
#include "quarn/update/update_check.hpp"

namespace quarn::update {

struct InstallUpdatable {
  std::filesystem::path dir;
  bool operator==(const InstallUpdatable&) const = default;
};
struct InstallDevBuild {
  bool operator==(const InstallDevBuild&) const = default;
};
struct InstallNotWritable {
  std::filesystem::path dir;
  bool operator==(const InstallNotWritable&) const = default;
};
struct InstallNoLocation {
  bool operator==(const InstallNoLocation&) const = default;
};
using Install = std::variant<InstallUpdatable, InstallDevBuild, InstallNotWritable, InstallNoLocation>;

// The running executable (/proc/self/exe), if it can be read. Read it once at
// start-up: once an update has replaced the file, the link names the old,
// deleted one ("… (deleted)").
std::optional<std::filesystem::path> running_executable();
// The install directory of an executable: its folder, or for …/X/Contents/MacOS/exe the folder X.
std::optional<std::filesystem::path> install_dir_of(const std::filesystem::path& executable);
// DevBuild when no bundle is open; otherwise the executable's install directory,
// probed for writing. Where the assets were found plays no part.
Install decide_install(bool bundle_open, const std::optional<std::filesystem::path>& executable);

// Deletes the side files an earlier update left (Updatable only).
void sweep_leftovers(const Install& install);

struct Modal {
  bool open = false;
  bool required = false;
  bool auto_opened = false;
};
// Opens the panel by itself once per run, when the check has found an update.
void open_on_startup(Modal& modal, const UpdateStatus& status);

struct ViewHidden {
  bool operator==(const ViewHidden&) const = default;
};
struct ViewOffer {
  std::string latest;
  std::optional<std::string> blocked;
  bool required = false;
  bool operator==(const ViewOffer&) const = default;
};
struct ViewProgress {
  std::string text;
  std::uint8_t percent = 0;
  bool operator==(const ViewProgress&) const = default;
};
struct ViewRestarting {
  bool operator==(const ViewRestarting&) const = default;
};
struct ViewError {
  std::string message;
  bool install_changed = false;
  bool operator==(const ViewError&) const = default;
};
// The new version is installed but this process could not start it.
struct ViewRestartFailed {
  std::string message;
  bool operator==(const ViewRestartFailed&) const = default;
};
using ModalView = std::variant<ViewHidden, ViewOffer, ViewProgress, ViewRestarting, ViewError, ViewRestartFailed>;

struct RestartState {
  // The executable's path as it was at start-up, before any update replaced it.
  std::optional<std::filesystem::path> executable;
  bool restarting = false;
  // Why the restart failed; the panel then offers a way back to the menu.
  std::optional<std::string> failure;
};

ModalView compute_view(const JobState& job, const Modal& modal, const UpdateStatus& status, const Install& install,
                       const RestartState& restart = {});

enum class Action : std::uint8_t { UpdateNow = 0, Later = 1, BackToMenu = 2, OpenDownloads = 3 };

struct ActionEffect {
  bool request_main_menu = false;
  std::optional<std::string> open_url;  // "https://{download page}"
};
ActionEffect handle_action(Action action, UpdateJob& job, Modal& modal, const UpdateStatus& status,
                           const Install& install, const HttpTrust& trust = {});

struct Srgba {
  float r, g, b, a;
  bool operator==(const Srgba&) const = default;
};
enum class RowKind : std::uint8_t { Title, Text, Bar, Button };
// One row of the panel, top to bottom. Titles go through the HUD's screen-title
// helper; buttons are 46 px tall, skinned like the menu's, with a 16 px label.
struct PanelRow {
  RowKind kind = RowKind::Text;
  std::string text;
  Srgba colour{0.44f, 0.35f, 0.25f, 0.85f};
  float font_px = 13.0f;
  std::optional<Action> action;  // buttons
  std::uint8_t percent = 0;      // the bar
  bool operator==(const PanelRow&) const = default;
};
std::vector<PanelRow> panel_rows(const ModalView& view);

// Starts the new build's executable (same file name, in `dir`, no arguments,
// this process's standard streams) with `dir` as its working directory.
core::Status restart_into(const std::filesystem::path& dir, const std::optional<std::filesystem::path>& running);

// Once per run, when the job is done: restart into the executable taken at
// start-up; true when this process should now exit. A failure is logged
// ("… — riavvia il gioco a mano"), kept in `state.failure` and not retried.
bool restart_when_ready(RestartState& state, const UpdateJob& job);

}  // namespace quarn::update
