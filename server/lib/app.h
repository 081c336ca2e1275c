// Everything a request handler may reach: configuration, store and the background services.
#pragma once

#include <memory>

#include "support/config.h"
#include "store/store.h"

namespace quillet {

class LoginThrottle;
class SnapshotScheduler;
class ModelDownloads;
class TranscriptionPool;
class Upkeep;
class ObjectStore;
class S3Http;
namespace pg {
class Leadership;
}

struct App {
  Config config;
  Store store;
  // Uploaded media: files in the uploads folder, or objects under "uploads/" in the S3 bucket.
  std::shared_ptr<S3Http> s3;
  std::unique_ptr<ObjectStore> media;                   // objects/open_store.cpp
  // With S3 only: the parts of takes in progress, under "takes/" (else files in DATA_DIR/takes).
  std::unique_ptr<ObjectStore> take_parts;
  std::unique_ptr<LoginThrottle> login_throttle;        // accounts.cpp
  std::unique_ptr<TranscriptionPool> transcriptions;    // transcription.cpp
  std::unique_ptr<SnapshotScheduler> snapshots;         // backups/snapshots.cpp
  std::unique_ptr<pg::Leadership> leader;               // over a shared database only
  std::unique_ptr<Upkeep> upkeep;                       // upkeep/upkeep.cpp
  std::unique_ptr<ModelDownloads> model_downloads;      // speech/model_download.cpp

  explicit App(Config c);
  ~App();
};

}  // namespace quillet
