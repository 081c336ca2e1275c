// Where whisper-cli's speech model comes from: the one in the resource folder (WHISPER_MODEL), or,
// when that is missing, the one the user installed into the data folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/config.h"

namespace quillet {

struct SpeechModel {
  std::filesystem::path path;
  std::string source;  // "installed" (resource folder) or "user" (data folder)
  std::string name;    // the catalogue name when known ("base"), else ""
  std::uint64_t size = 0;
};

// The folder of the user's own model: DATA_DIR/speech.
std::filesystem::path user_model_dir(const Config& config);
// The user's model file: DATA_DIR/speech/model.bin (its name in DATA_DIR/speech/model.name).
std::filesystem::path user_model_path(const Config& config);

// The model transcription uses now, or nothing when neither folder has one.
std::optional<SpeechModel> find_speech_model(const Config& config);

// True when `head` (the file's first bytes) starts with the magic of whisper.cpp's ggml models.
bool looks_like_speech_model(std::string_view head);

// Puts the complete file `file` in place as the user's model named `name` (atomic rename in the
// same folder, synced). Throws std::system_error when the disk refuses.
void install_user_model(const Config& config, const std::filesystem::path& file,
                        const std::string& name);

}  // namespace quillet
