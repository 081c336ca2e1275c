// The layout of the asset data that src/tools/embed_assets.cpp generates at build time.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillet {

// One embedded file: its key ("/" + path under resources/public), its brotli stream and the size of
// the file before compression.
struct EmbeddedEntry {
  std::string_view key;
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t size;
};

namespace embedded {
// The entries, sorted by key (byte order); generated.
extern const EmbeddedEntry kEntries[];
extern const std::size_t kEntryCount;
// "'sha256-BASE64'" for every ".js" entry, in key order; generated.
extern const std::string_view kScriptDigests[];
extern const std::size_t kScriptDigestCount;
}  // namespace embedded

}  // namespace quillet
