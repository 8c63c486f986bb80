#pragma once
// The network pump: the one system through which what the network thread
// receives enters the game world. Once per frame it empties the event queue,
// all of it (a burst after a join is applied in one frame), and either updates
// a shared resource (Session, LoadStatus, the clock, the camera, the console,
// the social panel) or re-emits the payload, moved, as the message of the
// feature that owns it. It moves the application state where the network
// decides: Loading when a join is accepted, back to the main menu when a
// session ends, and between capital placement and the game.

#include "flow/loading/load_status.hpp"
#include "flow/servers/ping_msg.hpp"
#include "gameplay/buildings/buildings_types.hpp"
#include "gameplay/chat/chat_types.hpp"
#include "gameplay/chat/social/social_types.hpp"
#include "gameplay/guilds/guild_types.hpp"
#include "gameplay/path_debug/path_debug_types.hpp"
#include "gameplay/units/units_types.hpp"
#include "gameplay/veins/veins_types.hpp"
#include "input/input_plugin.hpp"
#include "net/bridge.hpp"
#include "shared/app_state.hpp"
#include "shared/console_types.hpp"
#include "shared/session.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "world/clock/clock_types.hpp"
#include "world/trees/trees_types.hpp"
#include "world/weather/weather_types.hpp"
#include "quarn/core/log_limit.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/time.hpp"

namespace quarn::game {

// Where server replies meet the interface: the console, the weather and the camera.
struct AdminSinks {
  engine::ResMut<plugins::console::ConsoleState> console;
  engine::MessageWriter<plugins::weather::WeatherSync> weather;
  engine::ResMut<plugins::camera::OrbitCam> cam;
  engine::Res<input::TextCapture> keyboard;  // another text line may hold the keyboard
};

// The feature messages the pump writes.
struct FeatureSinks {
  engine::MessageWriter<units::UnitsMsg> units;
  engine::MessageWriter<veins::VeinsMsg> veins;
  engine::MessageWriter<buildings::BuildingsMsg> buildings;
  engine::MessageWriter<plugins::trees::TreesMsg> trees;
  engine::MessageWriter<path_debug::NavRegionMsg> nav;
  engine::MessageWriter<servers::PingMsg> pings;
  engine::MessageWriter<plugins::guilds::GuildMsg> guilds;
  engine::MessageWriter<plugins::chat::ChatMsgEvent> chat;
};

// The log lines a server can make the pump write, each limited.
struct PumpLogs {
  core::LogLimiter refusals{5, 1.0};  // placement refusals
  core::LogLimiter cameras{5, 1.0};   // camera targets of no position
};

void pump_net(engine::Res<net::NetBridge> bridge, engine::ResMut<Session> session,
              engine::ResMut<plugins::clock::GameClock> clock, engine::Res<engine::State<AppState>> state,
              engine::ResMut<engine::NextState<AppState>> next, FeatureSinks features,
              engine::ResMut<plugins::chat::social::SocialUi> social, engine::ResMut<loading::LoadStatus> load,
              AdminSinks admin, engine::ResMut<ServerHeard> heard, std::optional<engine::Res<engine::Time>> time,
              engine::Commands commands, engine::Local<PumpLogs> logs);

// Registers what the pump writes (messages and resources its owners may not have added).
void register_pump_sinks(engine::App& app);

// The last `last` console lines of a command reply: split at "\n", a trailing
// "\r" removed from each, no empty last line after a final newline.
std::vector<std::string> reply_lines(std::string_view text, std::size_t last = SIZE_MAX);

// Texts of the chat, the directory and the guilds as they may be shown:
// cleaned and bounded once here, where they enter (see chat_text.hpp).
void clean_chat_line(protocol::ChatLogLine& line);
void clean_directory_row(protocol::PlayerDirectoryRow& row);
void clean_guild(protocol::Guild& guild);

using plugins::camera::camera_target;

// A server's time or speed as the clock takes it: negative is 0; NaN or
// infinite keeps `current`.
double clock_value(double received, double current);

}  // namespace quarn::game

namespace quarn::engine {
template <>
struct SystemParam<game::AdminSinks>
    : ParamBundle<game::AdminSinks, ResMut<plugins::console::ConsoleState>,
                  MessageWriter<plugins::weather::WeatherSync>, ResMut<plugins::camera::OrbitCam>,
                  Res<input::TextCapture>> {};
template <>
struct SystemParam<game::FeatureSinks>
    : ParamBundle<game::FeatureSinks, MessageWriter<game::units::UnitsMsg>, MessageWriter<game::veins::VeinsMsg>,
                  MessageWriter<game::buildings::BuildingsMsg>, MessageWriter<plugins::trees::TreesMsg>,
                  MessageWriter<game::path_debug::NavRegionMsg>, MessageWriter<game::servers::PingMsg>,
                  MessageWriter<plugins::guilds::GuildMsg>, MessageWriter<plugins::chat::ChatMsgEvent>> {};
}  // namespace quarn::engine
