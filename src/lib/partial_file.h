#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillet {

// A file being written under a hidden temporary name in its folder, which only a successful
// commit gives its final name; until then, or when it fails, the folder never shows a partial
// file under the final name. Removed at destruction unless committed.
class PartialFile {
 public:
  PartialFile() = default;
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Creates the temporary file for `name` in `folder`; 0 or an errno value.
  int open(const std::filesystem::path& folder, std::string_view name);
  // Appends all of `data`; 0 or an errno value. Every few megabytes the kernel is asked to start
  // writing them to disk.
  int write(const char* data, std::size_t size);
  // Syncs the file to disk, closes it and gives it the first free name among `name`, "stem (1).ext", "stem (2).ext"
  // and so on, never replacing a file. Answers the final path, or sets `error` to an errno value
  // (EEXIST when every name is taken). Once it answers a path, the file survives a crash.
  std::filesystem::path commit(int& error);

 private:
  static constexpr std::uint64_t kWritebackStep = 8 << 20;
  void discard();
  void start_writeback();
  std::filesystem::path folder_;
  std::string name_;
  std::filesystem::path temp_;
  int fd_ = -1;
  std::uint64_t written_ = 0;  // bytes appended so far
  std::uint64_t queued_ = 0;   // bytes whose writing to disk has been started
};

// The `n`th alternative to `name`: "story.html" → "story (n).html"; `n` 0 is `name` itself. A
// leading dot does not start the extension (".profile" → ".profile (1)").
std::string numbered_name(std::string_view name, int n);

}  // namespace quillet
