#pragma once
// The chat card's history: lines enter through push_line (the newest 400 are
// kept; a reader scrolled back keeps seeing the same lines), the server's
// lines, history and notices arrive through `receive`, and a new connection
// starts with an empty history.

#include <optional>
#include <utility>

#include "gameplay/ambient_audio/layers.hpp"
#include "gameplay/chat/chat_types.hpp"
#include "settings/settings.hpp"
#include "shared/session.hpp"
#include "quarn/engine/asset.hpp"
#include "quarn/engine/audio/audio.hpp"
#include "quarn/engine/message.hpp"
#include "quarn/engine/system.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::plugins::chat {

// The whisper notification sound; absent, whispers arrive silently.
struct ChatSfx {
  engine::Handle<engine::audio::AudioSource> sound;
};

// The largest scroll of a history of n lines: the oldest ten shown.
std::uint64_t max_scroll(std::size_t n);
void push_line(ChatUi& ui, ChatLine line);
// The lines shown: [first, second) of `lines`, at most ten, oldest first.
std::pair<std::size_t, std::size_t> shown_range(const ChatUi& ui);

// The whisper sound's volume: the effects bus × 0.9.
float whisper_volume(const ambient_audio::AudioMixSettings* mix, const net::Settings* settings);

void receive(engine::MessageReader<ChatMsgEvent> events, engine::ResMut<ChatUi> ui, engine::Res<engine::Time> time,
             std::optional<engine::Res<ChatSfx>> sfx, std::optional<engine::Res<ambient_audio::AudioMixSettings>> mix,
             std::optional<engine::Res<net::Settings>> settings, engine::Res<game::Session> session,
             engine::Commands commands);

// Entering Connecting: the previous server's lines, scroll and recipient go.
void clear_history(engine::ResMut<ChatUi> ui);

}  // namespace quarn::plugins::chat
