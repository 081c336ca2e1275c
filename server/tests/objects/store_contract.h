// What every object store engine promises, checked the same way for each (local files in
// local_store_test.cpp, S3 in s3_store_s3_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objects/object_store.h"

namespace quillet::test {

// Bytes that differ at every offset, so a shifted range shows.
inline std::string pattern_bytes(std::size_t n) {
  // The factor 131 is odd, so the low byte takes all 256 values before it repeats: offsets 0, 1
  // and 2 give 0, 131 and 6. Adding i / 251 keeps the next round from being the same: offset 256
  // gives 1 where offset 0 gave 0.
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return out;
}

inline void put_object(ObjectStore& store, const std::string& key, std::string_view bytes,
                       std::size_t piece = 64 * 1024) {
  auto writer = store.put(key);
  // substr cuts the last piece at the end of the data. For empty input the loop does not run, and
  // the commit alone must create an empty object.
  for (std::size_t at = 0; at < bytes.size(); at += piece) writer->write(bytes.substr(at, piece));
  writer->commit();
}

inline std::string read_range(ObjectStore& store, const std::string& key, std::uint64_t offset,
                              std::optional<std::uint64_t> length) {
  std::string out;
  // Returning true asks for the next piece. The count the store returns is checked against the
  // bytes that really arrived, so each test that reads through here checks that too.
  const auto given = store.read(key, offset, length, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  EXPECT_EQ(given, out.size());
  return out;
}

inline void check_round_trip_and_ranges(ObjectStore& store) {
  const std::string bytes = pattern_bytes(300'000);
  // Pieces of 7,000 do not divide 300,000 evenly: 42 full ones and a last one of 6,000, so the
  // joins fall at uneven offsets.
  put_object(store, "rt/sample.bin", bytes, 7'000);
  EXPECT_EQ(store.size("rt/sample.bin"), bytes.size());
  EXPECT_EQ(read_range(store, "rt/sample.bin", 0, std::nullopt), bytes);

  struct Case {
    std::uint64_t offset;
    std::optional<std::uint64_t> length;
    std::uint64_t expect_from, expect_count;
  };
  const Case cases[] = {
      {0, 1, 0, 1},                           // first byte
      {299'999, std::nullopt, 299'999, 1},    // last byte, open end
      {1000, 65'536, 1000, 65'536},           // a middle piece
      {200'000, 5'000'000, 200'000, 100'000}, // a length past the end is cut at the end
      {123, 0, 0, 0},                         // nothing asked, nothing given
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset));
    EXPECT_EQ(read_range(store, "rt/sample.bin", c.offset, c.length),
              bytes.substr(c.expect_from, c.expect_count));
  }
  // An offset equal to the size is already out of range. In the second call, offset plus length
  // wraps round to 4 in 64 bits, so an engine that adds before it compares would take this for a
  // range near the start.
  EXPECT_THROW(read_range(store, "rt/sample.bin", 300'000, std::nullopt), ObjectRangeError);
  EXPECT_THROW(read_range(store, "rt/sample.bin", ~0ull - 5, 10), ObjectRangeError);

  put_object(store, "rt/empty.bin", "");
  EXPECT_EQ(store.size("rt/empty.bin"), 0u);
  // Offset 0 equals the size here too, but reading an empty object from its start gives nothing
  // instead of throwing.
  EXPECT_EQ(read_range(store, "rt/empty.bin", 0, std::nullopt), "");

  // The new content is far shorter than the old, so leftover bytes of the first object would show
  // in the read.
  put_object(store, "rt/sample.bin", "replaced");
  EXPECT_EQ(read_range(store, "rt/sample.bin", 0, std::nullopt), "replaced");
}

inline void check_missing_objects(ObjectStore& store) {
  EXPECT_FALSE(store.size("missing/none.bin"));
  EXPECT_FALSE(store.exists("missing/none.bin"));
  EXPECT_THROW(read_range(store, "missing/none.bin", 0, std::nullopt), ObjectNotFound);
  // A zero length gives nothing on an object that exists, but it must not hide that this one is
  // missing.
  EXPECT_THROW(read_range(store, "missing/none.bin", 10, 0), ObjectNotFound);
  // Removing what is not there is no error, so a removal can be repeated.
  EXPECT_NO_THROW(store.remove("missing/none.bin"));
  put_object(store, "missing/gone.bin", "x");
  store.remove("missing/gone.bin");
  EXPECT_FALSE(store.exists("missing/gone.bin"));
}

// A write given up before commit, or never committed, leaves no object behind.
inline void check_uncommitted_writes_leave_nothing(ObjectStore& store, std::size_t big) {
  // The caller chooses the larger size, so that an engine which handles big writes in another way
  // can be sent down that path.
  for (const std::size_t n : {std::size_t{10}, big}) {
    SCOPED_TRACE(n);
    {
      // The writer is destroyed at the end of this block without a commit, which is the abandoned
      // write being tested. The key must be absent both while the writer is open and after it has
      // gone.
      auto writer = store.put("partial/take.wav");
      writer->write(pattern_bytes(n));
      EXPECT_EQ(writer->size(), n);
      EXPECT_FALSE(store.exists("partial/take.wav"));
    }
    EXPECT_FALSE(store.exists("partial/take.wav"));
  }
  // Listing the prefix also catches leftovers stored under another name, which exists would not
  // see.
  int listed = 0;
  store.list("partial/", [&](const ObjectInfo&) { ++listed; });
  EXPECT_EQ(listed, 0);
  auto writer = store.put("partial/done.wav");
  writer->write("abc");
  writer->commit();
  // A commit uses the writer up: both later calls throw, and the object keeps the bytes it was
  // committed with.
  EXPECT_THROW(writer->write("more"), ObjectError);
  EXPECT_THROW(writer->commit(), ObjectError);
  EXPECT_EQ(read_range(store, "partial/done.wav", 0, std::nullopt), "abc");
}

inline void check_bad_keys_refused(ObjectStore& store) {
  // The literal with \xA7 is split because the letter a after it is a hexadecimal digit and would
  // be read into the escape. The one with a zero byte gives its length for the same reason as in
  // the key test: otherwise it would end at the zero.
  const std::string bad[] = {"",      "../escape", "/absolute", "a//b",   ".hidden", "a/../b",
                             "a/./b", "trailing/", "back\\slash", "sp ace", "ac\xC3\xA7" "a",
                             std::string("nul\0x", 5), "a/.tmp-x", std::string(513, 'a'),  "..",      "q?x=1"};
  for (const auto& key : bad) {
    SCOPED_TRACE(key);
    // The key is refused by put itself, before there is a writer, and with invalid_argument, which
    // marks a mistake of the caller and not a state of the store.
    EXPECT_THROW(store.put(key), std::invalid_argument);
    EXPECT_THROW(read_range(store, key, 0, std::nullopt), std::invalid_argument);
    EXPECT_THROW(store.size(key), std::invalid_argument);
    EXPECT_THROW(store.remove(key), std::invalid_argument);
  }
  EXPECT_THROW(store.list("../", [](const ObjectInfo&) {}), std::invalid_argument);
}

inline void check_listing_and_sink_stop(ObjectStore& store) {
  put_object(store, "list/a/1.bin", "1");
  put_object(store, "list/a/2.bin", "22");
  put_object(store, "list/b/1.bin", "333");
  std::vector<std::pair<std::string, std::uint64_t>> found;
  store.list("list/a/", [&](const ObjectInfo& o) { found.emplace_back(o.key, o.size); });
  // Sorted because the contract promises no listing order.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::pair<std::string, std::uint64_t>>{{"list/a/1.bin", 1},
                                                                        {"list/a/2.bin", 2}}));
  found.clear();
  store.list("list/", [&](const ObjectInfo& o) { found.emplace_back(o.key, o.size); });
  // The count of 3 holds only while list/long.bin, stored just below, is not there yet.
  EXPECT_EQ(found.size(), 3u);

  put_object(store, "list/long.bin", pattern_bytes(2'000'000));
  std::size_t got = 0;
  int pieces = 0;
  store.read("list/long.bin", 0, std::nullopt, [&](std::string_view piece) {
    got += piece.size();
    // The first piece makes pieces 1, and 1 < 1 is false, so the sink refuses more at once. Fewer
    // than 2,000,000 bytes then proves that the engine stopped and that it does not hand over a
    // large object in one piece.
    return ++pieces < 1;
  });
  EXPECT_LT(got, 2'000'000u);
}

}  // namespace quillet::test
