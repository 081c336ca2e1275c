/*
 * Builds the configuration from environment variables, with a default for each one that is unset
 * or empty. Numbers are range-checked and a bad value throws, so a mistake ends the loading with a
 * message naming the variable instead of being replaced by the default. The transport limits are
 * filled in a separate step that depends on the HTTP thread count read before it.
 */
#include "support/config.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace quillet {
namespace {

// A variable set to nothing counts as unset, so an empty value cannot switch off a default.
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

long env_number(const char* name, long fallback, long min, long max) {
  const std::string text = env_or(name, "");
  if (text.empty()) return fallback;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // strtol stops at the first character it cannot use: "30s" leaves `end` at the "s" and is
  // refused. Both bounds are allowed values. The fallback was returned above without this test.
  if (*end != '\0' || v < min || v > max)
    throw std::runtime_error(std::string(name) + " must be a whole number from " +
                             std::to_string(min) + " to " + std::to_string(max));
  return v;
}

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  // The added comma closes the last item. " ann, ,bob smith" gives "ann" and "bob smith": outer
  // blanks are trimmed, inner ones kept, and blank items skipped.
  for (char c : text + ",") {
    if (c == ',') {
      const auto b = cur.find_first_not_of(" \t");
      const auto e = cur.find_last_not_of(" \t");
      if (b != std::string::npos) out.push_back(cur.substr(b, e - b + 1));
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

// Reads `c.http_threads`, so it must be called after that is set.
void read_transport(Config& c) {
  TransportLimits& t = c.transport;
  t.workers = c.http_threads;
  t.stream_workers = c.http_threads;
  // Routes that answer from memory run on these threads, so they take half the cores.
  t.io_threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u));
  t.header_seconds = static_cast<int>(env_number("QUILLET_HTTP_HEADER_TIMEOUT", 10, 1, 3600));
  t.idle_seconds = static_cast<int>(env_number("QUILLET_HTTP_IDLE_TIMEOUT", 15, 1, 3600));
  t.rate_window_seconds = static_cast<int>(env_number("QUILLET_HTTP_RATE_WINDOW", 10, 1, 3600));
  t.min_rate = static_cast<std::uint64_t>(env_number("QUILLET_HTTP_MIN_RATE", 1024, 1, 1 << 30));
  t.max_connections =
      static_cast<int>(env_number("QUILLET_HTTP_MAX_CONNECTIONS", 4096, 16, 1 << 20));
  try {
    // The parser's exception is turned into a runtime_error, the type env_number throws, with the
    // variable's name in front.
    t.trusted_proxies = parse_trusted_proxies(env_or("QUILLET_TRUSTED_PROXIES", ""));
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(std::string("QUILLET_TRUSTED_PROXIES: ") + e.what() +
                             "; give addresses or networks separated by commas");
  }
}

}  // namespace

Config Config::from_env() {
  Config c;
  namespace fs = std::filesystem;
  // Only the exact text "true" turns this on; "TRUE" or "1" leave it off.
  c.single_user = env_or("SINGLE_USER_MODE", "") == "true";
  c.host = env_or("HOST", "127.0.0.1");
  c.port = static_cast<int>(env_number("PORT", 3000, 0, 65535));
  c.data_dir = env_or("DATA_DIR", (fs::current_path() / "data").string());
  c.public_dir = env_or("PUBLIC_DIR", (fs::current_path() / "public").string());
  c.node_modules_dir = env_or("NODE_MODULES_DIR", "");
  c.whisper_bin = env_or("WHISPER_BIN", "whisper-cli");
  c.whisper_model = env_or("WHISPER_MODEL", "ggml-base.bin");
  c.ffmpeg_bin = env_or("FFMPEG_BIN", "ffmpeg");
  c.admins = split_list(env_or("QUILLET_ADMINS", ""));
  // The cast comes before the multiplication so that the product is computed in 64 bits: the
  // largest setting, 2^20 MB, is 2^40 bytes, too much for a 32-bit long.
  c.max_upload_bytes =
      static_cast<std::uint64_t>(env_number("QUILLET_MAX_UPLOAD_MB", 512, 1, 1 << 20)) * 1024 *
      1024;
  c.gemini_api_key = env_or("QUILLET_GEMINI_API_KEY", "");
  // The fallback is the value the member already has from Config itself, so the default is kept in
  // one place.
  c.gemini_url = env_or("QUILLET_GEMINI_URL", c.gemini_url);
  c.gemini_model = env_or("QUILLET_GEMINI_MODEL", c.gemini_model);
  c.hosted_url = env_or("QUILLET_HOSTED_URL", "");
  c.public_host = env_or("QUILLET_PUBLIC_HOST", "");
  c.max_restore_bytes =
      static_cast<std::uint64_t>(env_number("QUILLET_MAX_RESTORE_MB", 16384, 1, 1 << 24)) * 1024 *
      1024;
  c.transcribe_workers = static_cast<int>(env_number("QUILLET_TRANSCRIBE_WORKERS", 1, 1, 16));
  c.speech_models_url = env_or("QUILLET_SPEECH_MODELS_URL", c.speech_models_url);
  c.speech_model_list = env_or("QUILLET_SPEECH_MODEL_LIST", "");
  // hardware_concurrency() may return 0 when the count is unknown; the minimum of 4 covers that.
  // With 8 hardware threads the default is 16.
  const long hw = std::max(4u, std::thread::hardware_concurrency() * 2);
  c.http_threads = static_cast<int>(env_number("QUILLET_HTTP_THREADS", hw, 2, 256));
  c.public_url = env_or("QUILLET_PUBLIC_URL", "");
  read_transport(c);
  c.s3 = s3_settings_from_env();
  c.database_url = env_or("QUILLET_DATABASE_URL", "");
  c.media_dir = env_or("QUILLET_MEDIA_DIR", "");
  c.job_lease_seconds = static_cast<int>(env_number("QUILLET_JOB_LEASE_SECONDS", 30, 2, 3600));
  // Refused at load time; a database URL without a media directory is accepted.
  if (!c.media_dir.empty() && c.database_url.empty())
    throw std::runtime_error(
        "QUILLET_MEDIA_DIR is shared by instances over one database: set QUILLET_DATABASE_URL too");
  return c;
}

}  // namespace quillet
