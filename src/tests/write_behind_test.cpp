/*
 * Drives WriteBehind as a reader would: ask space() for room, copy bytes in, report them with
 * fill(), and call finish() at the end. The sink is a lambda that records what it is given or
 * fails on purpose.
 */
#include "write_behind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace quillet {
namespace {

// Feeds `input` through a WriteBehind in pieces of at most `piece` bytes; answers what the sink saw.
std::string pass_through(const std::string& input, std::size_t piece, std::size_t block,
                         std::size_t blocks, std::vector<std::size_t>* writes = nullptr) {
  std::string out;
  WriteBehind spool(
      [&](const char* data, std::size_t size) {
        out.append(data, size);
        if (writes) writes->push_back(size);
        return 0;
      },
      block, blocks);
  std::size_t at = 0;
  while (at < input.size()) {
    std::span<char> room = spool.space();
    // space() may offer less than a piece, so each copy takes the smallest of the three limits.
    std::size_t n = std::min({piece, room.size(), input.size() - at});
    std::memcpy(room.data(), input.data() + at, n);
    spool.fill(n);
    at += n;
  }
  // The last, partly filled block may still be waiting, so `out` is complete only after finish().
  EXPECT_EQ(spool.finish(), 0);
  return out;
}

TEST(WriteBehind, WritesEveryByteInOrderInWholeBlocks) {
  std::string input;
  // The i / 251 term shifts the pattern every 251 bytes, so swapped blocks do not look alike.
  for (int i = 0; i < 100000; ++i) input += static_cast<char>(i * 7 + i / 251);
  struct Case {
    std::size_t piece, block, blocks;
  } cases[] = {{1, 64, 1}, {1000, 4096, 4}, {4096, 4096, 2}, {5000, 4096, 3}, {100000, 1 << 20, 4}};
  for (const auto& c : cases) {
    std::vector<std::size_t> writes;
    EXPECT_EQ(pass_through(input, c.piece, c.block, c.blocks, &writes), input)
        << c.piece << " " << c.block << " " << c.blocks;
    // Only the last write may be short: 100000 bytes in blocks of 4096 make 24 full ones and 1696
    // bytes.
    for (std::size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_EQ(writes[i], c.block);
  }
  EXPECT_EQ(pass_through("", 10, 64, 2), "");
}

TEST(WriteBehind, AFailedSinkStopsTheReaderAndIsReported) {
  int calls = 0;
  // The first write succeeds and the second reports a full disk.
  WriteBehind spool([&](const char*, std::size_t) { return ++calls == 2 ? ENOSPC : 0; }, 16, 2);
  int pieces = 0;
  for (;;) {
    std::span<char> room = spool.space();
    // An empty span is how the reader learns that the sink has failed.
    if (room.empty()) break;
    ASSERT_LT(++pieces, 1000) << "the reader was never told of the failure";
    std::memset(room.data(), 'x', room.size());
    spool.fill(room.size());
  }
  EXPECT_EQ(spool.finish(), ENOSPC);
  EXPECT_EQ(calls, 2);  // nothing more is written after the failure
}

}  // namespace
}  // namespace quillet
