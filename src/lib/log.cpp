/*
 * Formats log records and sends them to standard output and to a file of limited size. `init`
 * opens the file and places it in a process-wide `Sinks`; `write` drops records below the
 * threshold, formats the rest and writes them under the mutex of `Sinks`. `RestartingFile` has no
 * lock of its own and relies on that mutex. It tracks the file's size itself, so it need not ask
 * the system before each record.
 */
#include "log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <memory>
#include <system_error>
#include <utility>

#include "config.h"

namespace quillet::log {
namespace {

// Levels grow less severe as their number rises, so Debug (3) is above Info (2) and is dropped.
constexpr Level kThreshold = Level::Info;
constexpr std::string_view kFileName = "Quillet.log";

std::system_error os_error(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

// A write may take only part of the data, so the loop goes on with the rest; an interrupted call
// is simply repeated.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Sinks {
  std::mutex mutex;
  std::unique_ptr<RestartingFile> file;
};

Sinks& sinks() {
  static Sinks instance;
  return instance;
}

}  // namespace

std::string_view level_name(Level level) {
  // Indexed by the enum's value, so the order must match `Level`.
  static constexpr std::array<std::string_view, 5> kNames = {"ERROR", "WARN", "INFO", "DEBUG",
                                                             "TRACE"};
  return kNames[static_cast<std::size_t>(level)];
}

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string line(stamp);
  // The 12 covers six characters of brackets, space and line feed, plus a level name of at most
  // five.
  line.reserve(line.size() + target.size() + message.size() + 12);
  line.append("[").append(target).append("][").append(level_name(level)).append("] ");
  line.append(message).append("\n");
  return line;
}

RestartingFile::RestartingFile(std::filesystem::path path, std::size_t limit)
    : path_(std::move(path)), limit_(limit) {
  open_file();
}

RestartingFile::~RestartingFile() {
  if (fd_ >= 0) ::close(fd_);
}

void RestartingFile::open_file() {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) throw os_error("cannot open log file " + path_.string());
  struct stat st {};
  // A file left by an earlier run counts towards the limit from the start.
  size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

bool RestartingFile::write(std::string_view record) {
  // At the default limit, 39950 bytes plus a record of 100 makes 40050, so the file restarts. An
  // empty file takes a record of any size, since restarting would gain no room.
  if (size_ > 0 && size_ + record.size() > limit_) {
    ::close(fd_);
    // Cleared before reopening, so that if the open throws, the destructor does not close the old
    // descriptor a second time.
    fd_ = -1;
    ::unlink(path_.c_str());
    try {
      open_file();
    } catch (const std::system_error&) {
      return false;
    }
  }
  if (fd_ < 0 || !write_all(fd_, record)) return false;
  size_ += record.size();
  return true;
}

void init(const std::filesystem::path& log_dir) {
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  if (ec) throw std::system_error(ec, "cannot create log directory " + log_dir.string());
  // Opened before the lock is taken: if this throws, the file registered earlier stays in place.
  auto file = std::make_unique<RestartingFile>(log_dir / kFileName);
  std::lock_guard lock(sinks().mutex);
  sinks().file = std::move(file);
}

void write(Level level, std::string_view message) {
  if (level > kThreshold) return;
  std::string line =
      format_line(std::chrono::system_clock::now(), config::kLogTarget, level, message);
  Sinks& s = sinks();
  // Held across both writes, so records from different threads keep the same order in the two
  // outputs.
  std::lock_guard lock(s.mutex);
  if (!s.file) return;
  write_all(STDOUT_FILENO, line);
  s.file->write(line);
}

}  // namespace quillet::log
