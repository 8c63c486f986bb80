// The headless server end to end: started with a save directory on a
// synthetic planet, played over loopback, stopped, started again from what it
// saved. The world it comes back with is the one it had.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "../../libs/core/tests/test_dir.hpp"
#include "loopback_client.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/server/persistence.hpp"
#include "quarn/server/roster.hpp"
#include "quarn/server/world_geometry.hpp"
#include "quarn/worldgen/planet.hpp"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace quarn::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::ClientMsg;
using protocol::ServerMsg;
using testing::ClientRuntime;
using testing::LoopbackClient;
using testing::as;
using testing::read_until;
using testing::sync;

// One run of the server program, its output in a file.
class ServerProcess {
 public:
  // Starts the program with a copy of this process's environment plus three variables that keep
  // its atlas and cache below `root` and set its log level. The log has a fixed name in `root`, so
  // two runs on the same root share it.
  ServerProcess(const fs::path& root, const std::vector<std::string>& args) : log_(root / "server.log") {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("QUARN_ATLAS_DIR=" + (root / "assets" / "atlas").string());
    env.push_back("QUARN_CACHE_DIR=" + (root / "cache").string());
    env.push_back("QUARN_LOG=info");
    std::vector<std::string> argv{QUARN_SERVER_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    // The pointers lead into the strings' own buffers, so neither vector may change between this
    // call and the spawn. `posix_spawn` finds the end of each array by the null pointer.
    auto pointers = [](std::vector<std::string>& v) {
      std::vector<char*> p;
      for (auto& s : v) p.push_back(s.data());
      p.push_back(nullptr);
      return p;
    };
    auto argp = pointers(argv), envp = pointers(env);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // O_APPEND keeps the output of an earlier run, which `listening` counts on. Standard error is
    // duplicated from descriptor 1, so this must come after descriptor 1 has been opened on the
    // log.
    posix_spawn_file_actions_addopen(&files, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    // A pid of -1 means there is no child, and the destructor then does nothing.
    if (posix_spawn(&pid_, argp[0], &files, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
  }
  ~ServerProcess() {
    // Reached with a live child when an ASSERT leaves the test early. SIGKILL cannot be ignored,
    // so the wait that follows ends and no process is left behind.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The address it listens on, once it says so.
  std::optional<asio::ip::udp::endpoint> listening(std::size_t nth) {
    // The servers bind to port 0, where the system picks a free port, so the real one can only be
    // learned from the log. `nth` counts these lines over all runs in the file: 1 for the first
    // server, 2 for the one started after it.
    const std::regex line("in ascolto su 127\\.0\\.0\\.1:([0-9]+)");
    // 300 rounds of 50 ms: about 15 seconds before giving up with an empty result.
    for (int k = 0; k < 300; ++k) {
      const std::string text = log();
      std::size_t seen = 0;
      for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
        if (++seen == nth) {
          return asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"),
                                         static_cast<unsigned short>(std::stoi((*it)[1])));
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  // SIGTERM, then its exit status.
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The child has been reaped and its pid may be given to another process, so the destructor
    // must not signal it.
    pid_ = -1;
    if (WIFSIGNALED(status)) std::fprintf(stderr, "server ended by signal %d\n", WTERMSIG(status));
    // An end by signal gives -1, which cannot be mistaken for the exit codes 0 and 18 that the
    // tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Reads the whole file anew at each call, so it also shows what the running server has written
  // since. An unreadable file counts as empty.
  std::string log() const { return core::read_text_file(log_).value_or(""); }

 private:
  fs::path log_;
  pid_t pid_ = -1;
};

// Sends one admin command and returns the text of the reply, which `read_until` leaves as the last
// entry of `log`. The two failures come back as plain text too, so a failed comparison shows which
// step went wrong.
std::string reply_to(LoopbackClient& c, std::vector<ServerMsg>& log, const protocol::AdminCommand& cmd) {
  if (!c.send(ClientMsg::Admin{cmd}).ok()) return "not sent";
  if (!read_until(c, log, [](const ServerMsg& m) { return as<ServerMsg::CommandReply>(m) != nullptr; })) return "none";
  return std::get<ServerMsg::CommandReply>(log.back().value).text;
}

// What a building or unit is, whatever its job did to it since.
struct Identity {
  std::uint64_t id;
  PlayerId owner;
  std::uint32_t kind;
  // Order goes by id alone, so a set holds one entry per id and ignores later records of the same
  // one. Comparing two sets uses the equality below, which also looks at owner and kind.
  bool operator<(const Identity& o) const { return id < o.id; }
  bool operator==(const Identity&) const = default;
};

// Gathers the buildings from the whole message log. Repeated updates of one building collapse into
// one entry, and an entry once seen stays.
std::set<Identity> buildings_seen(const std::vector<ServerMsg>& log) {
  std::set<Identity> out;
  for (const auto& m : log) {
    if (const auto* b = as<ServerMsg::Buildings>(m)) {
      for (const auto& r : b->records) out.insert({r.id, r.owner, static_cast<std::uint32_t>(r.kind)});
    }
  }
  return out;
}

std::set<Identity> units_seen(const std::vector<ServerMsg>& log) {
  std::set<Identity> out;
  for (const auto& m : log) {
    if (const auto* u = as<ServerMsg::Units>(m)) {
      for (const auto& r : u->records) out.insert({r.id, r.owner, static_cast<std::uint32_t>(r.kind)});
    }
  }
  return out;
}

// Runs in three stages: two players build up a world and the server is stopped; the files are
// loaded straight into a `WorldState` in this process; a second server starts on the same folder
// and one player returns. The middle stage tells a fault in saving from a fault in restoring.
TEST(SaveRoundTrip, TheHeadlessServerComesBackWithTheWorldItSaved) {
  core::TestDir root;
  worldgen::PlanetOptions planet;
  planet.seed = 2;
  planet.detail_radius = 0.2;
  planet.threads = 2;
  // The planet must be there before the server starts, as `ServerProcess` points it at the atlas
  // folder below these assets.
  ASSERT_TRUE(worldgen::write_planet(root.path() / "assets", planet).ok());
  const fs::path save = root.path() / "save";
  const std::vector<std::string> args{"--bind", "127.0.0.1:0", "--save", save.string(), "--cert-out",
                                      (root.path() / "cert.der").string()};
  // The public key is the player's id. The keys are made outside the first stage so that Anna can
  // come back later as the same player.
  const protocol::Identity anna_keys = protocol::Identity::generate();
  const protocol::Identity bea_keys = protocol::Identity::generate();
  const PlayerId anna_id = anna_keys.public_key(), bea_id = bea_keys.public_key();

  std::set<Identity> buildings, units;
  Vec3d home{0.0};
  std::uint64_t hall = 0;
  {
    ServerProcess server(root.path(), args);
    const auto at = server.listening(1);
    ASSERT_TRUE(at) << server.log();
    // Read only after the server reports that it listens, since the server itself writes this file
    // through --cert-out.
    const auto cert = core::read_file(root.path() / "cert.der").value();
    ClientRuntime rt;
    LoopbackClient anna(rt, *at, cert), bea(rt, *at, cert);
    anna.keys = anna_keys;
    bea.keys = bea_keys;
    std::vector<ServerMsg> a_log, b_log;
    ASSERT_TRUE(anna.hello({.name = "Anna"}).ok());
    ASSERT_TRUE(bea.hello({.name = "Bea"}).ok());
    auto territory = [](const ServerMsg& m) { return as<ServerMsg::TerritoryAssigned>(m) != nullptr; };
    ASSERT_TRUE(read_until(anna, a_log, territory));
    ASSERT_TRUE(read_until(bea, b_log, territory));
    // `read_until` stopped at the territory message, so it is the last one in the log.
    home = std::get<ServerMsg::TerritoryAssigned>(a_log.back().value).center;
    for (auto* c : {&anna, &bea}) ASSERT_TRUE(c->send(ClientMsg::LoadingStatus{100}).ok());
    sync(bea, b_log);
    sync(anna, a_log);

    // Founding the capital brings the first units. Their ids are needed below as builders, so the
    // test waits for them before placing anything.
    ASSERT_TRUE(anna.send(ClientMsg::FoundCapital{home, 0.0f}).ok());
    ASSERT_TRUE(read_until(anna, a_log, [](const ServerMsg& m) { return as<ServerMsg::Units>(m) != nullptr; }));
    std::vector<std::uint64_t> builders;
    for (const auto& u : units_seen(a_log)) builders.push_back(u.id);
    ASSERT_EQ(builders.size(), 5u) << server.log();
    for (const auto& b : buildings_seen(a_log)) {
      if (b.kind == static_cast<std::uint32_t>(protocol::BuildingKind::TownHall)) hall = b.id;
    }
    // The field is placed away from the centre, where the capital was founded.
    const Vec3d field = point_at_heading(home, 0.8, 70.0);
    ASSERT_TRUE(anna.send(ClientMsg::PlaceBuilding{protocol::BuildingKind::CerealField, field, 0.5f, {}, builders}).ok());
    // Placement runs apart from the message loop: the field is seen once it stands.
    ASSERT_TRUE(read_until(anna, a_log, [](const ServerMsg& m) {
      const auto* b = as<ServerMsg::Buildings>(m);
      return b && std::any_of(b->records.begin(), b->records.end(),
                              [](const auto& r) { return r.kind == protocol::BuildingKind::CerealField; });
    })) << server.log();

    // The guild is created as "Lega" and accepted as "lega": the lookup ignores case, and the
    // notice shows the name as its founder wrote it.
    ASSERT_TRUE(anna.send(ClientMsg::GuildCreate{"Lega"}).ok());
    ASSERT_TRUE(anna.send(ClientMsg::GuildInvite{"Bea"}).ok());
    ASSERT_TRUE(read_until(bea, b_log, [](const ServerMsg& m) { return as<ServerMsg::GuildInvitation>(m) != nullptr; }));
    ASSERT_TRUE(bea.send(ClientMsg::GuildAccept{"lega"}).ok());
    ASSERT_TRUE(read_until(bea, b_log, [](const ServerMsg& m) { return as<ServerMsg::GuildNotice>(m) != nullptr; }));
    EXPECT_EQ(std::get<ServerMsg::GuildNotice>(b_log.back().value).text, "sei entrato in «Lega»");
    ASSERT_TRUE(anna.send(ClientMsg::Chat{protocol::ChatChannel::Global, "ciao a tutti", {}}).ok());
    // No target is given, and the reply names the town hall's store as the receiver. It also shows
    // that Anna may use admin commands.
    EXPECT_EQ(reply_to(anna, a_log, protocol::AdminCommand::Give{protocol::Resource::Wood, 25, {}}),
              fmt::format("25 × Wood → dispensa di {}", hall));
    // Both logs are brought up to date before the sets are taken, so that a late message cannot
    // make them differ from the save.
    sync(anna, a_log);
    sync(bea, b_log);
    buildings = buildings_seen(a_log);
    units = units_seen(a_log);

    EXPECT_EQ(server.stop(), 0) << server.log();
    EXPECT_EQ(server.log().find("errore fatale"), std::string::npos) << server.log();
  }

  // What the files hold is what the players saw.
  WorldState saved{ServerConfig{}};
  // Loaded without a server, so no simulation step can change the world before it is compared.
  ASSERT_TRUE(load_save(saved, save).ok());
  std::set<Identity> stored_buildings, stored_units;
  for (const auto& [id, b] : saved.buildings) stored_buildings.insert({id, b.owner, static_cast<std::uint32_t>(b.kind)});
  for (const auto& [id, u] : saved.units) stored_units.insert({id, u.owner, static_cast<std::uint32_t>(u.kind)});
  EXPECT_EQ(stored_buildings, buildings);
  EXPECT_EQ(stored_units, units);
  EXPECT_TRUE(saved.game_started);
  EXPECT_TRUE(saved.settlements.contains(hall));
  EXPECT_TRUE(saved.buildings.at(hall).capital);
  ASSERT_EQ(saved.guilds.size(), 1u);
  // Members are kept in the order they joined, the founder first.
  EXPECT_EQ(saved.guilds.begin()->second.members, (std::vector<PlayerId>{anna_id, bea_id}));
  EXPECT_EQ(saved.unit_jobs.size(), 5u) << "the builders' jobs";
  // The roster is loaded by a separate call into the same state. No step above gives Anna a role,
  // yet she is expected as Superadmin.
  load_roster(saved, save);
  EXPECT_EQ(saved.chat.roster.at(anna_id).role, protocol::Role::Superadmin);
  std::string chat;
  // Joins all the chat files, so the test does not depend on how they are named or divided.
  for (const auto& e : fs::directory_iterator(save / "chat")) chat += core::read_text_file(e.path()).value_or("");
  EXPECT_NE(chat.find("\"text\":\"ciao a tutti\""), std::string::npos);

  // Started again: the same world, the same owner.
  ServerProcess server(root.path(), args);
  // The first server's line is still in the shared log, so the second one is waited for.
  const auto at = server.listening(2);
  ASSERT_TRUE(at) << server.log();
  EXPECT_NE(server.log().find("mondo ripristinato da " + save.string()), std::string::npos);
  const auto cert = core::read_file(root.path() / "cert.der").value();
  ClientRuntime rt;
  LoopbackClient anna(rt, *at, cert);
  anna.keys = anna_keys;
  std::vector<ServerMsg> a_log;
  ASSERT_TRUE(anna.hello({.name = "Anna"}).ok());
  sync(anna, a_log);
  EXPECT_EQ(buildings_seen(a_log), buildings);
  // Nobody looked at the settlement while the server started, so it may have
  // gone to sleep and woken again once Anna looked: the same villagers, maybe
  // under new ids.
  std::map<std::uint64_t, Identity> present;
  // Replays unit messages into the set of units present now, removals included, which `units_seen`
  // does not do. It returns true once there are as many as before the stop; what they are is
  // compared afterwards.
  auto track = [&](const ServerMsg& m) {
    if (const auto* u = as<ServerMsg::Units>(m)) {
      for (const auto& r : u->records) present.insert_or_assign(r.id, Identity{r.id, r.owner, static_cast<std::uint32_t>(r.kind)});
    }
    if (const auto* gone = as<ServerMsg::UnitsGone>(m)) {
      for (const std::uint64_t id : gone->ids) present.erase(id);
    }
    return present.size() == units.size();
  };
  bool all_back = false;
  // Goes through the whole log without stopping at the first match, because a later message may
  // remove units again. Only the state after the last one counts.
  for (const auto& m : a_log) all_back = track(m);
  // Reads on only if units are missing; otherwise this would wait for a message that need not
  // come. `track` holds `present` by reference, so it carries on with the same map.
  if (!all_back) {
    ASSERT_TRUE(read_until(anna, a_log, track)) << server.log();
  }
  // Compares owner and kind without the id. A multiset keeps the count, so five equal villagers do
  // not shrink to one.
  auto kinds = [](const auto& identities) {
    std::multiset<std::pair<PlayerId, std::uint32_t>> out;
    for (const Identity& i : identities) out.insert({i.owner, i.kind});
    return out;
  };
  std::vector<Identity> back;
  for (const auto& [id, i] : present) back.push_back(i);
  EXPECT_EQ(kinds(back), kinds(units));
  std::optional<double> clock;
  std::optional<Vec3d> centre;
  for (const auto& m : a_log) {
    // Takes the first clock message, the one nearest to the restart. It must not lie before the
    // saved time, though the world may already have moved on.
    if (const auto* c = as<ServerMsg::Clock>(m); c && !clock) clock = c->game_time;
    if (const auto* t = as<ServerMsg::TerritoryAssigned>(m)) centre = t->center;
  }
  ASSERT_TRUE(clock && centre);
  EXPECT_GE(*clock, saved.game_time);
  EXPECT_EQ(*centre, home);
  // Bea has not connected to this server, so her name, her guild and her offline state can only
  // come from the saved files.
  const std::string whois = reply_to(anna, a_log, protocol::AdminCommand::Whois{"Bea"});
  EXPECT_NE(whois.find("  non collegato"), std::string::npos) << "the owner's staff rights survived: " << whois;
  EXPECT_TRUE(whois.ends_with("  gilda: Lega")) << whois;
  EXPECT_EQ(server.stop(), 0) << server.log();
}

// Makes the last save fail on purpose and checks the three places where this must show: the exit
// code, the close reason sent to a connected player, and the log.
TEST(SaveRoundTrip, AStopWhoseLastSaveFailsExitsWith18) {
  core::TestDir root;
  const fs::path save = root.path() / "save";
  ServerProcess server(root.path(), {"--bind", "127.0.0.1:0", "--save", save.string(), "--cert-out",
                                     (root.path() / "cert.der").string()});
  const auto at = server.listening(1);
  ASSERT_TRUE(at) << server.log();
  {
    ClientRuntime rt;
    LoopbackClient anna(rt, *at, core::read_file(root.path() / "cert.der").value());
    ASSERT_TRUE(anna.hello({.name = "Anna"}).ok());  // the world has something to save now
    std::vector<ServerMsg> log;
    sync(anna, log);
    // Folders where the world and roster files go: their writes fail, as on a full disk.
    for (const char* name : {"world.qsave", "roster.json"}) {
      // Each folder gets a child, so it is not empty and a file cannot simply be renamed over it
      // or replace it after a plain remove.
      fs::remove_all(save / name);
      fs::create_directories(save / name / "x");
    }
    // Stopped while Anna is still connected, or there would be nobody to receive the close reason.
    EXPECT_EQ(server.stop(), 18) << server.log();
    const auto closed = anna.closed_without_reading(5s);
    ASSERT_TRUE(closed.has_value()) << "told it stops";
    EXPECT_EQ(closed->reason, "server in arresto");
  }
  // Two log lines are expected: one announcing a new attempt after a failure, and the final one
  // giving the exit code with its cause.
  EXPECT_NE(server.log().find("ultimo salvataggio non riuscito: nuovo tentativo"), std::string::npos) << server.log();
  EXPECT_NE(server.log().find("arresto con codice 18: ultimo salvataggio non riuscito"), std::string::npos);
}

}  // namespace
}  // namespace quarn::server
