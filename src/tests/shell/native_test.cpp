// The shell as a native desktop application: one instance, a server that goes with it, the
// server's end told in the window, notifications, the remembered window and its identity.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "harness.h"
#include "notification_standin.h"

namespace quillet::shell_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Both runs share one directory and one session bus, so the second launch can find the first. The
// second does not own the directory, and it is destroyed first, so the files stay until the first
// run has ended.
TEST_F(ShellTest, SecondLaunchHandsOverToTheRunningWindowAndStartsNothing) {
  ShellRun first(display(), "blank");
  ASSERT_NE(first.wait_report("loaded", 60s), "") << first.read("stderr.txt");
  XClient x(display().name());
  auto window = x.find("Quillet");
  ASSERT_TRUE(window.has_value());
  // Takes the focus away, so that finding it on the window later proves the second launch brought
  // it there.
  x.focus(None);

  ShellRun second(display(), "blank", true, {}, first.root());
  auto status = second.wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << "the second launch did not end";
  EXPECT_EQ(*status, 0) << second.read("stderr.txt");
  EXPECT_TRUE(eventually([&] { return x.focused_top_level() == window->id; }, 10s))
      << "the running window was not brought forward";
  auto windows = x.windows();
  EXPECT_EQ(std::count_if(windows.begin(), windows.end(),
                          [](const WindowInfo& w) { return w.title == "Quillet"; }),
            1);
  // Each server start adds a line to starts.txt in the shared directory, so a server begun by the
  // second launch would make this 2.
  EXPECT_EQ(first.server_starts().size(), 1u);
  EXPECT_TRUE(process_alive(first.server_starts().at(0)));
}

// SIGKILL cannot be caught, so the shell gets no chance to stop the server itself; the server has
// to end all the same.
TEST_F(ShellTest, KilledShellTakesItsServerAlong) {
  ShellRun run(display(), "blank");
  ASSERT_NE(run.wait_report("loaded", 60s), "") << run.read("stderr.txt");
  int server = json::parse(run.standin_env_json())["pid"];
  // Without this check a server that was already dead would let the test pass.
  ASSERT_TRUE(process_alive(server));
  ::kill(run.pid(), SIGKILL);
  // The orphaned server comes back to this process, which reaps it only when the run is destroyed.
  // Until then it may remain a zombie, which process_alive counts as ended.
  EXPECT_TRUE(eventually([&] { return !process_alive(server); }, 5s))
      << "the server outlived its killed shell";
}

TEST_F(ShellTest, ServerThatRefusesTheDataFolderEndsTheStartWithItsReason) {
  ShellRun run(display(), "blank", true, {{"STANDIN_REFUSE", "1"}});
  auto status = run.wait_exit(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  const std::string data_dir = (run.root() / "data" / QUILLET_APP_IDENTIFIER).string();
  // Compares the whole of stderr, so any further line there, even a toolkit warning, fails the
  // test.
  EXPECT_EQ(run.read("stderr.txt"),
            "server sidecar exited before listening: quillet-server: the data folder " + data_dir +
                " is in use by another quillet-server (process 1); only one server may use a "
                "data folder at a time\n");
}

TEST_F(ShellTest, UnexpectedServerEndIsToldInTheWindowWithTheLogPath) {
  ShellRun run(display(), "die");
  ASSERT_NE(run.wait_report("ready", 60s), "") << run.read("stderr.txt");
  const std::string said = "Quillet's story server stopped unexpectedly";
  std::string log;
  ASSERT_TRUE(eventually(
      [&] {
        // log_file is absolute while read expects a path below the root, so the root is stripped:
        // /tmp/r/data/x.log under /tmp/r becomes data/x.log.
        log = run.read(run.log_file().lexically_relative(run.root()));
        return log.find(said) != std::string::npos;
      },
      10s))
      << log;
  EXPECT_NE(log.find("the story server ended unexpectedly (exit status 3)"), std::string::npos);
  EXPECT_NE(log.find("Details are in the log: " + run.log_file().string() + "\n"),
            std::string::npos)
      << log;
  XClient x(display().name());
  EXPECT_TRUE(x.find("Quillet").has_value()) << "the window closed";
  // With a timeout of zero, eventually skips its loop and checks once, so this asks whether the
  // shell is running now without waiting.
  EXPECT_FALSE(run.wait_exit(0s).has_value()) << "the shell ended";
  EXPECT_EQ(run.server_starts().size(), 1u) << "the server was restarted";
}

TEST_F(ShellTest, NotifiesOnlyWhileTheWindowIsAwayAndAClickBringsItBack) {
  // Created before the shell so that it is there for the first notification, and, being declared
  // first, destroyed after the shell has ended. GNOTIFICATION_BACKEND makes GLib use the
  // freedesktop notification interface on that private bus.
  NotificationStandin notifications(display().bus_address());
  ShellRun run(display(), "notify", true, {{"GNOTIFICATION_BACKEND", "freedesktop"}});
  // An empty title is refused with a message, and the page gets that answer as its value.
  json bad = value_of(run.wait_report("bad-args", 60s));
  ASSERT_FALSE(bad.is_null()) << run.read("stderr.txt");
  EXPECT_EQ(bad, json({{"ok", false},
                       {"value", "invalid args `title` for command `notify`: expected a "
                                 "non-empty string"}}));
  XClient x(display().name());
  auto window = x.find("Quillet");
  ASSERT_TRUE(window.has_value());

  x.focus(window->id);
  // The page's report comes back under the title, the part before the colon. The value false in
  // the next check means that no notification was sent while the window had the focus.
  std::ofstream(run.root() / "standin" / "step") << "Here:focus";
  EXPECT_EQ(value_of(run.wait_report("Here", 20s)), json({{"ok", true}, {"value", false}}));

  x.focus(None);
  std::ofstream(run.root() / "standin" / "step") << "Transcription finished:blur";
  EXPECT_EQ(value_of(run.wait_report("Transcription finished", 20s)),
            json({{"ok", true}, {"value", true}}));
  // The page's answer and the notification travel separately, so the notification may arrive a
  // little later.
  ASSERT_TRUE(eventually([&] { return !notifications.notices().empty(); }, 10s));
  auto notices = notifications.notices();
  // Exactly one notice also shows that the earlier step, with the window focused, sent nothing.
  ASSERT_EQ(notices.size(), 1u) << "a notification while focused, or too many";
  EXPECT_EQ(notices[0].summary, "Transcription finished");
  EXPECT_EQ(notices[0].body, "Maria — Chapter 2");
  // In the freedesktop notification protocol the action "default" is the one invoked by a click on
  // the notification itself; without it the click below would have nothing to trigger.
  EXPECT_NE(std::find(notices[0].actions.begin(), notices[0].actions.end(), "default"),
            notices[0].actions.end());

  notifications.click(notices[0].id);
  // The focus has been on no window since the blur step, so only the click can have moved it here.
  EXPECT_TRUE(eventually([&] { return x.focused_top_level() == window->id; }, 10s))
      << "a click on the notification did not bring the window forward";
}

TEST_F(ShellTest, WindowSizePlaceAndMaximisedStateAreKeptForTheNextStart) {
  // The runs below are given this directory and so do not own it: it survives each of them, and
  // the test itself clears it before and after.
  fs::path root =
      fs::temp_directory_path() / ("quillet-shell-geometry-" + std::to_string(::getpid()));
  fs::remove_all(root);
  {
    ShellRun run(display(), "blank", true, {}, root);
    ASSERT_NE(run.wait_report("loaded", 60s), "") << run.read("stderr.txt");
    XClient x(display().name());
    auto window = x.find("Quillet");
    ASSERT_TRUE(window.has_value());
    x.move_resize(window->id, 120, 90, 1000, 700);
    // The resize is only a request sent to the server, so wait until it shows before closing;
    // otherwise the old size could be the one saved.
    ASSERT_TRUE(eventually([&] { return x.find("Quillet")->width == 1000; }, 10s));
    // Closes the window as a user would. The SIGKILL sent by the run's destructor would leave the
    // shell no time to save its state.
    x.request_close(window->id);
    // The shell must have ended before the next start reads what it saved.
    ASSERT_TRUE(run.wait_exit(10s).has_value());
  }
  {
    ShellRun run(display(), "blank", true, {}, root);
    ASSERT_NE(run.wait_report("loaded", 60s), "") << run.read("stderr.txt");
    XClient x(display().name());
    auto window = x.find("Quillet");
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(std::tuple(window->x, window->y, window->width, window->height),
              std::tuple(120, 90, 1000, 700));
    // The window was never maximised, so the restored one must not be either.
    auto states = x.atom_property(window->id, "_NET_WM_STATE");
    EXPECT_EQ(std::count(states.begin(), states.end(), "_NET_WM_STATE_MAXIMIZED_VERT"), 0);
    x.request_close(window->id);
    ASSERT_TRUE(run.wait_exit(10s).has_value());
  }
  // Saved on a larger screen, maximised: the size is fitted to this one, and maximised again.
  std::ofstream(root / "data" / QUILLET_APP_IDENTIFIER / "logs" / "window-state.ini")
      << "[window]\nwidth=5000\nheight=4000\nx=3000\ny=10\nmaximized=true\n";
  {
    ShellRun run(display(), "blank", true, {}, root);
    ASSERT_NE(run.wait_report("loaded", 60s), "") << run.read("stderr.txt");
    XClient x(display().name());
    auto window = x.find("Quillet");
    ASSERT_TRUE(window.has_value());
    // The limits are the 1600x1200 screen given to Xvfb. Taken as saved, the right edge would lie
    // at 3000 + 5000 = 8000.
    EXPECT_LE(window->x + window->width, 1600);
    EXPECT_LE(window->y + window->height, 1200);
    auto states = x.atom_property(window->id, "_NET_WM_STATE");
    EXPECT_EQ(std::count(states.begin(), states.end(), "_NET_WM_STATE_MAXIMIZED_VERT"), 1);
  }
  fs::remove_all(root);
}

// Presses `keys` (xdotool's key names) in the focused window.
void press(const VirtualDisplay& display, const std::string& keys) {
  const std::string command = "DISPLAY=" + display.name() + " xdotool key " + keys;
  // ASSERT_EQ leaves only this function, which must return void for it; the calling test records
  // the failure and goes on.
  ASSERT_EQ(std::system(command.c_str()), 0) << command << " (xdotool: scripts/install-deps.sh)";
}

// Waits until the zoom page reports a width within 2 CSS pixels of `expected` (asking again
// under new cues), and answers the last width it reported.
double page_width_near(ShellRun& run, double expected) {
  // wait_report finds the first line with a given name, so a repeated cue would return an old
  // width. The counter is static so that names stay unique across calls as well.
  static int cue = 0;
  // Stays -1 if the page never answers, so the caller's comparison fails with a width that cannot
  // be real.
  double width = -1;
  eventually(
      [&] {
        const std::string name = "width-" + std::to_string(++cue);
        std::ofstream(run.root() / "standin" / "step") << name;
        const std::string line = run.wait_report(name, 5s);
        if (!line.empty()) width = json::parse(line)["value"].get<double>();
        // A width that is still off leads to a new cue after the polling pause, as the page may
        // answer before the zoom has taken effect. A silent page costs 5 s per cue, so the 15 s
        // allow at least three.
        return std::abs(width - expected) <= 2;
      },
      15s);
  return width;
}

TEST_F(ShellTest, ZoomKeysZoomThePageAndTheZoomIsKeptForTheNextStart) {
  fs::path root = fs::temp_directory_path() / ("quillet-shell-zoom-" + std::to_string(::getpid()));
  fs::remove_all(root);
  double full = 0;
  {
    ShellRun run(display(), "zoom", true, {}, root);
    const json loaded = value_of(run.wait_report("loaded", 60s));
    ASSERT_TRUE(loaded.is_number()) << run.read("stderr.txt");
    // The page's width in CSS pixels at zoom 1, the base for every width expected below.
    full = loaded.get<double>();
    XClient x(display().name());
    auto window = x.find("Quillet");
    ASSERT_TRUE(window.has_value());
    // xdotool sends its keys to whichever window has the focus.
    x.focus(window->id);
    // Each row starts from the zoom the row before it left, so their order matters: 1.0, 1.1,
    // 1.25, 1.5, then back down to 0.9. The last row sends three keys in one call, a reset and two
    // steps up, and ends at 1.25, the value the next start must restore.
    struct Step {
      const char* keys;
      double zoom;
    } steps[] = {{"ctrl+plus", 1.1}, {"ctrl+equal", 1.25}, {"ctrl+KP_Add", 1.5},
                 {"ctrl+minus", 1.25}, {"ctrl+KP_Subtract", 1.1}, {"ctrl+0", 1.0},
                 {"ctrl+minus", 0.9}, {"ctrl+0 ctrl+plus ctrl+plus", 1.25}};
    for (const auto& s : steps) {
      press(display(), s.keys);
      // Zooming in leaves fewer CSS pixels across the same window: a full width of 1000 becomes
      // 800 at 1.25.
      EXPECT_NEAR(page_width_near(run, full / s.zoom), full / s.zoom, 2) << s.keys;
    }
    x.request_close(window->id);
    ASSERT_TRUE(run.wait_exit(10s).has_value());
  }
  std::ifstream file(root / "data" / QUILLET_APP_IDENTIFIER / "logs" / "window-state.ini");
  const std::string state((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(state.find("zoom=1.25"), std::string::npos) << state;
  {
    ShellRun run(display(), "zoom", true, {}, root);
    const json loaded = value_of(run.wait_report("loaded", 60s));
    ASSERT_TRUE(loaded.is_number()) << run.read("stderr.txt");
    // Measured from the first report, before any key is pressed, so the zoom can only come from
    // the saved state.
    EXPECT_NEAR(loaded.get<double>(), full / 1.25, 2) << "the zoom was not restored at start";
  }
  fs::remove_all(root);
}

// Returns the value of the first line that begins with the key and "=": for "Icon", the line
// "Icon=abc" gives "abc" and "IconSize=4" is passed over. A missing key or file gives "".
std::string desktop_entry_value(const std::string& key) {
  std::ifstream entry(QUILLET_DESKTOP_ENTRY);
  for (std::string line; std::getline(entry, line);)
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  return "";
}

// Desktops match a window to its desktop entry through these names, so the file name,
// StartupWMClass, Icon and the window's own properties must all carry the same identifier.
TEST_F(ShellTest, WindowAndDesktopEntryAgreeOnTheIdentifier) {
  ShellRun run(display(), "blank");
  ASSERT_NE(run.wait_report("loaded", 60s), "") << run.read("stderr.txt");
  XClient x(display().name());
  auto window = x.find("Quillet");
  ASSERT_TRUE(window.has_value());
  const std::string id = QUILLET_APP_IDENTIFIER;
  EXPECT_EQ(fs::path(QUILLET_DESKTOP_ENTRY).filename(), id + ".desktop");
  EXPECT_EQ(desktop_entry_value("StartupWMClass"), id);
  EXPECT_EQ(desktop_entry_value("Icon"), id);
  auto wm_class = x.text_property(window->id, "WM_CLASS");
  ASSERT_FALSE(wm_class.empty());
  // WM_CLASS holds two strings, the instance name and then the class name; this checks the first.
  EXPECT_EQ(wm_class[0], id);
  EXPECT_EQ(x.text_property(window->id, "_GTK_APPLICATION_ID"), std::vector<std::string>{id});
}

}  // namespace
}  // namespace quillet::shell_test
