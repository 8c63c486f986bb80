/*
 * Hands settings text from the calling thread to one background thread that writes it to disk.
 * save builds the text before taking the mutex, puts it in the single pending slot and wakes the
 * thread, which empties the slot, writes with the mutex released and then publishes the post
 * number it has reached. flush waits for that number. If the thread could not be started, save
 * writes on the caller instead.
 */
#include "settings/settings_writer.hpp"

#include <system_error>

#include "quarn/core/file_io.hpp"
#include "quarn/core/log.hpp"
#include "quarn/core/named_thread.hpp"

namespace quarn::net {

// Lives on the heap so that its address survives a move of the writer: the thread keeps a raw
// pointer to it. The mutex guards pending, posted, written and stop.
struct SettingsWriter::Shared {
  std::filesystem::path dir;
  std::mutex mutex;
  std::condition_variable wake;  // the thread: text posted or stop
  std::condition_variable done;  // flush: a text written
  std::optional<std::string> pending;
  std::uint64_t posted = 0;   // texts posted so far
  std::uint64_t written = 0;  // the number of the last text written (or failed)
  bool stop = false;
  std::jthread thread;  // last: stopped and joined before the fields above go
};

namespace {

void write_text(const std::filesystem::path& dir, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // a failure shows in the write
  if (auto st = core::write_file_atomic(dir / kSettingsFile, text, 0666); !st) {
    core::log("net::settings")->warn("salvataggio impostazioni fallito: {}", st.error().what());
  }
}

}  // namespace

SettingsWriter::SettingsWriter(std::filesystem::path dir) : shared_(std::make_unique<Shared>()) {
  shared_->dir = std::move(dir);
  Shared* s = shared_.get();
  try {
    s->thread = core::spawn_named_joining("quarn-settings", [s] {
      std::unique_lock lock(s->mutex);
      for (;;) {
        s->wake.wait(lock, [s] { return s->stop || s->pending.has_value(); });
        if (!s->pending) return;  // stopping with nothing left
        std::string text = std::move(*s->pending);
        s->pending.reset();
        // Read under the same lock as the text, so it also counts replaced texts: if posts 2 to 4
        // arrive while 1 is being written, the next pass records 4.
        const std::uint64_t number = s->posted;
        lock.unlock();
        write_text(s->dir, text);
        lock.lock();
        // Advanced after a failed write too, else flush would wait forever.
        s->written = number;
        s->done.notify_all();
      }
    });
  } catch (const std::system_error& e) {
    core::log("net::settings")->warn("thread quarn-settings non avviato ({}): salvo sul frame", e.what());
  }
}

SettingsWriter::SettingsWriter(SettingsWriter&&) noexcept = default;
SettingsWriter& SettingsWriter::operator=(SettingsWriter&& other) noexcept {
  if (this != &other) {
    // The loop watches the stop flag, not jthread's own stop request, so the old thread must end
    // here before its Shared is destroyed.
    stop();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

SettingsWriter::~SettingsWriter() { stop(); }

void SettingsWriter::stop() noexcept {
  // Null once the writer has been moved from.
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->wake.notify_all();
  if (shared_->thread.joinable()) shared_->thread.join();  // writes what is pending first
}

void SettingsWriter::save(const Settings& settings) const {
  std::string text = settings_to_json(settings);
  if (!shared_->thread.joinable()) {
    write_text(shared_->dir, text);
    return;
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->pending = std::move(text);
    ++shared_->posted;
  }
  shared_->wake.notify_one();
}

void SettingsWriter::flush() const {
  std::unique_lock lock(shared_->mutex);
  const std::uint64_t target = shared_->posted;
  // Without a thread posted stays 0, so this returns at once.
  shared_->done.wait(lock, [&] { return shared_->written >= target || !shared_->thread.joinable(); });
}

const std::filesystem::path& SettingsWriter::dir() const { return shared_->dir; }

}  // namespace quarn::net
