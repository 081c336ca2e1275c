/*
 * Picks values out of S3's XML replies by searching for literal tags, and builds the one XML body
 * that is sent. The page readers check for the expected root, step through the repeated elements
 * with element(), and pull fields from each through text_of(), which also decodes entities. A bad
 * entry or a truncated page without a marker voids the whole page, so a caller cannot take a
 * partial listing for a full one.
 */
#include "objects/s3_xml.h"

#include <charconv>
#include <ctime>

#include "support/support.h"

namespace quillet {
namespace {

// The text of the first element <tag>...</tag> in `body` at or after `from`; `end` gets the
// position after its closing tag. Nothing when absent or unclosed.
std::optional<std::string_view> element(std::string_view body, std::string_view tag,
                                        std::size_t from = 0, std::size_t* end = nullptr) {
  // The '>' makes the match exact: "<Upload>" does not match "<UploadId>". A tag with attributes
  // is not found either. The result is a view into body and lives no longer than it.
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const auto start = body.find(open, from);
  if (start == std::string_view::npos) return std::nullopt;
  const auto text = start + open.size();
  const auto stop = body.find(close, text);
  if (stop == std::string_view::npos) return std::nullopt;
  if (end) *end = stop + close.size();
  return body.substr(text, stop - text);
}

// Decodes one entity at the start of `text` ("&amp;" ...) into `out`; answers its length, or 0
// when it is not one (the '&' is then kept as it is).
std::size_t decode_entity(std::string_view text, std::string& out) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (const auto& [name, c] : kNamed)
    if (text.substr(0, name.size()) == name) {
      out += c;
      return name.size();
    }
  const auto semi = text.find(';');
  // A numeric reference needs "&#", a digit and ';'. The limit of 12 keeps a distant semicolon in
  // ordinary text from being taken as the end.
  if (text.size() < 4 || text[1] != '#' || semi == std::string_view::npos || semi > 12) return 0;
  const bool hex = text[2] == 'x' || text[2] == 'X';
  const char* first = text.data() + (hex ? 3 : 2);
  std::uint32_t cp = 0;
  const auto [ptr, ec] = std::from_chars(first, text.data() + semi, cp, hex ? 16 : 10);
  // Everything up to the ';' must be digits: "&#65;" gives 65, appends "A" and returns 5, while
  // "&#6z;" returns 0.
  if (ec != std::errc() || ptr != text.data() + semi || first == ptr) return 0;
  append_utf8(out, cp);
  return semi + 1;
}

// One pass, so decoded text is not decoded again: "&amp;lt;" becomes "&lt;" and not "<".
std::string decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = text[i] == '&' ? decode_entity(text.substr(i), out) : 0;
    if (n == 0) out += text[i++];
    else i += n;
  }
  return out;
}

// A missing element and an empty one both give "", so callers that need a value test for empty.
std::string text_of(std::string_view body, std::string_view tag) {
  const auto found = element(body, tag);
  return found ? decode(*found) : std::string();
}

// The whole text must be digits: signs, blanks, trailing characters and values beyond 64 bits give
// nothing.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

bool truncated(std::string_view body) { return text_of(body, "IsTruncated") == "true"; }

// ETags keep their quotes, so "abc" in quotes is sent as &quot;abc&quot;.
std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<S3ErrorReply> parse_s3_error(std::string_view body) {
  const auto error = element(body, "Error");
  if (!error) return std::nullopt;
  S3ErrorReply reply{text_of(*error, "Code"), text_of(*error, "Message")};
  // The lengths are capped because this text comes from the server and ends up in error messages.
  if (reply.code.size() > 100) reply.code.resize(100);
  if (reply.message.size() > 300) reply.message.resize(300);
  return reply;
}

std::optional<S3ListPage> parse_list_objects(std::string_view body) {
  // Searched without the closing '>', since the root element usually carries an xmlns attribute.
  if (body.find("<ListBucketResult") == std::string_view::npos) return std::nullopt;
  S3ListPage page;
  std::size_t at = 0, end = 0;
  while (const auto item = element(body, "Contents", at, &end)) {
    const auto size = number(text_of(*item, "Size"));
    const auto modified = parse_s3_time(text_of(*item, "LastModified"));
    if (!size || !modified) return std::nullopt;
    page.objects.push_back(ObjectInfo{text_of(*item, "Key"), *size, *modified});
    // Continues after this entry's closing tag; without it the same entry would be found again and
    // again.
    at = end;
  }
  if (truncated(body)) {
    std::string token = text_of(body, "NextContinuationToken");
    if (token.empty()) return std::nullopt;  // a truncated page without a way on
    page.next_token = std::move(token);
  }
  return page;
}

std::optional<S3UploadsPage> parse_multipart_uploads(std::string_view body) {
  if (body.find("<ListMultipartUploadsResult") == std::string_view::npos) return std::nullopt;
  S3UploadsPage page;
  std::size_t at = 0, end = 0;
  while (const auto item = element(body, "Upload", at, &end)) {
    S3Upload upload{text_of(*item, "Key"), text_of(*item, "UploadId"), text_of(*item, "Initiated")};
    if (upload.key.empty() || upload.upload_id.empty()) return std::nullopt;
    page.uploads.push_back(std::move(upload));
    at = end;
  }
  if (truncated(body)) {
    std::string key = text_of(body, "NextKeyMarker"), id = text_of(body, "NextUploadIdMarker");
    // The key marker is required to go on; the upload id marker may be empty.
    if (key.empty()) return std::nullopt;
    page.next_markers = std::make_pair(std::move(key), std::move(id));
  }
  return page;
}

std::optional<std::string> parse_upload_id(std::string_view body) {
  if (body.find("<InitiateMultipartUploadResult") == std::string_view::npos) return std::nullopt;
  std::string id = text_of(body, "UploadId");
  if (id.empty()) return std::nullopt;
  return id;
}

std::string complete_upload_body(const std::vector<std::string>& etags) {
  std::string out = "<CompleteMultipartUpload>";
  for (std::size_t i = 0; i < etags.size(); ++i)
    out += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" +
           escape(etags[i]) + "</ETag></Part>";
  return out + "</CompleteMultipartUpload>";
}

// The fixed positions are tested first, so each field can be cut out by offset. A fraction is
// skipped without being read.
std::optional<std::int64_t> parse_s3_time(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS then optional fraction, then Z
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text.back() != 'Z')
    return std::nullopt;
  auto field = [&](std::size_t at, std::size_t len) { return number(text.substr(at, len)); };
  const auto y = field(0, 4), mo = field(5, 2), d = field(8, 2), h = field(11, 2), mi = field(14, 2),
             s = field(17, 2);
  // Second 60 is let through for leap seconds. The day is checked against 31 whatever the month,
  // and timegm carries a surplus day into the next month.
  if (!y || !mo || !d || !h || !mi || !s || *mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 ||
      *mi > 59 || *s > 60)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = static_cast<int>(*y) - 1900;
  tm.tm_mon = static_cast<int>(*mo) - 1;
  tm.tm_mday = static_cast<int>(*d);
  tm.tm_hour = static_cast<int>(*h);
  tm.tm_min = static_cast<int>(*mi);
  tm.tm_sec = static_cast<int>(*s);
  // timegm reads the fields as UTC, as the Z demands; mktime would apply the local time zone.
  return static_cast<std::int64_t>(timegm(&tm));
}

}  // namespace quillet
