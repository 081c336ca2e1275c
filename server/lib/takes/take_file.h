// The file of a take in progress, DATA_DIR/takes/ID.part: WAV takes keep room for the 44-byte
// header in front of their samples, other formats are their time slices end to end. Every write
// is synced before it returns; failures throw std::system_error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillet {

// The bytes before a take's audio: 44 for "wav" (its header), 0 otherwise.
std::uint64_t take_audio_offset(const std::string& format);

std::filesystem::path take_file_path(const std::filesystem::path& dir, const std::string& id);

// Creates the file holding `offset` zero bytes, synced together with its directory.
void create_take_file(const std::filesystem::path& file, std::uint64_t offset);

// Writes `data` at `at` and cuts the file there; synced unless the caller has no use for it.
void write_take_bytes(const std::filesystem::path& file, std::uint64_t at, std::string_view data,
                      bool synced = true);

// Overwrites the first bytes of the file with `head` and syncs it (the WAV header at finish).
void write_take_head(const std::filesystem::path& file, std::string_view head);

// Cuts the file to `length` bytes (what was acknowledged) and syncs it.
void truncate_take_file(const std::filesystem::path& file, std::uint64_t length);

// The canonical header of a 16-bit mono PCM WAV file of `data_bytes` samples at `rate` Hz.
std::string wav_header(std::uint32_t data_bytes, std::uint32_t rate);

// Renames `from` to `to` (same file system) and syncs both directories.
void move_synced(const std::filesystem::path& from, const std::filesystem::path& to);

// The first `n` bytes of the file from `at` (fewer at its end).
std::string read_take_bytes(const std::filesystem::path& file, std::uint64_t at, size_t n);

}  // namespace quillet
