/*
 * Reads the table of published speech models and picks those the server offers. The text comes
 * from the configured file or, when none is set, from the bundled README; parse_model_list turns
 * it into entries and drops rows whose name or SHA-1 is malformed. offered_models then narrows the
 * result to kOffered, and model_url builds a download address from a name. Nothing is cached, so
 * each call parses the text again.
 */
#include "speech/model_list.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillet {
namespace {

// whisper.cpp's models/README.md, embedded by the build (speech_models_readme.inc).
constexpr std::string_view kBundledReadme =
#include "speech_models_readme.inc"
    ;

// Sets the order of the offer too: with small, tiny and base published, the result is base, then
// small.
constexpr const char* kOffered[] = {"base", "small", "medium", "large-v3-turbo", "large-v3"};

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t`");
  if (b == std::string_view::npos) return "";
  const auto e = s.find_last_not_of(" \t`\r");
  return std::string(s.substr(b, e - b + 1));
}

bool is_sha1(const std::string& s) {
  return s.size() == 40 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// With no slash or percent sign allowed, a name from the list stays one path segment when
// model_url puts it into an address.
bool is_model_name(const std::string& s) {
  return !s.empty() && s.size() <= 40 &&
         s.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-_") == std::string::npos;
}

}  // namespace

std::vector<ModelEntry> parse_model_list(std::string_view text) {
  std::vector<ModelEntry> out;
  std::istringstream in{std::string(text)};
  // Stops at 200 accepted rows; skipped lines don't count.
  for (std::string line; std::getline(in, line) && out.size() < 200;) {
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(trim(cell));
    // "| a | b | c |" splits into "", a, b, c
    if (cells.size() != 4 || !cells[0].empty()) continue;
    // This also drops the table's heading and dash rows, as their last cell is no SHA-1.
    if (!is_model_name(cells[1]) || !is_sha1(cells[3])) continue;
    out.push_back({cells[1], cells[2], cells[3]});
  }
  return out;
}

std::vector<ModelEntry> published_models(const Config& config) {
  if (config.speech_model_list.empty()) return parse_model_list(kBundledReadme);
  std::ifstream in(config.speech_model_list);
  if (!in) throw std::runtime_error("cannot read " + config.speech_model_list.string());
  std::ostringstream s;
  s << in.rdbuf();
  // Parses only the first 1 MiB. A row cut inside its SHA-1 has fewer than 40 digits and is
  // skipped.
  return parse_model_list(s.str().substr(0, 1 << 20));
}

std::vector<ModelEntry> offered_models(const Config& config) {
  const auto all = published_models(config);
  std::vector<ModelEntry> out;
  for (const char* name : kOffered) {
    auto it = std::find_if(all.begin(), all.end(), [&](const auto& m) { return m.name == name; });
    if (it != all.end()) out.push_back(*it);
  }
  return out.empty() ? all : out;
}

std::string model_url(const Config& config, const std::string& name) {
  std::string base = config.speech_models_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/ggml-" + name + ".bin";
}

}  // namespace quillet
