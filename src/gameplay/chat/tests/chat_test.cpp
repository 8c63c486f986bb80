// The chat card in a headless app: history, the server's lines, the typed
// line and its commands, the card's looks, scrolling, dragging and buttons.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include "gameplay/chat/chat_card.hpp"
#include "gameplay/chat/chat_history.hpp"
#include "gameplay/chat/chat_plugin.hpp"
#include "gameplay/chat/chat_text.hpp"
#include "gameplay/chat/chat_typing.hpp"
#include "hud/tests/game_ui_app.hpp"
#include "input/input_plugin.hpp"
#include "kit/ui/skins.hpp"
#include "log_capture.hpp"
#include "test_client.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/core/shown_text.hpp"
#include "quarn/engine/audio/audio.hpp"

namespace quarn::plugins::chat {
namespace {

namespace ui = engine::ui;
using engine::KeyCode;
using protocol::ChatChannel;

// Drives the chat plugin in a headless app by the messages a player's keys and the server would
// cause. key, release, type and line only queue a message; nothing acts on it until app.update(),
// which enter() calls itself. Several calls before one update therefore land in the same frame, in
// the order written.
struct Chat : testing::GameUiApp {
  // With `input_layer` the keys go through the game's input sampling as a
  // player's do; without it the test sets the actions itself.
  explicit Chat(bool input_layer = false) {
    // Startup systems such as the social panel's setup take the skins as a resource, so they have
    // to be in place before start().
    app.insert_resource(hud::build_skins(app.world()));
    if (input_layer) app.add_plugins(input::InputPlugin{});
    app.add_plugins(ChatPlugin{});
    start();
  }
  ChatUi& chat() { return w().resource_mut<ChatUi>(); }
  // Leaves the state at its default, which serves as a press; release() sets the other state.
  // `code` is the physical key that bindings compare, `logical` the text or named key it produces.
  void key(KeyCode code, engine::Key logical, std::uint8_t mods = 0) {
    engine::KeyboardInput k;
    k.key_code = code;
    k.logical_key = std::move(logical);
    k.mods = mods;
    engine::write_message(w(), k);
  }
  void release(KeyCode code) {
    engine::KeyboardInput k;
    k.key_code = code;
    k.state = engine::ButtonState::Released;
    engine::write_message(w(), k);
  }
  // Sends one key per byte, so it suits ASCII only; a letter such as "è" would be torn in two and
  // goes through key() as a whole string. A space is a named key, not a character.
  void type(std::string_view text) {
    for (char c : text) {
      if (c == ' ') {
        key(KeyCode::Space, engine::Key::named_key(engine::NamedKey::Space));
      } else {
        key(KeyCode::Unidentified, engine::Key::character(std::string(1, c)));
      }
    }
  }
  void enter() {
    key(KeyCode::Enter, engine::Key::named_key(engine::NamedKey::Enter));
    app.update();
  }
  // With `id` left out the line comes from somebody else; passing me() makes it the player's own
  // echo.
  void line(std::string text, ChatChannel channel, std::string from, protocol::PlayerId id = {}) {
    protocol::ChatLogLine l;
    l.text = std::move(text);
    l.channel = channel;
    l.from_name = std::move(from);
    l.from = id;
    engine::write_message(w(), ChatMsgEvent{ChatMsgEvent::Line{std::move(l)}});
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const ChatLine& l : w().resource<ChatUi>().lines) out.push_back(l.text);
    return out;
  }
  // Settings are written off the frame, so the writer is flushed before the file is read. A
  // missing file reads as "", which makes a search in it fail instead of stopping the test.
  std::string saved() {
    w().resource<net::SettingsWriter>().flush();
    return core::read_text_file(config.path() / "settings.json").value_or("");
  }
  // Counts the audio player entities that exist now, so a sound played earlier still counts while
  // its entity lives.
  std::size_t sounds() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto e : w().query<engine::Entity, engine::With<engine::audio::AudioPlayer>>()) ++n;
    return n;
  }
};

ChatLine line_of(std::string text) { return {std::move(text), "Anna", 0.0f, kZoneChannel}; }

TEST(ChatHistory, KeepsTheNewest400AndAScrolledReaderInPlace) {
  ChatUi ui;
  for (int i = 0; i < 401; ++i) push_line(ui, line_of(std::to_string(i)));
  ASSERT_EQ(ui.lines.size(), 400u);
  EXPECT_EQ(ui.lines.front().text, "1");
  EXPECT_TRUE(ui.dirty);
  // scroll counts lines up from the newest. Three new lines move a reader at 5 to 8, so the same
  // text stays in view, while a reader at 0 stays at 0 and follows the newest.
  ui.scroll = 5;
  for (int i = 0; i < 3; ++i) push_line(ui, line_of("new"));
  EXPECT_EQ(ui.scroll, 8u);
  ui.scroll = 0;
  push_line(ui, line_of("follows"));
  EXPECT_EQ(ui.scroll, 0u);
  // Scrolled back as far as it goes, new lines keep the oldest ten in view.
  ChatUi small;
  // Ten lines are shown, so 25 lines scroll by at most 15. The 26th line raises that to 16, and
  // the range, its end excluded, is 26 - 16 = 10 down to 0. At scroll 3 it ends at 23 and begins
  // at 13.
  for (int i = 0; i < 25; ++i) push_line(small, line_of(std::to_string(i)));
  small.scroll = max_scroll(25);
  EXPECT_EQ(small.scroll, 15u);
  push_line(small, line_of("x"));
  EXPECT_EQ(small.scroll, 16u);
  EXPECT_EQ(shown_range(small), (std::pair<std::size_t, std::size_t>{0, 10}));
  small.scroll = 3;
  EXPECT_EQ(shown_range(small), (std::pair<std::size_t, std::size_t>{13, 23}));
  EXPECT_EQ(max_scroll(7), 0u);
}

// Five messages in a single frame must all become lines in order, yet the two whispers from Bo
// make one sound between them.
TEST(ChatHistory, LinesNoticesAndOneWhisperSoundAFrame) {
  Chat c;
  c.w().insert_resource(ChatSfx{});
  c.connect();
  c.line("a te", ChatChannel::Whisper, "Bo");
  c.line("a te ancora", ChatChannel::Whisper, "Bo");
  c.line("mia eco", ChatChannel::Whisper, "Io", c.me());
  c.line("a tutti", ChatChannel::Global, "Bo");
  engine::write_message(c.w(), ChatMsgEvent{ChatMsgEvent::Notice{"server in manutenzione"}});
  c.app.update();
  EXPECT_EQ(c.texts(), (std::vector<std::string>{"a te", "a te ancora", "mia eco", "a tutti", "server in manutenzione"}));
  EXPECT_EQ(c.chat().lines.back().channel, kSystemChannel);
  // A notice has no sender, which is what sets it apart from a player's line when the card draws
  // it.
  EXPECT_FALSE(c.chat().lines.back().from_name);
  EXPECT_EQ(c.sounds(), 1u) << "a flood of whispers plays one sound";
  // The count is still 1 from the earlier frame; the echo must not add to it.
  c.line("eco", ChatChannel::Whisper, "Io", c.me());
  c.app.update();
  EXPECT_EQ(c.sounds(), 1u) << "one's own echo is silent";
  // No sound at master gain 0, and the lines still arrive without the sound resource.
  ambient_audio::AudioMixSettings muted;
  muted.master_volume = 0.0f;
  // A master volume of 0 silences the whisper; with no settings at all the volume is 0.9.
  EXPECT_EQ(whisper_volume(&muted, nullptr), 0.0f);
  EXPECT_FLOAT_EQ(whisper_volume(nullptr, nullptr), 0.9f);
  // The sound is optional: without its resource the whisper must still become a line.
  c.w().remove_resource<ChatSfx>();
  c.line("muto", ChatChannel::Whisper, "Bo");
  c.app.update();
  EXPECT_EQ(c.texts().back(), "muto");
}

// Other players' lines go to the log as they come, one's own echo does not,
// and a server's flood of lines is held back to a burst.
TEST(ChatHistory, OthersLinesAreLoggedAndAFloodIsHeldBack) {
  // The capture is set up ahead of the app, so it is there before the first line is logged.
  server::testing::LogCapture log("chat");
  Chat c;
  c.connect();
  c.line("ciao", ChatChannel::Global, "Bo");
  c.line("mia eco", ChatChannel::Global, "Io", c.me());
  c.app.update();
  EXPECT_EQ(log.count({"chat da Bo: ciao"}), 1u);
  EXPECT_EQ(log.count({"mia eco"}), 0u);
  // All 500 lines arrive in one frame. The last one on the card shows that the flood was not cut
  // short on its way there, even though the history keeps just the newest 400.
  for (int i = 0; i < 500; ++i) c.line(fmt::format("riga {}", i), ChatChannel::Global, "Bo");
  c.app.update();
  EXPECT_EQ(c.texts().back(), "riga 499") << "every line still reaches the card";
  // A loose bound: it pins that the log is held back, not the exact size of the burst.
  EXPECT_LT(log.count({"chat da Bo: riga"}), 40u);
}

TEST(ChatHistory, HistoryArrivesFadingAndEachConnectionStartsEmpty) {
  Chat c;
  std::vector<protocol::ChatLogLine> history(20);
  for (std::size_t i = 0; i < history.size(); ++i) history[i].text = "old " + std::to_string(i);
  // Goes by way of the main menu, so that the second call enters Connecting anew. The history is
  // sent after that, as a line sent earlier could fall to the reset.
  auto join = [&] {
    c.to(game::AppState::MainMenu);
    c.to(game::AppState::Connecting);
    engine::write_message(c.w(), ChatMsgEvent{ChatMsgEvent::History{history}});
    c.app.update();
  };
  join();
  // Leaves traces of the first connection, a scroll offset and a recipient, that the second join
  // has to clear.
  c.chat().scroll = 4;
  c.chat().whisper_target = "Anna";
  join();  // the same server again: its history once, not twice
  EXPECT_EQ(c.chat().lines.size(), 20u);
  EXPECT_EQ(c.chat().scroll, 0u);
  EXPECT_FALSE(c.chat().whisper_target);
  const float now = c.w().resource<engine::Time>().elapsed_secs();
  // Old lines are dated 12 s back, so on the closed card they vanish sooner than fresh ones: a
  // line is at half alpha at an age of 14 and gone at 16, as RowsFadeWithAgeAndShowInkWhenOpen
  // checks. The tolerance covers the frames run since.
  EXPECT_NEAR(c.chat().lines.front().time, now - 12.0f, 0.2f);
}

// Runs enter_line on a bare ChatUi, without an app. In a case the first three fields are the state
// and the line going in, the others what must come out; an empty `sent` means nothing goes to the
// server.
TEST(ChatTyping, TypedLinesAndWhatTheySend) {
  struct Case {
    std::uint8_t channel;
    std::optional<std::string> target;
    std::string line;
    std::optional<protocol::ClientMsg::Chat> sent;
    std::uint8_t channel_after;
    std::optional<std::string> target_after;
    std::optional<std::string_view> system;
  };
  using Msg = protocol::ClientMsg::Chat;
  // Channels are 0 world, 1 neighbourhood, 2 guild, 3 whisper. "/g" alone just switches, and "/g
  // ciao" switches yet keeps Bo as recipient. "/W Anna  buongiorno" shows that the command ignores
  // case and that extra spaces before the message are dropped. A single word after "/w" is the
  // message, not a name: "/w ciao" goes to the known recipient, and without one it draws
  // kNoRecipient and leaves the channel at 1. "/w" with nothing after it is ignored silently,
  // while a lone "/" counts as an unknown command.
  const std::vector<Case> cases{
      {1, {}, "/g", {}, 0, {}, {}},
      {1, "Bo", "/g ciao", Msg{ChatChannel::Global, "ciao", {}}, 0, "Bo", {}},
      {1, {}, "/W Anna  buongiorno", Msg{ChatChannel::Whisper, "buongiorno", "Anna"}, 3, "Anna", {}},
      {1, {}, "/w ciao", {}, 1, {}, kNoRecipient},
      {1, "Anna", "/w ciao", Msg{ChatChannel::Whisper, "ciao", "Anna"}, 3, "Anna", {}},
      {1, "Anna", "/r grazie", Msg{ChatChannel::Whisper, "grazie", "Anna"}, 3, "Anna", {}},
      {1, {}, "/w", {}, 1, {}, {}},
      {1, {}, "/x prova", {}, 1, {}, kUnknownCommand},
      {1, {}, "/", {}, 1, {}, kUnknownCommand},
      {2, {}, "ciao a tutti", Msg{ChatChannel::Guild, "ciao a tutti", {}}, 2, {}, {}},
      {3, "Anna", "ci sei?", Msg{ChatChannel::Whisper, "ci sei?", "Anna"}, 3, "Anna", {}},
      {3, {}, "ci sei?", {}, 3, {}, kNoRecipient},
  };
  for (const Case& c : cases) {
    ChatUi ui;
    ui.channel = c.channel;
    ui.whisper_target = c.target;
    EXPECT_EQ(enter_line(ui, c.line, 0.0f), c.sent) << c.line;
    EXPECT_EQ(ui.channel, c.channel_after) << c.line;
    EXPECT_EQ(ui.whisper_target, c.target_after) << c.line;
    // An empty history compares as nullopt, so a case without a system text also proves that no
    // line was added.
    EXPECT_EQ(ui.lines.empty() ? std::nullopt : std::optional<std::string_view>(ui.lines.back().text), c.system)
        << c.line;
  }
  // Counted in characters, not bytes: the dash and the "è" take more than one byte each in UTF-8,
  // and the escaped backslash is a single character.
  EXPECT_EQ(core::scalar_count(kUnknownCommand), 83u);
}

// One long session in which each step starts from the state the last one left, so the order of the
// blocks matters.
TEST(ChatTyping, TheKeyboardOfTheOpenLine) {
  Chat c;
  c.connect();
  // There is no input layer here, so the action is set directly and no key message comes with it.
  c.press({input::InputAction::Chat});
  ASSERT_TRUE(c.chat().typing);
  EXPECT_TRUE(c.chat().dirty || c.chat().lines.empty());
  // Trimmed, sent, and the line stays open for the next message.
  c.type("  /W Anna  buongiorno ");
  c.enter();
  auto sent = c.sent_of<protocol::ClientMsg::Chat>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (protocol::ClientMsg::Chat{ChatChannel::Whisper, "buongiorno", "Anna"}));
  EXPECT_TRUE(c.chat().typing);
  EXPECT_EQ(c.chat().input, "");
  EXPECT_EQ(typed_prefix(c.chat()), "a Anna");
  // Tab from whispering goes to the neighbourhood and forgets the recipient.
  c.key(KeyCode::Tab, engine::Key::named_key(engine::NamedKey::Tab));
  c.app.update();
  EXPECT_EQ(c.chat().channel, kZoneChannel);
  EXPECT_FALSE(c.chat().whisper_target);
  // 400 characters at most, spaces counted; backspace takes whole characters.
  c.type(std::string(399, 'x'));
  // One key event brings two letters with room for one: "è" becomes the 400th character, "é" is
  // refused, and so is the space after it. The bound is on characters, since the text is then 401
  // bytes long.
  c.key(KeyCode::Unidentified, engine::Key::character("èé"));
  c.type(" ");
  c.app.update();
  EXPECT_EQ(core::scalar_count(c.chat().input), 400u);
  EXPECT_TRUE(c.chat().input.ends_with("è"));
  // Takes away both bytes of "è"; removing one would leave broken UTF-8 behind the 399 letters.
  c.key(KeyCode::Backspace, engine::Key::named_key(engine::NamedKey::Backspace));
  c.app.update();
  EXPECT_EQ(c.chat().input, std::string(399, 'x'));
  // Shortcuts type nothing; Ctrl+V pastes the clipboard, cleaned, within the bound.
  c.chat().input = "ab";
  // The newline becomes a space and the three-byte character between "d" and "e" is dropped, so
  // "ab" grows to "abc de". The literal is in two pieces because a hex escape would otherwise take
  // the following "e" as one more digit.
  c.w().insert_resource(Clipboard{[] { return std::optional<std::string>("c\nd\xE2\x80\xAE" "e"); }});
  // Both shortcuts carry a letter as their logical key; neither "v" nor "s" may show up in the
  // text.
  c.key(KeyCode::KeyV, engine::Key::character("v"), engine::kModCtrl);
  c.key(KeyCode::KeyS, engine::Key::character("s"), engine::kModSuper);
  c.app.update();
  EXPECT_EQ(c.chat().input, "abc de");
  // Without a session the line is kept and the card says it was not sent.
  c.w().resource_mut<game::Session>().me.reset();
  c.enter();
  EXPECT_TRUE(c.sent().empty());
  EXPECT_EQ(c.chat().input, "abc de");
  EXPECT_EQ(c.chat().lines.back().text, kNotConnected);
  // Another key of the chat action closes and drops the text; Escape too.
  c.w().resource_mut<input::Bindings>().map[input::InputAction::Chat].push_back(
      input::InputBinding::key_of(KeyCode::F13));
  // The binding is matched by the physical code; the logical key is Other, so the press has no
  // text of its own to type.
  c.key(KeyCode::F13, engine::Key::named_key(engine::NamedKey::Other));
  c.app.update();
  EXPECT_FALSE(c.chat().typing);
  EXPECT_EQ(c.chat().input, "");
  c.press({input::InputAction::Chat});
  c.type("ciao");
  c.key(KeyCode::Escape, engine::Key::named_key(engine::NamedKey::Escape));
  c.app.update();
  EXPECT_FALSE(c.chat().typing);
  EXPECT_EQ(c.chat().input, "");
  // An empty Enter closes without sending.
  c.press({input::InputAction::Chat});
  // Spaces alone are trimmed to nothing and count as an empty line.
  c.type("   ");
  c.enter();
  EXPECT_FALSE(c.chat().typing);
  EXPECT_TRUE(c.sent().empty());
}

// The console and a modal are tried one at a time, each taken away before the next, so that a
// refusal has a single cause.
TEST(ChatTyping, TheChatActionOpensOnlyWhenNothingElseHoldsTheKeyboard) {
  Chat c;
  c.w().resource_mut<console::ConsoleState>().open = true;
  c.press({input::InputAction::Chat});
  EXPECT_FALSE(c.chat().typing);
  c.w().resource_mut<console::ConsoleState>().open = false;
  c.w().insert_resource(game::UiModal{true});
  c.press({input::InputAction::Chat});
  EXPECT_FALSE(c.chat().typing) << "not behind the pause menu";
  c.w().insert_resource(game::UiModal{false});
  // A hidden card scrolled back by 3: opening the line must show the card, return to the newest
  // lines and save the setting, as the player has to see what is being typed.
  c.w().resource_mut<net::Settings>().chat.hidden = true;
  c.chat().scroll = 3;
  c.press({input::InputAction::Chat});
  EXPECT_TRUE(c.chat().typing);
  EXPECT_EQ(c.chat().scroll, 0u);
  EXPECT_FALSE(c.w().resource<net::Settings>().chat.hidden);
  EXPECT_NE(c.saved().find("\"hidden\": false"), std::string::npos);
}

// The chat's function keys as the player presses them: the key that closes
// the line does not open it again in the same frame, and no other function
// key acts while the line is open, but the screenshot's.
TEST(ChatTyping, FunctionKeysThroughTheInputLayer) {
  // With the input layer a key reaches the chat twice, as a key message and as a sampled action,
  // which is how closing the line could open it again.
  Chat c(true);
  net::Settings& settings = c.w().resource_mut<net::Settings>();
  settings.controls.bindings["chat"] = {input::InputBinding::key_of(KeyCode::Enter),
                                        input::InputBinding::key_of(KeyCode::F2),
                                        input::InputBinding::key_of(KeyCode::F13)};
  settings.controls.bindings["warehouse"] = {input::InputBinding::key_of(KeyCode::F5)};
  // One frame for the input layer to take over the changed bindings before a key is pressed.
  c.app.update();
  const auto other = engine::Key::named_key(engine::NamedKey::Other);
  const auto& in = [&]() -> const input::InputState& { return c.w().resource<input::InputState>(); };
  // Both keys go through the same round, and the second starts from what the first left behind;
  // hence the release and the extra update at the end of the loop.
  for (KeyCode chat_key : {KeyCode::F2, KeyCode::F13}) {
    SCOPED_TRACE(static_cast<int>(chat_key));
    c.key(chat_key, other);
    c.app.update();
    ASSERT_TRUE(c.chat().typing);
    c.release(chat_key);
    c.type("ciao");
    c.app.update();
    EXPECT_EQ(c.chat().input, "ciao");
    // F5 is bound to the warehouse and must stay silent while the line is open, whereas F12 must
    // still take the screenshot. Neither types anything.
    c.key(KeyCode::F5, other);
    c.key(KeyCode::F12, other);
    c.app.update();
    EXPECT_FALSE(in().is_active(input::InputAction::Warehouse));
    EXPECT_TRUE(in().pressed_now(input::InputAction::Screenshot));
    EXPECT_EQ(c.chat().input, "ciao");
    c.release(KeyCode::F5);
    c.release(KeyCode::F12);
    // In this frame the key closes the line and is also a fresh press of the chat action; the line
    // must end up closed and empty.
    c.key(chat_key, other);
    c.app.update();
    EXPECT_FALSE(c.chat().typing);
    EXPECT_EQ(c.chat().input, "");
    // One more frame with the key still down: a held key is not a new press.
    c.app.update();
    EXPECT_FALSE(c.chat().typing) << "the key still held does not open the line";
    c.release(chat_key);
    c.app.update();
  }
}

TEST(ChatCard, RowsFadeWithAgeAndShowInkWhenOpen) {
  // On the closed card the first three rows rise by 0.06 each, from 0.46 at row 0 to 0.58 at row
  // 2, for a line of age 0. Row 9 is then used to check the fade by age.
  const float base[] = {0.46f, 0.52f, 0.58f};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(line_colour(kZoneChannel, false, k, 0.0f).linear.a, base[k], 1e-5f);
  }
  EXPECT_NEAR(line_colour(kZoneChannel, false, 9, 14.0f).linear.a, 0.5f, 1e-5f);
  EXPECT_EQ(line_colour(kZoneChannel, false, 9, 16.0f).linear.a, 0.0f);
  EXPECT_EQ(line_colour(kZoneChannel, true, 0, 100.0f), ui::Color::srgba(0.13f, 0.36f, 0.15f, 1.0f));
  // The caret follows the clock, drawn at 0.2 s and a space at 0.7 s.
  EXPECT_EQ(caret(0.2f), "▌");
  EXPECT_EQ(caret(0.7f), " ");
  EXPECT_EQ(channel_tag(kGlobalChannel), "");
  EXPECT_EQ(channel_tag(kZoneChannel), "[Vicinato] ");

  Chat c;
  c.line("buongiorno", ChatChannel::Zone, "Anna");
  engine::write_message(c.w(), ChatMsgEvent{ChatMsgEvent::Notice{"benvenuti"}});
  c.app.update();
  // A second frame leaves room for the rows made from the messages to be in the world when the
  // query looks.
  c.app.update();
  std::vector<std::string> shown;
  for (auto [idx, text] : c.w().query<LineIdx, ui::Text>()) shown.push_back(text.value);
  // Two lines give three texts: a player's line is split into sender and message, while a notice
  // has no sender to show.
  EXPECT_EQ(shown, (std::vector<std::string>{"[Vicinato] Anna:", "buongiorno", "benvenuti"}));
  // Closed, the card lets the pointer through; open, it is paper and takes it.
  const engine::Entity root = c.single<ChatRoot>();
  EXPECT_TRUE(c.w().get<ui::PassThrough>(root));
  EXPECT_EQ(c.w().get<ui::ImageNode>(root)->tint.linear.a, 0.0f);
  c.chat().typing = true;
  c.app.update();
  c.app.update();
  EXPECT_FALSE(c.w().get<ui::PassThrough>(root));
  EXPECT_EQ(c.w().get<ui::ImageNode>(root)->tint.linear.a, 1.0f);
  // The sender names are buttons of their own and have to take the pointer too once the card is
  // open.
  for (auto [e, reply] : c.w().query<engine::Entity, ReplyTo>()) EXPECT_FALSE(c.w().get<ui::PassThrough>(e));
  // Pressing the sender's name starts a whisper to them; not while the console is open.
  auto press_name = [&] {
    for (auto [e, reply] : c.w().query<engine::Entity, ReplyTo>()) c.w().insert(e, ui::Interaction::Pressed);
    c.app.update();
  };
  c.chat().typing = false;
  c.w().resource_mut<console::ConsoleState>().open = true;
  press_name();
  EXPECT_FALSE(c.chat().typing);
  c.w().resource_mut<console::ConsoleState>().open = false;
  c.chat().typing = true;
  c.app.update();
  press_name();
  EXPECT_TRUE(c.chat().typing);
  // The line was already open before this press, so it is the prefix that shows the whisper to
  // Anna has begun.
  EXPECT_EQ(typed_prefix(c.chat()), "a Anna");
}

TEST(ChatCard, TheWheelScrollsOverTheLinesOnly) {
  Chat c;
  for (int i = 0; i < 25; ++i) c.line(std::to_string(i), ChatChannel::Global, "Bo");
  c.app.update();
  // Positive amounts scroll back towards older lines. The second update gives the card a frame to
  // follow the new offset.
  auto wheel = [&](float lines, engine::MouseScrollUnit unit = engine::MouseScrollUnit::Line) {
    engine::write_message(c.w(), engine::MouseWheel{unit, 0.0f, lines});
    c.app.update();
    c.app.update();
  };
  c.point_at(c.single<ChatLog>());
  wheel(3);
  EXPECT_EQ(c.chat().scroll, 0u) << "the closed card lets the wheel through";
  c.chat().typing = true;  // the open card's log takes the pointer
  c.app.update();
  c.app.update();
  c.point_at(c.single<ChatLog>());
  wheel(3);
  EXPECT_EQ(c.chat().scroll, 3u);
  // Of 25 lines, scroll 3 ends the view at 22 and starts it ten earlier, at 12.
  EXPECT_EQ(shown_range(c.chat()), (std::pair<std::size_t, std::size_t>{12, 22}));
  // Asks for 33 in all and is held at the maximum, 25 - 10 = 15.
  wheel(30);
  EXPECT_EQ(c.chat().scroll, 15u);
  // Pixels are converted at 15 to a line, so -225 pixels are 15 lines back down to the newest.
  wheel(-15 * 15.0f, engine::MouseScrollUnit::Pixel);
  EXPECT_EQ(c.chat().scroll, 0u);
}

TEST(ChatCard, StaysOnScreenAndDragsWithThePointerAtAnyScale) {
  const glm::vec2 window(1280, 720);
  struct Case {
    glm::vec2 in, out;
  };
  // The position is the card's left and bottom offset. With a card 200 high in a window of 1280 by
  // 720, x stops at 1240, which leaves 40 in view, and y at 720 - 200 = 520. Values that are not
  // finite give the starting place, 16 and 140.
  for (const Case& k : {Case{{16, 140}, {16, 140}}, Case{{-50, -10}, {0, 0}}, Case{{5000, 5000}, {1240, 520}},
                        Case{{NAN, INFINITY}, {16, 140}}}) {
    EXPECT_EQ(clamp_card(k.in, window, 200.0f), k.out) << k.in.x << "," << k.in.y;
  }
  engine::Window w;
  w.resolution = {1920, 1080, 1.0f, std::nullopt};
  w.physical_cursor_position = glm::vec2(960, 540);
  // An interface scale of 1.5 divides both the window and the pointer: 1920 by 1080 becomes 1280
  // by 720, and 960, 540 becomes 640, 360. A pointer outside the window counts as none.
  const UiWindow at = ui_window(w, 1.5f);
  EXPECT_EQ(at.size, glm::vec2(1280, 720));
  EXPECT_EQ(at.pointer, glm::vec2(640, 360));
  w.physical_cursor_position = glm::vec2(-1, 10);
  EXPECT_FALSE(ui_window(w, 1.0f).pointer);

  Chat c;
  c.chat().typing = true;
  c.app.update();
  c.app.update();
  const engine::Entity root = c.single<ChatRoot>();
  const float height = c.window().height();
  // Grab the header; the offset from the card's left and bottom edges is kept.
  c.point_at(c.w().get<engine::Children>(c.single<ChatHeader>())->entities.front());  // the title, not a chip
  const glm::vec2 grab_at = *c.window().physical_cursor_position;
  // A frame with the pointer resting on the title, so that its new place is known before the
  // button goes down.
  c.app.update();
  engine::write_message(c.w(), engine::MouseButtonInput{engine::MouseButton::Left, 0, engine::ButtonState::Pressed});
  c.app.update();
  ASSERT_TRUE(c.chat().drag_grab);
  const glm::vec2 grab = *c.chat().drag_grab;
  // The pointer's y runs down from the top while the card's offset runs up from the bottom, hence
  // height minus y. The card stands at 16 and 140.
  EXPECT_EQ(grab, glm::vec2(grab_at.x - 16, height - grab_at.y - 140));
  // Right by 184 and up by 200: left becomes 16 + 184 = 200 and bottom 140 + 200 = 340.
  c.window().physical_cursor_position = grab_at + glm::vec2(184, -200);
  c.app.update();
  EXPECT_EQ(c.w().get<ui::Node>(root)->left, ui::px(200));
  EXPECT_EQ(c.w().get<ui::Node>(root)->bottom, ui::px(340));
  // Past the left and bottom edges it stops at 0.
  c.window().physical_cursor_position = glm::vec2(1, height - 1);
  c.app.update();
  EXPECT_EQ(c.w().get<ui::Node>(root)->left, ui::px(0));
  EXPECT_EQ(c.w().get<ui::Node>(root)->bottom, ui::px(0));
  // The grab offset is not changed by the stop at the edges, so bringing the pointer back brings
  // the card back to 200 and 340.
  c.window().physical_cursor_position = grab_at + glm::vec2(184, -200);
  c.app.update();
  // Released outside the window: the drag ends there and the place is saved.
  c.window().physical_cursor_position = glm::vec2(-40, -40);
  engine::write_message(c.w(), engine::MouseButtonInput{engine::MouseButton::Left, 0, engine::ButtonState::Released});
  c.app.update();
  EXPECT_FALSE(c.chat().drag_grab);
  // The last place inside the window is what is stored; the release point at -40, -40 must not
  // move the card.
  EXPECT_EQ(c.w().resource<net::Settings>().chat.x, 200.0f);
  EXPECT_EQ(c.w().resource<net::Settings>().chat.y, 340.0f);
  EXPECT_NE(c.saved().find("\"x\": 200.0"), std::string::npos);
}

TEST(ChatCard, HeaderButtonsSaveAndTheDirectoryOpens) {
  Chat c;
  c.chat().typing = true;
  c.app.update();
  // Takes a marker by value for its type alone and presses each entity that carries it. The first
  // update acts on the press, the second lets its effects settle.
  auto press = [&](auto marker) {
    for (auto [e, m] : c.w().query<engine::Entity, decltype(marker)>()) c.w().insert(e, ui::Interaction::Pressed);
    c.app.update();
    c.app.update();
  };
  press(CollapseBtn{});
  EXPECT_TRUE(c.w().resource<net::Settings>().chat.collapsed);
  // A collapsed log may have lost its Children component or hold an empty one; both mean that no
  // rows are left.
  EXPECT_TRUE(c.w().get<engine::Children>(c.single<ChatLog>()) == nullptr ||
              c.w().get<engine::Children>(c.single<ChatLog>())->entities.empty());
  press(SocialBtn{});
  EXPECT_TRUE(c.w().resource<social::SocialUi>().open);
  // Exactly one request, although two frames ran after the press.
  EXPECT_EQ(c.sent_of<protocol::ClientMsg::RequestPlayerDirectory>().size(), 1u);
  c.chat().input = "resta";
  press(HideBtn{});
  EXPECT_TRUE(c.w().resource<net::Settings>().chat.hidden);
  EXPECT_FALSE(c.chat().typing);
  // Hiding the card closes the line but keeps the typed text, unlike Escape, which drops it.
  EXPECT_EQ(c.chat().input, "resta");
  EXPECT_EQ(*c.w().get<engine::Visibility>(c.single<ChatRoot>()), engine::Visibility::Hidden);
  const std::string saved = c.saved();
  EXPECT_NE(saved.find("\"hidden\": true"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"collapsed\": true"), std::string::npos) << saved;
  // Leaving the game closes the line and hides the card; the history stays.
  c.w().resource_mut<net::Settings>().chat.hidden = false;
  c.chat().typing = true;
  // Queued before the state changes and still expected in the history afterwards.
  c.line("resta qui", ChatChannel::Global, "Bo");
  c.to(game::AppState::MainMenu);
  EXPECT_FALSE(c.chat().typing);
  EXPECT_EQ(*c.w().get<engine::Visibility>(c.single<ChatRoot>()), engine::Visibility::Hidden);
  EXPECT_EQ(c.texts().back(), "resta qui");
}

// In the whole client: the open line holds the keyboard from the next frame
// on, so the console key types into it and game keys stand still.
TEST(ChatInTheClient, TheOpenLineHoldsTheKeyboard) {
  testing::Client c("http://127.0.0.1:1");
  c.app.update();
  // Puts the client into the game directly, without joining a server; the state takes hold in the
  // update that follows.
  c.w().resource_mut<engine::NextState<game::AppState>>().set(game::AppState::InGame);
  c.app.update();
  c.w().resource_mut<ChatUi>().typing = true;
  c.app.update();
  // Capture follows the typing flag one frame later, which is why an update stands between setting
  // the flag and pressing keys.
  EXPECT_TRUE(c.w().resource<input::TextCapture>().on);
  // A backslash, which otherwise opens the console, and W, which otherwise pans the camera, arrive
  // in one frame. Both must end up as text, in order: the expected string is two characters, a
  // backslash and a "w".
  for (auto [code, text] : {std::pair{KeyCode::Backslash, "\\"}, std::pair{KeyCode::KeyW, "w"}}) {
    engine::KeyboardInput k;
    k.key_code = code;
    k.logical_key = engine::Key::character(text);
    engine::write_message(c.w(), k);
  }
  c.app.update();
  EXPECT_FALSE(c.w().resource<console::ConsoleState>().open);
  EXPECT_EQ(c.w().resource<ChatUi>().input, "\\w");
  EXPECT_FALSE(c.w().resource<input::InputState>().is_active(input::InputAction::PanForward));
  // Closing the line must give the keyboard back by the next frame, or the game's keys would stay
  // dead.
  c.w().resource_mut<ChatUi>().typing = false;
  c.app.update();
  EXPECT_FALSE(c.w().resource<input::TextCapture>().on);
}

}  // namespace
}  // namespace quarn::plugins::chat
