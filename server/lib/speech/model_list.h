// The speech models people can install: the list that whisper.cpp publishes in its
// models/README.md (name, size on disk, SHA-1), bundled with the server at build time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/config.h"

namespace quillet {

struct ModelEntry {
  std::string name;  // "base", "large-v3-turbo", ...
  std::string disk;  // size as published ("142 MiB")
  std::string sha1;  // 40 lower-case hex digits
};

// The rows "| name | disk | `sha1` |" of a models README table; other lines are skipped.
std::vector<ModelEntry> parse_model_list(std::string_view text);

// The published list: the file QUILLET_SPEECH_MODEL_LIST names (same table form) when set, else
// the list bundled at build time. Throws std::runtime_error when that file cannot be read.
std::vector<ModelEntry> published_models(const Config& config);

// The models offered: base first (the default), then the larger multilingual ones, as far as the
// published list has them; a list without any of those is offered whole.
std::vector<ModelEntry> offered_models(const Config& config);

// The download address of a model: QUILLET_SPEECH_MODELS_URL + "/ggml-" + name + ".bin".
std::string model_url(const Config& config, const std::string& name);

}  // namespace quillet
