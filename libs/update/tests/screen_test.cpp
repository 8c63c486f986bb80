/*
 * Follows the update panel from where the game is installed to the restart into the new build.
 * decide_install says whether this copy may update itself; compute_view combines that with the
 * job, the modal and the update status into one view, and panel_rows turns the view into rows of
 * text, colours and actions. Pressed buttons go back through handle_action, which changes the job
 * and the modal, so the next compute_view shows the effect. Most tests set these states by hand
 * and start no download.
 */
#include "quarn/update/screen.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "quarn/update/version.hpp"
#include "recipe_fixture.hpp"
#include "test_dir.hpp"
#include "wait_until.hpp"

namespace quarn::update {
namespace {
namespace fs = std::filesystem;

// The last field is the recipe's address; when it is empty the release can't be installed from
// inside the game.
const UpdateStatus kAvailable = UpdateAvailable{"0.4.0", std::nullopt, "https://u/r.json"};

TEST(UpdateScreen, InstallDirectoryOfAnExecutable) {
  // The answer is the executable's folder, or the bundle's folder when the path ends in
  // Contents/MacOS. A MacOS folder without Contents above it is an ordinary one. A bundle at the
  // root gives "/", but an executable directly in the root gives nothing.
  const std::pair<fs::path, std::optional<fs::path>> cases[] = {
      {"/opt/quarn/quarn", "/opt/quarn"},
      {"/Apps/Foo.app/Contents/MacOS/game", "/Apps/Foo.app"},
      {"/Apps/Foo/MacOS/game", "/Apps/Foo/MacOS"},
      {"/Contents/MacOS/game", "/"},
      {"/game", std::nullopt},
      {"game", std::nullopt},
      {"/MacOS/game", std::nullopt},
  };
  for (const auto& [exe, dir] : cases) EXPECT_EQ(install_dir_of(exe), dir) << exe;
}

// decide_install as an unprivileged user when the tests run as root.
int decide_as_user(const fs::path& exe) {
  // Only a small number can come back through a child's exit status, so the variant's index stands
  // for the decision.
  auto index = [&] { return static_cast<int>(decide_install(true, exe).index()); };
  if (::geteuid() != 0) return index();
  // Dropping root can't be undone, so it happens in a child and the test process keeps its rights.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first: once the user is no longer root, changing the group is not allowed.
    // 100 is no valid index, so a failed drop can't pass for a decision. _exit leaves without
    // running the exit handlers and buffers inherited from the parent.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(index());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which matches no alternative either.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UpdateScreen, DecidingWhetherThisCopyMayUpdateItself) {
  core::TestDir dir;
  // A development build is recognised before the folder matters.
  EXPECT_EQ(decide_install(false, dir.path() / "quarn"), Install(InstallDevBuild{}));
  EXPECT_EQ(decide_install(true, std::nullopt), Install(InstallNoLocation{}));
  // The executable's folder decides, wherever the working directory or the bundle is.
  EXPECT_EQ(decide_install(true, dir.path() / "quarn"), Install(InstallUpdatable{dir.path()}));
  // Probing for write access must leave nothing behind.
  EXPECT_FALSE(fs::exists(dir.path() / ".quarn-write-test"));
  ::chmod(dir.path().c_str(), 0555);
  EXPECT_EQ(decide_as_user(dir.path() / "quarn"), 2);  // NotWritable
  ::chmod(dir.path().c_str(), 0755);
  const Install nw = InstallNotWritable{dir.path()};
  // The modal is open, so the refusal reaches the player as the offer's blocked text.
  const auto view = compute_view(JobIdle{}, Modal{true, false, true}, kAvailable, nw);
  EXPECT_EQ(std::get<ViewOffer>(view).blocked,
            "Can't write to " + dir.path().string() + ". Move the game somewhere you own, or download the new version from " +
                std::string(download_page()) + ".");
}

TEST(UpdateScreen, ViewFollowsTheJobThenTheOffer) {
  const Install ok = InstallUpdatable{"/games/quarn"};
  // The order is open, required, auto_opened; the next one differs only in required.
  const Modal open{true, false, true};
  const Modal required{true, true, true};
  const std::string page(download_page());
  struct Case {
    JobState job;
    Modal modal;
    UpdateStatus status;
    Install install;
    ModalView view;
  };
  // A job that is not idle is shown even with the modal closed; an idle one needs an open modal
  // and an available update. The percentage is cut, not rounded: 0.5078125 is 50.78 and gives 50,
  // 0.515625 is 51.56 and gives 51. Values outside 0 to 1 stop at 0 and 100.
  const Case cases[] = {
      {JobWorking{"Downloading 1 MB of 2 MB", 0.5f}, Modal{}, UpdateUnknown{}, ok, ViewProgress{"Downloading 1 MB of 2 MB", 50}},
      {JobWorking{"t", 0.5078125f}, Modal{}, UpdateUnknown{}, ok, ViewProgress{"t", 50}},
      {JobWorking{"t", 0.515625f}, Modal{}, UpdateUnknown{}, ok, ViewProgress{"t", 51}},
      {JobWorking{"t", 1.7f}, Modal{}, UpdateUnknown{}, ok, ViewProgress{"t", 100}},
      {JobWorking{"t", -0.2f}, Modal{}, UpdateUnknown{}, ok, ViewProgress{"t", 0}},
      {JobDone{}, Modal{}, UpdateUnknown{}, ok, ViewRestarting{}},
      {JobFailed{"boom", false}, Modal{}, UpdateUnknown{}, ok, ViewError{"boom", false}},
      {JobIdle{}, open, kAvailable, ok, ViewOffer{"0.4.0", std::nullopt, false}},
      {JobIdle{}, required, kAvailable, ok, ViewOffer{"0.4.0", std::nullopt, true}},
      {JobIdle{}, open, kAvailable, InstallDevBuild{}, ViewOffer{"0.4.0", "Development build: nothing to update.", false}},
      {JobIdle{}, open, kAvailable, InstallNoLocation{},
       ViewOffer{"0.4.0", "Can't tell where the game is installed. Download the new version from " + page + ".", false}},
      {JobIdle{}, open, UpdateAvailable{"0.4.0", {}, {}}, ok,
       ViewOffer{"0.4.0", "This release doesn't ship an in-game update. Download it from " + page + ".", false}},
      {JobIdle{}, Modal{}, kAvailable, ok, ViewHidden{}},
      {JobIdle{}, open, UpdateUpToDate{}, ok, ViewHidden{}},
      {JobIdle{}, open, UpdateUnknown{}, ok, ViewHidden{}},
  };
  for (const Case& c : cases) EXPECT_EQ(compute_view(c.job, c.modal, c.status, c.install), c.view) << c.view.index();
}

TEST(UpdateScreen, OpensByItselfOncePerRun) {
  Modal m;
  // An unknown status does not use up the one automatic opening, so the answer may arrive later.
  open_on_startup(m, UpdateUnknown{});
  EXPECT_FALSE(m.open);
  open_on_startup(m, kAvailable);
  EXPECT_TRUE(m.open && m.auto_opened && !m.required);
  UpdateJob job;
  // Later closes the panel but leaves auto_opened set, and that keeps the next call from opening
  // it again.
  handle_action(Action::Later, job, m, kAvailable, InstallDevBuild{});
  open_on_startup(m, kAvailable);
  EXPECT_FALSE(m.open);
}

TEST(UpdateScreen, ButtonEffects) {
  UpdateJob job;
  Modal m{true, true, true};
  const Install dev = InstallDevBuild{};
  auto back = handle_action(Action::BackToMenu, job, m, kAvailable, dev);
  EXPECT_TRUE(back.request_main_menu);
  // Required has to be cleared too, or a later offer would still show the multiplayer notice.
  EXPECT_FALSE(m.open || m.required);
  auto later = handle_action(Action::Later, job, m, kAvailable, dev);
  EXPECT_FALSE(later.request_main_menu);
  // download_page has no scheme because the panel prints it as it is; the link needs one.
  EXPECT_EQ(handle_action(Action::OpenDownloads, job, m, kAvailable, dev).open_url, "https://" + std::string(download_page()));
  // Update now does nothing unless the status has a recipe and this copy is updatable.
  handle_action(Action::UpdateNow, job, m, kAvailable, dev);
  EXPECT_EQ(job.state, JobState(JobIdle{}));
  handle_action(Action::UpdateNow, job, m, UpdateAvailable{"0.4.0", {}, {}}, InstallUpdatable{"/x"});
  EXPECT_EQ(job.state, JobState(JobIdle{}));
  // Everything else now allows an update, so only the running job can hold the second one back.
  job.state = JobWorking{"busy", 0.3f};
  handle_action(Action::UpdateNow, job, m, kAvailable, InstallUpdatable{"/x"});
  EXPECT_EQ(job.state, JobState(JobWorking{"busy", 0.3f}));
}

// Keeps only the text, so a whole panel compares in one go; colours, actions and the percentage
// are checked by row index.
std::vector<std::string> texts(const ModalView& v) {
  std::vector<std::string> out;
  for (const PanelRow& r : panel_rows(v)) out.push_back(r.text);
  return out;
}

TEST(UpdateScreen, PanelRows) {
  using V = std::vector<std::string>;
  const std::string page(download_page());
  EXPECT_TRUE(panel_rows(ViewHidden{}).empty());
  EXPECT_EQ(texts(ViewOffer{"0.4.0", std::nullopt, false}),
            (V{"Update available", "You're on v" + std::string(kClientVersion) + ". v0.4.0 is out.", "Update now", "Later"}));
  // A blocked offer swaps "Update now" for the reason and "Open downloads"; a required one adds
  // the multiplayer line and swaps "Later" for "Back to menu".
  EXPECT_EQ(texts(ViewOffer{"0.4.0", "Development build: nothing to update.", true}),
            (V{"Update available", "You're on v" + std::string(kClientVersion) + ". v0.4.0 is out.",
               "Multiplayer needs the latest version — game rules may differ between releases.",
               "Development build: nothing to update.", "Open downloads", "Back to menu"}));
  EXPECT_EQ(texts(ViewProgress{"Installing…", 97}),
            (V{"Updating", "Installing…", "", "You can keep this window open — the game will restart on its own."}));
  // The row with empty text is the one that carries the percentage.
  EXPECT_EQ(panel_rows(ViewProgress{"x", 97})[2].percent, 97);
  EXPECT_EQ(texts(ViewRestarting{}), (V{"Updated", "Restarting…"}));
  EXPECT_EQ(texts(ViewError{"rete giù", false}),
            (V{"Update failed", "⚠ rete giù", "Nothing was changed: the game you have is still the one that works.",
               "Try again", "Open downloads", "Later"}));
  // The flag is true when the failure came after some files were replaced, and the panel may then
  // no longer say that nothing changed.
  EXPECT_EQ(texts(ViewError{"x", true})[2],
            "Some files of the new version are already in place. Try again, or download the game from " + page + ".");
  const auto rows = panel_rows(ViewError{"x", false});
  EXPECT_EQ(rows[1].colour, (Srgba{0.64f, 0.22f, 0.16f, 1.0f}));
  EXPECT_EQ(rows[2].colour, (Srgba{0.44f, 0.35f, 0.25f, 0.85f}));
  // "Try again" is the same action as the first attempt.
  EXPECT_EQ(rows[3].action, Action::UpdateNow);
  EXPECT_EQ(rows[5].action, Action::Later);
}

TEST(UpdateScreen, RestartStartsTheNewBuildWithoutArguments) {
  core::TestDir dir;
  const fs::path out = dir.path() / "started";
  testing::write_text(dir.path() / "game",
                      "#!/bin/sh\necho \"$# $(pwd)\" > '" + out.string() + ".tmp' && mv '" + out.string() + ".tmp' '" + out.string() + "'\n");
  ::chmod((dir.path() / "game").c_str(), 0755);
  // Only the file name of the old executable counts; it is looked up in the new folder.
  ASSERT_TRUE(restart_into(dir.path(), fs::path("/old/place/game")).ok());
  // The new process runs on its own, so its output may come after restart_into returns.
  ASSERT_TRUE(quarn::testing::wait_until([&] { return fs::exists(out); }));
  EXPECT_EQ(testing::read_text(out), "0 " + dir.path().string() + "\n");
  EXPECT_EQ(restart_into(dir.path(), fs::path("/old/place/renamed")).error().what(),
            "l'eseguibile nuovo non è dove me lo aspettavo");

  RestartState state;
  state.executable = fs::path("/old/place/game");
  UpdateJob job;
  EXPECT_FALSE(restart_when_ready(state, job));
  EXPECT_FALSE(state.restarting);
  job.state = JobDone{};
  job.dir = dir.path() / "no such build";
  // restarting is set although the start failed, which limits it to one attempt; the reason stays
  // in failure for the panel.
  EXPECT_FALSE(restart_when_ready(state, job));  // logged, not retried
  EXPECT_TRUE(state.restarting);
  EXPECT_EQ(state.failure, "l'eseguibile nuovo non è dove me lo aspettavo");
}

// A panel that cannot restart must not stay on "Restarting…" over the menu.
TEST(UpdateScreen, AFailedRestartOffersTheWayBackToTheMenu) {
  UpdateJob job;
  // The job stays done throughout, and a done job alone would keep showing "Restarting…".
  job.state = JobDone{};
  Modal modal{true, false, true};
  RestartState restart;
  EXPECT_EQ(compute_view(job.state, modal, kAvailable, InstallUpdatable{"/g"}, restart), ModalView(ViewRestarting{}));
  restart.failure = "riavvio fallito: x";
  const ModalView view = compute_view(job.state, modal, kAvailable, InstallUpdatable{"/g"}, restart);
  EXPECT_EQ(view, ModalView(ViewRestartFailed{"riavvio fallito: x"}));
  const auto rows = panel_rows(view);
  EXPECT_EQ(texts(view), (std::vector<std::string>{"Updated", "⚠ riavvio fallito: x",
                                                   "The new version is installed. Quit and start the game again to play it.",
                                                   "Back to menu"}));
  EXPECT_EQ(rows.back().action, Action::BackToMenu);
  const ActionEffect effect = handle_action(Action::BackToMenu, job, modal, kAvailable, InstallUpdatable{"/g"});
  EXPECT_TRUE(effect.request_main_menu);
  // restart still holds the failure and is not passed to handle_action, so what that call changed
  // in the job or the modal has to be enough to hide the panel.
  EXPECT_EQ(compute_view(job.state, modal, kAvailable, InstallUpdatable{"/g"}, restart), ModalView(ViewHidden{}));
}

}  // namespace
}  // namespace quarn::update
