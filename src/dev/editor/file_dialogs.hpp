#pragma once
// File dialogs behind one pollable interface: the desktop portal's file
// chooser (portal_dialog.hpp), an external chooser program (zenity, then
// kdialog; spawned with argv, never through a shell) or the in-app typed
// path. QUARN_DIALOG=inapp forces the in-app one.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/result.hpp"

namespace quarn::plugins::editor {

enum class DialogKind : std::uint8_t { Open, Save };

// The request of the menu or the save key, served by service_dialogs.
struct DialogReq {
  std::optional<DialogKind> kind;
};

struct DialogSpec {
  DialogKind kind = DialogKind::Open;
  std::filesystem::path start_dir;
  std::string proposed_name;  // Save only: one plain file name
};

// A dialog in flight. poll(): none while it is open; then the chosen file, or
// an empty path when the user cancelled.
class PendingDialog {
 public:
  virtual ~PendingDialog() = default;
  virtual std::optional<std::optional<std::filesystem::path>> poll() = 0;
};

// A dialog that could not be opened: cancelled at once.
class CancelledDialog final : public PendingDialog {
 public:
  std::optional<std::optional<std::filesystem::path>> poll() override {
    return std::optional<std::filesystem::path>{};
  }
};

class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  virtual std::unique_ptr<PendingDialog> open(const DialogSpec& spec) = 0;
};

// The typed-path dialog drawn inside the editor window.
struct InAppDialogState {
  bool open = false;
  DialogKind kind = DialogKind::Open;
  std::string text;
  bool confirm_overwrite = false;  // a Save to an existing file waits for "Overwrite"
  std::optional<std::optional<std::filesystem::path>> result;
  std::string message;
};

struct Dialogs {
  std::optional<DialogKind> kind;  // of the dialog in flight
  std::unique_ptr<PendingDialog> pending;
  std::shared_ptr<DialogBackend> backend;
  std::shared_ptr<InAppDialogState> in_app = std::make_shared<InAppDialogState>();
};

// "{}.json" from the definition's name as one file name: no '/', '\\', NUL or
// control characters; "", "." and ".." become "untitled"; at most 100 bytes
// (cut on a character boundary).
std::string proposed_file_name(std::string_view def_name);

// A portal result: "file://" URIs only, percent-decoded, without NUL.
std::optional<std::filesystem::path> file_uri_to_path(std::string_view uri);

// One final newline of a chooser's output removed.
std::string strip_final_newline(std::string s);

inline constexpr std::uintmax_t kMaxDefinitionBytes = 16u * 1024 * 1024;
// The bytes of a definition file on disk (never the packed bundle): a regular
// file of at most 16 MiB.
core::Result<std::string> read_definition_file(const std::filesystem::path& path);

// The first executable named `program` on PATH.
std::optional<std::filesystem::path> find_on_path(std::string_view program, std::string_view path_var);

// The argv of a chooser program for a dialog.
std::vector<std::string> zenity_args(const DialogSpec& spec);
std::vector<std::string> kdialog_args(const DialogSpec& spec);

// A chooser program: spawned per dialog, its exit polled without waiting; the
// printed path is its result (exit 0), anything else is a cancel. A dialog
// still open when dropped is ended and reaped.
class ProcessDialogBackend final : public DialogBackend {
 public:
  enum class Flavor : std::uint8_t { Zenity, Kdialog };
  ProcessDialogBackend(std::filesystem::path program, Flavor flavor) : program_(std::move(program)), flavor_(flavor) {}
  std::unique_ptr<PendingDialog> open(const DialogSpec& spec) override;

 private:
  std::filesystem::path program_;
  Flavor flavor_;
};

class InAppDialogBackend final : public DialogBackend {
 public:
  explicit InAppDialogBackend(std::shared_ptr<InAppDialogState> state) : state_(std::move(state)) {}
  std::unique_ptr<PendingDialog> open(const DialogSpec& spec) override;

 private:
  std::shared_ptr<InAppDialogState> state_;
};

// The portal when the session bus has it, else zenity, kdialog, then the
// in-app dialog; QUARN_DIALOG=inapp forces the last.
std::shared_ptr<DialogBackend> choose_dialog_backend(const std::shared_ptr<InAppDialogState>& in_app);

}  // namespace quarn::plugins::editor
