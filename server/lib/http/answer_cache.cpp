/*
 * Keeps finished JSON answers in memory and drops them all together when the database may have
 * changed. Each lookup takes the lock and calls fresh_db first, which compares the data version
 * and, for a shared database, the notice and commit counters. Lists are built under the lock,
 * single stories outside it with a generation check before they are kept. Callers hold answers by
 * shared_ptr, so clearing the maps never pulls a text away from a response still being sent.
 */
#include "http/answer_cache.h"

#include <algorithm>
#include <cctype>

#include "http/gzip.h"
#include "store/pg/pg_transaction.h"
#include "store/stories_store.h"
#include "support/support.h"
#include "transport/router.h"

namespace quillet {
namespace {

// Answers below this size are sent plain: gzip would save too little to pay for itself.
constexpr size_t kMinGzipSize = 1024;

// More answers than this (one per viewer of the full list) and all are dropped and rebuilt on
// demand.
constexpr size_t kMaxAnswers = 64;

}  // namespace

const std::string& ListText::gzipped() const {
  if (!gzip_ready_.load() && on_network_thread()) throw RunOnWorker{};
  // If compression throws, call_once leaves the flag unset and the next caller tries again.
  std::call_once(gzip_once_, [this] {
    gzipped_ = gzip_compress(text_);
    gzip_ready_ = true;
  });
  return gzipped_;
}

void AnswerCache::watch_shared(const std::string& database_url) {
  // The callback only raises an atomic counter and takes no lock; the next lookup notices the
  // difference.
  auto listener = std::make_unique<pg::ChangeListener>(
      database_url, pg::kChangesChannel,
      [this](const std::optional<std::string>&) { ++notices_; });
  std::lock_guard<std::mutex> guard(lock_);
  listener_ = std::move(listener);
  forget_all();
}

void AnswerCache::stop_watching() {
  // Declared before the guard, so it is destroyed after the lock is released and ending the
  // listener does not hold up lookups.
  std::unique_ptr<pg::ChangeListener> old;
  std::lock_guard<std::mutex> guard(lock_);
  old = std::move(listener_);
  forget_all();
}

bool AnswerCache::shared_changed() {
  if (!listener_) return false;
  const auto notices = notices_.load();
  const auto commits = pg::local_commits();
  const bool changed =
      notices != seen_notices_ || commits != seen_commits_ || !listener_->listening();
  seen_notices_ = notices;
  seen_commits_ = commits;
  return changed;
}

void AnswerCache::forget_all() {
  answers_.clear();
  stories_.clear();
  story_bytes_ = 0;
  ++generation_;
}

Db& AnswerCache::fresh_db(Store& store) {
  if (!db_) db_ = store.open_db();
  const auto version = db_->data_version();
  // Called before the test, not inside it, so the seen counters move on even when the version
  // alone has changed. Otherwise the next lookup would forget everything a second time.
  const bool shared = shared_changed();
  if (version != version_ || shared) {
    version_ = version;
    forget_all();
  }
  return *db_;
}

AnswerCache::Text AnswerCache::public_list(Store& store) {
  return answer(store, "public list", [this](Db& db) {
    std::string text = public_summaries_json(db, public_size_);
    public_size_ = text.size();
    return text;
  });
}

AnswerCache::Text AnswerCache::admin_list(Store& store, const std::string& viewer,
                                          bool owns_all) {
  // Viewers differing only in case share one entry.
  const std::string key = owns_all ? "admin list" : "admin list~" + ascii_lower(viewer);
  return answer(store, key, [&](Db& db) {
    std::string text = admin_summaries_json(db, viewer, owns_all, admin_size_);
    admin_size_ = text.size();
    return text;
  });
}

AnswerCache::Text AnswerCache::answer(Store& store, const std::string& key,
                                      const std::function<std::string(Db&)>& build) {
  std::lock_guard<std::mutex> guard(lock_);
  Db& db = fresh_db(store);
  if (const auto it = answers_.find(key); it != answers_.end()) return it->second;
  if (on_network_thread()) throw RunOnWorker{};
  if (answers_.size() >= kMaxAnswers) answers_.clear();
  auto text = std::make_shared<const ListText>(build(db));
  answers_.emplace(key, text);
  return text;
}

AnswerCache::Text AnswerCache::story(Store& store, const std::string& id,
                                     const std::function<std::optional<std::string>(Db&)>& build) {
  std::uint64_t seen;
  {
    std::lock_guard<std::mutex> guard(lock_);
    fresh_db(store);
    if (const auto it = stories_.find(id); it != stories_.end()) return it->second;
    if (on_network_thread()) throw RunOnWorker{};
    seen = generation_;
  }
  auto text = build(store.db());
  if (!text) return nullptr;
  auto answer = std::make_shared<const ListText>(std::move(*text));
  const size_t size = answer->text().size();
  std::lock_guard<std::mutex> guard(lock_);
  // Looks again for a commit made while build ran unlocked; one would raise the generation past
  // the value seen.
  fresh_db(store);
  if (generation_ != seen) return answer;  // a commit came in between: answer it, keep it not
  if (stories_.size() >= kMaxStories || story_bytes_ + size > kMaxStoryBytes) {
    stories_.clear();
    story_bytes_ = 0;
  }
  // An answer over 16 MB, a quarter of the limit, is not kept. If another worker stored the same
  // story first, emplace fails and its bytes are not counted twice.
  if (size <= kMaxStoryBytes / 4 && stories_.emplace(id, answer).second) story_bytes_ += size;
  return answer;
}

AnswerCache& answer_cache() {
  static AnswerCache cache;
  return cache;
}

void send_cached(const Request& req, Response& res, AnswerCache::Text text) {
  res.status = 200;
  res.set_header("Vary", "Accept-Encoding");
  const bool gzip =
      text->text().size() >= kMinGzipSize && accepts_gzip(req.get_header_value("Accept-Encoding"));
  if (gzip) res.set_header("Content-Encoding", "gzip");
  const std::string& bytes = gzip ? text->gzipped() : text->text();
  // The aliasing pointer refers to the chosen string but owns the whole ListText, which keeps the
  // bytes alive until they are sent.
  res.set_shared_content(std::shared_ptr<const std::string>(std::move(text), &bytes),
                         "application/json");
}

}  // namespace quillet
