/*
 * Asks the desktop portal for a file over a private D-Bus connection and turns the answer into one
 * local path. Connecting registers on the bus and succeeds only where the portal runs or can be
 * started. Opening a dialog subscribes to the request's Response signal, sends the call and
 * returns an object that shares the connection. That object is then polled: it reads what has
 * arrived without waiting and finishes on an error reply to its call, on its Response or on a lost
 * bus. Failures along the way come out as a cancelled dialog, so callers handle a single kind of
 * result.
 */
#include "dev/editor/portal_dialog.hpp"

#include <dbus/dbus.h>

#include <fmt/format.h>

#include "quarn/core/env.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/utf8.hpp"

namespace quarn::plugins::editor {
namespace fs = std::filesystem;
namespace {

auto logger() { return core::log("quarn_game::plugins::editor"); }

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
// A URI list longer than this is not one chosen file.
constexpr std::size_t kMaxUris = 64;

// Owns a DBusError, which libdbus wants initialised before use and freed afterwards. Copying is
// off because two copies would free the same strings.
struct Error {
  DBusError e;
  Error() { dbus_error_init(&e); }
  ~Error() { dbus_error_free(&e); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  bool set() const { return dbus_error_is_set(&e); }
};

// Owns one reference to a message. Null is allowed, so a failed allocation or a missing reply can
// be wrapped directly and tested through m; a copy would drop the same reference twice.
struct Message {
  DBusMessage* m;
  explicit Message(DBusMessage* msg) : m(msg) {}
  ~Message() {
    if (m) dbus_message_unref(m);
  }
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
};

// True when the portal's name has an owner now, or when the bus lists it among the names it can
// start. The second question is a blocking call, so this belongs in connection setup and not in a
// per-frame path.
bool portal_reachable(DBusConnection* c) {
  Error err;
  if (dbus_bus_name_has_owner(c, kPortalName, &err.e)) return true;
  // Not running yet: the bus may start it on the first call.
  Message call(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "ListActivatableNames"));
  if (!call.m) return false;
  // Waits 2000 ms at most; a timeout and an error both give a null reply and count as no portal.
  Message reply(dbus_connection_send_with_reply_and_block(c, call.m, 2000, &err.e));
  if (!reply.m) return false;
  char** names = nullptr;
  int count = 0;
  if (!dbus_message_get_args(reply.m, &err.e, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &names, &count, DBUS_TYPE_INVALID))
    return false;
  bool found = false;
  for (int i = 0; i < count; ++i) found = found || std::string_view(names[i]) == kPortalName;
  // libdbus allocated this array for the caller, so it is freed here, after the last comparison
  // that reads from it.
  dbus_free_string_array(names);
  return found;
}

// Adds one {sv} entry: the key, then a variant whose signature is declared before its value.
// Containers close innermost first, the reverse of how they opened. Basic values are passed by
// address, hence the local pointer v.
void append_variant_string(DBusMessageIter* dict, const char* key, const std::string& value) {
  DBusMessageIter entry, variant;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
  const char* v = value.c_str();
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &v);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

void append_variant_bool(DBusMessageIter* dict, const char* key, bool value) {
  DBusMessageIter entry, variant;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "b", &variant);
  // libdbus reads a whole dbus_bool_t from the address it is given, which is wider than a C++
  // bool, so the value is converted first.
  dbus_bool_t b = value ? TRUE : FALSE;
  dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &b);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

// A byte string with its final NUL, as the portal takes folder paths.
void append_variant_path(DBusMessageIter* dict, const char* key, const std::string& path) {
  DBusMessageIter entry, variant, bytes;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  // The variant is told the full type, "ay", while the array opened inside it is told only its
  // element type, "y".
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "ay", &variant);
  dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "y", &bytes);
  const char* data = path.c_str();  // with its NUL
  // The length counts the NUL: "/tmp" goes out as 5 bytes.
  dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, static_cast<int>(path.size() + 1));
  dbus_message_iter_close_container(&variant, &bytes);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

// "filters": one filter, "Composite JSON" for *.json, as a(sa(us)).
void append_filters(DBusMessageIter* dict) {
  const char* key = "filters";
  const char* name = "Composite JSON";
  const char* glob = "*.json";
  dbus_uint32_t kind = 0;  // a glob pattern
  // One iterator for each nesting level, from the outside in: dict entry, variant, array of
  // filters, one filter (name, patterns), its array of patterns, one pattern (kind, glob). Struct
  // and dict entry containers take a null signature, because their type follows from the values
  // appended.
  DBusMessageIter entry, variant, filters, filter, patterns, pattern;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(sa(us))", &variant);
  dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))", &filters);
  dbus_message_iter_open_container(&filters, DBUS_TYPE_STRUCT, nullptr, &filter);
  dbus_message_iter_append_basic(&filter, DBUS_TYPE_STRING, &name);
  dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &patterns);
  dbus_message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &pattern);
  dbus_message_iter_append_basic(&pattern, DBUS_TYPE_UINT32, &kind);
  dbus_message_iter_append_basic(&pattern, DBUS_TYPE_STRING, &glob);
  dbus_message_iter_close_container(&patterns, &pattern);
  dbus_message_iter_close_container(&filter, &patterns);
  dbus_message_iter_close_container(&filters, &filter);
  dbus_message_iter_close_container(&variant, &filters);
  dbus_message_iter_close_container(&entry, &variant);
  dbus_message_iter_close_container(dict, &entry);
}

// The "uris" of a Response's results (a{sv}); empty when there are none.
std::vector<std::string> response_uris(DBusMessageIter* results) {
  // The results come from another process, so each type is checked before a value is read or a
  // container entered; libdbus's getters rely on the caller having the right type. Entries with
  // another key or an unexpected shape are skipped and the walk goes on.
  std::vector<std::string> uris;
  if (dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY) return uris;
  DBusMessageIter dict;
  dbus_message_iter_recurse(results, &dict);
  for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
    DBusMessageIter entry, variant;
    dbus_message_iter_recurse(&dict, &entry);
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    if (std::string_view(key) != "uris" || !dbus_message_iter_next(&entry)) continue;
    dbus_message_iter_recurse(&entry, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) continue;
    DBusMessageIter list;
    dbus_message_iter_recurse(&variant, &list);
    // Stops at kMaxUris entries and ignores the rest; the entries already read are kept.
    for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING && uris.size() < kMaxUris;
         dbus_message_iter_next(&list)) {
      const char* uri = nullptr;
      dbus_message_iter_get_basic(&list, &uri);
      // The pointer belongs to the message, so the text is copied to outlive it.
      uris.emplace_back(uri);
    }
  }
  return uris;
}

// The bus removes a match only when given an equal rule, so adding and removing both build the
// text here and must pass the same path.
std::string match_rule(const std::string& path) {
  return fmt::format("type='signal',interface='{}',member='Response',path='{}'", kRequest, path);
}

// One request in progress. It listens on request_path_ until finish() runs or the object is
// destroyed, and either way the match rule is taken off the bus.
class PortalDialog final : public PendingDialog {
 public:
  PortalDialog(std::shared_ptr<PortalBus> bus, dbus_uint32_t serial, std::string request_path)
      : bus_(std::move(bus)), serial_(serial), request_path_(std::move(request_path)) {}

  // A dialog still open is closed (the portal's Request.Close).
  ~PortalDialog() override {
    // finish() has already removed the match, and the request is over, so there is nothing left to
    // close.
    if (done_) return;
    Message close(dbus_message_new_method_call(kPortalName, request_path_.c_str(), kRequest, "Close"));
    if (close.m) {
      // Nobody will poll for an answer to Close, so none is requested; the flush pushes the call
      // out now, since this dialog will not pump the connection again.
      dbus_message_set_no_reply(close.m, TRUE);
      dbus_connection_send(bus_->get(), close.m, nullptr);
      dbus_connection_flush(bus_->get());
    }
    dbus_bus_remove_match(bus_->get(), match_rule(request_path_).c_str(), nullptr);
  }

  // The outer optional says whether the dialog is over, the inner one whether a file was chosen.
  // An empty outer value means still open; a filled outer value with an empty inner one means
  // cancelled or failed, which is also what later calls return once the dialog has finished.
  std::optional<std::optional<fs::path>> poll() override {
    if (done_) return std::optional<fs::path>{};
    DBusConnection* c = bus_->get();
    // The zero timeout handles only input and output that is ready now; false means the connection
    // is closed.
    if (!dbus_connection_read_write(c, 0)) return finish(std::nullopt);  // the bus went away: a cancel
    while (DBusMessage* raw = dbus_connection_pop_message(c)) {
      // A popped message belongs to the caller, so the wrapper releases it on each continue and
      // return below.
      Message m(raw);
      const int type = dbus_message_get_type(m.m);
      if (type == DBUS_MESSAGE_TYPE_ERROR && dbus_message_get_reply_serial(m.m) == serial_) {
        logger()->error("finestra di dialogo del portale non aperta: {}", dbus_message_get_error_name(m.m));
        return finish(std::nullopt);
      }
      if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN && dbus_message_get_reply_serial(m.m) == serial_) {
        // Older portals answer on a path of their own choosing.
        const char* handle = nullptr;
        // When the returned handle differs from the predicted path, the subscription moves to it.
        // The old rule must go before request_path_ changes, since match_rule() is built from that
        // field; afterwards the signal test, finish() and the destructor all use the new path.
        if (dbus_message_get_args(m.m, nullptr, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID) && handle &&
            request_path_ != handle) {
          dbus_bus_remove_match(c, match_rule(request_path_).c_str(), nullptr);
          request_path_ = handle;
          dbus_bus_add_match(c, match_rule(request_path_).c_str(), nullptr);
        }
        continue;
      }
      if (type != DBUS_MESSAGE_TYPE_SIGNAL || !dbus_message_is_signal(m.m, kRequest, "Response") ||
          request_path_ != (dbus_message_get_path(m.m) ? dbus_message_get_path(m.m) : ""))
        continue;
      DBusMessageIter args;
      // Starts at a non-zero code, so a Response without a leading uint32 yields no file.
      dbus_uint32_t response = 2;
      if (dbus_message_iter_init(m.m, &args) && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_UINT32) {
        dbus_message_iter_get_basic(&args, &response);
        // Steps on to the results dictionary that response_uris() expects.
        dbus_message_iter_next(&args);
      }
      return finish(portal_choice(response, response_uris(&args)));
    }
    return std::nullopt;
  }

 private:
  // Ends the dialog: done_ keeps the destructor from sending Close. The explicit outer optional
  // keeps "finished without a file" apart from the plain nullopt that poll() returns while
  // waiting.
  std::optional<std::optional<fs::path>> finish(std::optional<fs::path> chosen) {
    done_ = true;
    dbus_bus_remove_match(bus_->get(), match_rule(request_path_).c_str(), nullptr);
    return std::optional<std::optional<fs::path>>{std::move(chosen)};
  }

  // Shared, so the connection lives on while a dialog is open even if the backend is gone.
  std::shared_ptr<PortalBus> bus_;
  dbus_uint32_t serial_;
  std::string request_path_;
  bool done_ = false;
};

}  // namespace

// A code of 0 with an empty list also counts as no file, which keeps front() valid.
std::optional<fs::path> portal_choice(std::uint32_t response, const std::vector<std::string>& uris) {
  if (response != 0 || uris.empty()) return std::nullopt;
  return file_uri_to_path(uris.front());
}

// Elements of an object path may hold only letters, digits and underscores, so the leading colon
// goes and dots are replaced.
std::string portal_sender_path(std::string_view unique_name) {
  std::string out(unique_name.starts_with(':') ? unique_name.substr(1) : unique_name);
  for (char& ch : out)
    if (ch == '.') ch = '_';
  return out;
}

// A private connection has to be closed explicitly before its last reference is dropped.
PortalBus::~PortalBus() {
  if (!connection_) return;
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

std::shared_ptr<PortalDialogBackend> PortalDialogBackend::connect(const std::string& address) {
  Error err;
  DBusConnection* c = dbus_connection_open_private(address.c_str(), &err.e);
  if (!c) return nullptr;
  // Ownership passes to the bus object at once, so the failure return below also closes the
  // connection.
  auto bus = std::make_shared<PortalBus>(c);
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  // Registration comes first: the bus accepts other calls only after it, and it assigns the unique
  // name that open() needs.
  if (!dbus_bus_register(c, &err.e) || !portal_reachable(c)) return nullptr;
  return std::make_shared<PortalDialogBackend>(std::move(bus));
}

std::shared_ptr<PortalDialogBackend> PortalDialogBackend::session() {
  const auto address = core::env_string("DBUS_SESSION_BUS_ADDRESS");
  if (!address || address->empty()) return nullptr;
  return connect(*address);
}

// The result is never null: a call that cannot be built or sent gives a CancelledDialog.
std::unique_ptr<PendingDialog> PortalDialogBackend::open(const DialogSpec& spec) {
  DBusConnection* c = bus_->get();
  const char* unique = dbus_bus_get_unique_name(c);
  // The counter makes each token new for this backend: for ":1.42" the first request path ends in
  // "request/1_42/quarn1", the next in "quarn2".
  const std::string token = fmt::format("quarn{}", ++next_token_);
  const std::string request_path =
      fmt::format("{}/request/{}/{}", kPortalPath, portal_sender_path(unique ? unique : ""), token);
  // Listen before asking, so that a quick answer is not missed.
  dbus_bus_add_match(c, match_rule(request_path).c_str(), nullptr);

  const bool save = spec.kind == DialogKind::Save;
  Message call(dbus_message_new_method_call(kPortalName, kPortalPath, kFileChooser, save ? "SaveFile" : "OpenFile"));
  if (!call.m) return std::make_unique<CancelledDialog>();
  DBusMessageIter args, options;
  dbus_message_iter_init_append(call.m, &args);
  const char* parent = "";
  const char* title = save ? "Save composite" : "Open composite";
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent);
  dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &title);
  dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &options);
  // This must be the token used in request_path, because the portal derives the request's path
  // from it.
  append_variant_string(&options, "handle_token", token);
  append_filters(&options);
  append_variant_path(&options, "current_folder", spec.start_dir.string());
  if (save) {
    // The bus carries only UTF-8 text.
    append_variant_string(&options, "current_name",
                          core::is_valid_utf8(spec.proposed_name) ? spec.proposed_name : "untitled.json");
  } else {
    append_variant_bool(&options, "multiple", false);
  }
  dbus_message_iter_close_container(&args, &options);
  dbus_uint32_t serial = 0;
  // Sending only queues the call and fills in the serial by which poll() recognises the reply; the
  // flush below writes it out.
  if (!dbus_connection_send(c, call.m, &serial)) {
    logger()->error("finestra di dialogo del portale non aperta: memoria esaurita");
    return std::make_unique<CancelledDialog>();
  }
  dbus_connection_flush(c);
  return std::make_unique<PortalDialog>(bus_, serial, request_path);
}

}  // namespace quarn::plugins::editor
