#include "app.h"

#include "accounts/accounts.h"
#include "backups/snapshots.h"
#include "takes/takes.h"
#include "speech/model_download.h"
#include "jobs/transcription.h"
#include "upkeep/upload_sweep.h"
#include "media/media_file.h"
#include "media/upload_file.h"
#include "objects/open_store.h"
#include "stories/word_timings.h"

namespace quillet {

App::App(Config c)
    : config(std::move(c)),
      store(config.data_dir),
      media(open_object_store(config.s3, s3, store.uploads_dir(), "uploads/")),
      take_parts(config.s3.enabled()
                     ? open_object_store(config.s3, s3, store.data_dir() / "takes", "takes/")
                     : nullptr),
      login_throttle(make_login_throttle()),
      transcriptions(make_transcription_pool(config)),
      model_downloads(std::make_unique<ModelDownloads>(config)) {
  remove_upload_leftovers(store.uploads_dir());
  clear_media_scratch(config.data_dir);
  recover_takes(*this);
  snapshots = std::make_unique<SnapshotScheduler>(store.db_file(), store.snapshots_dir());
  upload_sweeper = std::make_unique<UploadSweeper>(store, *media);
  transcriptions->on_words([this](const std::filesystem::path& recording,
                                  const std::vector<TimedWord>& words) {
    keep_word_timings(*this, recording, words);
  });
}

App::~App() = default;

}  // namespace quillet
