#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace quillet::log {

enum class Level { Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

// One record: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", date and time in UTC.
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message);

// A log file that keeps only its current content: before a record that would take a non-empty
// file past `limit` bytes, the file is deleted and begun again. Not thread-safe by itself.
class RestartingFile {
 public:
  static constexpr std::size_t kDefaultLimit = 40000;

  // Opens (creating, mode 0666 before umask) `path` for appending; throws std::system_error.
  explicit RestartingFile(std::filesystem::path path, std::size_t limit = kDefaultLimit);
  ~RestartingFile();
  RestartingFile(const RestartingFile&) = delete;
  RestartingFile& operator=(const RestartingFile&) = delete;

  // Writes `record` whole; false when the write failed.
  bool write(std::string_view record);

 private:
  void open_file();
  std::filesystem::path path_;
  std::size_t limit_;
  int fd_ = -1;
  std::size_t size_ = 0;
};

// Registers the process-wide log: Info and above to standard output and to
// `<XDG data dir>/<identifier>/logs/Quillet.log`. Throws std::system_error when the file fails.
void init(const std::filesystem::path& log_dir);

// Writes a record at `level` with the shell's target; safe from any thread; no-op before init.
void write(Level level, std::string_view message);

inline void info(std::string_view message) {
  write(Level::Info, message);
}
inline void warn(std::string_view message) {
  write(Level::Warn, message);
}
inline void error(std::string_view message) {
  write(Level::Error, message);
}

}  // namespace quillet::log
