// Library backup and restore: a round trip into an empty installation, the newer-story rule,
// each account's own stories, and damaged or foreign archives refused with nothing changed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "backups/backup_archive.h"
#include "support/raw_socket.h"
#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;
using Client = TestServer::Client;

// `published` and `draft` are story ids; `recording` and `photo` are URLs. Dropping the first 9
// characters of such a URL leaves the file's name in the uploads folder, hence the `substr(9)` in
// the tests.
struct Library {
  std::string published, draft, recording, photo;
};

// The tests count on what this makes: two stories, two uploaded files, both used by the published
// story, and settings holding a name that a backup carries and a key that it must not.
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

// Counts regular files directly in the uploads folder, each adding 1 through the bool. It looks at
// the disk and not at the API, so files that no story uses are counted too.
size_t upload_count(const TestServer& s) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(s.data_dir() / "uploads")) n += e.is_regular_file();
  return n;
}

// Compares the two installations through their own answers, so a field lost on the way shows
// without being named here.
TEST(Backup, RoundTripIntoAnEmptyInstallation) {
  TestServer a, b;
  auto ca = a.client();
  auto cb = b.client();
  const Library lib = make_library(*ca);
  const std::string archive = backup(*ca);

  const Entries entries = read_tar(archive);
  std::set<std::string> paths;
  // Every entry is searched for the key, not just settings.json, since a page or the manifest
  // could leak it as well.
  for (const auto& [p, d] : entries) {
    paths.insert(p);
    EXPECT_EQ(d.find("k-secret"), std::string::npos) << p << " holds a secret";
  }
  // These entries have to be there; others, such as the draft's page, may be there too.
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
  // The key was left out of the archive, so the restored settings must say that none is set.
  EXPECT_EQ(body_json(cb->get("/api/admin/settings"))["geminiApiKeySet"], false);

  // The same archive again: both stories are recognised as unchanged, and the uploads stay at two,
  // the recording and the photo.
  auto again = restore(*cb, archive);
  EXPECT_EQ(body_json(again)["unchanged"], 2) << again->body;
  EXPECT_EQ(upload_count(b), 2u) << "a second restore stored the media again";
}

// After a first restore both sides hold the same stories. Each side then changes a different one,
// so a single later backup meets both directions of the rule: the published story is newer in the
// archive, the draft is newer here.
TEST(Backup, NewerStoryHereIsKeptBesideTheBackupsCopy) {
  TestServer a, b;
  auto ca = a.client();
  auto cb = b.client();
  const Library lib = make_library(*ca);
  ASSERT_EQ(restore(*cb, backup(*ca))->status, 200);

  // Both edits come after the first restore; made before it, they would not be newer than the
  // other side's copy.
  json changed_here = story_body("draft");
  changed_here["storyName"] = "Changed here";
  ASSERT_EQ(cb->put("/api/admin/stories/" + lib.draft, changed_here)->status, 200);
  json changed_there = story_body("published", lib.recording, {lib.photo});
  changed_there["storyName"] = "Changed there";
  ASSERT_EQ(ca->put("/api/admin/stories/" + lib.published, changed_there)->status, 200);

  // Taken after the edit in `a`, so it holds the changed published story beside the draft as it
  // was first written.
  const std::string later = backup(*ca);
  auto r = restore(*cb, later);
  ASSERT_EQ(r->status, 200) << r->body;
  const json report = body_json(r);
  EXPECT_EQ(report["updated"], 1) << "the story newer in the backup replaces the older one here";
  ASSERT_EQ(report["keptBoth"].size(), 1u);
  EXPECT_EQ(report["keptBoth"][0]["id"], lib.draft);
  EXPECT_EQ(body_json(cb->get("/api/admin/stories/" + lib.draft))["storyName"], "Changed here");
  // The backup's draft is stored under an id of its own, `copyId`, while the story changed here
  // keeps the id it had.
  EXPECT_EQ(body_json(cb->get("/api/admin/stories/" + report["keptBoth"][0]["copyId"].get<std::string>()))["storyName"],
            "A draft");
  EXPECT_EQ(body_json(cb->get("/api/admin/stories/" + lib.published))["storyName"], "Changed there");

  // Taken after the merge and before the same archive is restored again. That second run must
  // change nothing: without recognising the earlier copy, each repeat would add one more story.
  const std::string stories = cb->get("/api/admin/stories")->body;
  const size_t uploads = upload_count(b);
  auto again = restore(*cb, later);
  ASSERT_EQ(again->status, 200) << again->body;
  EXPECT_EQ(body_json(again)["unchanged"], 2) << "the copy made the first time is recognised";
  EXPECT_EQ(body_json(again)["keptBoth"].size(), 0u) << again->body;
  EXPECT_EQ(cb->get("/api/admin/stories")->body, stories);
  EXPECT_EQ(upload_count(b), uploads);
}

TEST(Backup, FilesChangedOrGoneOnDiskAreReportedByTheNextBackup) {
  TestServer a, b;
  auto ca = a.client();
  const Library lib = make_library(*ca);
  // The starting point: with untouched files both lists are empty arrays, not absent.
  const json clean = body_json(ca->post("/api/admin/backup"));
  EXPECT_EQ(clean["changed"], json::array()) << clean;
  EXPECT_EQ(clean["missing"], json::array()) << clean;

  const fs::path recording = a.data_dir() / "uploads" / lib.recording.substr(9);
  std::string bytes = read_file(recording);
  // Flips the lowest bit of the middle byte, so a check of the size alone would not notice.
  // `bytes` then holds what the file must contain, here and after the restore.
  bytes[bytes.size() / 2] ^= 1;  // same size, other bytes
  {
    // Opening for reading as well keeps the contents; with `out` alone the stream would empty the
    // file before the one byte is written.
    std::ofstream out(recording, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(bytes.size() / 2));
    out.put(bytes[bytes.size() / 2]);
  }
  const json made = body_json(ca->post("/api/admin/backup"));
  ASSERT_EQ(made["changed"].size(), 1u) << made;
  EXPECT_EQ(made["changed"][0]["file"], lib.recording.substr(9));
  EXPECT_EQ(made["changed"][0]["stories"], json::array({"The Harbour"}));
  auto download = ca->get("/api/admin/backup/" + made.value("id", ""));
  ASSERT_EQ(download->status, 200);
  auto cb = b.client();
  // A changed file is reported but still packed. Had the manifest kept the digest from before the
  // change, this restore would be refused.
  ASSERT_EQ(restore(*cb, download->body)->status, 200) << "the manifest lists the bytes the archive holds";
  EXPECT_TRUE(cb->get(lib.recording)->body == bytes);
  // Preparing and downloading a backup must not turn the changed bytes into the new reference, or
  // the report would appear once and then vanish.
  EXPECT_EQ(body_json(ca->post("/api/admin/backup"))["changed"].size(), 1u) << "reported until mended";

  // The photo is now gone while the story still names it, which belongs under `missing` and must
  // not make the backup fail.
  fs::remove(a.data_dir() / "uploads" / lib.photo.substr(9));
  const json gone = body_json(ca->post("/api/admin/backup"));
  ASSERT_EQ(gone["missing"].size(), 1u) << gone;
  EXPECT_EQ(gone["missing"][0]["file"], lib.photo.substr(9));
}

TEST(Backup, EachAccountBacksUpItsOwnStoriesAndOnlyAdministratorsTheSettings) {
  // With `single_user` off each client has to register. The first account, ana, gets the settings
  // in her backup; the second, rui, does not.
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
    // `rfind` with position 0 matches only at the start of the path, so this picks the story files
    // and leaves the pages alone.
    if (p.rfind("quillet-backup/stories/", 0) == 0) EXPECT_EQ(json::parse(d)["storyName"], "Rui's");
  }
  EXPECT_FALSE(paths.count("quillet-backup/settings.json"));
  EXPECT_EQ(paths.size(), 4u) << "one story, its page, the index and the manifest";
  // Without an id the address answers with an archive at once, with no POST to prepare it.
  auto direct = admin->get("/api/admin/backup");
  EXPECT_EQ(direct->status, 200);
  EXPECT_EQ(read_tar(direct->body).size(), 5u) << "her one story and its page, index, settings, manifest";
  // A new client that has not registered, so it has no account to back up.
  EXPECT_EQ(server.client()->get("/api/admin/backup")->status, 401);
}

// A mono 16-bit 16 kHz WAV file of `samples_bytes` bytes of silence.
std::string silent_wav(std::uint32_t samples_bytes) {
  std::string wav = "RIFF";
  // Appends the low `n` bytes of `v`, lowest first, as WAV wants its numbers: le(16000, 4) gives
  // 80 3e 00 00.
  auto le = [&wav](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  // The RIFF size leaves out its own first 8 bytes. The header takes 44 bytes, so the field is 36
  // plus the samples and the whole file is 44 plus `samples_bytes`.
  le(36 + samples_bytes, 4);
  wav += "WAVEfmt ";
  // The format block: its length of 16, PCM, one channel, 16000 samples a second, 32000 bytes a
  // second (16000 times 2), 2 bytes a sample, 16 bits. Change one of the last four and the others
  // have to follow.
  le(16, 4), le(1, 2), le(1, 2), le(16000, 4), le(32000, 4), le(2, 2), le(16, 2);
  wav += "data";
  le(samples_bytes, 4);
  return wav + std::string(samples_bytes, '\0');
}

// Covers both ways of restoring. Started without `partBytes`, a restore takes its parts strictly
// in order; started with it, parts may come in another order within a limited range.
TEST(Backup, RestorePartsOutOfOrderOrTwiceAreRefused) {
  TestServer a, b;
  auto ca = a.client();
  // 400 KiB of samples are 6.25 parts of 64 KiB, which gives the seven parts that the steps below
  // need.
  const json up = body_json(ca->upload("/api/admin/upload", silent_wav(400 * 1024), "long.wav", "audio/wav"));
  ASSERT_EQ(ca->post("/api/admin/stories", story_body("published", up.value("url", "")))->status, 201);
  const std::string archive = backup(*ca);
  constexpr size_t kPart = 64 * 1024;
  // Rounds up, so a last part that is not full counts as well.
  const size_t count = (archive.size() + kPart - 1) / kPart;
  ASSERT_GE(count, 7u);
  auto cb = b.client();
  auto send = [&](const std::string& id, size_t index, const std::string& bytes) {
    return cb->post_raw("/api/admin/restore/" + id + "/parts/" + std::to_string(index), bytes,
                        "application/octet-stream");
  };
  // `substr` stops at the archive's end, so the last chunk may be shorter than `kPart`.
  auto chunk = [&](size_t i) { return archive.substr(i * kPart, kPart); };
  struct Step {
    const char* what;
    size_t index;
    std::string bytes;
    int status;
  };
  // The ASSERT needs a function returning void and leaves just this lambda, not the test. A 409
  // must also carry `next`, which tells the sender where to go on.
  auto run = [&](const std::string& id, const std::vector<Step>& steps) {
    for (const auto& s : steps) {
      auto r = send(id, s.index, s.bytes);
      ASSERT_TRUE(r) << s.what;
      EXPECT_EQ(r->status, s.status) << s.what << ": " << r->body;
      if (s.status == 409) EXPECT_TRUE(body_json(r).contains("next")) << s.what;
    }
  };

  // Here the next index is the one accepted: 1 before 0 is refused, 0 is taken, then 0 again and 2
  // are refused. This restore is left unfinished and the next one started takes its place.
  const std::string one_by_one = body_json(cb->post("/api/admin/restore")).value("id", "");
  run(one_by_one, {{"a later part first", 1, chunk(1), 409},
                   {"the first part", 0, chunk(0), 200},
                   {"the first part twice", 0, chunk(0), 409},
                   {"a part skipped", 2, chunk(2), 409}});

  // 1000 is refused as a size, and "65536" for being a string: the same value sent as a number is
  // accepted next.
  EXPECT_EQ(cb->post("/api/admin/restore", {{"partBytes", 1000}})->status, 400);
  EXPECT_EQ(cb->post("/api/admin/restore", {{"partBytes", "65536"}})->status, 400);
  const json started = body_json(cb->post("/api/admin/restore", {{"partBytes", kPart}}));
  const std::string id = started.value("id", "");
  // Refusals must leave the restore usable: part 1 is refused short and then accepted whole. Index
  // 8 comes with a chunk of the right size, so its index alone is at fault while part 0 is
  // missing. Part 3 is tried with 65537 bytes and with none, and is still open for the loop
  // further down.
  run(id, {{"a later part first", 2, chunk(2), 200},
           {"a short part before it", 1, chunk(1).substr(0, 100), 400},
           {"then the earlier one whole", 1, chunk(1), 200},
           {"a part twice", 1, chunk(1), 409},
           {"beyond the parts in flight", 8, chunk(2), 409},
           {"a part over its size", 3, chunk(3) + "x", 413},
           {"an empty part", 3, "", 400}});
  // Finishing too early does not end the restore: it names the first missing part, which can still
  // be sent.
  auto early = cb->post("/api/admin/restore/" + id + "/finish");
  EXPECT_EQ(early->status, 409) << "part 0 is missing: " << early->body;
  EXPECT_EQ(body_json(early)["next"], 0);
  run(id, {{"the first part", 0, chunk(0), 200}});
  // `i--` compares before it subtracts, so with seven parts `i` runs 6, 5, 4, 3. The last part,
  // which may be short, thus arrives before those in front of it. A much longer recording could
  // put that index beyond the parts in flight.
  for (size_t i = count; i-- > 3;) run(id, {{"the rest from the end", i, chunk(i), 200}});
  auto r = cb->post("/api/admin/restore/" + id + "/finish");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(body_json(r)["added"], 1);
  EXPECT_TRUE(cb->get(up.value("url", ""))->body == ca->get(up.value("url", ""))->body);
}

// Media go into the archive without being read when they are unchanged, and read and hashed when
// they changed after the backup was prepared; either way each entry holds the file's bytes, its
// padding is right whatever the size (one that fills its last block included), and the manifest
// lists the digests of the bytes sent.
TEST(Backup, ArchiveHoldsEachFileAsSentWhateverItsSizeOrALateChange) {
  TestServer a, b;
  auto ca = a.client();
  // With the 44 header bytes this makes 1024000 bytes, so no padding may follow. The second file
  // has 70045 bytes: 136 full blocks and 413 bytes, which need 99 bytes of padding.
  std::string filled = silent_wav(2000 * 512 - 44);  // exactly 2000 blocks
  // Starts behind the header, which must stay valid. The pattern repeats every 241 bytes, which
  // does not divide 512, so neighbouring blocks differ and a shifted or swapped one would show.
  for (size_t i = 44; i < filled.size(); ++i) filled[i] = static_cast<char>(i % 241);
  const std::string first = body_json(ca->upload("/api/admin/upload", filled, "a.wav", "audio/wav")).value("url", "");
  const std::string second = body_json(ca->upload("/api/admin/upload", silent_wav(70001), "b.wav", "audio/wav")).value("url", "");
  const std::string photo = upload_photo(*ca);
  ASSERT_EQ(ca->post("/api/admin/stories", story_body("published", first, {photo}))->status, 201);
  ASSERT_EQ(ca->post("/api/admin/stories", story_body("draft", second))->status, 201);
  // The order matters: prepare, change the file, then download. Changed before this call, the file
  // would already be known as different when the archive is planned.
  const json made = body_json(ca->post("/api/admin/backup"));

  const fs::path late = a.data_dir() / "uploads" / second.substr(9);
  {
    // Overwrites one byte of silence in place, so the file keeps its size and the layout of the
    // archive still fits.
    std::ofstream out(late, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(1000);
    out.put('\x7f');
  }
  auto download = ca->get("/api/admin/backup/" + made.value("id", ""));
  ASSERT_EQ(download->status, 200);
  EXPECT_EQ(download->get_header_value("Content-Length"), std::to_string(download->body.size()));
  const Entries entries = read_tar(download->body);
  std::map<std::string, std::string> digests;
  json manifest;
  for (const auto& [path, bytes] : entries) {
    Sha256 sha;
    sha.update(bytes);
    // Keyed by the path without its 15-character folder, as the manifest lists it; the media names
    // below drop 21, "media/" included.
    digests[path.substr(15)] = sha.hex();
    if (path == "quillet-backup/manifest.json") manifest = json::parse(bytes);
    if (path.rfind("quillet-backup/media/", 0) == 0)
      EXPECT_TRUE(bytes == read_file(a.data_dir() / "uploads" / path.substr(21))) << path;
  }
  // The map keeps one digest for each path, so equal sizes mean that no path came twice.
  EXPECT_EQ(digests.size(), entries.size()) << "no entry twice";
  EXPECT_EQ(digests.count("media/" + first.substr(9)) + digests.count("media/" + second.substr(9)) +
                digests.count("media/" + photo.substr(9)),
            3u);
  // A path listed without an entry in the archive gets an empty digest from the map and fails the
  // comparison too.
  for (const auto& f : manifest["files"]) EXPECT_EQ(f["sha256"], digests[f["path"]]) << f["path"];
  auto cb = b.client();
  EXPECT_EQ(restore(*cb, download->body)->status, 200);
}

// Sends `request` on a new connection in pieces of `sizes` (then the rest at once), pausing
// between them, and answers what came back until the server closed the connection.
std::string send_in_pieces(int port, const std::string& request, const std::vector<size_t>& sizes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // Ten seconds for each read, so a server that neither answers nor closes makes the test fail
    // and not hang.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    size_t at = 0;
    for (size_t i = 0; at < request.size(); ++i) {
      // Takes the next listed size, or everything once the list is used up, but no more than is
      // left. A request of 1000 bytes with sizes 200 and 1 goes out as 200, 1 and 799.
      const size_t n = std::min(i < sizes.size() ? sizes[i] : request.size(), request.size() - at);
      for (size_t sent = 0; sent < n;) {
        // One call may accept fewer bytes than asked, hence the loop around it. MSG_NOSIGNAL turns
        // writing to a closed connection into an error result; the signal would otherwise end the
        // whole test program.
        const ssize_t w = ::send(fd, request.data() + at + sent, n - sent, MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += static_cast<size_t>(w);
      }
      at += n;
      // Gives the server time to read this piece by itself; sent back to back, pieces may be
      // joined on the way.
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    char buf[65536];
    // Ends at 0, when the server has closed, and at a negative result, which is an error or the
    // timeout.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Frames the body for chunked transfer: each piece behind its length in hex, then an empty chunk
// as the end mark. A piece of 4099 bytes starts with "1003". `piece` must be above 0, or the loop
// never moves on.
std::string chunked(const std::string& body, size_t piece) {
  std::string out;
  char size[32];
  for (size_t at = 0; at < body.size(); at += piece) {
    std::snprintf(size, sizeof size, "%zx\r\n", std::min(piece, body.size() - at));
    out += size + body.substr(at, piece) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// A part reaches its file in one piece of the connection's reading at a time: odd TCP pieces,
// pauses, a body larger than what is read ahead, chunked framing and a request pipelined behind
// it must leave every byte in its place (the finish checks each file's digest).
TEST(Backup, RestorePartsArriveWholeWhateverTheirTcpPieces) {
  TestServer a, b;
  auto ca = a.client();
  std::string wav = silent_wav(3 * 1024 * 1024);
  // Varied bytes instead of silence: in a file of zeros, bytes that were moved or swapped would
  // leave the digest as it was.
  for (size_t i = 44; i < wav.size(); ++i) wav[i] = static_cast<char>((i * 7919) % 251);
  const json up = body_json(ca->upload("/api/admin/upload", wav, "noise.wav", "audio/wav"));
  ASSERT_EQ(ca->post("/api/admin/stories", story_body("published", up.value("url", "")))->status, 201);
  const std::string archive = backup(*ca);
  // Splits the archive off its middle into two unequal parts; without `partBytes` the parts need
  // not share a size.
  const size_t half = archive.size() / 2 + 12345;
  auto cb = b.client();
  const std::string id = body_json(cb->post("/api/admin/restore")).value("id", "");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(b.port()) + "\r\n";
  const std::string head = "POST /api/admin/restore/" + id + "/parts/";
  const std::string type = "Content-Type: application/octet-stream\r\n";

  // Nothing but Content-Length separates this part from the GET right behind it: a byte too many
  // read into the part would spoil both. The close is asked for in the second request, so that
  // both are answered on the one connection.
  const std::string first = archive.substr(0, half);
  const std::string answers = send_in_pieces(
      b.port(),
      head + "0 HTTP/1.1\r\n" + host + type + "Content-Length: " + std::to_string(first.size()) +
          "\r\n\r\n" + first + "GET /api/settings HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
      {200, 1, 7, 4093, 65537, 262143, 300001});
  ASSERT_EQ(count_answers(answers), 2u) << answers.substr(0, 400);
  EXPECT_EQ(raw_status(answers), 200) << answers.substr(0, 400);
  EXPECT_NE(answers.find("\"maxChapters\""), std::string::npos) << "the request behind the part ran";

  // The rest comes without a length in its head. Chunks of 4099 bytes do not line up with the TCP
  // pieces, so sizes and line ends may be split between two reads.
  const std::string second = archive.substr(half);
  const std::string answer = send_in_pieces(
      b.port(),
      head + "1 HTTP/1.1\r\n" + host + type + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
          chunked(second, 4099),
      {300, 3, 70001, 5, 1048579});
  EXPECT_EQ(raw_status(answer), 200) << answer.substr(0, 400);

  auto r = cb->post("/api/admin/restore/" + id + "/finish");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(body_json(r)["added"], 1);
  EXPECT_TRUE(cb->get(up.value("url", ""))->body == wav);
}

// The archive is taken apart while its parts arrive; a restore given up halfway (another one
// started) stops that and leaves no file behind, and the next restore is whole.
TEST(Backup, ARestoreGivenUpHalfwayLeavesNoFilesBehind) {
  TestServer a, b;
  auto ca = a.client();
  std::string wav = silent_wav(3 * 1024 * 1024);
  for (size_t i = 44; i < wav.size(); ++i) wav[i] = static_cast<char>((i * 131) % 253);
  const json up = body_json(ca->upload("/api/admin/upload", wav, "noise.wav", "audio/wav"));
  ASSERT_EQ(ca->post("/api/admin/stories", story_body("published", up.value("url", "")))->status, 201);
  const std::string archive = backup(*ca);
  auto cb = b.client();
  const std::string first = body_json(cb->post("/api/admin/restore")).value("id", "");
  // Half of the archive reaches well into the recording, so its file is begun but cannot be
  // completed.
  auto r = cb->post_raw("/api/admin/restore/" + first + "/parts/0", archive.substr(0, archive.size() / 2),
                        "application/octet-stream");
  ASSERT_EQ(r->status, 200) << r->body;
  // The file may appear after the part has been answered, so this polls for up to 5 seconds (200
  // times 25 ms) and stops as soon as one is there.
  for (int i = 0; i < 200 && upload_count(b) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(upload_count(b), 1u) << "the recording is being taken out while the parts arrive";

  ASSERT_EQ(cb->post("/api/admin/restore")->status, 201);
  // No waiting here: by the time the new start is answered, the half-written file must be gone.
  EXPECT_EQ(upload_count(b), 0u) << "the restore given up left a file behind";
  // The id of the restore given up is no longer known, so a late part cannot get into the one that
  // replaced it.
  r = cb->post_raw("/api/admin/restore/" + first + "/parts/1", archive.substr(archive.size() / 2),
                   "application/octet-stream");
  EXPECT_EQ(r->status, 404) << r->body;
  // Starts yet another restore, in place of the empty one from the check above.
  r = restore(*cb, archive);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(body_json(r)["added"], 1);
  EXPECT_TRUE(cb->get(up.value("url", ""))->body == wav);
  EXPECT_EQ(upload_count(b), 1u);
}

TEST(Backup, DamagedOrForeignArchivesAreRefusedAndChangeNothing) {
  TestServer a, b;
  auto ca = a.client();
  auto cb = b.client();
  const Library lib = make_library(*ca);
  // Read once as the model for the cases. Its last entry is the manifest, which is why removing
  // the last entry gives an archive without one.
  const Entries good = read_tar(backup(*ca));
  json existing = story_body("draft");
  existing["storyName"] = "Already here";
  // With a story already here, "nothing changed" means more than a library that stays empty.
  cb->post("/api/admin/stories", existing);
  const std::string stories_before = cb->get("/api/admin/stories")->body;
  const size_t uploads_before = upload_count(b);

  // Works on a copy, so no case sees another's change, and packs it again as a well-formed tar.
  // The manifest is not rewritten: it still lists the old files and digests, which is what the
  // changed entries contradict.
  auto with = [&](const std::function<void(Entries&)>& change) {
    Entries e = good;
    change(e);
    return write_tar(e);
  };
  // Returns a reference into `e`, so flipping a byte through it alters the entry that gets packed.
  auto media = [&](Entries& e) -> std::string& {
    for (auto& [p, d] : e)
      if (p.find("/media/") != std::string::npos) return d;
    return e[0].second;
  };
  Entries many;
  // The bound is included, which makes 100001 entries, all empty and with names of their own.
  for (int i = 0; i <= 100000; ++i) many.emplace_back("quillet-backup/html/x" + std::to_string(i) + ".html", "");
  struct Case {
    const char* what;
    std::string archive;
  };
  // The bad paths are put in front, so they are met before any valid entry. The cut at 3000 bytes
  // falls 440 bytes into the sixth block, so not even the blocks are whole.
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
    // With parts of 4 MiB the archive of many entries, over 51 MB of headers, takes 13 requests
    // and not about 50. A refusal may come at a part or at the finish; `restore` returns either.
    auto r = restore(*cb, c.archive, 4 * 1024 * 1024);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 400) << c.what << ": " << r->body;
    EXPECT_FALSE(body_json(r).value("error", "").empty()) << c.what;
    // Checked after each case and not once at the end, so a failure names the archive that left
    // something behind.
    EXPECT_EQ(cb->get("/api/admin/stories")->body, stories_before) << c.what;
    EXPECT_EQ(upload_count(b), uploads_before) << c.what;
  }
  EXPECT_FALSE(fs::exists(b.data_dir().parent_path() / "evil.txt"));
  // The published story was in most of these archives; asking for it must still give an error, as
  // no part of them was taken over.
  EXPECT_EQ(body_json(cb->get("/api/admin/stories/" + lib.published)).value("error", "").empty(), false);
}

}  // namespace
}  // namespace quillet::test
