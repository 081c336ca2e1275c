// Read-along in the HTML export: the page's own copy of read-along.js, started by an inline
// script that the page's content policy allows by its hash, so the file stays free of fetches.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillet {

// The text of PUBLIC_DIR/read-along.js, or "" when it cannot be read (exports then go without).
std::string read_along_source(const std::filesystem::path& public_dir);

// The inline script for a page in `lang`: `source`, the two page helpers it uses, and the start
// of read-along for every section marked data-read-along.
std::string read_along_script(std::string_view source, const std::string& lang);

// The content-policy source that allows exactly `script`: 'sha256-BASE64'.
std::string script_hash_source(std::string_view script);

// A section's timings ([[startMs, endMs, "word"], ...] as JSON) as a data block of the page,
// with every '<', '>' and '&' escaped so that nothing in them can end the block.
std::string timings_block(const std::string& timings_json);

// Styles of the marked words.
extern const char* const kReadAlongStyle;

}  // namespace quillet
