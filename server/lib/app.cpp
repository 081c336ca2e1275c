#include "app.h"

#include "accounts/accounts.h"
#include "backups/snapshots.h"
#include "http/answer_cache.h"
#include "takes/takes.h"
#include "speech/model_download.h"
#include "jobs/transcription.h"
#include "store/pg/pg_leader.h"
#include "store/pg/pg_migrations.h"
#include "support/instance.h"
#include "upkeep/upkeep.h"
#include "media/media_file.h"
#include "media/upload_file.h"
#include "objects/open_store.h"
#include "stories/word_timings.h"

namespace quillet {
namespace {

// The advisory lock whose holder does the chores that must run once among the instances.
constexpr std::int64_t kLeaderKey = 7166837333865333;

// Brings a shared database's schema up to date (once, whichever instance starts first) before
// the store opens; answers the data folder.
const std::filesystem::path& data_dir_after_migrating(const Config& config) {
  if (config.shared()) {
    pg::Connection conn(config.database_url);
    pg::apply_migrations(conn, pg::hosted_schema());
  }
  return config.data_dir;
}

}  // namespace

App::App(Config c)
    : config(std::move(c)),
      store(data_dir_after_migrating(config), config.media_dir, config.database_url),
      media(open_object_store(config.s3, s3, store.uploads_dir(), "uploads/")),
      take_parts(config.s3.enabled()
                     ? open_object_store(config.s3, s3, store.data_dir() / "takes", "takes/")
                     : nullptr),
      login_throttle(make_login_throttle(config)),
      transcriptions(make_transcription_pool(config, [this](const std::string& url) {
        auto file = open_upload_file(*this, url);  // the store and the media are open by now
        return std::pair<std::filesystem::path, std::shared_ptr<const void>>(file->path(), file);
      })),
      model_downloads(std::make_unique<ModelDownloads>(config)) {
  if (config.shared()) {
    // Other instances write to the shared media folder now: its clean-ups are the leader's.
    answer_cache().watch_shared(config.database_url);
    leader = std::make_unique<pg::Leadership>(config.database_url, kLeaderKey,
                                              std::chrono::seconds(1), instance_name());
  } else {
    remove_upload_leftovers(store.uploads_dir());
    recover_takes(*this);
  }
  clear_media_scratch(config.data_dir);
  if (store.engine() == Engine::sqlite)  // PostgreSQL's are the operator's (pg_dump)
    snapshots = std::make_unique<SnapshotScheduler>(store.db_file(), store.snapshots_dir());
  upkeep = std::make_unique<Upkeep>(*this, leader.get());
  transcriptions->on_words([this](const std::filesystem::path& recording,
                                  const std::vector<TimedWord>& words) {
    keep_word_timings(*this, recording, words);
  });
}

App::~App() {
  upkeep.reset();
  if (config.shared()) answer_cache().stop_watching();
}

}  // namespace quillet
