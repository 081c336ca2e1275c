/*
 * Keeps a take as numbered objects in one store and joins them into a single media object in
 * another. Parts are written one by one under the take's id, assemble_take reads them back by
 * index while hashing, and remove_take_parts clears them away.
 */
#include "takes/take_objects.h"

#include <cstdio>
#include <iostream>
#include <vector>

#include "support/sha256.h"
#include "takes/take_file.h"

namespace quillet {
namespace {

std::string part_key(const std::string& id, std::int64_t index) {
  char number[16];
  // Zero padding makes name order match number order up to 99999999: part 12 of take "a" is
  // "a/00000012".
  std::snprintf(number, sizeof number, "%08lld", static_cast<long long>(index));
  return id + "/" + number;
}

}  // namespace

void put_take_part(ObjectStore& parts, const std::string& id, std::int64_t index,
                   std::string_view data) {
  auto writer = parts.put(part_key(id, index));
  writer->write(data);
  writer->commit();
}

std::string take_upload_name(const TakeRow& row) { return row.id + "." + row.format; }

StoredFile assemble_take(ObjectStore& parts, ObjectStore& media, const TakeRow& row) {
  auto out = media.put(take_upload_name(row));
  Sha256 sha;
  auto append = [&](std::string_view bytes) {
    out->write(bytes);
    sha.update(bytes);
    return true;
  };
  // The header precedes the audio, so its length comes from row.size before any part is read.
  if (row.format == "wav")
    append(wav_header(static_cast<std::uint32_t>(row.size),
                      static_cast<std::uint32_t>(row.sample_rate)));
  std::uint64_t audio = 0;
  for (std::int64_t i = 0; i < row.chunks; ++i)
    audio += parts.read(part_key(row.id, i), 0, std::nullopt, append);
  // audio counts part bytes without the header. A mismatch throws before commit is reached.
  if (audio != static_cast<std::uint64_t>(row.size))
    throw ObjectError("the parts of take " + row.id + " hold " + std::to_string(audio) +
                      " bytes where " + std::to_string(row.size) + " were acknowledged");
  out->commit();
  return StoredFile{static_cast<std::int64_t>(out->size()), sha.hex(),
                    "object:" + std::to_string(out->size())};
}

void remove_take_parts(ObjectStore& parts, const std::string& id) {
  try {
    std::vector<std::string> keys;
    // The slash keeps take "a1" from matching the parts of "a10". Keys are gathered first, so
    // nothing is removed during the listing.
    parts.list(id + "/", [&](const ObjectInfo& o) { keys.push_back(o.key); });
    for (const auto& key : keys) parts.remove(key);
  } catch (const std::exception& e) {
    // A failure is only logged, so the caller carries on; parts not yet removed remain.
    std::cerr << "takes: the parts of take " << id << " stay for now: " << e.what() << std::endl;
  }
}

}  // namespace quillet
