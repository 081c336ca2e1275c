/*
 * Takes a recording in as numbered parts and turns it into an upload, with the take's database row
 * as the record of what was acknowledged. A part goes to storage first, either into one growing
 * file or, when app.take_parts is set, into an object of its own; only then does the row count it.
 * Bytes the row does not count may therefore be overwritten or cut off. The handlers that add a
 * part, finish or delete hold the take's lock from loading the row to their last write. Recovery
 * later compares storage with the rows and settles what an interrupted request left behind.
 */
#include "takes/takes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <ctime>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <system_error>

#include "accounts/auth.h"
#include "media/media_format.h"
#include "media/upload_file.h"
#include "media/upload_target.h"
#include "objects/object_store.h"
#include "store/media_store.h"
#include "store/stories_store.h"
#include "support/sha256.h"
#include "support/support.h"
#include "takes/take_file.h"
#include "takes/take_objects.h"
#include "takes/takes_store.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// 24 hours, or 86,400,000 ms: the most that duration_after accepts from a page. A nine-digit
// report can be larger, so the clamp there is needed.
constexpr std::int64_t kMaxDurationMs = 24LL * 3600 * 1000;

fs::path takes_dir(const App& app) { return app.store.media_dir() / "takes"; }

// Serialises the requests that change one take (striped by id).
std::mutex& take_lock(const std::string& id) {
  // Two ids can fall on the same stripe and then merely wait for each other, but a request must
  // not hold two of these locks at once. They cover this process only; a change by another
  // instance is caught by the WHERE clause of record_take_chunk.
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<std::string>{}(id) % locks.size()];
}

// In single-user mode every take and story counts as the user's own. Otherwise names match without
// regard to case, as in the query of unfinished_takes.
bool owns(const App& app, const User& user, const std::string& owner) {
  return app.config.single_user || equals_ignoring_case(user.name, owner);
}

// The division rounds down, so a limit that is not a whole number of MB is shown slightly too low.
std::string limit_message(const App& app) {
  return "The take has reached the upload limit of " +
         std::to_string(app.config.max_upload_bytes / (1024 * 1024)) +
         " MB. Stop the recording and start a new take.";
}

[[noreturn]] void storage_failed(const std::system_error& e) {
  throw HttpError(507, "The server could not store the take (" + e.code().message() + ").");
}

// The take named in the path, owned by `user`; throws NotFound or Forbidden.
TakeRow owned_take(App& app, const User& user, const std::string& id) {
  // The row is a copy that can go stale, so handlers that change a take call this after locking
  // it.
  auto row = load_take(app.store.db(), id);
  if (!row) throw NotFound("This take does not exist or was discarded.");
  if (!owns(app, user, row->owner_name)) throw Forbidden("This take belongs to another account.");
  return *row;
}

// "next" is the count of acknowledged parts, which is also the index to send next: after parts 0,
// 1 and 2 it is 3. "bytes" leaves out the WAV header.
json take_json(const TakeRow& row) {
  return {{"id", row.id},         {"storyId", row.story_id},   {"chapterKey", row.chapter_key},
          {"format", row.format}, {"bytes", row.size},         {"durationMs", row.duration_ms},
          {"next", row.chunks},   {"startedAt", row.started_at}, {"updatedAt", row.updated_at}};
}

// Empty text passes, because a take may belong to no story and its chapter may be unknown. The
// cast matters: isalnum is undefined for negative char values.
bool is_key_text(const std::string& s) {
  if (s.size() > 100) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

// The type is tested before the range, so a text or a fraction such as 44100.5 gets the same
// BadRequest. The lower bound also keeps the rate from being zero, since duration_after divides by
// it.
std::int64_t sample_rate_field(const json& body) {
  const auto it = body.find("sampleRate");
  if (it == body.end() || !it->is_number_integer() || *it < 8000 || *it > 192000)
    throw BadRequest("A WAV take needs \"sampleRate\": a whole number of Hz from 8000 to 192000.");
  return it->get<std::int64_t>();
}

// Checks the body of a new take and fills the row's content fields.
TakeRow new_take_row(App& app, const User& user, const json& body) {
  TakeRow row;
  row.format = string_field(body, "format");
  if (row.format != "wav" && row.format != "webm" && row.format != "mp4" && row.format != "ogg")
    throw BadRequest("The field \"format\" must be \"wav\", \"webm\", \"mp4\" or \"ogg\".");
  // For the other formats the rate stays 0, even if the body names one.
  if (row.format == "wav") row.sample_rate = sample_rate_field(body);
  row.story_id = string_field(body, "storyId");
  row.chapter_key = string_field(body, "chapterKey");
  if (!is_key_text(row.story_id) || !is_key_text(row.chapter_key))
    throw BadRequest("The fields \"storyId\" and \"chapterKey\" must be ids of this server.");
  // A take without a story skips the ownership check; with one, the story must exist and belong to
  // the user before any row or file is made.
  if (!row.story_id.empty()) {
    const auto story = load_story(app.store.db(), row.story_id);
    if (!story) throw NotFound("This story does not exist.");
    if (!owns(app, user, story->owner_name))
      throw Forbidden("Only the creator of this story can record for it.");
  }
  row.id = random_id();
  row.owner_name = user.name;
  // Size and chunks keep their default of 0, so the first part expected is part 0.
  row.started_at = row.updated_at = now_iso();
  return row;
}

}  // namespace

std::string read_part_body(const Request& req, const ContentReader& reader) {
  if (req.is_multipart_form_data())
    throw UnsupportedMedia("Send the part as the raw request body.");
  std::string data;
  bool too_large = false;
  // The callback goes on returning true past the limit, so the rest of the body is read and
  // dropped while `data` never grows beyond kMaxTakeChunkBytes. Once too_large is set, nothing
  // more is appended, not even a small last piece.
  const bool complete = reader([&](const char* p, size_t n) {
    if (data.size() + n > kMaxTakeChunkBytes) too_large = true;
    if (!too_large) data.append(p, n);
    return true;
  });
  // The reader can stop before the callback has seen too many bytes. The announced length then
  // decides: above 4,194,304 the part is too large and sending it again would not help, otherwise
  // the transfer broke off and a retry makes sense.
  if (!complete && !too_large) {
    if (req.get_header_value<std::uint64_t>("Content-Length") <= kMaxTakeChunkBytes)
      throw BadRequest("The part could not be read completely. Please send it again.");
    too_large = true;
  }
  if (too_large)
    throw PayloadTooLarge("A part may hold at most " +
                          std::to_string(kMaxTakeChunkBytes / (1024 * 1024)) + " MB.");
  if (data.empty()) throw BadRequest("The part is empty.");
  return data;
}

namespace {

// The part's index from the path; throws BadRequest for anything but a small whole number.
std::int64_t chunk_index(const Request& req) {
  // Nine digits at most, so the value stays below 1,000,000,000 and stoll cannot overflow or
  // throw. Signs and blanks are refused as well.
  const std::string text = req.matches[2];
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    throw BadRequest("The part number must be a whole number.");
  return std::stoll(text);
}

// Answers 409 with the index the take expects, so a page can resume from there.
void answer_out_of_order(const Request& req, Response& res, const TakeRow& row,
                         std::int64_t index) {
  // If the answer to part 4 was lost and the page sends it again, the row already counts 5 parts,
  // so the page learns "next": 5 and goes on without storing part 4 twice.
  send_json(res,
            {{"error", error_text(req, "Part " + std::to_string(index) +
                                            " is out of order: the take expects part " +
                                            std::to_string(row.chunks) + ".")},
             {"next", row.chunks}},
            409);
}

// Refuses a part of a finished take, beyond the upload limit, or that breaks the format.
void check_chunk(App& app, const TakeRow& row, std::int64_t index, const std::string& data) {
  if (row.upload_name) throw Conflict("This take is already finished.");
  // This is the size of the finished upload with the new part in it, including the room for the
  // WAV header.
  const auto total = take_audio_offset(row.format) + static_cast<std::uint64_t>(row.size) + data.size();
  // The second bound keeps the size within 32 bits, because finish_take casts it to uint32 for the
  // WAV header.
  if (total > app.config.max_upload_bytes || total > 0xFFFFFFFFull)
    throw PayloadTooLarge(limit_message(app));
  // With every part even, no sample is split between two parts and the total stays even too.
  if (row.format == "wav" && data.size() % 2 != 0)
    throw BadRequest("A WAV take is sent in whole 16-bit samples (an even number of bytes).");
  // Only part 0 can be recognised by its opening bytes; later parts continue the stream. A WAV
  // take holds raw samples until it is finished, so there is no signature to look for.
  if (row.format != "wav" && index == 0) {
    const auto format = sniff_format(MediaKind::kRecording, data);
    if (!format || row.format != format->extension)
      throw UnsupportedMedia("The first part does not start a " + row.format + " recording.");
  }
}

// Expects row.size to include the new part already. WAV length is worked out from the whole size
// at 2 bytes a sample, so rounding does not add up over the parts: 96,000 bytes at 48,000 Hz give
// 1000 ms.
std::int64_t duration_after(const TakeRow& row, const Request& req) {
  if (row.format == "wav") return row.size * 1000 / (2 * row.sample_rate);
  const std::string reported = req.get_param_value("durationMs");
  if (reported.empty() || reported.size() > 9 ||
      reported.find_first_not_of("0123456789") != std::string::npos)
    return row.duration_ms;
  // The reported length can only grow: with 5000 ms held, a report of 4000 leaves 5000. The held
  // value never passes the upper bound, which clamp requires.
  return std::clamp<std::int64_t>(std::stoll(reported), row.duration_ms, kMaxDurationMs);
}

}  // namespace

namespace {

// ISO time `ago` before now, in the fixed-width form of now_iso().
std::string iso_seconds_ago(std::chrono::seconds ago) {
  const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - ago);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  // UTC with the milliseconds written as 000. The fixed width lets these times be compared as
  // plain text, both in SQL and in recover_takes.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

std::string iso_days_ago(int days) { return iso_seconds_ago(std::chrono::hours(24 * days)); }

// Moves a take's file into the uploads as a finished recording; the media row and the take's
// upload name are committed first, so a kill in between is completed at the next start.
// The same with the take's parts in the object store: the assembled object first, then the rows,
// then the parts go. A finish killed before the rows writes the same object again next time.
void finish_take_object(App& app, TakeRow& row) {
  const auto format = stored_name_format("take." + row.format);
  // The name follows from the take alone, so a repeated finish writes to the same object instead
  // of leaving a second one.
  const std::string name = take_upload_name(row);
  StoredFile stored;
  try {
    stored = assemble_take(*app.take_parts, *app.media, row);
  } catch (const ObjectError& e) {
    throw store_unavailable(e);
  }
  Db& db = app.store.db();
  // Both changes commit together. A media row without the finished mark would make the next finish
  // insert the same upload again.
  in_transaction(db, [&] {
    insert_media(db, name, kind_name(MediaKind::kRecording), format->mime, stored);
    mark_take_finished(db, row.id, name);
  });
  row.upload_name = name;
  // The parts go last, since until the commit they are what a repeated finish would assemble from.
  // If some remain, reconcile_take removes them for a finished row.
  remove_take_parts(*app.take_parts, row.id);
}

// The caller holds the take's lock and has seen that upload_name is unset; on return it is set in
// `row` too, ready for the answer.
void finish_take(App& app, TakeRow& row) {
  if (row.size == 0) throw BadRequest("The take holds no audio yet.");
  if (app.take_parts) return finish_take_object(app, row);
  const auto format = stored_name_format("take." + row.format);
  const fs::path file = take_file_path(takes_dir(app), row.id);
  const std::string name = new_upload_name(*format);
  try {
    // The header can be written only now that the size is known. It fills the bytes before
    // take_audio_offset, which the parts left free, and must be in place before file_sha256 reads
    // the file.
    if (row.format == "wav")
      write_take_head(file, wav_header(static_cast<std::uint32_t>(row.size),
                                       static_cast<std::uint32_t>(row.sample_rate)));
    const StoredFile stored{static_cast<std::int64_t>(take_audio_offset(row.format)) + row.size,
                            file_sha256(file).value_or(""), file_stamp(file)};
    Db& db = app.store.db();
    in_transaction(db, [&] {
      insert_media(db, name, kind_name(MediaKind::kRecording), format->mime, stored);
      mark_take_finished(db, row.id, name);
    });
    // The move follows the commit. If it does not happen, the row already holds the name, and
    // reconcile_take moves the file there later.
    move_synced(file, app.store.uploads_dir() / name);
  } catch (const std::system_error& e) {
    storage_failed(e);
  }
  row.upload_name = name;
}

// Brings one take's file in line with its row; answers whether the file is still needed.
bool reconcile_take(App& app, const TakeRow& row) {
  if (app.take_parts) {  // acknowledged parts are objects already; finished takes lose theirs
    if (row.upload_name) remove_take_parts(*app.take_parts, row.id);
    return false;
  }
  const fs::path file = take_file_path(takes_dir(app), row.id);
  std::error_code ec;
  const bool present = fs::exists(file, ec);
  // A finished take whose file is still here was stopped between commit and move, so the move is
  // made now. If the file is gone, it was done before.
  if (row.upload_name) {
    if (present) move_synced(file, app.store.uploads_dir() / *row.upload_name);
    return false;
  }
  const std::uint64_t acknowledged = take_audio_offset(row.format) + static_cast<std::uint64_t>(row.size);
  // Fewer bytes than the row counts means acknowledged audio is lost. The page would resume after
  // the gap, so the take is dropped rather than continued.
  if (!present || fs::file_size(file) < acknowledged) {
    std::cerr << "takes: the file of take " << row.id << " is missing or short; forgetting it"
              << std::endl;
    delete_take(app.store.db(), row.id);
    fs::remove(file, ec);
    return false;
  }
  // Surplus bytes come from a part that was written but never counted; the page will send it
  // again. With 1000 audio bytes counted and 1400 in the file, the last 400 are cut.
  if (fs::file_size(file) > acknowledged) truncate_take_file(file, acknowledged);
  return true;
}

}  // namespace

void recover_takes(App& app, std::chrono::seconds quiet_for) {
  const fs::path dir = takes_dir(app);
  fs::create_directories(dir);
  Db& db = app.store.db();
  forget_finished_takes(db, iso_days_ago(7));
  // With quiet_for at zero nothing counts as busy or recent below, so every take and file is
  // examined.
  const std::string busy_since = iso_seconds_ago(quiet_for);
  std::set<fs::path> kept;
  for (const auto& row : all_takes(db)) {
    const bool busy = quiet_for.count() > 0 && row.updated_at >= busy_since;
    try {
      // A busy take's file is kept without a look at it, since another instance may be writing to
      // it.
      if (busy || reconcile_take(app, row)) kept.insert(take_file_path(dir, row.id));
    } catch (const std::exception& e) {
      // After a failure the file is kept, or the sweep below would delete audio that a later run
      // might still recover.
      kept.insert(take_file_path(dir, row.id));
      std::cerr << "takes: cannot recover take " << row.id << ": " << e.what() << std::endl;
    }
  }
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - quiet_for;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::error_code age_ec;
    // post_take creates the file before its row, so a young file without a row may belong to a
    // request under way elsewhere. A file whose age cannot be read also counts as recent.
    const bool recent = quiet_for.count() > 0 && !(entry.last_write_time(age_ec) < cutoff && !age_ec);
    if (!kept.count(entry.path()) && !recent) fs::remove(entry.path(), ec);
  }
}

void post_take(App& app, const Request& req, Response& res) {
  const User user = require_user(app, req);
  TakeRow row = new_take_row(app, user, parse_json_object(req));
  Db& db = app.store.db();
  // The count goes by the user's own name even in single-user mode, where get_takes lists the
  // takes of all owners. At 20 unfinished takes the next is refused.
  if (unfinished_takes(db, user.name, false).size() >= kMaxOpenTakes)
    throw Conflict("There are already " + std::to_string(kMaxOpenTakes) +
                   " unfinished takes: keep or discard some of them first.");
  const fs::path file = take_file_path(takes_dir(app), row.id);
  try {
    // The file comes before the row, so a row is not left pointing at a file that was never made.
    // Both handlers below remove the file again if either step fails.
    if (!app.take_parts) create_take_file(file, take_audio_offset(row.format));
    insert_take(db, row);
  } catch (const std::system_error& e) {
    std::error_code ec;
    fs::remove(file, ec);
    storage_failed(e);
  } catch (...) {
    std::error_code ec;
    fs::remove(file, ec);
    throw;
  }
  json answer = take_json(row);
  // The header's share is taken off, so the page can compare this directly with "bytes".
  answer["maxBytes"] = app.config.max_upload_bytes - take_audio_offset(row.format);
  send_json(res, answer, 201);
}

void get_takes(App& app, const Request& req, Response& res) {
  const User user = require_user(app, req);
  // An empty storyId differs from a missing one: it lists the takes that belong to no story, while
  // leaving it out lists them all.
  const bool filtered = req.has_param("storyId");
  const std::string story = req.get_param_value("storyId");
  json list = json::array();
  for (const auto& row : unfinished_takes(app.store.db(), user.name, app.config.single_user)) {
    if (!filtered || row.story_id == story) list.push_back(take_json(row));
  }
  send_json(res, list);
}

void post_take_chunk(App& app, const Request& req, Response& res, const ContentReader& body) {
  const User user = require_user(app, req);
  const std::string id = req.matches[1];
  const std::int64_t index = chunk_index(req);
  // The body is read before the lock is taken, so a slow connection does not hold up other takes
  // on the same stripe.
  const std::string data = read_part_body(req, body);
  std::lock_guard<std::mutex> guard(take_lock(id));
  TakeRow row = owned_take(app, user, id);
  // A finished take skips this answer and gets the Conflict from check_chunk, because there is no
  // next part to offer.
  if (!row.upload_name && index != row.chunks) return answer_out_of_order(req, res, row, index);
  check_chunk(app, row, index, data);
  // The part is durable before the row counts it (and before it is acknowledged).
  try {
    // Both ways tolerate a retry: the object of the same index is replaced, and the file is
    // written at the offset the row implies, over whatever an uncounted try left there.
    if (app.take_parts)
      put_take_part(*app.take_parts, id, index, data);
    else
      write_take_bytes(take_file_path(takes_dir(app), id),
                       take_audio_offset(row.format) + static_cast<std::uint64_t>(row.size), data);
  } catch (const std::system_error& e) {
    storage_failed(e);
  } catch (const ObjectError& e) {
    throw store_unavailable(e);
  }
  // The size must grow before duration_after is called, which works from the new total.
  row.size += static_cast<std::int64_t>(data.size());
  row.chunks += 1;
  row.duration_ms = duration_after(row, req);
  row.updated_at = now_iso();
  // This fails when another instance counted a part or finished the take since the row was loaded.
  if (!record_take_chunk(app.store.db(), row))
    throw Conflict("The take changed meanwhile. Please try again.");
  send_json(res, {{"next", row.chunks}, {"bytes", row.size}, {"durationMs", row.duration_ms}});
}

void post_take_finish(App& app, const Request& req, Response& res) {
  const User user = require_user(app, req);
  const std::string id = req.matches[1];
  std::lock_guard<std::mutex> guard(take_lock(id));
  TakeRow row = owned_take(app, user, id);
  // Of two finishes at once, the second waits for the lock, then finds the name set and answers
  // the same URL.
  if (!row.upload_name) finish_take(app, row);
  send_json(res, {{"url", upload_url(*row.upload_name)}});
}

void delete_take_route(App& app, const Request& req, Response& res) {
  const User user = require_user(app, req);
  const std::string id = req.matches[1];
  std::lock_guard<std::mutex> guard(take_lock(id));
  const TakeRow row = owned_take(app, user, id);
  // The row goes first: if the file outlives it, recover_takes finds no owner and removes it. For
  // a finished take only the row is deleted and the upload stays.
  delete_take(app.store.db(), id);
  std::error_code ec;
  if (!row.upload_name && app.take_parts) remove_take_parts(*app.take_parts, id);
  if (!row.upload_name && !app.take_parts) fs::remove(take_file_path(takes_dir(app), id), ec);
  send_json(res, json::object());
}

}  // namespace quillet
