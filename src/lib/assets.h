// The shell's embedded asset store: every file of resources/public, brotli-compressed into the
// executable at build time, with the SHA-256 digests of its scripts. Read-only; safe from any
// thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets_data.h"

namespace quillet {

// What an application-scheme request is answered with.
struct AssetAnswer {
  std::string key;                // the entry found, e.g. "/help.html"
  std::string_view content_type;  // by the key's file ending
  std::string body;               // the decompressed bytes
};

// Called once for each candidate path that misses, with the path and the next candidate ("" when
// there is none left).
using AssetMissReporter = std::function<void(std::string_view path, std::string_view next)>;

class AssetStore {
 public:
  // A store over entries sorted by key, and script digests; both must outlive the store.
  AssetStore(std::span<const EmbeddedEntry> entries, std::span<const std::string_view> digests)
      : entries_(entries), digests_(digests) {}

  // The store compiled into this executable.
  static const AssetStore& embedded();

  // The decompressed bytes of the entry with this key ("/index.html"), or nothing when there is no
  // such entry or its stream does not decode to its recorded size.
  std::optional<std::string> lookup(std::string_view key) const;

  // Every key with its decompressed bytes, in key order (entries that fail to decode are left out).
  std::vector<std::pair<std::string, std::string>> list() const;

  // "'sha256-BASE64'" for every script, in key order.
  std::span<const std::string_view> script_digests() const { return digests_; }

  std::span<const EmbeddedEntry> entries() const { return entries_; }

  // Answers a request path of the application scheme: percent escapes decoded, one trailing "/" and
  // the leading "/" dropped, "" meaning "index.html"; then the path, path + ".html",
  // path + "/index.html" and "index.html" are tried in turn, each miss reported. Nothing when even
  // "index.html" is missing.
  std::optional<AssetAnswer> resolve(std::string_view request_path,
                                     const AssetMissReporter& on_miss) const;

 private:
  const EmbeddedEntry* find(std::string_view key) const;

  std::span<const EmbeddedEntry> entries_;
  std::span<const std::string_view> digests_;
};

// The content type of a path by its file ending (case-insensitive); "application/octet-stream" when
// the ending is unknown.
std::string_view content_type_for(std::string_view path);

// Decodes %XX escapes; a "%" not followed by two hex digits is kept as it stands.
std::string percent_decode(std::string_view text);

}  // namespace quillet
