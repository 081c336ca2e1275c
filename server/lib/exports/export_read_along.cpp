/*
 * Prepares what an exported page needs to underline words while its recording plays.
 * read_along_source reads the player script, read_along_script puts it between the helpers it
 * calls and the code that starts it, and script_hash_source computes the policy entry for the
 * finished text. The hash has to cover exactly the characters put inside the script element,
 * because one changed byte gives another digest. timings_block writes the element that the start
 * code finds by its ra-timings class.
 */
#include "exports/export_read_along.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <fstream>

#include "support/support.h"

namespace quillet {
namespace {

// The hint under a chapter's text label, as the reader shows it.
const char* hint_for(const std::string& lang) {
  if (lang == "en")
    return "Read along: the word being spoken is underlined. Click a word, or choose one with the "
           "arrow keys and press Enter, to listen from there.";
  if (lang == "it")
    return "Leggi e ascolta: la parola pronunciata è sottolineata. Fai clic su una parola, o "
           "sceglila con le frecce e premi Invio, per ascoltare da lì.";
  return "Acompanhe a leitura: a palavra falada fica sublinhada. Clique numa palavra, ou "
         "escolha-a com as setas e tecle Enter, para ouvir a partir dela.";
}

// `text` as a JavaScript string literal (JSON's form), safe inside a <script> element.
std::string js_string(const std::string& text) {
  std::string out;
  for (const char ch : nlohmann::json(text).dump()) {
    if (ch == '<') out += "\\u003c";
    else out += ch;
  }
  return out;
}

// A section with missing or unparsable timings goes on with an empty list, so the loop still
// reaches the next ones.
constexpr const char* kStart = R"js(
(function () {
  for (const section of document.querySelectorAll('section[data-read-along]')) {
    let timings = [];
    try { timings = JSON.parse(section.querySelector('script.ra-timings').textContent); } catch (e) {}
    attachReadAlong(section.querySelector('.transcript'), section.querySelector('audio'), timings);
  }
})();
)js";

}  // namespace

const char* const kReadAlongStyle =
    ".read-along-hint{font-family:system-ui,\"DejaVu Sans\",sans-serif;color:var(--muted);"
    "font-size:.8rem;margin:.1rem 0 .5rem}"
    ".ra-timed{cursor:pointer;border-radius:3px}.ra-timed:hover{text-decoration:underline dotted}"
    ".ra-timed:focus-visible{outline:2px solid var(--accent);outline-offset:1px}"
    ".ra-current{text-decoration:underline 2px var(--accent);background:#f6e7d3}";

std::string read_along_source(const std::filesystem::path& public_dir) {
  constexpr std::streamsize kMaxBytes = 256 * 1024;
  std::ifstream in(public_dir / "read-along.js", std::ios::binary);
  std::string text(static_cast<size_t>(kMaxBytes), '\0');
  in.read(text.data(), kMaxBytes);
  // A short file sets the fail bit, so the byte count decides: 0 means unreadable or empty, and a
  // full buffer may hold a cut text, so exactly 256 KiB is refused too.
  if (in.gcount() <= 0 || in.gcount() == kMaxBytes) return "";
  text.resize(static_cast<size_t>(in.gcount()));
  // The page's own copy must not end the script element it is put in.
  return text.find("</") == std::string::npos ? text : "";
}

std::string read_along_script(std::string_view source, const std::string& lang) {
  std::string out = "\n'use strict';\n";
  out += "function el(tag, className) { const e = document.createElement(tag); "
         "if (className) e.className = className; return e; }\n";
  out += "function t() { return " + js_string(hint_for(lang)) + "; }\n";
  out += source;
  out += kStart;
  return out;
}

std::string script_hash_source(std::string_view script) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  return "'sha256-" +
         base64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) + "'";
}

std::string timings_block(const std::string& timings_json) {
  std::string out = "<script type=\"application/json\" class=\"ra-timings\">";
  // In JSON these characters occur only inside strings, so the escapes parse back to the same
  // text.
  for (const char ch : timings_json) {
    if (ch == '<') out += "\\u003c";
    else if (ch == '>') out += "\\u003e";
    else if (ch == '&') out += "\\u0026";
    else out += ch;
  }
  return out + "</script>\n";
}

}  // namespace quillet
