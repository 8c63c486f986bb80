#pragma once
// The desktop's own file chooser: xdg-desktop-portal's FileChooser (OpenFile,
// SaveFile) over the session bus. The chosen file comes back in the Response
// signal of the request the call returns, which poll() reads without waiting.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dev/editor/file_dialogs.hpp"

struct DBusConnection;

namespace quarn::plugins::editor {

// The file of a portal Response: code 0 and the first URI as a local path
// ("file://" only, percent-decoded, no NUL); none for a cancel or anything else.
std::optional<std::filesystem::path> portal_choice(std::uint32_t response, const std::vector<std::string>& uris);

// The bus name's form in a request's object path: ":1.42" gives "1_42".
std::string portal_sender_path(std::string_view unique_name);

// A private bus connection, closed when its last holder (the backend or a
// dialog still open) goes.
class PortalBus {
 public:
  explicit PortalBus(DBusConnection* connection) : connection_(connection) {}
  ~PortalBus();
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;
  DBusConnection* get() const { return connection_; }

 private:
  DBusConnection* connection_;
};

class PortalDialogBackend final : public DialogBackend {
 public:
  // A private connection to the bus at `address`, when the portal runs there
  // (or the bus can start it); none otherwise.
  static std::shared_ptr<PortalDialogBackend> connect(const std::string& address);
  // The session bus of DBUS_SESSION_BUS_ADDRESS (never an autolaunched one).
  static std::shared_ptr<PortalDialogBackend> session();
  explicit PortalDialogBackend(std::shared_ptr<PortalBus> bus) : bus_(std::move(bus)) {}

  std::unique_ptr<PendingDialog> open(const DialogSpec& spec) override;

 private:
  std::shared_ptr<PortalBus> bus_;
  std::uint64_t next_token_ = 0;
};

}  // namespace quarn::plugins::editor
