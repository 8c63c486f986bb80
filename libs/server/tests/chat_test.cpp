/*
 * Sends chat lines through handle_chat_message and follows them to the players' inboxes, the
 * recent history and the daily log files. The tests go from the cleaning of the text and the
 * choice of recipients to mutes, the rate limit and the history a joiner gets, then to the log,
 * its pruning and its failures. Room holds three players in a bare WorldState, and its say passes
 * the time in as a number, so minutes and midnights go by without waiting. That same number picks
 * the log file, by its UTC date. The log tests call open_chat_log before anything is said.
 */
#include "quarn/server/chat.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "../../core/tests/test_dir.hpp"
#include "log_capture.hpp"
#include "quarn/core/file_io.hpp"
#include "quarn/server/guilds.hpp"
#include "quarn/server/join.hpp"
#include "quarn/server/wall_clock.hpp"
#include "quarn/server/world_geometry.hpp"
#include "test_inbox.hpp"

namespace quarn::server {
namespace {

namespace fs = std::filesystem;
using protocol::ChatChannel;
using protocol::ClientMsg;
using protocol::ServerMsg;
using testing::LogCapture;
using testing::TestClient;

constexpr std::uint64_t kNoon = 1700000000;  // 2023-11-14 22:13 UTC
const Vec3d kHome = unit(Vec3d(0.2, 0.3, 1.0));

// All 32 bytes equal b, so an id is easy to spot: a row of 1s in the chat files, 01010101 in the
// server's messages.
PlayerId player(std::uint8_t b) {
  PlayerId id{};
  id.fill(b);
  return id;
}

// Three connected players: Anna and Bea live 1000 apart, Carla far away.
struct Room {
  WorldState w{ServerConfig{}};
  TestClient anna, bea, carla;
  PlayerId a = player(1), b = player(2), c = player(3);
  Room() {
    anna.join(w, a, "Anna").home = kHome;
    // Zone chat carries 1400, so Anna's lines reach Bea but not Carla, who is 5000 away on the
    // same heading.
    bea.join(w, b, "Bea").home = point_at_heading(kHome, 1.0, 1000.0);
    carla.join(w, c, "Carla").home = point_at_heading(kHome, 1.0, 5000.0);
  }
  bool say(const PlayerId& who, ChatChannel ch, std::string text, std::optional<std::string> to = {},
           std::uint64_t now = kNoon) {
    return handle_chat_message(w, who, ClientMsg::Chat{ch, std::move(text), std::move(to)}, now);
  }
};

std::vector<std::string> texts(TestClient& c) {
  std::vector<std::string> out;
  // Draining empties the inbox, so each call sees only what came since the last one. Messages of
  // other kinds are dropped.
  for (auto& m : c.drain()) {
    if (auto* chat = std::get_if<ServerMsg::ChatMessage>(&m.value)) out.push_back(chat->line.text);
    if (auto* notice = std::get_if<ServerMsg::Notice>(&m.value)) out.push_back("notice: " + notice->text);
  }
  return out;
}

TEST(Chat, TextIsCleanedBeforeAnythingElse) {
  const std::string five_hundred(500, 'x');
  struct Case {
    std::string in;
    std::string out;
  };
  // The literals are split because a hex escape swallows any hex digits after it: \x01b would be
  // the single byte 1b. The limit counts characters, not bytes: 399 x and one two-byte è make 400
  // characters in 401 bytes, and the second è is cut off whole.
  const std::vector<Case> cases = {
      {"  ciao  ", "ciao"},
      {"a\x01" "b\x7f" "c\xc2\x85" "d", "abcd"},
      {"\t\n \x02", ""},
      {five_hundred, std::string(400, 'x')},
      {std::string(399, 'x') + "\xc3\xa8\xc3\xa8", std::string(399, 'x') + "\xc3\xa8"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_typed_text(c.in, kChatTextMax), c.out) << c.in.size();

  Room r;
  EXPECT_FALSE(r.say(r.a, ChatChannel::Global, "\x01\x02   "));
  EXPECT_TRUE(texts(r.anna).empty()) << "nothing sent, numbered or told";
  EXPECT_EQ(r.w.chat.last_seq, 0u);
}

TEST(Chat, ChannelsChooseTheirRecipients) {
  struct Case {
    const char* what;
    ChatChannel channel;
    std::optional<std::string> to;
    std::vector<std::string> anna, bea, carla;
  };
  // A whisper's target is matched after cleaning and without regard to case. One to oneself
  // arrives once, not both as sender and as addressee, and a refusal is told to the sender alone.
  const std::vector<Case> cases = {
      {"global", ChatChannel::Global, {}, {"hi"}, {"hi"}, {"hi"}},
      {"zone: within 1400", ChatChannel::Zone, {}, {"hi"}, {"hi"}, {}},
      {"guild without one", ChatChannel::Guild, {}, {"notice: non sei in nessuna gilda"}, {}, {}},
      {"whisper in capitals with spaces", ChatChannel::Whisper, "  BEA ", {"hi"}, {"hi"}, {}},
      {"whisper to oneself", ChatChannel::Whisper, "anna", {"hi"}, {}, {}},
      {"whisper to nobody", ChatChannel::Whisper, "Dora", {"notice: nessun giocatore con quel nome è collegato"}, {}, {}},
      {"whisper without a target", ChatChannel::Whisper, {}, {"notice: nessun giocatore con quel nome è collegato"}, {}, {}},
      {"whisper to a name longer than any", ChatChannel::Whisper, "Bea" + std::string(30, 'a'),
       {"notice: nessun giocatore con quel nome è collegato"}, {}, {}},
  };
  for (const auto& c : cases) {
    // A new room for each case, so no inbox, attempt or history carries over to the next.
    Room r;
    r.say(r.a, c.channel, "hi", c.to);
    EXPECT_EQ(texts(r.anna), c.anna) << c.what;
    EXPECT_EQ(texts(r.bea), c.bea) << c.what;
    EXPECT_EQ(texts(r.carla), c.carla) << c.what;
  }
  Room r;
  // Homes are held by player and by client, so both must go to leave Anna without a position.
  r.w.homes.clear();
  for (auto& [id, client] : r.w.clients) client.home.reset();
  r.say(r.a, ChatChannel::Zone, "solo");
  EXPECT_EQ(texts(r.anna), std::vector<std::string>{"solo"}) << "no position: the sender alone";
  EXPECT_TRUE(texts(r.bea).empty());
}

TEST(Chat, AWhisperLineKeepsTheCleanedTargetAndOthersNone) {
  Room r;
  r.say(r.a, ChatChannel::Whisper, "psst", "  BEA\x01 ");
  r.say(r.a, ChatChannel::Global, "all");
  ASSERT_EQ(r.w.chat.recent.size(), 2u);
  // The name stays as typed once cleaned, BEA and not Bea; the id next to it is the player it was
  // matched to.
  EXPECT_EQ(r.w.chat.recent[0].line.to_name, "BEA");
  EXPECT_EQ(r.w.chat.recent[0].to, r.b);
  EXPECT_EQ(r.w.chat.recent[1].line.to_name, std::nullopt);
  EXPECT_EQ(r.w.chat.recent[1].line.seq, 2u);
  EXPECT_EQ(r.w.chat.recent[1].line.from_name, "Anna");
}

TEST(Chat, GuildLinesReachTheGuildOnlyAndCarryIt) {
  Room r;
  ASSERT_TRUE(found_guild(r.w, r.a, "Lega").ok);
  ASSERT_TRUE(found_guild(r.w, r.c, "Altri").ok);
  // Clears out whatever the foundings sent, so that only the guild line is read below.
  r.anna.drain();
  r.carla.drain();
  r.say(r.a, ChatChannel::Guild, "solo noi");
  EXPECT_EQ(texts(r.anna), std::vector<std::string>{"solo noi"}) << "a guild of one: the sender, no notice";
  EXPECT_TRUE(texts(r.carla).empty());
  // Kept with the line, the guild can still be told when a history is put together later.
  EXPECT_EQ(r.w.chat.recent.back().guild, r.w.guild_of.at(r.a));
  // Carla's guild never sees Anna's guild lines again at a join.
  for (const auto& l : chat_history_for(r.w, r.c)) EXPECT_NE(l.channel, ChatChannel::Guild);
  EXPECT_EQ(chat_history_for(r.w, r.a).size(), 1u);
}

TEST(Chat, MutesAndTheRateLimitHoldBackSenders) {
  Room r;
  // A mute is stored as the second it ends, 22:14:20 here, and shown to the minute. A line sent at
  // that very second goes through, and the entry is removed.
  r.w.mutes[r.a] = kNoon + 60;
  EXPECT_FALSE(r.say(r.a, ChatChannel::Global, "hi"));
  EXPECT_EQ(texts(r.anna), std::vector<std::string>{"notice: non puoi scrivere in chat fino a 2023-11-14 22:14 UTC"});
  EXPECT_TRUE(r.say(r.a, ChatChannel::Global, "hi", {}, kNoon + 60)) << "the mute has just ended";
  EXPECT_FALSE(r.w.mutes.contains(r.a));

  Room q;
  LogCapture log;
  const auto logger = core::log("quarn_server");
  const auto level = logger->level();
  // The dropped line is reported at debug level, which a higher setting would filter out. The old
  // level is put back below because other code shares this logger.
  logger->set_level(spdlog::level::debug);
  // Twenty attempts fit into a minute. These 19 and the refused whisper fill it, so the one at 59
  // seconds is dropped; at 60 the first 19 have aged out and there is room again.
  for (int k = 0; k < 19; ++k) EXPECT_TRUE(q.say(q.a, ChatChannel::Global, "x", {}, kNoon));
  EXPECT_FALSE(q.say(q.a, ChatChannel::Whisper, "x", "Nessuno", kNoon + 1)) << "refused, but counted";
  EXPECT_FALSE(q.say(q.a, ChatChannel::Global, "x", {}, kNoon + 59));
  logger->set_level(level);
  EXPECT_EQ(log.count({"debug chat: 01010101 oltre il limite, messaggio scartato"}), 1u);
  EXPECT_TRUE(q.say(q.a, ChatChannel::Global, "x", {}, kNoon + 60)) << "the oldest attempts are a minute old";
  // The 19 lines of the first second and the one at 60 seconds.
  EXPECT_EQ(q.w.chat.last_seq, 20u) << "refused and dropped attempts take no number";
}

TEST(Chat, HistoryKeeps240LinesAndAJoinerGetsTheLast60HeMaySee) {
  Room r;
  for (int k = 0; k < 241; ++k) r.say(r.a, ChatChannel::Global, std::to_string(k), {}, kNoon + 10 * k);
  ASSERT_EQ(r.w.chat.recent.size(), 240u);
  EXPECT_EQ(r.w.chat.recent.front().line.text, "1");
  r.say(r.b, ChatChannel::Whisper, "segreto", "Carla", kNoon + 5000);
  const auto seen = chat_history_for(r.w, r.a);
  // What Anna may see is sorted out before the cut to 60. Cutting first would count the whisper
  // among the 60 and leave her 59.
  ASSERT_EQ(seen.size(), 60u);
  EXPECT_EQ(seen.back().text, "240") << "not the whisper between others";
  EXPECT_EQ(chat_history_for(r.w, r.c).back().text, "segreto") << "its addressee sees it";
}

TEST(ChatLog, LinesGoToTheFileOfTheirDayAsOneCompactObject) {
  core::TestDir dir;
  Room r;
  open_chat_log(r.w, dir.path() / "chat");
  const std::uint64_t before_midnight = 1700006399;  // 2023-11-14 23:59:59 UTC
  r.w.game_time = 1234.0;
  r.say(r.a, ChatChannel::Whisper, "dice \"ciao\"", "Bea", before_midnight);
  // JSON has no way to write infinity, so this game time becomes null in the file, like the target
  // a global line lacks.
  r.w.game_time = std::numeric_limits<double>::infinity();
  // One second later it is midnight UTC, so this line goes into the next day's file.
  r.say(r.a, ChatChannel::Global, "dopo", {}, before_midnight + 1);
  const auto first = core::read_text_file(dir.path() / "chat" / "2023-11-14.jsonl").value();
  // The sender's id is written as an array of its 32 bytes, not as a hex string.
  std::string from = "[";
  for (int k = 0; k < 32; ++k) from += k ? ",1" : "1";
  from += "]";
  EXPECT_EQ(first, R"({"seq":1,"game_time":1234.0,"unix":1700006399,"channel":"Whisper","from":)" + from +
                       R"(,"from_name":"Anna","to_name":"Bea","text":"dice \"ciao\""})" + "\n");
  const auto second = core::read_text_file(dir.path() / "chat" / "2023-11-15.jsonl").value();
  EXPECT_NE(second.find(R"("game_time":null)"), std::string::npos);
  EXPECT_NE(second.find(R"("to_name":null)"), std::string::npos);
}

TEST(ChatLog, PruningKeepsTodayAndTheSevenDaysBefore) {
  core::TestDir dir;
  Room r;
  const fs::path logs = dir.path() / "chat";
  fs::create_directories(logs);
  // open_chat_log is given no time and prunes by the real clock, so the files are dated back from
  // now and not from kNoon.
  const std::uint64_t now = now_unix_secs();
  // Ten files, from today back to nine days ago; the two oldest have to go.
  for (int day = 0; day < 10; ++day) std::ofstream(logs / (utc_date_text(now - 86400ull * day) + ".jsonl")) << "x";
  // The bare .jsonl has the ending of a log but no date, and is removed; notes.txt is not a log
  // and stays.
  for (const char* other : {".jsonl", "notes.txt"}) std::ofstream(logs / other) << "x";
  open_chat_log(r.w, logs);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(logs)) left.push_back(e.path().filename().string());
  // A directory is listed in no fixed order. Sorted, the dates run from the oldest, and a leftover
  // .jsonl would come before them all, since a dot sorts below the digits.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left.size(), 9u) << "8 days and the notes";
  EXPECT_EQ(left.front(), utc_date_text(now - 7 * 86400) + ".jsonl");
  EXPECT_EQ(left.back(), "notes.txt");
}

TEST(ChatLog, AFolderGoneMissingLosesOnlyTheLogLines) {
  core::TestDir dir;
  Room r;
  LogCapture log;
  open_chat_log(r.w, dir.path() / "chat");
  // The folder goes after the log was opened, so the failure comes at the write: it costs a
  // warning, while the line still reaches the players.
  fs::remove_all(dir.path() / "chat");
  EXPECT_TRUE(r.say(r.a, ChatChannel::Global, "ancora qui"));
  EXPECT_EQ(texts(r.bea), std::vector<std::string>{"ancora qui"});
  EXPECT_EQ(log.count({"warning chat: log non scritto su", "2023-11-14.jsonl"}), 1u);

  { std::ofstream(dir.path() / "file") << "x"; }
  WorldState w{ServerConfig{}};
  // A plain file stands where the parent folder would have to be, so the folder cannot be created
  // and this world runs without a chat log.
  open_chat_log(w, dir.path() / "file" / "chat");
  EXPECT_FALSE(w.chat.log_dir);
  EXPECT_EQ(log.count({"warning chat: cartella log non creabile (", "); log disattivato"}), 1u);
}

TEST(ChatLog, AWriteThatFailsHalfWayLeavesEveryOtherLineWhole) {
  core::TestDir dir;
  Room r;
  open_chat_log(r.w, dir.path() / "chat");
  const std::uint64_t day = 1700006000;
  const fs::path file = dir.path() / "chat" / "2023-11-14.jsonl";
  r.say(r.a, ChatChannel::Global, "prima", {}, day);
  // The length with one whole line in it, which the file must return to after the failed write.
  const auto size = fs::file_size(file);
  {
    // A full disk, as the process sees it: writes past the limit stop short.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write come back short or with an error.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit tight = old;
    // Only the soft limit is lowered, as a process may raise that again up to the hard one. Twenty
    // more bytes take the start of the next line but not its 200 x.
    tight.rlim_cur = size + 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    r.say(r.a, ChatChannel::Global, std::string(200, 'x'), {}, day);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The limit is lifted before the signal gets its old handling back, or a write past it could
    // end the whole test run.
    std::signal(SIGXFSZ, old_handler);
  }
  EXPECT_EQ(fs::file_size(file), size) << "the half-written line is cut back off";
  // A line cut short some other way (the process killed while writing).
  { std::ofstream(file, std::ios::app) << R"({"seq":9,"te)"; }
  // The fragment has no newline, so one must be written before this line, or the two would run
  // together and neither could be read.
  r.say(r.a, ChatChannel::Global, "dopo", {}, day);
  const auto text = core::read_text_file(file).value();
  std::vector<std::string> lines;
  // Takes only text that ends in a newline, so finding three lines also shows that the last one
  // was finished.
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_NE(lines[0].find(R"("text":"prima")"), std::string::npos);
  EXPECT_EQ(lines[1], R"({"seq":9,"te)");
  EXPECT_NE(lines[2].find(R"("text":"dopo")"), std::string::npos) << "on a line of its own";
}

}  // namespace
}  // namespace quarn::server
