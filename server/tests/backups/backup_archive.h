// Backups and restores as the page makes them, and tar archives read and written in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "backups/archive.h"
#include "support/sha256.h"
#include "support/test_server.h"

namespace quillet::test {

using Entries = std::vector<std::pair<std::string, std::string>>;  // path, bytes

// Posts the archive as consecutive parts of `part` bytes numbered from 0, then asks for the
// finish. The first part not answered with 200 ends the sending and its response is returned, so
// callers see a refusal in one form whether it came early or at the finish. At the default size a
// 2.5 MiB archive goes as parts 0, 1 and 2, the last of 512 KiB.
inline httplib::Result restore(TestServer::Client& c, const std::string& archive, size_t part = 1024 * 1024) {
  const json started = body_json(c.post("/api/admin/restore"));
  const std::string id = started.value("id", "");
  for (size_t at = 0, i = 0; at < archive.size(); at += part, ++i) {
    auto r = c.post_raw("/api/admin/restore/" + id + "/parts/" + std::to_string(i),
                        archive.substr(at, part), "application/octet-stream");
    if (!r || r->status != 200) return r;
  }
  return c.post("/api/admin/restore/" + id + "/finish");
}

// Prepares a backup, then downloads it (once).
inline std::string backup(TestServer::Client& c) {
  const json made = body_json(c.post("/api/admin/backup"));
  const std::string path = "/api/admin/backup/" + made.value("id", "");
  auto r = c.get(path);
  // Has to come after the request kept in `r`: the first GET uses the prepared backup up, and its
  // body is what the caller gets.
  EXPECT_EQ(c.get(path)->status, 404) << "a prepared backup is answered once";
  EXPECT_TRUE(r && r->status == 200);
  EXPECT_NE(r->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
  return r->body;
}

inline Entries read_tar(const std::string& bytes) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / "b.tar";
  FILE* f = std::fopen(file.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  // Closed before the reader opens the path, or bytes still in the stdio buffer would be missing
  // from the file.
  std::fclose(f);
  Entries out;
  TarReader tar(file);
  TarEntry e;
  char buf[65536];
  while (tar.next(e)) {
    std::string data;
    while (size_t n = tar.read(buf, sizeof buf)) data.append(buf, n);
    out.emplace_back(e.path, data);
  }
  return out;
}

inline std::string write_tar(const Entries& entries) {
  FILE* f = std::tmpfile();
  {
    TarWriter tar(fileno(f));
    for (const auto& [path, data] : entries) tar.add_file(path, data);
    tar.close();
  }
  // The writer went through the descriptor, not through `f`. The stream has buffered nothing, so
  // ftell gives the descriptor's offset, which after sequential writes is the archive's length.
  std::string out(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  std::fclose(f);
  return out;
}

// Lists every entry but the manifest in a new manifest of `version` (the last entry), with sizes
// and digests of the bytes as they are now.
inline void rewrite_manifest(Entries& entries, int version) {
  json files = json::array();
  for (auto it = entries.begin(); it != entries.end();) {
    if (it->first == "quillet-backup/manifest.json") {
      it = entries.erase(it);
      continue;
    }
    Sha256 sha;
    sha.update(it->second);
    // 15 is the length of "quillet-backup/": manifest paths are relative to that folder, so
    // "quillet-backup/media/a.wav" is listed as "media/a.wav".
    files.push_back({{"path", it->first.substr(15)}, {"size", it->second.size()}, {"sha256", sha.hex()}});
    ++it;
  }
  const json manifest = {{"format", "quillet-backup"}, {"version", version}, {"stories", 0}, {"files", files}};
  entries.emplace_back("quillet-backup/manifest.json", manifest.dump());
}

}  // namespace quillet::test
