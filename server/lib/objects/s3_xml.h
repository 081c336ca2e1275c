// The few S3 XML replies the S3 engine reads, taken apart without a general XML parser: each
// reader looks only for the elements it needs, decodes the five named entities and numeric
// references, and gives up (nothing, or what it found so far) on anything malformed. Bounded by
// the reply's size, which the caller limits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "objects/object_store.h"

namespace quillet {

// <Error><Code>NoSuchKey</Code><Message>...</Message></Error>
struct S3ErrorReply {
  std::string code;
  std::string message;
};
// The error a reply body holds, or nothing when it holds none.
std::optional<S3ErrorReply> parse_s3_error(std::string_view body);

// ListObjectsV2: the objects of one page, and the token for the next page when truncated.
struct S3ListPage {
  std::vector<ObjectInfo> objects;  // keys as listed (not checked here)
  std::optional<std::string> next_token;
};
std::optional<S3ListPage> parse_list_objects(std::string_view body);

// ListMultipartUploads: the uploads in progress, and where the next page starts when truncated.
struct S3Upload {
  std::string key;
  std::string upload_id;
  std::string initiated;  // "2026-12-18T12:55:18.303Z"
};
struct S3UploadsPage {
  std::vector<S3Upload> uploads;
  std::optional<std::pair<std::string, std::string>> next_markers;  // key, upload id
};
std::optional<S3UploadsPage> parse_multipart_uploads(std::string_view body);

// The UploadId of an InitiateMultipartUploadResult, or nothing.
std::optional<std::string> parse_upload_id(std::string_view body);

// The CompleteMultipartUpload request for parts 1..n with these ETags.
std::string complete_upload_body(const std::vector<std::string>& etags);

// Seconds since the epoch of an S3 time stamp ("YYYY-MM-DDTHH:MM:SS[.fff]Z"), or nothing.
std::optional<std::int64_t> parse_s3_time(std::string_view text);

}  // namespace quillet
