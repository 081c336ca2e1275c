// Answers read often and changed rarely (the story lists, a published story, the public
// settings), built once per change of the database and shared by every request that follows. A
// dedicated read-only connection notices any commit (from this server or another process) through
// SQLite's data_version, so an answer is never older than the last commit. Over a database shared
// by several instances, answers are also forgotten on every change notice, on every commit of
// this process (before its notice comes back), and always while notices may be missed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "store/pg/pg_listener.h"
#include "store/store.h"
#include "transport/message.h"

namespace quillet {

// One list answer: its JSON text and, made by the first request that wants it and then shared,
// the same text gzipped.
class ListText {
 public:
  explicit ListText(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }
  // The text gzipped; compressed once, while readers of text() go on unhindered. Throws GzipError
  // (and a later call tries again), or RunOnWorker on a network thread before it is compressed.
  const std::string& gzipped() const;

 private:
  std::string text_;
  mutable std::once_flag gzip_once_;
  mutable std::atomic<bool> gzip_ready_{false};
  mutable std::string gzipped_;
};

// Answers are built on workers: on one of the transport's network threads, a request whose answer
// is not built yet throws RunOnWorker (and runs again on a worker).
class AnswerCache {
 public:
  using Text = std::shared_ptr<const ListText>;

  // The JSON array of public summaries.
  Text public_list(Store& store);
  // The JSON array of summaries as `viewer` sees them (isOwner); `owns_all` in single-user mode.
  Text admin_list(Store& store, const std::string& viewer, bool owns_all);
  // The answer kept under `key`, made by `build` from the cache's own connection when the database
  // changed since it was last made. `build` runs under the cache's lock and may throw.
  Text answer(Store& store, const std::string& key, const std::function<std::string(Db&)>& build);
  // The public record of story `id` as `build` makes it from a connection of the worker's own
  // (outside the cache's lock), kept until the database changes; null when `build` finds no such
  // story. An answer is kept only when no commit came between its reading and its keeping.
  Text story(Store& store, const std::string& id,
             const std::function<std::optional<std::string>(Db&)>& build);

  // Listens for the change notices of the PostgreSQL database at `database_url` until
  // stop_watching(); forgets every answer at once, and whenever the listening connection is lost.
  void watch_shared(const std::string& database_url);
  void stop_watching();

  static constexpr size_t kMaxStories = 4096;
  static constexpr size_t kMaxStoryBytes = 64 * 1024 * 1024;

 private:
  // Opens the connection on first use and forgets every answer when the database changed.
  Db& fresh_db(Store& store);
  // True when a shared database changed (or may have) since the last look.
  bool shared_changed();
  void forget_all();

  std::mutex lock_;
  std::unique_ptr<Db> db_;
  std::int64_t version_ = -1;
  std::uint64_t generation_ = 0;  // raised whenever the answers are forgotten
  std::unique_ptr<pg::ChangeListener> listener_;  // set while watching a shared database
  std::atomic<std::uint64_t> notices_{0};        // change notices (and losses) heard
  std::uint64_t seen_notices_ = 0;
  std::uint64_t seen_commits_ = 0;
  std::map<std::string, Text> answers_;  // by key (the full lists by lower-case viewer name)
  std::unordered_map<std::string, Text> stories_;  // by story id
  size_t story_bytes_ = 0;
  size_t public_size_ = 0;               // size of the last public list, kept across changes
  size_t admin_size_ = 0;                // size of the last full list
};

// The one cache of this process.
AnswerCache& answer_cache();

// Answers a cached JSON text without copying it, gzipped when it is large enough and the request
// accepts gzip.
void send_cached(const Request& req, Response& res, AnswerCache::Text text);

}  // namespace quillet
