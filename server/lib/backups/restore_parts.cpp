/*
 * Decides where each numbered part goes in the upload file and how much of it is contiguous.
 * Without a fixed `part_bytes_`, parts are appended one by one; with it, several may arrive out of
 * order. begin() gives the offset to write at, and end() must follow for each part begun.
 */
#include "backups/restore_parts.h"

namespace quillet {

std::optional<std::uint64_t> RestoreParts::begin(std::int64_t index) {
  if (in_flight_.count(index) || received_.count(index) || index < next_) return std::nullopt;
  if (!part_bytes_) {
    if (index != next_ || !in_flight_.empty()) return std::nullopt;
    in_flight_.insert(index);
    return sequential_bytes_;
  }
  if (index >= next_ + kRestorePartsInFlight || (last_ && index > *last_)) return std::nullopt;
  in_flight_.insert(index);
  return static_cast<std::uint64_t>(index) * part_bytes_;
}

std::optional<std::string> RestoreParts::end(std::int64_t index, std::uint64_t bytes) {
  // Released before the checks, so a refused part can be begun again.
  in_flight_.erase(index);
  if (bytes == 0) return "The part is empty.";
  if (!part_bytes_) {
    sequential_bytes_ += bytes;
    ++next_;
    return std::nullopt;
  }
  if (bytes > part_bytes_) return "The part is larger than the size this restore started with.";
  if (bytes < part_bytes_) {
    const bool later = (!received_.empty() && *received_.rbegin() > index) ||
                       (!in_flight_.empty() && *in_flight_.rbegin() > index);
    if (later || (last_ && *last_ != index)) return "Only the last part of a backup may be shorter.";
    last_ = index;
    last_bytes_ = bytes;
  }
  // With `next_` at 2 and parts 3 and 4 received, part 2 moves `next_` to 5 and empties the set.
  received_.insert(index);
  while (received_.count(next_)) received_.erase(next_++);
  return std::nullopt;
}

std::uint64_t RestoreParts::bytes() const {
  if (!part_bytes_) return sequential_bytes_;
  // With 8-byte parts and a last part 2 of 3 bytes, the total is 2 * 8 + 3 = 19.
  if (last_ && *last_ < next_) return static_cast<std::uint64_t>(*last_) * part_bytes_ + last_bytes_;
  return static_cast<std::uint64_t>(next_) * part_bytes_;
}

std::optional<std::string> RestoreParts::unfinished() const {
  if (!in_flight_.empty()) return "Parts of the backup are still arriving; finish once they are all sent.";
  // end() removes contiguous parts, so anything left lies beyond a gap at `next_`.
  if (!received_.empty())
    return "Part " + std::to_string(next_) + " of the backup is missing; send it, then finish.";
  return std::nullopt;
}

}  // namespace quillet
