/*
 * Finds the speech model to use and installs one supplied by the user. The configured model wins
 * over the user's own, which lives as model.bin beside a model.name file holding its display name.
 * install_user_model replaces both by renaming finished files over them, so a reader opening
 * either path finds the old file or the new one, never a half-written one.
 */
#include "speech/speech_model.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace quillet {
namespace fs = std::filesystem;

namespace {

// Missing files, directories and an empty path all give nothing rather than an exception.
std::optional<std::uint64_t> regular_file_size(const fs::path& p) {
  std::error_code ec;
  if (p.empty() || !fs::is_regular_file(p, ec)) return std::nullopt;
  auto size = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return size;
}

// Only the first line, cut to 64 bytes; a missing file gives an empty string.
std::string read_small_file(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s.substr(0, 64);
}

void sync_path(const fs::path& p, int flags) {
  int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), p.string());
  int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  int e = errno;
  ::close(fd);
  if (rc != 0) throw std::system_error(e, std::generic_category(), p.string());
}

}  // namespace

fs::path user_model_dir(const Config& config) { return config.data_dir / "speech"; }

fs::path user_model_path(const Config& config) { return user_model_dir(config) / "model.bin"; }

std::optional<SpeechModel> find_speech_model(const Config& config) {
  if (auto size = regular_file_size(config.whisper_model)) {
    return SpeechModel{config.whisper_model, "installed", config.whisper_model.stem().string(),
                       *size};
  }
  const fs::path user = user_model_path(config);
  if (auto size = regular_file_size(user)) {
    return SpeechModel{user, "user", read_small_file(user_model_dir(config) / "model.name"), *size};
  }
  return std::nullopt;
}

bool looks_like_speech_model(std::string_view head) {
  if (head.size() < 4) return false;
  std::uint32_t magic = 0;
  // memcpy avoids a misaligned read. The value is compared in the machine's byte order, so on a
  // little-endian machine the file must begin with the bytes 6c 6d 67 67.
  std::memcpy(&magic, head.data(), 4);
  return magic == 0x67676d6c;
}

void install_user_model(const Config& config, const fs::path& file, const std::string& name) {
  const fs::path dir = user_model_dir(config);
  fs::create_directories(dir);
  const fs::path name_tmp = dir / "model.name.tmp";
  {
    std::ofstream out(name_tmp, std::ios::trunc);
    out << name << '\n';
    if (!out.flush()) throw std::system_error(EIO, std::generic_category(), name_tmp.string());
  }
  // The contents must be on disk before the rename makes them the current model, or a power loss
  // could leave model.bin incomplete.
  sync_path(file, O_RDONLY);
  fs::rename(file, user_model_path(config));
  fs::rename(name_tmp, dir / "model.name");
  // Syncing the folder makes the renames themselves durable.
  sync_path(dir, O_RDONLY | O_DIRECTORY);
}

}  // namespace quillet
