#pragma once
// The social panel "Rubrica del server": the directory of every player the
// server knows, as the server sorted it, with online state or last seen,
// guild, villages, inhabitants and seniority. O (or the chat card's
// directory button) opens it and asks the server for a fresh directory;
// pressing a player unfolds their villages, pressing a village flies the
// camera there, "scrivi" starts a whisper; "↩ Torna a casa" flies back over
// the capital. At most a page of players (kDirectoryPage) is built at a
// time; the list scrolls and pages through the rest.

#include <optional>
#include <string>

#include "gameplay/chat/chat_types.hpp"
#include "gameplay/chat/social/social_types.hpp"
#include "kit/ui/skins.hpp"
#include "net/bridge.hpp"
#include "shared/console_types.hpp"
#include "shared/session.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "quarn/engine/app.hpp"
#include "quarn/engine/hierarchy.hpp"
#include "quarn/engine/input.hpp"
#include "quarn/engine/query.hpp"
#include "quarn/engine/system.hpp"
#include "quarn/engine/transform.hpp"
#include "quarn/engine/ui/interaction.hpp"
#include "quarn/engine/ui/node.hpp"

namespace quarn::plugins::chat::social {

struct SocialRoot {};
struct SocialList {};
struct HomeBtn {};
struct HomeBtnRoot {};
struct CloseBtn {};
struct PlayerRow {
  std::size_t index = 0;
  protocol::PlayerId identity{};
};
struct VillageRow {
  protocol::Vec3d at{0.0};
};
struct WhisperBtn {
  std::string name;
};
// Moves the built page one page back (−1) or on (+1).
struct PageBtn {
  int step = 1;
};

inline constexpr std::string_view kNobodyKnown = "nessun giocatore conosciuto";
// The distance the camera eases to after a fly-to.
inline constexpr double kFlyToDistance = 900.0;

std::string_view last_seen_label(protocol::LastSeen seen);
std::string name_line(const protocol::PlayerDirectoryRow& row);
std::string info_line(const protocol::PlayerDirectoryRow& row);
std::string village_line(const protocol::VillageSummary& village);
// Jumps the camera over `at` (latitude within ±85°) and eases it to 900;
// false, the camera untouched, for a position of zero or non-finite length.
bool fly_to(camera::OrbitCam& cam, const protocol::Vec3d& at);

void setup(engine::Commands commands, engine::Res<hud::Skins> skins);
void toggle_hotkey(engine::Res<engine::ButtonInput<engine::KeyCode>> keys, engine::ResMut<SocialUi> social,
                   engine::Res<ChatUi> chat, engine::Res<console::ConsoleState> console,
                   engine::Res<net::NetBridge> bridge);
void rebuild(engine::ResMut<SocialUi> social, engine::Res<hud::Skins> skins,
             engine::Query<engine::Entity, engine::Opt<engine::Children>, engine::With<SocialList>> list,
             engine::Commands commands);

// What the panel's presses reach besides the panel itself.
struct ClickTargets {
  engine::ResMut<ChatUi> chat;
  engine::ResMut<camera::OrbitCam> cam;
  engine::Res<game::Session> session;
  engine::Res<console::ConsoleState> console;
  engine::Query<engine::Mut<engine::ui::ScrollPosition>, engine::With<SocialList>> scroll;
};
void clicks(engine::Query<engine::ui::Interaction, engine::Opt<PlayerRow>, engine::Opt<VillageRow>,
                          engine::Opt<WhisperBtn>, engine::Has<HomeBtn>, engine::Has<CloseBtn>, engine::Opt<PageBtn>,
                          engine::Changed<engine::ui::Interaction>>
                pressed,
            engine::ResMut<SocialUi> social, ClickTargets targets);
void visibility(engine::Res<SocialUi> social, engine::Res<game::Session> session,
                engine::Query<engine::Mut<engine::Visibility>, engine::With<SocialRoot>> root,
                engine::Query<engine::Mut<engine::Visibility>, engine::With<HomeBtnRoot>> home);
void close(engine::ResMut<SocialUi> social);

struct SocialPlugin {
  void build(engine::App& app) const;
};

}  // namespace quarn::plugins::chat::social

namespace quarn::engine {
template <>
struct SystemParam<plugins::chat::social::ClickTargets>
    : ParamBundle<plugins::chat::social::ClickTargets, ResMut<plugins::chat::ChatUi>,
                  ResMut<plugins::camera::OrbitCam>, Res<game::Session>, Res<plugins::console::ConsoleState>,
                  Query<Mut<ui::ScrollPosition>, With<plugins::chat::social::SocialList>>> {};
}  // namespace quarn::engine
