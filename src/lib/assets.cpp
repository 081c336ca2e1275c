/*
 * Serves files compiled into the program as Brotli streams. A request path is percent-decoded,
 * stripped of its outer slashes and tried under several names; each name is found by binary search
 * in the sorted entry table, and a hit is decompressed afresh for the caller. The store only views
 * the embedded tables, so it holds no decompressed copies and nothing changes after construction.
 */
#include "assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace quillet {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kContentTypes{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".txt", "text/plain"},
    {".wav", "audio/wav"},
    {".mp3", "audio/mpeg"},
    {".pdf", "application/pdf"},
}};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  // The size check above keeps this subtraction inside the text. The casts matter because tolower
  // is undefined for negative char values.
  return std::equal(ending.begin(), ending.end(), text.end() - ending.size(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

std::optional<std::string> decompress(const EmbeddedEntry& entry) {
  std::string out(entry.size, '\0');
  // Passed in as the room available and returned as the bytes written. A stream longer than
  // entry.size fails to decode, and a shorter one is caught by the comparison below.
  std::size_t decoded = out.size();
  // An empty file still has a (tiny) stream; a zero-sized output buffer needs a valid pointer.
  uint8_t spare = 0;
  uint8_t* target = out.empty() ? &spare : reinterpret_cast<uint8_t*>(out.data());
  if (BrotliDecoderDecompress(entry.compressed_size, entry.compressed, &decoded, target) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != entry.size) {
    return std::nullopt;
  }
  return out;
}

// The request path reduced to the store's relative form ("" becomes "index.html").
std::string normalise_request_path(std::string_view request_path) {
  // Decoding comes first so that an escaped slash is stripped like a plain one: "/docs%2F" becomes
  // "docs". One slash goes from each end, and "/" alone ends up empty.
  std::string path = percent_decode(request_path);
  if (path.ends_with('/')) path.pop_back();
  if (path.starts_with('/')) path.erase(0, 1);
  return path.empty() ? "index.html" : path;
}

}  // namespace

const AssetStore& AssetStore::embedded() {
  static const AssetStore store(
      std::span<const EmbeddedEntry>(embedded::kEntries, embedded::kEntryCount),
      std::span<const std::string_view>(embedded::kScriptDigests, embedded::kScriptDigestCount));
  return store;
}

const EmbeddedEntry* AssetStore::find(std::string_view key) const {
  // The search relies on the entries being sorted by key in ascending byte order; in an unsorted
  // table, present keys would be missed.
  const auto it = std::lower_bound(
      entries_.begin(), entries_.end(), key,
      [](const EmbeddedEntry& entry, std::string_view wanted) { return entry.key < wanted; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetStore::lookup(std::string_view key) const {
  // The key must be exactly as stored, leading slash included; no decoding or fallback applies
  // here.
  const EmbeddedEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return decompress(*entry);
}

std::vector<std::pair<std::string, std::string>> AssetStore::list() const {
  std::vector<std::pair<std::string, std::string>> all;
  all.reserve(entries_.size());
  for (const auto& entry : entries_) {
    // An entry that does not decompress is left out, so the list can be shorter than the table.
    if (auto bytes = decompress(entry)) all.emplace_back(std::string(entry.key), std::move(*bytes));
  }
  return all;
}

std::optional<AssetAnswer> AssetStore::resolve(std::string_view request_path,
                                               const AssetMissReporter& on_miss) const {
  const std::string path = normalise_request_path(request_path);
  // For "/docs/" the names tried are "docs", "docs.html", "docs/index.html" and "index.html". An
  // unknown path therefore gets the start page, not a failure.
  const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html",
                                              "index.html"};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string key = "/" + candidates[i];
    if (const EmbeddedEntry* entry = find(key)) {
      if (auto body = decompress(*entry)) {
        // The type follows the key that was found, not the request: "/docs" answered by
        // "/docs.html" is text/html.
        return AssetAnswer{key, content_type_for(key), std::move(*body)};
      }
    }
    // An entry that was found but did not decompress also counts as a miss. The empty second
    // argument marks the last candidate.
    if (on_miss) on_miss(candidates[i], i + 1 < candidates.size() ? candidates[i + 1] : "");
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view path) {
  for (const auto& [ending, type] : kContentTypes) {
    if (ends_with_ignoring_case(path, ending)) return type;
  }
  return "application/octet-stream";
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or invalid escape is copied as it stands, so "100%" is unchanged. Valid ones
    // are decoded once: "%2F" gives 2 * 16 + 15 = 47, a slash, and "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace quillet
