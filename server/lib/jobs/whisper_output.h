// Reading whisper-cli's full JSON output (-ojf): the time of every spoken word.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// One spoken word and when it was said, in milliseconds from the start of the recording.
struct TimedWord {
  std::string text;  // as recognised, punctuation attached ("Lisbon,")
  long start_ms = 0;
  long end_ms = 0;
};

// Largest output file read; a bigger one gives no word timings.
inline constexpr size_t kMaxWhisperJsonBytes = 64u << 20;
// Most words kept from one recording.
inline constexpr size_t kMaxTimedWords = 200000;

// The words of the full JSON output, in order. Tokens are joined into words (a token that starts
// with a blank starts a word), the program's own tokens ("[_BEG_]", "[_TT_150]") and non-speech
// tags ("[BLANK_AUDIO]", "(silence)") are left out. The program escapes only `"` and `\` and may
// split a character's bytes over two tokens; both are read as it writes them. Empty when the text
// is not such output.
std::vector<TimedWord> read_whisper_words(std::string_view full_json);

// The words of the output file `file` (see read_whisper_words); empty when it is missing or
// larger than kMaxWhisperJsonBytes.
std::vector<TimedWord> read_whisper_words_file(const std::filesystem::path& file);

// The words as stored with a recording: [[startMs, endMs, "text"], ...].
nlohmann::json timed_words_json(const std::vector<TimedWord>& words);

}  // namespace quillet
