// A library backup: one tar archive under the folder "quillet-backup/" holding stories/ID.json
// (each story record), media/NAME (its recordings and photos), html/ID.html with index.html (the
// stories readable without Quillet), settings.json (without secrets, administrators only) and
// manifest.json (last: every other file's path, size and SHA-256).
#pragma once

#include <sodium.h>

#include <string>
#include <string_view>

#include "handler.h"

namespace quillet {

inline constexpr const char* kBackupRoot = "quillet-backup/";
inline constexpr const char* kBackupFormat = "quillet-backup";
inline constexpr int kBackupVersion = 1;

// Whose stories a backup holds, or a restore imports.
struct LibraryScope {
  std::string owner;         // the account; restored stories belong to it
  bool all_stories = false;  // single-user mode: every story
  bool settings = false;     // administrators: the settings too
};

LibraryScope library_scope(App& app, const Request& req);

// Streaming SHA-256.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view data);
  std::string hex();

 private:
  crypto_hash_sha256_state state_;
};

}  // namespace quillet
