// Removes uploads that nothing has used for a while, so that unused files cannot fill the disk.
// An upload stays while any story (draft or published), the application logo, a take in
// progress or a kept database snapshot refers to it, and for a week after it was uploaded or
// last referenced. Files under DATA_DIR/takes are not uploads and are never looked at.
#pragma once

#include <chrono>
#include <cstdint>

#include "store/store.h"

namespace quillet {

class ObjectStore;

// How long an upload nothing refers to is kept after it was uploaded or last referenced.
inline constexpr auto kUnusedUploadDays = std::chrono::days(7);
// How long a write may stay unfinished before the sweep abandons it (an instance died mid-way).
inline constexpr auto kStaleWrite = std::chrono::hours(24);

struct SweepResult {
  size_t removed = 0;
  std::uint64_t bytes = 0;
};

// Removes the uploads (row and file) that nothing refers to and nobody has used since
// `now - kUnusedUploadDays`, abandons writes begun more than kStaleWrite ago and, in a shared
// store, removes objects that no row names and that are older than that. Removes nothing
// when a snapshot cannot be read. Throws DbError, or ObjectError when the media store fails.
SweepResult sweep_uploads(Store& store, ObjectStore& media,
                          std::chrono::system_clock::time_point now);
// The same over the uploads folder's files.
SweepResult sweep_uploads(Store& store, std::chrono::system_clock::time_point now);

}  // namespace quillet
