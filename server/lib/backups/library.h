// A library backup: one tar archive under the folder "quillet-backup/" holding stories/ID.json
// (each story record), translations/ID.json (its saved translations: [{lang, version, doc}]),
// hosted/ID.json (where it was uploaded: {hostedBase, remoteId, remoteUrl}), media/NAME (its
// recordings and photos), words/NAME.json (a recording's word timings), html/ID.html with
// index.html (the stories readable without Quillet), settings.json (without secrets,
// administrators only) and manifest.json (last: every other file's path, size and SHA-256).
// Version 1 had no translations, hosted copies or word files (its records carry the timings).
#pragma once

#include <string>
#include <string_view>

#include "handler.h"
#include "support/sha256.h"

namespace quillet {

inline constexpr const char* kBackupRoot = "quillet-backup/";
inline constexpr const char* kBackupFormat = "quillet-backup";
inline constexpr int kBackupVersion = 2;

// Whose stories a backup holds, or a restore imports.
struct LibraryScope {
  std::string owner;         // the account; restored stories belong to it
  bool all_stories = false;  // single-user mode: every story
  bool settings = false;     // administrators: the settings too
};

LibraryScope library_scope(App& app, const Request& req);

}  // namespace quillet
