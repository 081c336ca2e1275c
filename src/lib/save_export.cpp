/*
 * Saves exported bytes under a folder and turns every outcome into a CommandResult. The helpers
 * report failure as an errno value, with 0 for success, and save_export stops at the first
 * non-zero one and words it with os_error_text. The folder is created before the name is checked,
 * so a refused name can still leave a new folder behind.
 */
#include "save_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "paths.h"

namespace quillet {
namespace fs = std::filesystem;
namespace {

// Creates `dir` and its missing parents with mode 0777 before the umask; 0 or an errno value.
int create_folder(const fs::path& dir) {
  // A folder that already exists sets no error, so repeated exports pass through here with 0.
  std::error_code ec;
  fs::create_directories(dir, ec);
  return ec ? ec.value() : 0;
}

// Writes all of `data` to `target`, created or truncated; 0 or an errno value.
int write_file(const fs::path& target, const std::vector<std::uint8_t>& data) {
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  const std::uint8_t* p = data.data();
  std::size_t left = data.size();
  int error = 0;
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop advances by n until nothing is left.
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::optional<std::string> usable_file_name(std::string_view filename) {
  std::size_t slash = filename.rfind('/');
  std::string_view name = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
  // A NUL would end the path early at c_str(). With slashes cut off above, "a/b.txt" gives
  // "b.txt", while "a/" gives an empty name and is refused.
  if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  return std::string(name);
}

std::string invalid_file_name_text(std::string_view filename) {
  return "invalid file name: \"" + paths::lossy_utf8(filename) + "\"";
}

CommandResult save_export(const fs::path& folder, std::string_view filename,
                          const std::vector<std::uint8_t>& data) {
  if (int error = create_folder(folder)) return {false, os_error_text(error)};
  std::optional<std::string> name = usable_file_name(filename);
  if (!name) return {false, invalid_file_name_text(filename)};
  fs::path target = folder / fs::path(*name);
  if (int error = write_file(target, data)) return {false, os_error_text(error)};
  return {true, paths::lossy_text(target)};
}

}  // namespace quillet
