/*
 * Registers the chat's resources, message type, social panel and systems, and ties them to the
 * app's states. Receiving and rebuilding run in every state, while typing, the open key and
 * painting need the game. The state hooks show the card, hide it, or empty its history.
 */
#include "gameplay/chat/chat_plugin.hpp"

#include "gameplay/chat/chat_card.hpp"
#include "gameplay/chat/chat_history.hpp"
#include "gameplay/chat/chat_typing.hpp"
#include "gameplay/chat/social/social_plugin.hpp"
#include "input/input_plugin.hpp"
#include "shared/app_state.hpp"
#include "shared/ui_modal.hpp"

namespace quarn::plugins::chat {

namespace {

// The input layer mutes key bindings while the chat line is open.
void publish_typing(engine::Res<ChatUi> ui, engine::ResMut<input::TypedLineOpen> line) {
  if (line.read().on != ui->typing) line->on = ui->typing;
}

}  // namespace

void ChatPlugin::build(engine::App& app) const {
  using game::AppState;
  app.init_resource<ChatUi>().init_resource<input::TypedLineOpen>();
  app.add_message<ChatMsgEvent>();
  app.insert_resource(Clipboard{desktop_clipboard});
  app.add_plugins(social::SocialPlugin{});
  app.add_systems(engine::Startup, setup);
  const auto in_game = [] { return engine::in_state(AppState::InGame); };
  // The order matters: keyboard runs before open_hotkey, so the press that opens the line is not
  // also read as typed text. Rebuild comes after every system here that may set dirty, so the
  // change shows in the same frame.
  app.add_systems(engine::Update,
                  engine::chain(receive, engine::systems(keyboard).run_if(in_game()),
                                engine::systems(open_hotkey).run_if(in_game()).run_if(game::no_modal),
                                hover_and_scroll, buttons, drag_card,
                                engine::systems(rebuild).run_if([](engine::Res<ChatUi> ui) { return ui->dirty; }),
                                engine::systems(paint).run_if(in_game())));
  // Running after Update keeps the flag on through the frame in which a key closes the line, so
  // that same press does not open it again.
  app.add_systems(engine::PostUpdate, publish_typing);
  app.add_systems(engine::OnEnter(AppState::InGame), show);
  app.add_systems(engine::OnExit(AppState::InGame), hide);
  app.add_systems(engine::OnEnter(AppState::Connecting), clear_history);
}

}  // namespace quarn::plugins::chat
