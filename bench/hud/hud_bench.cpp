// The chat card and the player directory in a headless app with the UI (no
// renderer): a frame in which 200 chat lines arrive against one in which a
// single line arrives, with the card open; and the directory rebuilding its
// page from 5000 rows against spawning 200 plain rows of two lines, each as
// one frame with its layout. Run with
//   build/bench/hud/hud_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "flow/game_plugin.hpp"
#include "gameplay/chat/chat_plugin.hpp"
#include "gameplay/chat/chat_types.hpp"
#include "gameplay/chat/social/social_plugin.hpp"
#include "input/config.hpp"
#include "kit/ui/palette.hpp"
#include "kit/ui/skins.hpp"
#include "net/bridge.hpp"
#include "settings/settings.hpp"
#include "shared/app_state.hpp"
#include "shared/console_types.hpp"
#include "shared/session.hpp"
#include "world/camera/orbit_cam_types.hpp"
#include "quarn/engine/default_plugins.hpp"
#include "quarn/engine/ecs.hpp"
#include "quarn/engine/state.hpp"
#include "quarn/engine/ui/ui_plugin.hpp"

namespace {

using namespace quarn;
namespace ui = engine::ui;

struct ChatApp {
  engine::App app;
  net::NetQueues q = net::make_net_queues();
  std::uint64_t seq = 0;
  ChatApp() {
    app.add_plugins(engine::DefaultPlugins::headless());
    app.add_plugins(ui::UiPlugin{});
    app.insert_resource(engine::TimeUpdateStrategy::manual(1.0 / 60.0));
    app.init_state(game::AppState::Login);
    app.init_resource<game::Session>().init_resource<game::UiModal>();
    app.init_resource<input::InputState>().insert_resource(input::default_bindings());
    app.init_resource<plugins::console::ConsoleState>();
    app.init_resource<plugins::camera::OrbitCam>();
    app.insert_resource(net::Settings{});
    app.insert_resource(net::NetBridge{std::move(q.event_rx), std::move(q.command_tx)});
    app.insert_resource(plugins::hud::build_skins(app.world()));
    app.add_plugins(plugins::chat::ChatPlugin{});
    app.update();
    app.world().resource_mut<engine::NextState<game::AppState>>().set(game::AppState::InGame);
    app.update();
    app.world().resource_mut<plugins::chat::ChatUi>().typing = true;
    // A full history, so that every burst pushes old lines out.
    lines(plugins::chat::kMaxChatLines);
    for (int i = 0; i < 3; ++i) app.update();
  }
  void lines(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      protocol::ChatLogLine l;
      l.seq = ++seq;
      l.channel = protocol::ChatChannel::Zone;
      l.from_name = "Giocatore " + std::to_string(seq % 97);
      l.text = "una riga di chat numero " + std::to_string(seq) + " con qualche parola in più";
      engine::write_message(app.world(), plugins::chat::ChatMsgEvent{plugins::chat::ChatMsgEvent::Line{std::move(l)}});
    }
  }
};

void BM_ChatFrameTakingLines(benchmark::State& state) {
  ChatApp a;
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    a.lines(n);
    a.app.update();
  }
}
BENCHMARK(BM_ChatFrameTakingLines)->Arg(1)->Arg(200)->Unit(benchmark::kMicrosecond);

protocol::PlayerDirectoryRow player(std::uint32_t i) {
  protocol::PlayerDirectoryRow r;
  std::memcpy(r.identity.data(), &i, sizeof i);
  r.name = "Giocatore " + std::to_string(i);
  r.online = i % 7 == 0;
  r.last_seen = protocol::LastSeen::Week;
  r.guild = i % 3 == 0 ? std::optional<std::string>("Lupi") : std::nullopt;
  r.villages = {{"Borgo", protocol::Vec3d(0, 0, 1), 40, 2, true}};
  r.inhabitants = 40 + i % 50;
  r.years = 1.5;
  return r;
}

// The directory open with 5000 players: each iteration rebuilds its page.
void BM_DirectoryRebuild5000Rows(benchmark::State& state) {
  ChatApp a;
  auto& social = a.app.world().resource_mut<plugins::chat::social::SocialUi>();
  for (std::uint32_t i = 0; i < 5000; ++i) social.rows.push_back(player(i));
  social.open = true;
  for (auto _ : state) {
    a.app.world().resource_mut<plugins::chat::social::SocialUi>().dirty = true;
    a.app.update();
  }
}
BENCHMARK(BM_DirectoryRebuild5000Rows)->Unit(benchmark::kMicrosecond);

struct PlainList {};

// The baseline: 200 rows, each a node with the name and the info line as one
// two-line text, despawned and spawned again under a column like the directory's.
void BM_SpawnTwoHundredPlainRows(benchmark::State& state) {
  ChatApp a;
  engine::World& w = a.app.world();
  ui::Node column;
  column.flex_direction = ui::FlexDirection::Column;
  column.width = ui::px(360);
  const engine::Entity list = w.spawn(column, PlainList{});
  std::vector<std::string> texts;
  for (std::uint32_t i = 0; i < 200; ++i) {
    const auto r = player(i);
    texts.push_back(r.name + "\n1 villaggi · " + std::to_string(r.inhabitants) + " abitanti · 2 anni · ultimi 7 giorni");
  }
  a.app.add_systems(engine::Update, [&texts](engine::Commands commands,
                                             engine::Query<engine::Entity, engine::Opt<engine::Children>,
                                                           engine::With<PlainList>> lists) {
    for (auto [e, children] : lists) {
      if (children) {
        for (engine::Entity c : children->entities) commands.entity(c).despawn_recursive();
      }
      commands.entity(e).with_children([&](engine::ChildSpawner& rows) {
        for (const std::string& t : texts) rows.spawn(ui::Node{}, ui::Text{t, 11.0f, plugins::hud::palette::ink()});
      });
    }
  });
  (void)list;
  for (auto _ : state) a.app.update();
}
BENCHMARK(BM_SpawnTwoHundredPlainRows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
