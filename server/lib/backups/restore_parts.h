// The parts of a restore being uploaded. Without a part size they come one after another, of any
// size. With one (named when the restore starts), up to kRestorePartsInFlight come at once in any
// order within that window: part i holds the bytes from i × size, and only the last may be
// shorter. A part already received, still arriving, or outside the window is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace quillet {

inline constexpr std::int64_t kRestorePartsInFlight = 8;

class RestoreParts {
 public:
  // `part_bytes` 0: parts one after another.
  explicit RestoreParts(std::uint64_t part_bytes) : part_bytes_(part_bytes) {}

  // Where part `index` is to be written, or nothing when it is not expected now.
  std::optional<std::uint64_t> begin(std::int64_t index);
  // Part `index` arrived whole with `bytes` bytes; answers why it cannot be kept (it is then
  // forgotten, to be sent again), or nothing when it is kept.
  std::optional<std::string> end(std::int64_t index, std::uint64_t bytes);
  // Part `index` did not arrive whole: it may be sent again.
  void abandon(std::int64_t index) { in_flight_.erase(index); }

  // The first part not yet received.
  std::int64_t next() const { return next_; }
  // The length of the backup received so far (its parts without a gap).
  std::uint64_t bytes() const;
  // The most bytes part `index` may hold (the caller bounds the size in any case).
  std::uint64_t part_limit(std::uint64_t max) const { return part_bytes_ ? part_bytes_ : max; }
  // Why the upload cannot be finished yet (a part still arriving or missing), or nothing.
  std::optional<std::string> unfinished() const;

 private:
  std::uint64_t part_bytes_;
  std::int64_t next_ = 0;
  std::uint64_t sequential_bytes_ = 0;
  std::set<std::int64_t> received_;   // beyond next_
  std::set<std::int64_t> in_flight_;
  std::optional<std::int64_t> last_;  // the shorter part, which ends the backup
  std::uint64_t last_bytes_ = 0;
};

}  // namespace quillet
