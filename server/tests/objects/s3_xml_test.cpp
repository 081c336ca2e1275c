/*
 * Feeds hand-written strings to the object key checks, the S3 reply readers and the settings
 * reader, and compares each answer with one worked out by hand, so no server is contacted. The
 * reply readers report a refusal as an empty optional, while the settings reader throws
 * std::runtime_error, and the tests check each in its own way. Nearly everything is local to one
 * test. The exception is the process environment, which the settings test overwrites row by row
 * and clears at its end.
 */
#include "objects/s3_xml.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "objects/object_key.h"
#include "objects/s3_settings.h"

namespace quillet::test {
namespace {

TEST(ObjectKeys, OnlyPlainNamesUnderTheStoreAreKeys) {
  // The row with a zero byte gives its length, 3, because a plain literal would stop at the zero
  // and become "a", which is a valid key. The last two rows fix the length limit: 512 characters
  // pass and 513 do not.
  const std::pair<std::string, bool> cases[] = {
      {"abc.webm", true},        {"takes/12/000001.part", true}, {"a-b_c.D9", true},
      {"", false},               {".", false},                   {"..", false},
      {"../x", false},           {"a/../x", false},              {"/x", false},
      {"x/", false},             {"a//b", false},                {".tmp-1", false},
      {"a/.hidden", false},      {"a\\b", false},                {"a b", false},
      {"a%2e", false},           {"\xC3\xA7", false},            {std::string("a\0b", 3), false},
      {"a\nb", false},           {std::string(512, 'k'), true},  {std::string(513, 'k'), false},
  };
  for (const auto& [key, valid] : cases) EXPECT_EQ(valid_object_key(key), valid) << key;
  // A prefix may be empty or end in a slash, which a key may not: "takes/" passes here while "x/"
  // is refused above.
  EXPECT_TRUE(valid_object_prefix(""));
  EXPECT_TRUE(valid_object_prefix("takes/"));
  EXPECT_FALSE(valid_object_prefix("../"));
  EXPECT_FALSE(valid_object_prefix("/"));
}

TEST(S3Replies, ErrorsAreReadAndBoundedAndMalformedOnesIgnored) {
  struct Case {
    std::string body;
    std::optional<std::pair<std::string, std::string>> expect;
  };
  // In the last row, &#x41; is hexadecimal for A and &#66; decimal for B. Zero and 0x110000, one
  // past the last Unicode code point, each become U+FFFD, the bytes EF BF BD. An unknown entity
  // and one with bad digits stay as they were written. The row of 5000 letters shows a code cut to
  // 100.
  const Case cases[] = {
      {"<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code><Message>gone &amp; lost</Message>"
       "</Error>",
       std::make_pair("NoSuchKey", "gone & lost")},
      {"<Error><Code>AccessDenied</Code></Error>", std::make_pair("AccessDenied", "")},
      {"<Error><Code>Unclosed", std::make_pair("", "")},  // no closing </Error>: not an error
      {"", std::nullopt},
      {"<html>502 Bad Gateway</html>", std::nullopt},
      {"<Error><Code>" + std::string(5000, 'C') + "</Code></Error>",
       std::make_pair(std::string(100, 'C'), "")},
      {"<Error><Message>&#x41;&#66;&#0;&#x110000;&bogus;&#xZZ;</Message></Error>",
       std::make_pair("", "AB\xEF\xBF\xBD\xEF\xBF\xBD&bogus;&#xZZ;")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    const auto error = parse_s3_error(c.body);
    // The row for this body holds a pair of empty strings, so the has_value comparison below would
    // demand an error. This branch expects none and skips that comparison.
    if (c.body == "<Error><Code>Unclosed") {
      EXPECT_FALSE(error);
      continue;
    }
    // Stops the test on a mismatch, so that c.expect certainly holds a pair when it is
    // dereferenced below.
    ASSERT_EQ(error.has_value(), c.expect.has_value());
    if (error) {
      EXPECT_EQ(error->code, c.expect->first);
      EXPECT_EQ(error->message, c.expect->second);
    }
  }
}

TEST(S3Replies, ListingsPagesAndTheirHostileForms) {
  // The first stamp is one minute after the epoch, hence 60, and the second has no fraction of a
  // second, so both forms must be read. The key's &amp; is decoded to &, and the token comes back
  // character for character, ready to be sent for the next page.
  const auto page = parse_list_objects(
      "<ListBucketResult><IsTruncated>true</IsTruncated>"
      "<Contents><Key>u/a.webm</Key><LastModified>1970-01-01T00:01:00.000Z</LastModified>"
      "<Size>12</Size></Contents>"
      "<Contents><Key>u/b&amp;c</Key><LastModified>1970-01-01T00:00:00Z</LastModified><Size>0</Size>"
      "</Contents>"
      "<NextContinuationToken>tok+/=</NextContinuationToken></ListBucketResult>");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->objects.size(), 2u);
  EXPECT_EQ(page->objects[0].key, "u/a.webm");
  EXPECT_EQ(page->objects[0].size, 12u);
  EXPECT_EQ(page->objects[0].modified, 60);
  EXPECT_EQ(page->objects[1].key, "u/b&c");
  EXPECT_EQ(page->next_token, "tok+/=");

  // An entry that lacks its size or time, or has one that cannot be read, refuses the whole page
  // instead of being left out, so a caller cannot take a partial listing for a full one. The long
  // size is more than 64 bits can hold and must not wrap to some smaller number.
  const std::string refused[] = {
      "",
      "<Error><Code>AccessDenied</Code></Error>",
      // truncated without a way on would loop for ever
      "<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>",
      "<ListBucketResult><Contents><Key>a</Key><LastModified>2026-01-01T00:00:00Z</LastModified>"
      "<Size>-1</Size></Contents></ListBucketResult>",
      "<ListBucketResult><Contents><Key>a</Key><LastModified>2026-01-01T00:00:00Z</LastModified>"
      "<Size>99999999999999999999999</Size></Contents></ListBucketResult>",
      "<ListBucketResult><Contents><Key>a</Key></Contents></ListBucketResult>",
      "<ListBucketResult><Contents><Key>a</Key><Size>1</Size></Contents></ListBucketResult>",
      "<ListBucketResult><Contents><Key>a</Key><LastModified>yesterday</LastModified><Size>1</Size>"
      "</Contents></ListBucketResult>",
  };
  for (const auto& body : refused) EXPECT_FALSE(parse_list_objects(body)) << body;

  // An empty bucket is an answer, not a refusal: the page exists, holds no objects and has no
  // token, which tells the caller to stop.
  const auto empty = parse_list_objects("<ListBucketResult><IsTruncated>false</IsTruncated>"
                                        "</ListBucketResult>");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->objects.empty());
  EXPECT_FALSE(empty->next_token);

  // A huge listing is read in time proportional to its size.
  std::string many = "<ListBucketResult>";
  // Only the count is asserted; the reading time shows in how long the test runs.
  for (int i = 0; i < 20000; ++i)
    many += "<Contents><Key>k" + std::to_string(i) +
            "</Key><LastModified>2026-01-01T00:00:00Z</LastModified><Size>1</Size></Contents>";
  EXPECT_EQ(parse_list_objects(many + "</ListBucketResult>")->objects.size(), 20000u);
}

TEST(S3Replies, UnfinishedUploadsAndUploadIds) {
  // This listing continues from two markers, a key and an upload id, which are returned together
  // as a pair. As with objects, an entry without its UploadId, or a truncated page without
  // markers, refuses the page.
  const auto page = parse_multipart_uploads(
      "<ListMultipartUploadsResult><IsTruncated>true</IsTruncated>"
      "<NextKeyMarker>t/b</NextKeyMarker><NextUploadIdMarker>2~x</NextUploadIdMarker>"
      "<Upload><Key>t/a</Key><UploadId>2~abc</UploadId><Initiated>2026-12-18T12:55:18.303Z"
      "</Initiated></Upload></ListMultipartUploadsResult>");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->uploads.size(), 1u);
  EXPECT_EQ(page->uploads[0].upload_id, "2~abc");
  EXPECT_EQ(page->next_markers, std::make_pair(std::string("t/b"), std::string("2~x")));
  EXPECT_FALSE(parse_multipart_uploads("<ListMultipartUploadsResult><Upload><Key>a</Key>"
                                       "</Upload></ListMultipartUploadsResult>"));
  EXPECT_FALSE(parse_multipart_uploads("<ListMultipartUploadsResult><IsTruncated>true"
                                       "</IsTruncated></ListMultipartUploadsResult>"));

  // The id counts only inside the expected root element, so an UploadId within an Error document
  // is not taken for a started upload.
  EXPECT_EQ(parse_upload_id("<InitiateMultipartUploadResult><UploadId>2~q</UploadId>"
                            "</InitiateMultipartUploadResult>"),
            "2~q");
  EXPECT_FALSE(parse_upload_id("<InitiateMultipartUploadResult></InitiateMultipartUploadResult>"));
  EXPECT_FALSE(parse_upload_id("<Error><UploadId>x</UploadId></Error>"));

  // Part numbers come from the position in the list, counted from 1, so ETags must be passed in
  // part order. They are escaped on the way: the quotes around e<2> become &quot; and its brackets
  // &lt; and &gt;.
  EXPECT_EQ(complete_upload_body({"\"e1\"", "\"e<2>\""}),
            "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>&quot;e1&quot;</ETag>"
            "</Part><Part><PartNumber>2</PartNumber><ETag>&quot;e&lt;2&gt;&quot;</ETag></Part>"
            "</CompleteMultipartUpload>");
}

TEST(S3Replies, TimeStamps) {
  EXPECT_EQ(parse_s3_time("1970-01-01T00:00:10.000Z"), 10);
  // Worked out: 2026 begins at 1767225600, December 18 is 351 days later (30326400 seconds), and
  // 12:55:18 adds 46518.
  EXPECT_EQ(parse_s3_time("2026-12-18T12:55:18Z"), 1797598518);
  // In order: nothing, a date alone, month 13, hour 25, no closing Z, letters for digits, and a
  // space where the T belongs.
  for (const char* bad : {"", "2026-12-18", "2026-13-18T12:55:18Z", "2026-12-18T25:00:00Z",
                          "2026-12-18T12:55:18", "abcd-ef-ghTij:kl:mnZ", "2026-12-18 12:55:18Z"})
    EXPECT_FALSE(parse_s3_time(bad)) << bad;
}

// Settings are checked at start: a bad one is named, the secret never shown.
TEST(S3Settings, BadSettingsAreNamedWithoutTheSecret) {
  struct Case {
    const char* endpoint;
    const char* bucket;
    const char* key;
    const char* secret;
    const char* named;  // nullptr: accepted
  };
  // Each row after the first spoils one value and keeps the others acceptable, so the variable
  // named in the message can only be the one at fault. An endpoint may not carry a user and
  // password or end in a slash, and a bucket may not have capitals.
  const Case cases[] = {
      {"http://127.0.0.1:7480", "media", "AK", "s3cr:et", nullptr},
      {"ftp://127.0.0.1", "media", "AK", "s3cr:et", "QUILLET_S3_ENDPOINT"},
      {"http://u:p@127.0.0.1", "media", "AK", "s3cr:et", "QUILLET_S3_ENDPOINT"},
      {"http://127.0.0.1/", "media", "AK", "s3cr:et", "QUILLET_S3_ENDPOINT"},
      {"http://127.0.0.1", "", "AK", "s3cr:et", "QUILLET_S3_BUCKET"},
      {"http://127.0.0.1", "../etc", "AK", "s3cr:et", "QUILLET_S3_BUCKET"},
      {"http://127.0.0.1", "Media", "AK", "s3cr:et", "QUILLET_S3_BUCKET"},
      {"http://127.0.0.1", "media", "", "s3cr:et", "QUILLET_S3_KEY"},
      {"http://127.0.0.1", "media", "AK", "", "QUILLET_S3_SECRET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.endpoint) + " " + c.bucket);
    // The last argument, 1, overwrites, so neither the previous row nor the shell's own
    // environment leaks into this one.
    setenv("QUILLET_S3_ENDPOINT", c.endpoint, 1);
    setenv("QUILLET_S3_BUCKET", c.bucket, 1);
    setenv("QUILLET_S3_KEY", c.key, 1);
    setenv("QUILLET_S3_SECRET", c.secret, 1);
    try {
      const S3Settings s = s3_settings_from_env();
      // Reached only when the settings were accepted, so a row that expects a refusal fails here.
      EXPECT_EQ(c.named, nullptr);
      EXPECT_EQ(s.secret, c.secret);
    } catch (const std::runtime_error& e) {
      ASSERT_NE(c.named, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
      // The empty secret is skipped because find of an empty string succeeds at position 0 in any
      // message.
      if (*c.secret) EXPECT_EQ(std::string(e.what()).find(c.secret), std::string::npos);
    }
  }
  // With the variables gone, the settings are read without an exception and count as switched off,
  // unlike the half-filled ones above. It also keeps the table's values from later tests in the
  // same process.
  for (const char* name : {"QUILLET_S3_ENDPOINT", "QUILLET_S3_BUCKET", "QUILLET_S3_KEY",
                           "QUILLET_S3_SECRET"})
    unsetenv(name);
  EXPECT_FALSE(s3_settings_from_env().enabled());
}

}  // namespace
}  // namespace quillet::test
