// Library backup and restore: a round trip into an empty installation, the newer-story rule,
// each account's own stories, and damaged or foreign archives refused with nothing changed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>

#include "backups/archive.h"
#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;
using Client = TestServer::Client;

using Entries = std::vector<std::pair<std::string, std::string>>;  // path, bytes

httplib::Result restore(Client& c, const std::string& archive, size_t part = 1024 * 1024) {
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
std::string backup(Client& c) {
  const json made = body_json(c.post("/api/admin/backup"));
  const std::string path = "/api/admin/backup/" + made.value("id", "");
  auto r = c.get(path);
  EXPECT_EQ(c.get(path)->status, 404) << "a prepared backup is answered once";
  EXPECT_TRUE(r && r->status == 200);
  EXPECT_NE(r->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
  return r->body;
}

Entries read_tar(const std::string& bytes) {
  TempDir dir;
  const fs::path file = dir.path() / "b.tar";
  FILE* f = std::fopen(file.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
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

std::string write_tar(const Entries& entries) {
  FILE* f = std::tmpfile();
  {
    TarWriter tar(fileno(f));
    for (const auto& [path, data] : entries) tar.add_file(path, data);
    tar.close();
  }
  std::string out(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  std::fclose(f);
  return out;
}

struct Library {
  std::string published, draft, recording, photo;
};

Library make_library(Client& c) {
  Library lib;
  lib.recording = upload_recording(c);
  lib.photo = upload_photo(c);
  lib.published = body_json(c.post("/api/admin/stories",
                                   story_body("published", lib.recording, {lib.photo})))["id"];
  json draft = story_body("draft");
  draft["storyName"] = "A draft";
  lib.draft = body_json(c.post("/api/admin/stories", draft))["id"];
  EXPECT_EQ(c.put("/api/admin/settings", {{"appName", "Family Book"}, {"geminiApiKey", "k-secret"}})->status, 200);
  return lib;
}

size_t upload_count(const TestServer& s) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(s.data_dir() / "uploads")) n += e.is_regular_file();
  return n;
}

TEST(Backup, RoundTripIntoAnEmptyInstallation) {
  TestServer a, b;
  auto ca = a.client();
  auto cb = b.client();
  const Library lib = make_library(*ca);
  const std::string archive = backup(*ca);

  const Entries entries = read_tar(archive);
  std::set<std::string> paths;
  for (const auto& [p, d] : entries) {
    paths.insert(p);
    EXPECT_EQ(d.find("k-secret"), std::string::npos) << p << " holds a secret";
  }
  for (const std::string& p : std::vector<std::string>{"index.html", "manifest.json", "settings.json", "stories/" + lib.draft + ".json",
                              "html/" + lib.published + ".html", "media/" + lib.recording.substr(9)})
    EXPECT_TRUE(paths.count("quillet-backup/" + p)) << p;

  auto r = restore(*cb, archive);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(body_json(r)["added"], 2);
  EXPECT_EQ(body_json(r)["settings"], true);
  for (const std::string& id : {lib.published, lib.draft})
    EXPECT_EQ(body_json(cb->get("/api/admin/stories/" + id)), body_json(ca->get("/api/admin/stories/" + id)));
  for (const std::string& url : {lib.recording, lib.photo}) EXPECT_TRUE(cb->get(url)->body == ca->get(url)->body) << url;
  EXPECT_EQ(body_json(cb->get("/api/settings"))["appName"], "Family Book");
  EXPECT_EQ(body_json(cb->get("/api/admin/settings"))["geminiApiKeySet"], false);

  auto again = restore(*cb, archive);
  EXPECT_EQ(body_json(again)["unchanged"], 2) << again->body;
  EXPECT_EQ(upload_count(b), 2u) << "a second restore stored the media again";
}

TEST(Backup, NewerStoryHereIsKeptBesideTheBackupsCopy) {
  TestServer a, b;
  auto ca = a.client();
  auto cb = b.client();
  const Library lib = make_library(*ca);
  ASSERT_EQ(restore(*cb, backup(*ca))->status, 200);

  json changed_here = story_body("draft");
  changed_here["storyName"] = "Changed here";
  ASSERT_EQ(cb->put("/api/admin/stories/" + lib.draft, changed_here)->status, 200);
  json changed_there = story_body("published", lib.recording, {lib.photo});
  changed_there["storyName"] = "Changed there";
  ASSERT_EQ(ca->put("/api/admin/stories/" + lib.published, changed_there)->status, 200);

  auto r = restore(*cb, backup(*ca));
  ASSERT_EQ(r->status, 200) << r->body;
  const json report = body_json(r);
  EXPECT_EQ(report["updated"], 1) << "the story newer in the backup replaces the older one here";
  ASSERT_EQ(report["keptBoth"].size(), 1u);
  EXPECT_EQ(report["keptBoth"][0]["id"], lib.draft);
  EXPECT_EQ(body_json(cb->get("/api/admin/stories/" + lib.draft))["storyName"], "Changed here");
  EXPECT_EQ(body_json(cb->get("/api/admin/stories/" + report["keptBoth"][0]["copyId"].get<std::string>()))["storyName"],
            "A draft");
  EXPECT_EQ(body_json(cb->get("/api/admin/stories/" + lib.published))["storyName"], "Changed there");
}

TEST(Backup, EachAccountBacksUpItsOwnStoriesAndOnlyAdministratorsTheSettings) {
  TestServer server({.single_user = false, .data_dir = {}, .env = {}});
  auto admin = server.client();
  auto rui = server.client();
  ASSERT_EQ(admin->post("/api/register", {{"username", "ana"}, {"password", "secret12"}})->status, 200);
  ASSERT_EQ(rui->post("/api/register", {{"username", "rui"}, {"password", "secret12"}})->status, 200);
  admin->post("/api/admin/stories", story_body("draft"));
  json mine = story_body("draft");
  mine["storyName"] = "Rui's";
  rui->post("/api/admin/stories", mine);
  std::set<std::string> paths;
  for (const auto& [p, d] : read_tar(backup(*rui))) {
    paths.insert(p);
    if (p.rfind("quillet-backup/stories/", 0) == 0) EXPECT_EQ(json::parse(d)["storyName"], "Rui's");
  }
  EXPECT_FALSE(paths.count("quillet-backup/settings.json"));
  EXPECT_EQ(paths.size(), 4u) << "one story, its page, the index and the manifest";
  auto direct = admin->get("/api/admin/backup");
  EXPECT_EQ(direct->status, 200);
  EXPECT_EQ(read_tar(direct->body).size(), 5u) << "her one story and its page, index, settings, manifest";
  EXPECT_EQ(server.client()->get("/api/admin/backup")->status, 401);
}

TEST(Backup, DamagedOrForeignArchivesAreRefusedAndChangeNothing) {
  TestServer a, b;
  auto ca = a.client();
  auto cb = b.client();
  const Library lib = make_library(*ca);
  const Entries good = read_tar(backup(*ca));
  json existing = story_body("draft");
  existing["storyName"] = "Already here";
  cb->post("/api/admin/stories", existing);
  const std::string stories_before = cb->get("/api/admin/stories")->body;
  const size_t uploads_before = upload_count(b);

  auto with = [&](const std::function<void(Entries&)>& change) {
    Entries e = good;
    change(e);
    return write_tar(e);
  };
  auto media = [&](Entries& e) -> std::string& {
    for (auto& [p, d] : e)
      if (p.find("/media/") != std::string::npos) return d;
    return e[0].second;
  };
  Entries many;
  for (int i = 0; i <= 100000; ++i) many.emplace_back("quillet-backup/html/x" + std::to_string(i) + ".html", "");
  struct Case {
    const char* what;
    std::string archive;
  };
  const std::vector<Case> cases = {
      {"one flipped byte", with([&](Entries& e) { media(e)[100] ^= 1; })},
      {"a missing file", with([&](Entries& e) {
         e.erase(std::find_if(e.begin(), e.end(), [](auto& x) { return x.first.find("/media/") != std::string::npos; }));
       })},
      {"a path escaping the folder", with([](Entries& e) { e.insert(e.begin(), {"quillet-backup/../../evil.txt", "x"}); })},
      {"an absolute path", with([](Entries& e) { e.insert(e.begin(), {"/tmp/evil.txt", "x"}); })},
      {"a huge entry count", write_tar(many)},
      {"no manifest", with([](Entries& e) { e.pop_back(); })},
      {"a foreign archive", write_tar({{"notes/hello.txt", "hello"}})},
      {"not an archive", std::string(5000, 'z')},
      {"a cut archive", with([](Entries&) {}).substr(0, 3000)},
  };
  for (const auto& c : cases) {
    auto r = restore(*cb, c.archive, 4 * 1024 * 1024);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 400) << c.what << ": " << r->body;
    EXPECT_FALSE(body_json(r).value("error", "").empty()) << c.what;
    EXPECT_EQ(cb->get("/api/admin/stories")->body, stories_before) << c.what;
    EXPECT_EQ(upload_count(b), uploads_before) << c.what;
  }
  EXPECT_FALSE(fs::exists(b.data_dir().parent_path() / "evil.txt"));
  EXPECT_EQ(body_json(cb->get("/api/admin/stories/" + lib.published)).value("error", "").empty(), false);
}

}  // namespace
}  // namespace quillet::test
