/*
 * Builds a story's page in two stages: plan_page() lays it out as pieces of finished text, some
 * followed by a media file, and HtmlPageReader later turns these into bytes, encoding files as it
 * goes. Large recordings therefore need not sit in memory while a page is sent. write_html_plan()
 * drives the reader into a sink, and the two render functions collect that output in a string. The
 * planned length and the reader's position count the same encoded bytes, which is how the end of
 * the page is found.
 */
#include "exports/export_html.h"

#include <algorithm>
#include <fstream>
#include <optional>

#include "exports/export_read_along.h"
#include "stories/sanitizer.h"
#include "support/support.h"

namespace quillet {
namespace {

constexpr size_t kPiece = 64 * 1024;  // of text or base64 handed to the sink at once

// The print rules hide the audio players and start each chapter on a new page.
constexpr const char* kStyle = R"css(
:root{color-scheme:light;--ink:#1f1b16;--muted:#6b625a;--accent:#9a4a1c;--line:#e4dcd2;--paper:#fbf8f3}
*{box-sizing:border-box}
body{margin:0;background:var(--paper);color:var(--ink);font:17px/1.65 Georgia,"DejaVu Serif","Times New Roman",serif}
main{max-width:46rem;margin:0 auto;padding:3rem 1.25rem 4rem}
.story-meta-block{border-bottom:1px solid var(--line);padding-bottom:1.5rem;margin-bottom:2rem}
.category-tag{display:inline-block;margin:0 0 .75rem;padding:.15rem .6rem;border:1px solid var(--accent);border-radius:999px;color:var(--accent);font:600 .75rem/1.6 system-ui,sans-serif;letter-spacing:.06em;text-transform:uppercase}
h1{font-size:2.3rem;line-height:1.15;margin:0 0 .6rem}
h2{font-size:1.45rem;line-height:1.25;margin:0 0 .35rem}
.byline,.date-range,.section-meta,.transcript-label,footer{font-family:system-ui,"DejaVu Sans",sans-serif;color:var(--muted);font-size:.9rem;margin:.2rem 0}
.summary{margin:1rem 0 0;font-size:1.08rem}
.cover{text-align:left;padding-bottom:2rem}
.cover h1{font-size:2.8rem}
.teller{font-size:1.35rem;margin:.4rem 0 .2rem}
.cover-photo{display:block;width:100%;height:auto;max-height:70vh;object-fit:contain;margin:1.25rem 0 0;border-radius:6px}
.contents{border-bottom:1px solid var(--line);padding-bottom:1.5rem;margin-bottom:2.5rem}
.contents ol{margin:.6rem 0 0;padding-left:1.6rem}
.contents li{margin:.25rem 0}
.contents a{color:var(--ink)}
.chapter-number{font:600 .75rem/1.6 system-ui,"DejaVu Sans",sans-serif;letter-spacing:.08em;text-transform:uppercase;color:var(--accent);margin:0 0 .2rem}
.section-question{font-size:1.02rem;margin:0 0 .3rem}
.story-section{margin:0 0 2.5rem;break-inside:auto}
.story-section h2{break-after:avoid}
audio{display:block;width:100%;margin:.9rem 0}
.section-photos{display:grid;grid-template-columns:repeat(auto-fit,minmax(14rem,1fr));gap:.6rem;margin:.9rem 0}
.section-photos img{width:100%;height:auto;border-radius:6px;display:block;break-inside:avoid}
.transcript{margin-top:1rem}
.transcript-label{text-transform:uppercase;letter-spacing:.06em;font-size:.75rem}
.transcript-body p{margin:0 0 .8rem}
footer{max-width:46rem;margin:0 auto;padding:0 1.25rem 2rem;font-size:.8rem}
@media print{body{background:#fff}main{padding-top:0}audio{display:none}.cover,.contents{break-after:page}.story-section{break-before:page}}
)css";

// Scripts fall under default-src and are refused unless plan_page() appends a script-src. It adds
// the separating semicolon itself, so this text must end without one.
constexpr const char* kPolicy =
    "default-src 'none'; img-src data:; media-src data:; style-src 'unsafe-inline'";

// Escaped text with each line break made a <br>.
std::string lines_html(const std::string& text) {
  std::string out;
  // Escaping comes first, or the added breaks would be escaped as well. A "\r\n" gives one break,
  // since the "\r" is dropped.
  for (char c : escape_html(text)) {
    if (c == '\n') {
      out += "<br>";
    } else if (c != '\r') {
      out += c;
    }
  }
  return out;
}

// Linked media may come from the page's own origin or from disk; data: stays for media that have
// no href.
constexpr const char* kLinkedPolicy =
    "default-src 'none'; img-src data: 'self' file:; media-src data: 'self' file:; "
    "style-src 'unsafe-inline'";

// The page being planned: text as rendered, media files as places to encode while sending.
class Plan {
 public:
  // The end of the last piece. media() may add a piece, which moves the end and can invalidate
  // this reference, so ask again after any call that may place media.
  std::string& text() { return pieces_.back().text; }
  // Writes the value of a src attribute in one of three ways: a link when `href` is set, base64 at
  // once for bytes in memory, or a file left for the reader. In the last case the current piece
  // ends at "base64," and the closing quote begins the next one.
  void media(const LoadedMedia& m) {
    if (!m.href.empty()) {
      text() += escape_html(m.href);
      return;
    }
    text() += "data:" + m.mime + ";base64,";
    if (m.file.empty()) {
      text() += base64(m.bytes);
    } else {
      pieces_.back().file = m.file;
      pieces_.back().file_size = m.file_size;
      // Shares ownership with the plan, so whatever stands behind the file is held until the piece
      // is gone.
      pieces_.back().file_owner = m.file_owner;
      pieces_.emplace_back();
    }
  }
  HtmlPlan done() && { return HtmlPlan{std::move(pieces_)}; }

 private:
  // Starts with one empty piece, so that text() has a last piece to return.
  std::vector<HtmlPiece> pieces_{1};
};

// The cover: category, title, teller, place and years, the chosen photo, and the summary.
void add_cover(Plan& plan, const ExportStory& s, const MediaLoader& load) {
  std::string& out = plan.text();
  out += "<header class=\"story-meta-block cover\">\n";
  if (!s.category.empty()) out += "<p class=\"category-tag\">" + escape_html(s.category) + "</p>\n";
  out += "<h1>" + escape_html(s.title) + "</h1>\n";
  if (!s.teller.empty()) out += "<p class=\"teller\">" + escape_html(s.teller) + "</p>\n";
  std::string where;
  // The dot goes only between two present parts: "Oslo" and "1950" give "Oslo · 1950", either one
  // alone stays bare.
  for (const auto* part : {&s.place, &s.date_range}) {
    if (!part->empty()) where += (where.empty() ? "" : " · ") + *part;
  }
  if (!where.empty()) out += "<p class=\"date-range\">" + escape_html(where) + "</p>\n";
  // Planned only once loaded, so a missing photo leaves no empty image behind.
  if (auto photo = s.cover_photo.empty() ? std::nullopt : load(s.cover_photo)) {
    plan.text() += "<img class=\"cover-photo\" alt=\"\" src=\"";
    plan.media(*photo);
    plan.text() += "\">\n";
  }
  if (!s.summary.empty()) plan.text() += "<p class=\"summary\">" + lines_html(s.summary) + "</p>\n";
  plan.text() += "</header>\n";
}

// The contents: each chapter's number and title, linked to the chapter.
void add_contents(std::string& out, const ExportStory& s) {
  if (s.sections.empty()) return;
  out += "<nav class=\"contents\" aria-labelledby=\"contents-title\">\n<h2 id=\"contents-title\">" +
         escape_html(s.contents_label) + "</h2>\n<ol>\n";
  for (size_t i = 0; i < s.sections.size(); ++i) {
    // Counted from 1, and the same number add_section() puts in the chapter's id; change both
    // together or the links break.
    const std::string n = std::to_string(i + 1);
    out += "<li><a href=\"#chapter-" + n + "\">" + escape_html(s.sections[i].title) + "</a></li>\n";
  }
  out += "</ol>\n</nav>\n";
}

void add_transcript(std::string& out, const ExportStory& s, const std::string& text) {
  // Text of nothing but white space gets no block, not even the label.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
  out += "<div class=\"transcript\"><p class=\"transcript-label\">" +
         escape_html(s.transcript_label) + "</p>\n<div class=\"transcript-body\">";
  // Plain text is escaped and keeps its line breaks. Anything else is markup, which escaping would
  // show as visible tags, so it goes through the sanitizer.
  out += is_plain_transcript(text) ? "<p>" + lines_html(text) + "</p>" : sanitize_transcript(text);
  out += "</div></div>\n";
}

// A section whose recording and text are both there, with the recording's word timings, follows
// it word by word when the page carries read-along.
void add_section(Plan& plan, const ExportStory& s, size_t index, const MediaLoader& load,
                 bool read_along) {
  const ExportSection& sec = s.sections[index];
  const std::string n = std::to_string(index + 1);
  const auto audio = sec.audio_url.empty() ? std::nullopt : load(sec.audio_url);
  // Tests the loaded recording, not its address: when loading fails, the chapter keeps its text
  // but gets neither the attribute nor the timings.
  const bool timed = read_along && audio && !sec.word_timings.empty() && !sec.transcript.empty();
  plan.text() += "<section class=\"story-section\" id=\"chapter-" + n + "\"" +
                 (timed ? " data-read-along" : "") + ">\n<p class=\"chapter-number\">" +
                 escape_html(s.chapter_label) + " " + n + "</p>\n";
  if (!sec.question.empty())
    plan.text() += "<p class=\"section-meta section-question\"><em>" + escape_html(sec.question) +
                   "</em></p>\n";
  plan.text() += "<h2>" + escape_html(sec.title) + "</h2>\n";
  if (!sec.meta.empty()) {
    plan.text() += "<p class=\"section-meta\">" + escape_html(sec.meta) + "</p>\n";
  }
  if (audio) {
    plan.text() += "<audio controls preload=\"metadata\"><source src=\"";
    plan.media(*audio);
    plan.text() += "\" type=\"" + escape_html(audio->mime) + "\"></audio>\n";
  }
  if (timed) plan.text() += timings_block(sec.word_timings);
  if (!sec.photos.empty()) {
    plan.text() += "<div class=\"section-photos\">";
    for (const auto& url : sec.photos) {
      if (auto photo = load(url)) {
        plan.text() += "<img alt=\"\" src=\"";
        plan.media(*photo);
        plan.text() += "\">";
      }
    }
    plan.text() += "</div>\n";
  }
  add_transcript(plan.text(), s, sec.transcript);
  plan.text() += "</section>\n";
}

// Looks at timings alone, since no media are loaded yet. It is looser than the test in
// add_section(), so a page may carry the script though no chapter ends up timed.
bool has_timed_section(const ExportStory& story) {
  return std::any_of(story.sections.begin(), story.sections.end(),
                     [](const ExportSection& s) { return !s.word_timings.empty(); });
}

HtmlPlan plan_page(const ExportStory& story, const MediaLoader& load, const char* policy,
                   std::string_view read_along_js = {}) {
  const bool read_along = !read_along_js.empty() && has_timed_section(story);
  // Built before the head is written, because the policy there holds its hash. The script element
  // must later contain exactly this string; even an added line break would make browsers refuse
  // it.
  const std::string script = read_along ? read_along_script(read_along_js, story.lang) : "";
  std::string csp = policy;
  if (read_along) csp += "; script-src " + script_hash_source(script);
  Plan plan;
  // Used only up to add_cover(), which may start a new piece; from there on text() is asked
  // afresh.
  std::string& out = plan.text();
  out += "<!DOCTYPE html>\n<html lang=\"" + escape_html(story.lang) + "\">\n<head>\n";
  out += "<meta charset=\"utf-8\">\n";
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"" + csp + "\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>" + escape_html(story.title) + " — Quillet</title>\n";
  out += "<style>" + std::string(kStyle) + (read_along ? kReadAlongStyle : "") +
         "</style>\n</head>\n<body>\n<main>\n";
  add_cover(plan, story, load);
  add_contents(plan.text(), story);
  for (size_t i = 0; i < story.sections.size(); ++i) add_section(plan, story, i, load, read_along);
  plan.text() += "</main>\n<footer>Quillet</footer>\n";
  // Placed after the chapters, so their elements are already parsed when it runs.
  if (read_along) plan.text() += "<script>" + script + "</script>\n";
  plan.text() += "</body>\n</html>\n";
  return std::move(plan).done();
}

std::string render_to_string(const HtmlPlan& plan) {
  std::string out;
  // Reserves the full encoded size, so a page with large media does not regrow the string
  // repeatedly.
  out.reserve(plan.length());
  write_html_plan(plan, [&out](std::string_view piece) {
    out += piece;
    return true;
  });
  return out;
}

}  // namespace

std::uint64_t HtmlPlan::length() const {
  std::uint64_t n = 0;
  // Base64 makes 4 characters of each 3 bytes begun: 10 bytes give 12 / 3 * 4 = 16. A piece
  // without a file adds (0 + 2) / 3 * 4 = 0. This must match what the reader produces, because
  // write_html_plan() stops at this length.
  for (const auto& p : pieces) n += p.text.size() + (p.file_size + 2) / 3 * 4;
  return n;
}

HtmlPlan plan_story_html(const ExportStory& story, const MediaLoader& load,
                         std::string_view read_along_js) {
  return plan_page(story, load, kPolicy, read_along_js);
}

HtmlPageReader::HtmlPageReader(std::shared_ptr<const HtmlPlan> plan) : plan_(std::move(plan)) {}

// Goes through a piece's text, then its file, then the next piece, and returns as soon as it has
// added something. At the end it answers true with `out` unchanged, so callers tell the end by
// position().
bool HtmlPageReader::read(size_t max, std::string& out) {
  while (piece_ < plan_->pieces.size()) {
    const HtmlPiece& p = plan_->pieces[piece_];
    if (text_at_ < p.text.size()) {
      const size_t n = std::min(max, p.text.size() - text_at_);
      out.append(p.text, text_at_, n);
      text_at_ += n;
      position_ += n;
      return true;
    }
    // Opened when its turn comes, so one file at most is open per reader. A failed open shows up
    // in read_file() as a short read.
    if (!p.file.empty() && !file_open_) {
      file_.open(p.file, std::ios::binary);
      file_open_ = true;
      file_left_ = p.file_size;
    }
    if (file_open_ && file_left_ > 0) return read_file(max, out);
    // Closing a stream that was not open sets its fail bit, which the next successful open clears.
    file_.close();
    file_open_ = false;
    ++piece_;
    text_at_ = 0;
  }
  return true;
}

// The base64 of the file's next bytes, in whole quanta so that pieces join into one encoding.
bool HtmlPageReader::read_file(size_t max, std::string& out) {
  // Takes 3 raw bytes for each 4 characters allowed: `max` 65536 reads 49152 bytes, and `max` 10
  // reads 6 and gives 8 characters. Only the file's last read can be other than a multiple of 3,
  // so padding appears nowhere but at the end. Bytes beyond the planned size are not read.
  const auto want = static_cast<std::streamsize>(
      std::min<std::uint64_t>(std::max<size_t>(max / 4, 1) * 3, file_left_));
  std::string raw(static_cast<size_t>(want), '\0');
  file_.read(raw.data(), want);
  if (file_.gcount() != want) return false;  // gone or shorter than planned
  file_left_ -= static_cast<std::uint64_t>(want);
  const std::string encoded = base64(raw);
  out += encoded;
  // Counts encoded characters, not raw bytes, to stay comparable with length().
  position_ += encoded.size();
  return true;
}

bool write_html_plan(const HtmlPlan& plan, const PieceSink& sink) {
  // A pointer that owns nothing: its deleter is empty and the reader is gone before this function
  // returns, while the caller still holds the plan.
  HtmlPageReader reader(std::shared_ptr<const HtmlPlan>(&plan, [](const HtmlPlan*) {}));
  const std::uint64_t length = plan.length();
  std::string piece;
  while (reader.position() < length) {
    piece.clear();
    // The test for an empty piece ends the loop should the reader run out before the planned
    // length, which would otherwise repeat forever.
    if (!reader.read(kPiece, piece) || piece.empty() || !sink(piece)) return false;
  }
  return true;
}

std::string render_story_html(const ExportStory& story, const MediaLoader& load) {
  return render_to_string(plan_page(story, load, kPolicy));
}

// Differs from render_story_html() in the policy alone. Whether media are linked depends on `load`
// setting `href`, so the loader and the function must be chosen to match.
std::string render_linked_story_html(const ExportStory& story, const MediaLoader& load) {
  return render_to_string(plan_page(story, load, kLinkedPolicy));
}

}  // namespace quillet
