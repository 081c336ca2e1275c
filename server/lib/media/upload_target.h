// Where a new upload's bytes go while they arrive: a temporary file in the uploads folder (local
// files, as the desktop edition always had) or an object being written to the media store. Until
// commit() returns nothing is visible under the name; destroyed before that, nothing remains.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "handler.h"
#include "store/media_store.h"

namespace quillet {

class UploadTarget {
 public:
  virtual ~UploadTarget() = default;
  // Appends bytes; throws std::system_error (disk) or ObjectError (store) when they cannot be kept.
  virtual void write(std::string_view data) = 0;
  // Makes upload `name` whole and durable; answers its size, SHA-256 and stamp. Throws as write().
  virtual StoredFile commit() = 0;

  // A target for upload `name` in the app's media store; `hash` false leaves sha256 empty.
  static std::unique_ptr<UploadTarget> open(App& app, const std::string& name, bool hash = true);
};

// The answer to a failed write or commit: 507 naming the disk's reason, or 503 when the media
// store failed (its details, which name its address, go to the log only).
HttpError store_failure(const std::exception& e);

// The answer when the media store cannot be reached to read (503), after logging why.
HttpError store_unavailable(const std::exception& e);

}  // namespace quillet
