/*
 * Feeds chunks of bytes to a LineReader and compares the lines it hands out, terminators included.
 * Lines may come out of any feed, and finish gives up the unterminated rest, so both are collected
 * in order.
 */
#include "line_reader.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

using Lines = std::vector<std::string>;

// A carriage return ends a line just when the buffered bytes hold no newline. Hence "a\r" is
// delivered at once, and a newline arriving in the next chunk becomes a line of its own.
TEST(LineReader, SplitsByNewlineThenCarriageReturn) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Lines expected;
  } cases[] = {
      {"newline lines", {"a\nb\n"}, {"a\n", "b\n"}},
      {"crlf arriving together stays whole", {"a\r\nb\r\n"}, {"a\r\n", "b\r\n"}},
      {"carriage returns when no newline", {"10%\r20%\r"}, {"10%\r", "20%\r"}},
      {"newline first when both present", {"10%\r20%\n"}, {"10%\r20%\n"}},
      {"line split across chunks", {"hel", "lo\nwor", "ld\n"}, {"hello\n", "world\n"}},
      {"cr then lf in separate chunks", {"a\r", "\nb\n"}, {"a\r", "\n", "b\n"}},
      {"partial last line at end", {"done\ntail"}, {"done\n", "tail"}},
      {"empty stream", {}, {}},
      {"invalid utf-8 kept as bytes", {"\xff\xfe\n"}, {"\xff\xfe\n"}},
  };
  for (const auto& c : cases) {
    LineReader reader;
    Lines got;
    for (const auto& chunk : c.chunks)
      for (auto& line : reader.feed(chunk)) got.push_back(line);
    for (auto& line : reader.finish()) got.push_back(line);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quillet
