#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillet {

// The decoded arguments of `save_export`.
struct SaveExportArgs {
  std::string filename;
  std::vector<std::uint8_t> data;
};

// Decodes the JSON arguments object of `save_export`. On failure the text reads
// "invalid args `NAME` for command `save_export`: PROBLEM". Arrays of plain integers take a fast
// path; everything else goes through the general JSON parser.
std::variant<SaveExportArgs, std::string> decode_save_export_args(std::string_view args_json);

// The outcome of a command: the result text, or the error text.
struct CommandResult {
  bool ok;
  std::string text;
};

// Writes `data` as the last path component of `filename` into `folder` (created when missing),
// replacing a file of that name. Answers the written path, or the system's error as
// The last path component of `filename`; nullopt when it is empty, "." or "..", or holds a NUL.
std::optional<std::string> usable_file_name(std::string_view filename);
// The refusal of an unusable file name: invalid file name: "NAME".
std::string invalid_file_name_text(std::string_view filename);

// "DESCRIPTION (os error N)"; an empty, "." or ".." name is refused and nothing is written.
CommandResult save_export(const std::filesystem::path& folder, std::string_view filename,
                          const std::vector<std::uint8_t>& data);

// The last path component of `filename`; nullopt when it is empty, "." or "..", or holds a NUL.
std::optional<std::string> usable_file_name(std::string_view filename);
// The refusal of an unusable file name: invalid file name: "NAME".
std::string invalid_file_name_text(std::string_view filename);

// "DESCRIPTION (os error N)" for the system error number `code`.
std::string os_error_text(int code);

}  // namespace quillet
