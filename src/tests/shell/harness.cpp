/*
 * Runs the shell under test in surroundings of its own and observes it from outside.
 * VirtualDisplay forks an X server and then a bus daemon, and learns each one's address through a
 * pipe. ShellRun fills a directory, forks the shell there with an environment built from those
 * addresses, and later reads the files the run leaves behind. XClient opens its own connection to
 * the same display to look at windows and steer them. The display has to outlive the runs and
 * clients that use it. Waits on the shell poll with a time limit, so an event that fails to come
 * yields an empty result and not a hang.
 */
#include "harness.h"
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quillet::shell_test {
namespace fs = std::filesystem;

VirtualDisplay::VirtualDisplay() {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    // A test that crashes must not leave Xvfb holding its output open (CTest would wait for it).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(fds[0]);
    // pipe() sets no close-on-exec flag, so the write end stays open across the exec under this
    // same number and Xvfb can write to it.
    std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
             "1600x1200x24", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // Xvfb writes the number of the display it picked, then a newline. If the child dies first, the
  // read ends at end of file instead, which works only because the parent has just closed its own
  // copy of the write end.
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  // Xvfb reports the bare number: "5" becomes the display name ":5".
  name_ = ":" + number;
  start_bus();
}

void VirtualDisplay::start_bus() {
  // mkdtemp replaces the X characters in place, so it needs a writable string; afterwards tmpl
  // holds the real path.
  std::string tmpl = (fs::temp_directory_path() / "quillet-bus-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  bus_dir_ = tmpl;
  // A session bus that starts no services: nothing outlives the test (an accessibility bus, say).
  std::ofstream(bus_dir_ / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:path="
      << (bus_dir_ / "bus").string()
      << "</listen><policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
         "<allow own=\"*\"/></policy></busconfig>\n";
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  bus_pid_ = ::fork();
  if (bus_pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(fds[0]);
    // Only stderr is silenced; the address travels over the descriptor passed in --print-address.
    // With --nofork the daemon stays the process that bus_pid_ names, so the destructor can signal
    // and reap it.
    int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDERR_FILENO);
    std::string config = "--config-file=" + (bus_dir_ / "bus.conf").string();
    std::string print = "--print-address=" + std::to_string(fds[1]);
    ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile",
             print.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // The same exchange as for the display number: one line, or end of file if the daemon never came
  // up.
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') bus_address_ += c;
  ::close(fds[0]);
  if (bus_address_.empty()) throw std::runtime_error("dbus-daemon did not start");
}

VirtualDisplay::~VirtualDisplay() {
  for (pid_t pid : {bus_pid_, pid_}) {
    // -1 marks a process that was never started. It must not reach kill or waitpid, where -1 means
    // every process that may be signalled and any child at all.
    if (pid <= 0) continue;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  // With an error_code, remove_all reports failure without throwing out of the destructor.
  std::error_code ignored;
  if (!bus_dir_.empty()) fs::remove_all(bus_dir_, ignored);
}

// Xlib keeps one error handler for the whole process, so the one installed here serves every
// connection. The default handler would end the test process at the first X error.
XClient::XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (display_ == nullptr) throw std::runtime_error("cannot open display " + display);
  // Windows come and go while the tree is read; such errors are expected, not fatal.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

XClient::~XClient() {
  XCloseDisplay(display_);
}

// Looks only at the root's direct children, from the bottom of the stack to the top. The harness
// starts no window manager that would put frames around windows, so the shell's own windows are
// found at this level.
std::vector<WindowInfo> XClient::windows() {
  std::vector<WindowInfo> out;
  ::Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
    return out;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attrs;
    // A window destroyed since XQueryTree makes this call return 0 and is skipped like an unmapped
    // one.
    if (!XGetWindowAttributes(display_, children[i], &attrs) || attrs.map_state != IsViewable)
      continue;
    char* name = nullptr;
    std::string title;
    if (XFetchName(display_, children[i], &name) && name != nullptr) title = name;
    if (name != nullptr) XFree(name);
    // The position is relative to the parent, here the root, so x and y are screen coordinates. A
    // window without a name is listed with an empty title.
    out.push_back({children[i], title, attrs.width, attrs.height, attrs.x, attrs.y});
  }
  if (children != nullptr) XFree(children);
  return out;
}

// Needs the exact title and returns the lowest match in the stack. The result is a snapshot: call
// again to see a later size or position.
std::optional<WindowInfo> XClient::find(const std::string& title) {
  for (auto& w : windows())
    if (w.title == title) return w;
  return std::nullopt;
}

void XClient::request_close(::Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // Xlib carries 32-bit client message data in longs, whatever the size of long.
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // whatever events that client selected.
  XSendEvent(display_, window, False, NoEventMask, &event);
  // Xlib buffers requests, and nothing here waits for a reply, so without the flush the message
  // could stay in this process.
  XFlush(display_);
}

void XClient::move_resize(::Window window, int x, int y, int width, int height) {
  XMoveResizeWindow(display_, window, x, y, static_cast<unsigned>(width),
                    static_cast<unsigned>(height));
  XFlush(display_);
}

void XClient::focus(::Window window) {
  // RevertToNone leaves the focus nowhere if the window goes away, so no other window gains it by
  // accident.
  XSetInputFocus(display_, window == None ? None : window, RevertToNone, CurrentTime);
  XFlush(display_);
}

::Window XClient::focused_top_level() {
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  ::Window root = DefaultRootWindow(display_);
  // The focus may sit on an inner window, so climb until the parent is the root: for root > A > B
  // with the focus on B, the answer is A. None and PointerRoot are not windows and end the walk at
  // once.
  while (focus != None && focus != PointerRoot && focus != root) {
    ::Window parent = None, found_root = None, *children = nullptr;
    unsigned count = 0;
    // The window vanished during the climb; this counts as no focus.
    if (!XQueryTree(display_, focus, &found_root, &parent, &children, &count)) return None;
    if (children != nullptr) XFree(children);
    if (parent == root) return focus;
    focus = parent;
  }
  return None;
}

std::vector<std::string> XClient::text_property(::Window window, const std::string& name) {
  std::vector<std::string> out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  Atom atom = XInternAtom(display_, name.c_str(), False);
  // The length is in 32-bit units, so 4096 reads at most 16384 bytes. A property the window does
  // not have leaves data null and gives an empty list.
  if (XGetWindowProperty(display_, window, atom, 0, 4096, False, AnyPropertyType, &type, &format,
                         &count, &left, &data) != Success || data == nullptr)
    return out;
  std::string all(reinterpret_cast<char*>(data), count);
  XFree(data);
  // Splits at NUL bytes. "a\0B\0" gives "a" (0 to 1) and "B" (2 to 3), then start is 4, the size,
  // and the loop ends without an extra empty entry. Text without a NUL becomes one entry.
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> XClient::atom_property(::Window window, const std::string& name) {
  std::vector<std::string> out;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  Atom atom = XInternAtom(display_, name.c_str(), False);
  if (XGetWindowProperty(display_, window, atom, 0, 64, False, XA_ATOM, &type, &format, &count,
                         &left, &data) != Success || data == nullptr)
    return out;
  // Xlib returns 32-bit items as an array of long, and Atom is an unsigned long, so the cast also
  // fits where long has 64 bits.
  auto* atoms = reinterpret_cast<Atom*>(data);
  for (unsigned long i = 0; i < count; ++i) {
    char* atom_name = XGetAtomName(display_, atoms[i]);
    if (atom_name != nullptr) out.emplace_back(atom_name);
    XFree(atom_name);
  }
  XFree(data);
  return out;
}

bool process_alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The command name stands in parentheses and may itself hold spaces or parentheses, so the last
  // one counts: in "42 (my) app) S 1" the state S is two characters after it.
  auto close = line.rfind(')');
  // A line that cannot be parsed counts as a dead process.
  char state = close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 'X';
  return state != 'Z' && state != 'X';
}

ShellRun::ShellRun(const VirtualDisplay& session, const std::string& scenario, bool with_server,
                   std::map<std::string, std::string> extra_env, fs::path reuse_root) {
  // Together with the process id this gives each run in this process its own directory, and test
  // processes running side by side do not collide.
  static int counter = 0;
  owns_root_ = reuse_root.empty();
  root_ = owns_root_ ? fs::temp_directory_path() / ("quillet-shell-" + std::to_string(::getpid()) +
                                                    "-" + std::to_string(++counter))
                     : reuse_root;
  if (owns_root_) fs::remove_all(root_);
  // wait_report returns the first line that matches, so reports from an earlier run in a reused
  // directory would be taken for new ones. starts.txt is kept and goes on counting across runs.
  fs::remove(root_ / "standin" / "reports.jsonl");
  for (auto dir : {"bin", "data", "config", "home", "standin", "downloads"})
    fs::create_directories(root_ / dir);
  // A later start in the same directory may find the first still running: its files stay.
  const auto replace =
      owns_root_ ? fs::copy_options::overwrite_existing : fs::copy_options::skip_existing;
  fs::copy_file(QUILLET_SHELL_BINARY, root_ / "bin" / "quillet", replace);
  if (with_server) fs::copy_file(QUILLET_STANDIN_SCRIPT, root_ / "bin" / "quillet-server", replace);
  std::ofstream(root_ / "config" / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"" << downloads().string() << "\"\n";

  // This is the child's entire environment, not an addition to the caller's: apart from PATH
  // nothing is inherited, so the developer's own settings cannot change a result.
  std::map<std::string, std::string> env = {
      {"DISPLAY", session.name()},
      {"DBUS_SESSION_BUS_ADDRESS", session.bus_address()},
      {"HOME", (root_ / "home").string()},
      {"XDG_DATA_HOME", (root_ / "data").string()},
      {"XDG_CONFIG_HOME", (root_ / "config").string()},
      {"XDG_CACHE_HOME", (root_ / "home" / "cache").string()},
      {"XDG_RUNTIME_DIR", (root_ / "home").string()},
      {"STANDIN_DIR", (root_ / "standin").string()},
      {"STANDIN_PAGES", QUILLET_STANDIN_PAGES},
      {"STANDIN_PUBLIC", QUILLET_STANDIN_PUBLIC},
      {"STANDIN_SCENARIO", scenario},
      {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
      {"GDK_BACKEND", "x11"},
      {"NO_AT_BRIDGE", "1"},
  };
  // Applied last, so a caller can also replace one of the values above.
  for (auto& [k, v] : extra_env) env[k] = v;
  std::vector<std::string> entries;
  for (auto& [k, v] : env) entries.push_back(k + "=" + v);

  // The shell's children (server, WebKit's processes) come back to this process when the shell
  // dies, so that the end of a run can wait for every one of them.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);  // the shell and all it starts form one process group
    // In a reused directory this truncates the output of the run before.
    int out = ::open((root_ / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open((root_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    // The pointers refer into entries, which must stay unchanged until execve; the closing null
    // marks the end of the array.
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = (root_ / "bin" / "quillet").string();
    char* argv[] = {exe.data(), nullptr};
    ::execve(exe.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);  // also here, so that the group exists whichever side runs first
  // Kept apart from pid_, which wait_exit resets, so that the destructor can still end the group.
  group_ = pid_;
}

namespace {

// Kills the shell's process group and reaps its members, which come back to this process (a
// subreaper) as their parents die; gives up after 20 s on a member that does not end.
void end_process_group(pid_t group) {
  ::kill(-group, SIGKILL);
  eventually(
      [&] {
        pid_t reaped;
        // Drains every member that has already ended. A result of 0 means some still run and leads
        // to another poll; ECHILD means this process has no child left in the group.
        while ((reaped = ::waitpid(-group, nullptr, WNOHANG)) > 0) {
        }
        return reaped < 0 && errno == ECHILD;
      },
      std::chrono::seconds(20));
}

}  // namespace

ShellRun::~ShellRun() {
  // Everything the run started ends before its folder goes, or its last writes would race the
  // removal; a destructor must not throw either.
  if (group_ > 0) end_process_group(group_);
  if (!owns_root_ || std::getenv("QUILLET_KEEP_TEST_DIRS")) return;
  std::error_code ec;
  // remove_all returns -1, converted to the unsigned type, on an error; the removal is then tried
  // again for up to 5 s.
  eventually([&] { return fs::remove_all(root_, ec) != static_cast<std::uintmax_t>(-1); },
             std::chrono::seconds(5));
}

std::vector<int> ShellRun::server_starts() const {
  std::vector<int> out;
  std::istringstream lines(read("standin/starts.txt"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(std::stoi(line));
  return out;
}

// A file that does not exist reads as "", which lets the polling callers start before the file is
// written.
std::string ShellRun::read(const fs::path& relative) const {
  std::ifstream in(root_ / relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path ShellRun::log_file() const {
  return root_ / "data" / QUILLET_APP_IDENTIFIER / "logs" / "Quillet.log";
}

std::string ShellRun::wait_report(const std::string& name, std::chrono::seconds timeout) {
  std::string found;
  // JSON writers differ in the space after the colon, so both spellings are searched. The closing
  // quote is part of the key, so "width-1" does not match "width-10".
  std::string key = "\"name\": \"" + name + "\"";
  std::string compact = "\"name\":\"" + name + "\"";
  eventually(
      [&] {
        // Each poll reads the whole file again and stops at the first match, so a name used twice
        // keeps giving its first report.
        std::istringstream lines(read("standin/reports.jsonl"));
        for (std::string line; std::getline(lines, line);)
          if (line.find(compact) != std::string::npos || line.find(key) != std::string::npos) {
            found = line;
            return true;
          }
        return false;
      },
      timeout);
  return found;
}

std::optional<int> ShellRun::wait_exit(std::chrono::seconds timeout) {
  int status = 0;
  bool ended = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
  if (!ended) return std::nullopt;
  // The shell is reaped and its number may be given to another process, so it must not be used
  // again.
  pid_ = -1;
  // Death by a signal is told as shells do it: SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace quillet::shell_test
