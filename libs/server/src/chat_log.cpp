/*
 * Writes chat lines to one JSON-lines file per UTC date and deletes files past their keeping time.
 * Logging is off until a directory has been opened successfully, and until then appending and
 * pruning do nothing. Each append picks the file from the line's own time, and a change of date
 * triggers a pruning pass first. Disk errors end up as warnings in the server log and don't stop
 * the chat.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "quarn/core/json/writer.hpp"
#include "quarn/core/log.hpp"
#include "quarn/protocol/handshake.hpp"
#include "quarn/server/chat.hpp"
#include "quarn/server/wall_clock.hpp"

namespace quarn::server {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;

auto logger() { return core::log("quarn_server"); }

// One open, write and close: no handle stays open between lines. A write that
// fails half-way is cut back off, so the next line starts where this one did;
// a file whose last line was cut short otherwise (the process killed while
// writing) gets the next line on a fresh line.
std::optional<std::string> append_line(const fs::path& path, const std::string& text) {
  // Opened for reading too, because the last byte is inspected below; O_APPEND puts the writes at
  // the end.
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::strerror(errno);
  const off_t before = ::lseek(fd, 0, SEEK_END);
  std::string line;
  char last = '\n';
  // The default of '\n' means an empty file, or one whose last byte can't be read, gets no extra
  // line break.
  if (before > 0 && ::pread(fd, &last, 1, before - 1) == 1 && last != '\n') line = "\n";
  line += text;
  std::size_t done = 0;
  // A single write may take just part of the line, so it continues from the bytes already done,
  // and an interrupted call is tried again.
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The message is saved now, since the cut and the close below can change errno.
      const std::string err = n < 0 ? std::strerror(errno) : std::string("scrittura incompleta");
      if (before >= 0 && done > 0 && ::ftruncate(fd, before) != 0) {
        logger()->warn("chat: {} non riportato alla lunghezza di prima: {}", path.string(), std::strerror(errno));
      }
      ::close(fd);
      return err;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::strerror(errno);
  return std::nullopt;
}

}  // namespace

// Takes the part before the first space. The file names and the pruning cutoff both come from
// here, so they must stay in the same form.
std::string utc_date_text(std::uint64_t unix_secs) {
  const std::string full = protocol::format_unix_time(unix_secs);
  return full.substr(0, full.find(' '));
}

// The sender's id is written as an array of byte values, and a line without an addressee gets an
// explicit null, so each record has the same keys.
std::string chat_log_json(const protocol::ChatLogLine& line) {
  json::Value v = json::Value::object();
  v.add("seq", json::Value::from_unsigned(line.seq));
  v.add("game_time", json::Value::from_double(line.game_time));
  v.add("unix", json::Value::from_unsigned(line.unix));
  v.add("channel", json::Value::from_string(std::string(protocol::channel_name(line.channel))));
  json::Value from = json::Value::array();
  for (const std::uint8_t b : line.from) from.push(json::Value::from_unsigned(b));
  v.add("from", std::move(from));
  v.add("from_name", json::Value::from_string(line.from_name));
  v.add("to_name", line.to_name ? json::Value::from_string(*line.to_name) : json::Value::null());
  v.add("text", json::Value::from_string(line.text));
  return json::write_compact(v);
}

void open_chat_log(WorldState& world, const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) {
    logger()->warn("chat: cartella log non creabile ({}); log disattivato", ec ? ec.message() : dir.string());
    return;
  }
  // Set after the directory is known to exist; this field is what switches logging on.
  world.chat.log_dir = dir;
  prune_chat_logs(world.chat, now_unix_secs());
}

void prune_chat_logs(const ChatState& chat, std::uint64_t now_unix) {
  if (!chat.log_dir) return;
  // Early clock values would wrap the unsigned subtraction, so they give 0 and keep everything
  // dated from then on.
  const std::uint64_t keep_from = now_unix > kChatLogDays * 86400 ? now_unix - kChatLogDays * 86400 : 0;
  const std::string cutoff = utc_date_text(keep_from);
  std::error_code ec;
  fs::directory_iterator it(*chat.log_dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    constexpr std::string_view kExt = ".jsonl";
    // The length is tested first, as a name shorter than the extension would wrap the subtraction.
    if (name.size() < kExt.size() || name.compare(name.size() - kExt.size(), kExt.size(), kExt) != 0) continue;
    // Compares names as text, which relies on the date form sorting in time order. A file dated on
    // the cutoff day itself is kept.
    if (name.substr(0, name.size() - kExt.size()) >= cutoff) continue;
    std::error_code rm;
    // A false result without an error means the file was already gone, and nothing is logged.
    if (fs::remove(it->path(), rm)) {
      logger()->debug("chat: log {} scaduto, cancellato", name);
    } else if (rm) {
      logger()->warn("chat: {} non cancellato: {}", name, rm.message());
    }
  }
}

void append_chat_log(ChatState& chat, const protocol::ChatLogLine& line, std::uint64_t now_unix) {
  if (!chat.log_dir) return;
  const std::string date = utc_date_text(line.unix);
  // Pruning thus runs when the date changes, not for each line.
  if (date != chat.log_date) {
    chat.log_date = date;
    prune_chat_logs(chat, now_unix);
  }
  const fs::path path = *chat.log_dir / (date + ".jsonl");
  if (const auto err = append_line(path, chat_log_json(line) + "\n")) {
    logger()->warn("chat: log non scritto su {}: {}", path.string(), *err);
  }
}

}  // namespace quarn::server
