/*
 * Turns chat events into history lines and works out which of them the card shows. Server lines,
 * history batches and notices all go through push_line, which trims the deque, corrects the scroll
 * and marks the rows dirty for the next rebuild. Scroll counts lines hidden at the newest end, and
 * max_scroll and shown_range both rely on that. The whisper sound is decided while the events are
 * read and started after the loop.
 */
#include "gameplay/chat/chat_history.hpp"

#include <algorithm>

#include "quarn/core/log.hpp"
#include "quarn/engine/audio/audio.hpp"

namespace quarn::plugins::chat {

namespace {

// History lines arrive as if 12 s old: on a closed card they start to fade at once.
constexpr float kHistoryAge = 12.0f;

}  // namespace

std::uint64_t max_scroll(std::size_t n) { return n > kShownLines ? n - kShownLines : 0; }

void push_line(ChatUi& ui, ChatLine line) {
  ui.lines.push_back(std::move(line));
  while (ui.lines.size() > kMaxChatLines) ui.lines.pop_front();
  if (ui.scroll != 0) ui.scroll = std::min<std::uint64_t>(ui.scroll + 1, max_scroll(ui.lines.size()));
  ui.dirty = true;
}

std::pair<std::size_t, std::size_t> shown_range(const ChatUi& ui) {
  const std::size_t n = ui.lines.size();
  // A scroll as large as the history gives an empty range instead of wrapping below zero. With 25
  // lines and scroll 3, end is 22 and the range is [12, 22).
  const std::size_t end = ui.scroll >= n ? 0 : n - static_cast<std::size_t>(ui.scroll);
  return {end > kShownLines ? end - kShownLines : 0, end};
}

float whisper_volume(const ambient_audio::AudioMixSettings* mix, const net::Settings* settings) {
  const ambient_audio::AudioMixSettings plain;
  return std::clamp(ambient_audio::effect_bus(mix ? *mix : plain, settings) * 0.9f, 0.0f, 1.0f);
}

void receive(engine::MessageReader<ChatMsgEvent> events, engine::ResMut<ChatUi> ui, engine::Res<engine::Time> time,
             std::optional<engine::Res<ChatSfx>> sfx, std::optional<engine::Res<ambient_audio::AudioMixSettings>> mix,
             std::optional<engine::Res<net::Settings>> settings, engine::Res<game::Session> session,
             engine::Commands commands) {
  if (events.is_empty()) return;
  const float now = time->elapsed_secs();
  bool whispered = false;
  for (const ChatMsgEvent& ev : events.read()) {
    if (const auto* line = std::get_if<ChatMsgEvent::Line>(&ev.value)) {
      const protocol::ChatLogLine& l = line->line;
      // Until the session has an id of its own, every line counts as someone else's.
      const bool mine = session->me && *session->me == l.from;
      whispered = whispered || (l.channel == protocol::ChatChannel::Whisper && !mine);
      if (!mine) {
        // The limiter holds back only the log entry; the line still enters the history.
        if (auto held = ui->received_log.admit(core::steady_seconds())) {
          core::log("chat")->info("chat da {}: {}{}", l.from_name, l.text, core::left_out_note(*held));
        }
      }
      push_line(*ui, {l.text, l.from_name, now, static_cast<std::uint8_t>(l.channel)});
    } else if (const auto* history = std::get_if<ChatMsgEvent::History>(&ev.value)) {
      for (const protocol::ChatLogLine& l : history->lines) {
        push_line(*ui, {l.text, l.from_name, now - kHistoryAge, static_cast<std::uint8_t>(l.channel)});
      }
    } else if (const auto* notice = std::get_if<ChatMsgEvent::Notice>(&ev.value)) {
      push_line(*ui, {notice->text, std::nullopt, now, kSystemChannel});
    }
  }
  // One sound however many whispers came this frame: a flood must not start a
  // flood of players.
  if (!whispered || !sfx) return;
  const float v = whisper_volume(mix ? &**mix : nullptr, settings ? &**settings : nullptr);
  if (v > 0.0f) {
    commands.spawn(engine::audio::AudioPlayer{(*sfx)->sound}, engine::audio::PlaybackSettings::despawn().with_volume(v));
  }
}

void clear_history(engine::ResMut<ChatUi> ui) {
  ui->lines.clear();
  ui->scroll = 0;
  ui->whisper_target.reset();
  ui->dirty = true;
}

}  // namespace quarn::plugins::chat
