#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "save_export.h"

namespace quillet::export_download {

// The decoded arguments of `download_export`: the export's absolute address and the file name
// the page suggests.
struct Args {
  std::string url;
  std::string filename;
};

// Decodes the JSON arguments object; on failure the text reads
// "invalid args `NAME` for command `download_export`: PROBLEM".
std::variant<Args, std::string> decode_args(std::string_view args_json);

// How much of the export has arrived; `total` when the server announced its length.
struct Progress {
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
};

// Fetches `url` and streams its body into `folder` (created when missing) under the last path
// component of `filename`, or the first free "name (n).ext", never replacing a file. Blocks; runs
// on any thread; calls `progress` on that thread, at most every 200 ms and once at the end. Answers
// the saved path, or the failure as text: "Export failed (STATUS)" for an answer other than 2xx,
// the system's error for the file, the transfer's error otherwise. A failure leaves no file.
CommandResult fetch_into(const std::string& url, const std::filesystem::path& folder,
                         std::string_view filename,
                         const std::function<void(const Progress&)>& progress);

}  // namespace quillet::export_download
