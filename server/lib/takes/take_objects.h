// Takes in progress when media live in an S3 store: each acknowledged part is its own object
// "takes/ID/NNNNNNNN" (written whole before the part is acknowledged), and finishing assembles
// them, behind the WAV header when the take is WAV, into the upload "ID.FORMAT". The take's row
// stays the commit point: a finish killed half-way writes the same object again next time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "objects/object_store.h"
#include "store/media_store.h"
#include "takes/takes_store.h"

namespace quillet {

// Stores part `index` of take `id`, replacing any earlier try of the same part. Throws ObjectError.
void put_take_part(ObjectStore& parts, const std::string& id, std::int64_t index,
                   std::string_view data);

// The upload name a finished take gets in the store: its id with its format's extension.
std::string take_upload_name(const TakeRow& row);

// Writes the upload of take `row` (header, then parts 0..chunks-1 in order) to `media`; answers
// its size and SHA-256. Throws ObjectError, or ObjectNotFound when an acknowledged part is gone.
StoredFile assemble_take(ObjectStore& parts, ObjectStore& media, const TakeRow& row);

// Removes the parts of take `id` (any number of them); failures are left to the next call.
void remove_take_parts(ObjectStore& parts, const std::string& id);

}  // namespace quillet
