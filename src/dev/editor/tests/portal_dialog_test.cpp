/*
 * Tests the portal file dialog over a real D-Bus connection, with no desktop needed. A private
 * dbus-daemon is started for each fixture test, and a thread on that bus can play the portal. A
 * test starts the portal first, then connects the backend, opens a dialog and polls it until the
 * Response signal arrives. What the portal was asked is recorded under a mutex and compared at the
 * end.
 */
#include "dev/editor/portal_dialog.hpp"

#include <dbus/dbus.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "wait_until.hpp"

extern char** environ;

namespace quarn::plugins::editor {
namespace {
namespace fs = std::filesystem;

TEST(EditorPortal, ResponsesAndSenderPaths) {
  // Only response code 0 with a file URI yields a path, and percent escapes are decoded on the
  // way.
  EXPECT_EQ(portal_choice(0, {"file:///home/u/My%20House.json"}), fs::path("/home/u/My House.json"));
  EXPECT_FALSE(portal_choice(1, {"file:///home/u/a.json"})) << "cancelled";
  EXPECT_FALSE(portal_choice(2, {})) << "ended otherwise";
  EXPECT_FALSE(portal_choice(0, {})) << "nothing chosen";
  EXPECT_FALSE(portal_choice(0, {"https://example.org/a.json"})) << "not a local file";
  // The leading colon goes and dots become underscores, as an object path element allows neither.
  EXPECT_EQ(portal_sender_path(":1.42"), "1_42");
}

// A bus of its own (dbus-daemon) and a stand-in for the desktop portal that
// answers every FileChooser call with `code` and `uri`.
class PortalBusFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The daemon prints its address on stdout, which is turned into the pipe. The parent closes
    // its own write end after the spawn; otherwise the read below would never see the end of the
    // stream if the daemon died early.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // argv takes pointers to mutable chars, so the arguments live in strings that last until the
    // spawn.
    std::string a0 = "dbus-daemon", a1 = "--session", a2 = "--nofork", a3 = "--print-address=1";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    const int rc = ::posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      // TearDown runs even after a skip, and -1 keeps it from signalling a process that was never
      // started.
      daemon_ = -1;
      GTEST_SKIP() << "dbus-daemon is not installed";
    }
    // Reads byte by byte up to the newline. The daemon keeps its stdout open, so waiting for the
    // end of the stream would hang.
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
    ASSERT_FALSE(address_.empty());
  }
  void TearDown() override {
    // The portal thread is joined before the daemon is stopped, because it uses the bus until it
    // ends.
    stop_ = true;
    if (portal_.joinable()) portal_.join();
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
  }

  // The thread outlives this call, so it gets copies of code and uri. Waiting for the flag makes
  // sure the portal owns its name before a test connects; a backend that looked earlier would find
  // none.
  void start_portal(std::uint32_t code, std::string uri) {
    portal_ = std::thread([this, code, uri] { serve(code, uri, portal_ready_); });
    ASSERT_TRUE(quarn::testing::wait_until([&] { return portal_ready_.load(); })) << "hung: the portal never started";
  }

  std::optional<fs::path> choose(DialogBackend& backend, const DialogSpec& spec) {
    auto pending = backend.open(spec);
    // The outer optional is empty while the dialog is open, the inner one when it closed without a
    // choice.
    std::optional<std::optional<fs::path>> answer;
    if (!quarn::testing::wait_until([&] { return (answer = pending->poll()).has_value(); })) {
      ADD_FAILURE() << "hung: no answer";
      return std::nullopt;
    }
    return *answer;
  }

  std::string address_;
  // Guards seen_, which the portal thread fills while the test thread reads it.
  std::mutex seen_mutex_;
  std::vector<std::string> seen_;  // method, then current_name of each call

 private:
  // Looks up a string in an a{sv} dictionary. It recurses into an iterator of its own, so the
  // caller's stays in place and several keys can be read in turn. A missing key or a value of
  // another type gives an empty string.
  static std::string option_string(DBusMessageIter* options, std::string_view want) {
    DBusMessageIter dict;
    dbus_message_iter_recurse(options, &dict);
    for (; dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&dict)) {
      DBusMessageIter entry, variant;
      dbus_message_iter_recurse(&dict, &entry);
      const char* key = nullptr;
      dbus_message_iter_get_basic(&entry, &key);
      dbus_message_iter_next(&entry);
      dbus_message_iter_recurse(&entry, &variant);
      if (key == want && dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_STRING) {
        const char* v = nullptr;
        dbus_message_iter_get_basic(&variant, &v);
        // Copied into the returned string, since the text belongs to the message.
        return v;
      }
    }
    return {};
  }

  // Plays one whole request: first the method reply with the request's object path, then the
  // Response signal sent from that path.
  void answer(DBusConnection* c, DBusMessage* call, std::uint32_t code, const std::string& uri) {
    DBusMessageIter args;
    dbus_message_iter_init(call, &args);
    dbus_message_iter_next(&args);  // parent window
    dbus_message_iter_next(&args);  // title
    const std::string token = option_string(&args, "handle_token");
    {
      std::lock_guard lock(seen_mutex_);
      seen_.push_back(dbus_message_get_member(call));
      seen_.push_back(option_string(&args, "current_name"));
    }
    // Built from the caller's bus name and its own token, so the caller can work out the path
    // before the reply comes. Sender ":1.42" with token "t" gives ".../request/1_42/t".
    const std::string path = "/org/freedesktop/portal/desktop/request/" +
                             portal_sender_path(dbus_message_get_sender(call)) + "/" + token;
    DBusMessage* reply = dbus_message_new_method_return(call);
    const char* p = path.c_str();
    dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &p, DBUS_TYPE_INVALID);
    dbus_connection_send(c, reply, nullptr);
    dbus_message_unref(reply);

    // The body is a response code followed by a dictionary holding "uris" as a variant of a string
    // array. Containers must be closed from the innermost out, each with the iterator that opened
    // it.
    DBusMessage* signal = dbus_message_new_signal(p, "org.freedesktop.portal.Request", "Response");
    DBusMessageIter out, results, entry, variant, list;
    dbus_message_iter_init_append(signal, &out);
    dbus_uint32_t response = code;
    dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &response);
    dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "{sv}", &results);
    dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    const char* key = "uris";
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &list);
    // The uri is sent whatever the code is, so the cancel test shows that the code decides and not
    // an empty list.
    const char* u = uri.c_str();
    dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &u);
    dbus_message_iter_close_container(&variant, &list);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&results, &entry);
    dbus_message_iter_close_container(&out, &results);
    dbus_connection_send(c, signal, nullptr);
    dbus_message_unref(signal);
    // Sends both messages now instead of leaving them queued until the loop's next round.
    dbus_connection_flush(c);
  }

  void serve(std::uint32_t code, const std::string& uri, std::atomic<bool>& ready) {
    // A private connection belongs to this thread alone, which therefore has to close it before
    // dropping its reference.
    DBusConnection* c = dbus_connection_open_private(address_.c_str(), nullptr);
    if (!c || !dbus_bus_register(c, nullptr) ||
        dbus_bus_request_name(c, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      ADD_FAILURE() << "the stand-in portal could not take its name";
      // Set on failure too, so start_portal stops waiting at once and the test reports this
      // failure, not a timeout.
      ready = true;
      return;
    }
    ready = true;
    while (!stop_) {
      // Waits at most 20 ms for traffic, which bounds how long stop_ can go unnoticed.
      dbus_connection_read_write(c, 20);
      while (DBusMessage* m = dbus_connection_pop_message(c)) {
        if (dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "SaveFile") ||
            dbus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", "OpenFile")) {
          answer(c, m, code, uri);
        }
        // Each popped message is owned here and released, including those that are not FileChooser
        // calls.
        dbus_message_unref(m);
      }
    }
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }

  pid_t daemon_ = -1;
  std::thread portal_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> portal_ready_{false};  // set by the portal once it serves
};

TEST_F(PortalBusFixture, NoPortalOnTheBusIsNoBackend) {
  // The first bus runs but has no owner for the portal's name; the second address leads to no bus
  // at all. Both give null.
  EXPECT_EQ(PortalDialogBackend::connect(address_), nullptr);
  EXPECT_EQ(PortalDialogBackend::connect("unix:path=/nonexistent/bus"), nullptr);
}

TEST_F(PortalBusFixture, SaveGoesToTheFileThePortalNames) {
  start_portal(0, "file:///srv/composites/My%20House.json");
  auto backend = PortalDialogBackend::connect(address_);
  ASSERT_NE(backend, nullptr);
  EXPECT_EQ(choose(*backend, {DialogKind::Save, "/srv/composites", "house.json"}),
            fs::path("/srv/composites/My House.json"));
  // A second dialog on the same connection gets its own request.
  EXPECT_TRUE(choose(*backend, {DialogKind::Open, "/srv/composites", ""}));
  // The portal thread is still running here. An open dialog suggests no name, so its second entry
  // is empty.
  std::lock_guard lock(seen_mutex_);
  EXPECT_EQ(seen_, (std::vector<std::string>{"SaveFile", "house.json", "OpenFile", ""}));
}

TEST_F(PortalBusFixture, ACancelledChooserChoosesNothing) {
  start_portal(1, "file:///srv/a.json");
  auto backend = PortalDialogBackend::connect(address_);
  ASSERT_NE(backend, nullptr);
  EXPECT_FALSE(choose(*backend, {DialogKind::Open, "/srv", ""}));
}

}  // namespace
}  // namespace quarn::plugins::editor
