/*
 * Recovers words with their start and end times from whisper-cli's full JSON output, where one
 * token may hold only part of a multi-byte character. Raw bytes are escaped so that the document
 * parses, and each token is then turned back into its bytes. A builder joins tokens into words and
 * checks their UTF-8 only once a word is complete. Malformed or oversized input gives an empty
 * list.
 */
#include "jobs/whisper_output.h"

#include <fstream>
#include <iterator>

namespace quillet {
namespace {

using json = nlohmann::json;

// The output made into strict JSON: inside strings, raw control characters and every byte above
// 0x7F become \u00XX escapes, so that the parser accepts them and token bytes survive intact.
std::string strict_json(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool in_string = false, escaped = false;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (in_string && !escaped && (b < 0x20 || b >= 0x80)) {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 15];
      continue;
    }
    out += ch;
    // Follows backslashes so that an escaped quote does not end the string, while a quote after an
    // escaped backslash does.
    if (escaped) {
      escaped = false;
    } else if (in_string && ch == '\\') {
      escaped = true;
    } else if (ch == '"') {
      in_string = !in_string;
    }
  }
  return out;
}

// Undoes strict_json's byte escapes: code points up to U+00FF are bytes again.
std::string token_bytes(const std::string& parsed) {
  std::string out;
  for (size_t i = 0; i < parsed.size(); ++i) {
    const auto b = static_cast<unsigned char>(parsed[i]);
    // The parser encodes U+0080 to U+00FF as C2 or C3 plus one byte. C3 A9 gives C0 from the first
    // and 29 from the second, which join to E9.
    if ((b == 0xC2 || b == 0xC3) && i + 1 < parsed.size()) {
      out += static_cast<char>(((b & 0x03) << 6) | (static_cast<unsigned char>(parsed[++i]) & 0x3F));
    } else {
      out += parsed[i];
    }
  }
  return out;
}

// `text` with invalid UTF-8 sequences and control characters dropped.
std::string valid_utf8(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length, and 0 marks a byte that cannot start one. A bad
    // sequence advances by one byte only, so C3 followed by "b" loses the C3 and keeps the "b".
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= text.size() && !(n == 1 && b < 0x20);
    for (size_t k = 1; ok && k < n; ++k)
      ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (ok) out.append(text, i, n);
    i += ok ? n : 1;
  }
  return out;
}

std::string trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Markers such as "[_BEG_]" are whisper.cpp's own tokens; skipping them keeps them out of word
// times and bracket depth.
bool is_program_token(const std::string& text) {
  return text.size() >= 3 && text.compare(0, 2, "[_") == 0 && text.back() == ']';
}

// A segment that is only a sound description: "(silence)", "*laughs*".
bool is_sound_segment(const json& segment) {
  const auto it = segment.find("text");
  if (it == segment.end() || !it->is_string()) return false;
  // The same test as in clean_whisper_text(), so sounds left out of the transcript get no timed
  // words either.
  const std::string s = trimmed(it->get<std::string>());
  return s.size() >= 2 &&
         ((s.front() == '(' && s.back() == ')') || (s.front() == '*' && s.back() == '*'));
}

long offset_of(const json& token, const char* end) {
  const auto offsets = token.find("offsets");
  if (offsets == token.end() || !offsets->is_object()) return -1;
  const auto v = offsets->find(end);
  // Negative times are raised to 0, which leaves -1 to mean that the time is missing.
  return v != offsets->end() && v->is_number_integer() ? std::max(0L, v->get<long>()) : -1;
}

// Collects words, leaving out everything between "[" and "]".
class WordBuilder {
 public:
  explicit WordBuilder(std::vector<TimedWord>& out) : out_(out) {}

  void add_token(const std::string& bytes, long from, long to) {
    // A leading space starts a new word: " Hel", "lo", " there" give "Hello", from the start of "
    // Hel" to the end of "lo", and then "there".
    if (!bytes.empty() && bytes.front() == ' ') flush();
    if (current_.text.empty()) current_.start_ms = from;
    current_.text += bytes;
    current_.end_ms = std::max(current_.start_ms, to);
  }

  void flush() {
    std::string text = valid_utf8(trimmed(current_.text));
    // Judged with the depth before this word, then the depth is updated: "[soft" is dropped for
    // its bracket, "music]" because depth is 1, and the next word is kept at depth 0.
    const bool tag = depth_ > 0 || (!text.empty() && text.front() == '[');
    for (const char c : text) depth_ = c == '[' ? depth_ + 1 : c == ']' && depth_ > 0 ? depth_ - 1 : depth_;
    if (!text.empty() && !tag && out_.size() < kMaxTimedWords)
      out_.push_back({std::move(text), current_.start_ms, current_.end_ms});
    current_ = TimedWord{};
  }

 private:
  std::vector<TimedWord>& out_;
  TimedWord current_;
  int depth_ = 0;
};

}  // namespace

std::vector<TimedWord> read_whisper_words(std::string_view full_json) {
  std::vector<TimedWord> words;
  if (full_json.size() > kMaxWhisperJsonBytes) return words;
  const json doc = json::parse(strict_json(full_json), nullptr, false);
  if (!doc.is_object() || !doc.contains("transcription") || !doc["transcription"].is_array())
    return words;
  WordBuilder builder(words);
  for (const auto& segment : doc["transcription"]) {
    if (!segment.is_object() || is_sound_segment(segment)) continue;
    const auto tokens = segment.find("tokens");
    if (tokens == segment.end() || !tokens->is_array()) continue;
    for (const auto& token : *tokens) {
      if (!token.is_object() || !token.contains("text") || !token["text"].is_string()) continue;
      const std::string bytes = token_bytes(token["text"].get<std::string>());
      const long from = offset_of(token, "from"), to = offset_of(token, "to");
      if (is_program_token(bytes) || from < 0 || to < 0) continue;
      builder.add_token(bytes, from, to);
    }
    // A segment's end also ends the word, even if the next segment starts without a space.
    builder.flush();
  }
  return words;
}

std::vector<TimedWord> read_whisper_words_file(const std::filesystem::path& file) {
  std::error_code ec;
  // The size is checked before reading, so an oversized file is never loaded into memory.
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxWhisperJsonBytes) return {};
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return read_whisper_words(text);
}

json timed_words_json(const std::vector<TimedWord>& words) {
  json out = json::array();
  // Position gives the meaning, as in [1200, 1450, "Hello"], so readers depend on this order.
  for (const auto& w : words) out.push_back(json::array({w.start_ms, w.end_ms, w.text}));
  return out;
}

}  // namespace quillet
