// The real shell binary under Xvfb, beside a stand-in "quillet-server".
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "harness.h"

namespace quillet::shell_test {
namespace {

using namespace std::chrono_literals;

TEST_F(ShellTest, StartsTheServerWithItsEnvironmentAndLogsItsOutput) {
  ShellRun run(display(), "blank");
  // An empty report means that none came in time; the shell's stderr is then printed to show why.
  ASSERT_NE(run.wait_report("loaded", 30s), "") << run.read("stderr.txt");
  json recorded = json::parse(run.standin_env_json());
  json env = recorded["env"];
  // The port differs from start to start, so it is taken from the record itself. Everything else
  // must match exactly, and one variable too many fails the comparison as well.
  std::string port = env["PORT"];
  std::string res = "/usr/lib/Quillet";  // the copied shell is not in a build tree
  EXPECT_EQ(env, json({{"SINGLE_USER_MODE", "true"},
                       {"HOST", "127.0.0.1"},
                       {"PORT", port},
                       {"DATA_DIR", (run.root() / "data" / QUILLET_APP_IDENTIFIER).string()},
                       {"PUBLIC_DIR", res + "/public"},
                       {"NODE_MODULES_DIR", res + "/node_modules"},
                       {"WHISPER_BIN", res + "/whisper/whisper-cli"},
                       {"WHISPER_MODEL", res + "/whisper/ggml-base.bin"},
                       {"FFMPEG_BIN", res + "/ffmpeg/ffmpeg"}}));
  // The server's output can arrive after the page has loaded, so it is polled for rather than read
  // once.
  EXPECT_TRUE(eventually(
      [&] { return run.read("stdout.txt").find("standin stdout") != std::string::npos; }, 5s));
  // read() takes paths relative to the run's root, so the log's path is made relative first.
  std::string log = run.read(run.log_file().lexically_relative(run.root()));
  // The server's stdout is logged as INFO and its stderr as WARN. The closing newline in the
  // pattern shows that the line was logged whole.
  EXPECT_NE(log.find("][quillet][INFO] [server] standin stdout line\n"), std::string::npos) << log;
  EXPECT_NE(log.find("][quillet][WARN] [server] standin stderr line\n"), std::string::npos) << log;
}

TEST_F(ShellTest, ShowsTheMainWindowAndStopsTheServerWhenItCloses) {
  ShellRun run(display(), "blank");
  ASSERT_NE(run.wait_report("loaded", 30s), "") << run.read("stderr.txt");
  XClient x(display().name());
  auto window = x.find("Quillet");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->width, 1280);
  EXPECT_EQ(window->height, 900);

  // The pid is noted while the server still runs, to be probed once the shell is gone.
  int server_pid = json::parse(run.standin_env_json())["pid"];
  x.request_close(window->id);
  auto status = run.wait_exit(10s);
  ASSERT_TRUE(status.has_value()) << "the shell did not exit after its window closed";
  EXPECT_EQ(*status, 0);
  // Signal 0 delivers nothing and only asks whether the process exists, so a nonzero result means
  // that it has ended.
  EXPECT_NE(::kill(server_pid, 0), 0) << "the server outlived the window";
}

TEST_F(ShellTest, TheWindowClosesOnlyOnceThePageHasSavedWhileTheServerStillRuns) {
  ShellRun run(display(), "close");
  ASSERT_NE(run.wait_report("loaded", 30s), "") << run.read("stderr.txt");
  XClient x(display().name());
  auto window = x.find("Quillet");
  ASSERT_TRUE(window.has_value());
  int server_pid = json::parse(run.standin_env_json())["pid"];

  // The step file tells the page how to answer the close request, so it is written first. The
  // temporary stream is destroyed at the end of the statement, which flushes the word to disk
  // before the request is made.
  std::ofstream(run.root() / "standin" / "step") << "refuse";
  x.request_close(window->id);
  // Waiting for the question first ensures that the two seconds below are counted from a page that
  // has been asked, not from one still to be reached.
  ASSERT_NE(run.wait_report("asked-1", 20s), "");
  EXPECT_FALSE(run.wait_exit(2s).has_value())
      << "the window closed although the page could not save";
  // The server has to outlast the refusal, because the later save is sent to it.
  EXPECT_TRUE(process_alive(server_pid));

  std::ofstream(run.root() / "standin" / "step", std::ios::trunc) << "save";
  x.request_close(window->id);
  // The save must be reported before the exit is checked; a server stopped too early would have
  // nothing to report.
  EXPECT_NE(run.wait_report("saved", 20s), "") << "the page's save did not reach the server";
  auto status = run.wait_exit(10s);
  ASSERT_TRUE(status.has_value()) << "the shell did not exit after the page saved";
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(process_alive(server_pid)) << "the server outlived the window";
}

TEST_F(ShellTest, APageThatNeverAnswersDoesNotKeepTheWindowOpen) {
  ShellRun run(display(), "close");
  ASSERT_NE(run.wait_report("loaded", 30s), "") << run.read("stderr.txt");
  XClient x(display().name());
  auto window = x.find("Quillet");
  ASSERT_TRUE(window.has_value());
  std::ofstream(run.root() / "standin" / "step") << "hang";
  // With "hang" the page is asked but gives no answer, so only the shell's own time limit can
  // close the window.
  x.request_close(window->id);
  ASSERT_NE(run.wait_report("asked-1", 20s), "");
  // The two waits bracket that limit: the shell must still run 5 seconds after the question and
  // must have ended within a further 40. Giving up on the page still counts as a normal exit with
  // status 0.
  EXPECT_FALSE(run.wait_exit(5s).has_value()) << "the window did not wait for the page";
  auto status = run.wait_exit(40s);
  ASSERT_TRUE(status.has_value()) << "the window waited for the page without end";
  EXPECT_EQ(*status, 0);
}

TEST_F(ShellTest, BridgeSavesExportsForLocalPagesAndRefusesTheRest) {
  ShellRun run(display(), "bridge");
  std::string globals = run.wait_report("globals", 30s);
  ASSERT_NE(globals, "") << run.read("stderr.txt");
  // The page must see the bridge but not the `webkit` object, and confirm() must give a promise
  // instead of a plain boolean.
  EXPECT_EQ(value_of(globals), json({{"bridge", "object"},
                                     {"webkit", "undefined"},
                                     {"alertReturned", true},
                                     {"confirmIsPromise", true}}));

  json saved = value_of(run.wait_report("save", 10s));
  EXPECT_EQ(saved, json({{"ok", true}, {"value", (run.downloads() / "42.pdf").string()}}));
  EXPECT_EQ(run.read("downloads/42.pdf"), "%PDF");

  // Only the start of the message is fixed here; the detail after the colon is left open.
  json bad = value_of(run.wait_report("bad-data", 10s));
  EXPECT_EQ(bad["ok"], false);
  EXPECT_TRUE(bad["value"].get<std::string>().starts_with(
      "invalid args `data` for command `save_export`: "))
      << bad;

  // This command is refused even to the local page, since it is not among those granted.
  json not_granted = value_of(run.wait_report("not-granted", 10s));
  EXPECT_EQ(not_granted,
            json({{"ok", false}, {"value", "Command run_program not allowed by ACL"}}));

  // The same command that worked for the local page is refused to a foreign one, with the wording
  // used for a command that was never granted.
  json foreign = value_of(run.wait_report("foreign-save", 10s));
  EXPECT_EQ(foreign, json({{"ok", false}, {"value", "Command save_export not allowed by ACL"}}));
  // The refusal must come before any file is created, not merely be reported afterwards.
  EXPECT_FALSE(std::filesystem::exists(run.downloads() / "f.pdf"));
}

TEST_F(ShellTest, PermissionsAreGrantedToTheLocalOriginOnly) {
  ShellRun run(display(), "permission");
  // The first wait also covers the start of the shell, hence its longer limit.
  std::string local = run.wait_report("local-permission", 30s);
  ASSERT_NE(local, "") << run.read("stderr.txt");
  EXPECT_EQ(value_of(local), "granted");
  EXPECT_EQ(value_of(run.wait_report("foreign-permission", 10s)), "denied");
}

TEST_F(ShellTest, DownloadsLandInTheDownloadFolderAndNeverReplaceAFile) {
  ShellRun run(display(), "download");
  // This file takes the name of the second download, so that one has to fail while s1.pdf goes
  // through.
  std::ofstream(run.downloads() / "s2.pdf") << "the user's own file";
  std::string first = run.wait_report("download", 30s);
  ASSERT_NE(first, "") << run.read("stderr.txt");
  EXPECT_EQ(value_of(first), "Saved to " + (run.downloads() / "s1.pdf").string());
  EXPECT_EQ(run.read("downloads/s1.pdf"), "export bytes");
  // The failure is searched for in the raw report file, whatever the name of the report that
  // carries it.
  ASSERT_TRUE(eventually(
      [&] {
        return run.read("standin/reports.jsonl").find("Download failed.") != std::string::npos;
      },
      10s));
  EXPECT_EQ(run.read("downloads/s2.pdf"), "the user's own file");
}

// The bytes the stand-in serves as an export of `size` bytes.
std::string export_pattern(std::size_t size) {
  std::string out(size, '\0');
  // The sequence repeats every 256 bytes and, as 7 is odd, takes each byte value once per round:
  // index 1 gives 7, index 37 gives 259 % 256 = 3. Lost or shifted data therefore shows up in the
  // comparison.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 256 * 7 % 256);
  return out;
}

TEST_F(ShellTest, ExportsAreStreamedIntoDownloadsOnlyFromTheServersOwnExportAddresses) {
  ShellRun run(display(), "export");
  // Unlike the plain download of s2.pdf above, an export whose name is taken gets a new one:
  // s1.html is occupied, so the export becomes "s1 (1).html".
  std::ofstream(run.downloads() / "s1.html") << "the user's own file";
  std::ofstream(run.downloads() / "kept.html") << "kept";
  const std::string saved = run.wait_report("saved", 60s);
  ASSERT_NE(saved, "") << run.read("stderr.txt");
  const std::string renamed = (run.downloads() / "s1 (1).html").string();
  // The inner braces make a JSON array of one string, so a second alert would fail this. The label
  // and the enabled state show the button as it should be once the export is done.
  EXPECT_EQ(value_of(saved), json({{"alerts", {"Saved to " + renamed}},
                                   {"text", "Download HTML"},
                                   {"disabled", false}}));
  // 3 << 20 is 3,145,728 bytes, so the export is far larger than a single read would normally
  // bring.
  EXPECT_EQ(run.read("downloads/s1 (1).html"), export_pattern(3 << 20));
  EXPECT_EQ(run.read("downloads/s1.html"), "the user's own file");

  json progress = value_of(run.wait_report("progress", 20s));
  EXPECT_EQ(progress["direct"], json({{"ok", true}, {"value", (run.downloads() / "s2.pdf").string()}}));
  // The last progress report must reach the total, not stop at the chunk before it.
  EXPECT_EQ(progress["last"], json({{"received", 3 << 20}, {"total", 3 << 20}}));

  const std::string port = json::parse(run.standin_env_json())["env"]["PORT"];
  const std::string origin = "http://127.0.0.1:" + port;
  for (auto [name, url] : {std::pair{"other-origin", "http://localhost:" + port +
                                                         "/api/admin/stories/s1/export/html"},
                           std::pair{"other-path", origin + "/step"},
                           std::pair{"encoded-path",
                                     origin + "/api/admin/stories/..%2F..%2Fstep/export/html"}})
    EXPECT_EQ(value_of(run.wait_report(name, 20s)),
              json({{"ok", false}, {"value", "Not allowed to download " + url}}))
        << name;
  EXPECT_EQ(run.read("downloads/kept.html"), "kept");
  // A missing story has an allowed address, so the request is made and the HTTP status becomes the
  // error.
  EXPECT_EQ(value_of(run.wait_report("missing", 20s)),
            json({{"ok", false}, {"value", "Export failed (404)"}}));

  json cut = value_of(run.wait_report("cut", 30s));
  ASSERT_EQ(cut["alerts"].size(), 1u) << cut;
  EXPECT_TRUE(cut["alerts"][0].get<std::string>().starts_with("Download failed: ")) << cut;
  // Listing the whole folder also catches temporary files under unexpected names. Directory order
  // is unspecified, hence the sort; a space sorts before a dot, which puts "s1 (1).html" ahead of
  // "s1.html".
  std::vector<std::string> left;
  for (auto& entry : std::filesystem::directory_iterator(run.downloads()))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"kept.html", "s1 (1).html", "s1.html", "s2.pdf"}))
      << "a partial export was left behind";
}

TEST_F(ShellTest, NewWindowLinksGoToTheSystemHandlerWhenTheyMatch) {
  // No handler is installed in this environment, so the shell logs each address it hands over.
  ShellRun run(display(), "links", true,
               {{"XDG_DATA_DIRS", "/nonexistent"},
                {"XDG_CONFIG_DIRS", "/nonexistent"},
                {"GSETTINGS_SCHEMA_DIR", "/usr/share/glib-2.0/schemas"}});
  std::string links = run.wait_report("links", 30s);
  ASSERT_NE(links, "") << run.read("stderr.txt");
  EXPECT_EQ(value_of(links),
            json({{"help", true}, {"inner", true}, {"file", false}, {"same", false}}));
  std::string log;
  // `log` keeps the text of the last poll, and the checks below use it. The file address is thus
  // looked for in a log that already holds the mailto line, so an empty log cannot pass.
  EXPECT_TRUE(eventually(
      [&] {
        log = run.read(run.log_file().lexically_relative(run.root()));
        return log.find("cannot open mailto:someone@example.org") != std::string::npos;
      },
      10s))
      << log;
  EXPECT_NE(log.find("/help.html"), std::string::npos) << log;
  EXPECT_EQ(log.find("file:///etc/hostname"), std::string::npos) << log;
}

// Each start has a new port, so what WebKit keeps per origin is of no use at the next start.
TEST_F(ShellTest, ClearsWebsiteDataThatEarlierStartsLeft) {
  // Both starts need the same root, so the test makes its own. The process id separates concurrent
  // test runs, and the removal clears what an earlier process with the same id may have left.
  std::filesystem::path root = std::filesystem::temp_directory_path() /
                               ("quillet-shell-reuse-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  // With the error code a folder that does not exist counts as zero instead of throwing.
  auto origins_with_caches = [&] {
    int count = 0;
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator(
             root / "home" / "cache" / QUILLET_APP_IDENTIFIER / "CacheStorage", ec))
      count += entry.is_directory() ? 1 : 0;
    return count;
  };
  // Each run ends with its turn of the loop, so the second start finds the first one's data on
  // disk. Its new port is a new origin; without the clearing the count would be 2 at the second
  // start.
  for (int start = 1; start <= 2; ++start) {
    ShellRun run(display(), "cache", true, {}, root);
    ASSERT_EQ(value_of(run.wait_report("cached", 30s)), "quillet-test-v1")
        << run.read("stderr.txt");
    EXPECT_EQ(origins_with_caches(), 1) << "start " << start;
  }
  std::filesystem::remove_all(root);
}

TEST_F(ShellTest, MissingServerExecutableIsFatal) {
  ShellRun run(display(), "blank", /*with_server=*/false);
  auto status = run.wait_exit(15s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  // The whole of stderr is compared, so any further line of output fails the test.
  EXPECT_EQ(run.read("stderr.txt"),
            "failed to spawn server sidecar: No such file or directory (os error 2)\n");
}

TEST_F(ShellTest, ServerThatNeverListensEndsTheStartWithoutAWindow) {
  ShellRun run(display(), "blank", true, {{"STANDIN_NEVER_LISTEN", "1"}});
  XClient x(display().name());
  std::optional<int> status;
  bool window_seen = false;
  // The result is ignored because `status` is checked below. Each round looks for the window
  // before the exit, and `window_seen` stays true once set, so a window that appears and vanishes
  // again is remembered. A wait of 0s only polls.
  eventually(
      [&] {
        window_seen = window_seen || x.find("Quillet").has_value();
        status = run.wait_exit(0s);
        return status.has_value();
      },
      30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_FALSE(window_seen);
  EXPECT_EQ(run.read("stderr.txt"), "server sidecar did not start listening in time\n");
}

}  // namespace
}  // namespace quillet::shell_test
