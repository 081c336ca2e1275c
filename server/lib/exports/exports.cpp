/*
 * Turns a stored story record into the view that both exports share, and answers the two download
 * requests. Each handler fetches a published story, settles the language, builds the view with
 * export_view and only then chooses how uploads are read. The HTML export locates files and sends
 * them piece by piece as the client takes them, while the PDF export loads their bytes and renders
 * the whole book before replying. Language codes pass through labels_for, so an unknown one ends
 * up as Portuguese throughout.
 */
#include "exports/exports.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>

#include "exports/export_html.h"
#include "exports/export_pdf.h"
#include "exports/export_read_along.h"
#include "media/media.h"
#include "media/media_file.h"
#include "settings/settings.h"
#include "store/hosted_store.h"
#include "stories/stories.h"
#include "support/support.h"

namespace quillet {
namespace {

// The entries of kLabels are positional, so a new field needs its text at the same place in each
// language. `legacy` runs parallel to kLegacyKeys, and `months` starts with January at index 0.
struct Labels {
  const char* lang;
  const char* ongoing;
  const char* transcript;
  const char* contents;
  const char* chapter;
  const char* listen;
  const char* listen_hint;
  std::array<const char*, 4> legacy;
  std::array<const char*, 12> months;
};

constexpr std::array<Labels, 3> kLabels = {{
    {"pt",
     "Em andamento",
     "Transcrição",
     "Sumário",
     "Capítulo",
     "Ouça este capítulo",
     "Aponte a câmera do celular para o código e ouça a gravação.",
     {"Como começou", "O que aconteceu", "Como terminou", "Lições aprendidas"},
     {"janeiro", "fevereiro", "março", "abril", "maio", "junho", "julho", "agosto", "setembro",
      "outubro", "novembro", "dezembro"}},
    {"en",
     "On-going",
     "Transcript",
     "Contents",
     "Chapter",
     "Listen to this chapter",
     "Point your phone's camera at the code to hear the recording.",
     {"How it started", "What happened", "How it turned out", "Lessons learned"},
     {"January", "February", "March", "April", "May", "June", "July", "August", "September",
      "October", "November", "December"}},
    {"it",
     "In corso",
     "Trascrizione",
     "Indice",
     "Capitolo",
     "Ascolta questo capitolo",
     "Inquadra il codice con la fotocamera del telefono per ascoltare la registrazione.",
     {"Come è iniziata", "Cosa è successo", "Come è finita", "Lezioni apprese"},
     {"gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre",
      "ottobre", "novembre", "dicembre"}},
}};

constexpr std::array<const char*, 4> kLegacyKeys = {"howItStarted", "whatHappened",
                                                    "howItTurnedOut", "lessonsLearned"};

// The match is exact: "en-US" or "EN" finds nothing and gets the first entry, so the order of
// kLabels decides the fallback.
const Labels& labels_for(const std::string& lang) {
  for (const auto& l : kLabels) {
    if (lang == l.lang) return l;
  }
  return kLabels[0];
}

// A missing field, a null and a value of another type all read as "", which lets callers test for
// empty alone.
std::string str(const json& obj, const char* field) {
  if (!obj.is_object()) return "";
  auto it = obj.find(field);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Separators go only between parts that are present: {"Ana", "", "2020"} gives "Ana · 2020".
std::string join_present(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += " · ";
    out += p;
  }
  return out;
}

struct SectionOutline {
  std::string key, title, question, place, start, end;
};

// A non-empty `chapters` array settles the matter by itself: entries without a key are skipped,
// and the four legacy sections are not brought back even if that leaves no outline. Stories
// without such an array get the legacy keys, in their fixed order.
std::vector<SectionOutline> section_outlines(const json& story, const Labels& l) {
  std::vector<SectionOutline> outlines;
  auto chapters = story.find("chapters");
  if (chapters != story.end() && chapters->is_array() && !chapters->empty()) {
    for (const auto& c : *chapters) {
      if (!c.is_object() || str(c, "key").empty()) continue;
      outlines.push_back({str(c, "key"), str(c, "label"), trim(str(c, "question")),
                          str(c, "place"), str(c, "startDate"), str(c, "endDate")});
    }
    return outlines;
  }
  // If this is null or not an object, str() answers "" for each key and the language's own titles
  // are used.
  const json labels = story.value("recordingLabels", json::object());
  for (size_t i = 0; i < kLegacyKeys.size(); ++i) {
    std::string title = str(labels, kLegacyKeys[i]);
    outlines.push_back({kLegacyKeys[i], title.empty() ? l.legacy[i] : title, "", "", "", ""});
  }
  return outlines;
}

// The section as the reader draws it, or nothing when the reader leaves it out.
std::optional<ExportSection> make_section(const SectionOutline& outline, const json& entry,
                                          const std::string& lang) {
  if (!entry.is_object()) return std::nullopt;
  std::vector<std::string> photos;
  if (auto p = entry.find("photos"); p != entry.end() && p->is_array()) {
    for (const auto& url : *p) {
      if (url.is_string() && !url.get<std::string>().empty()) photos.push_back(url);
    }
  }
  const std::string url = str(entry, "url"), text = str(entry, "transcript");
  if (url.empty() && text.empty() && photos.empty()) return std::nullopt;
  // Only a literal false hides a part; an absent flag or a null counts as included.
  const bool audio = entry.value("includeAudio", json(true)) != json(false);
  const bool shown_text = entry.value("includeTranscript", json(true)) != json(false);
  // Checked again after the flags: an entry that has content is still left out when both parts are
  // hidden and no photo remains.
  if (!audio && !shown_text && photos.empty()) return std::nullopt;
  ExportSection s;
  s.key = outline.key;
  s.title = outline.title;
  if (outline.question != outline.title) s.question = outline.question;  // said once
  s.meta = join_present({trim(outline.place), date_range(outline.start, outline.end, lang)});
  if (audio) s.audio_url = url;
  s.photos = std::move(photos);
  if (shown_text) s.transcript = text;
  // Timings are stored back as JSON text, and only when there is both a recording to follow and a
  // text to mark.
  if (auto w = entry.find("wordTimings"); audio && shown_text && w != entry.end() && w->is_array())
    s.word_timings = w->dump();
  return s;
}

// The cover's photo: the one the story names (`coverPhoto`) while a shown chapter still holds it,
// none when it names none (""), else the first photo shown.
std::string cover_photo(const json& story, const std::vector<ExportSection>& sections) {
  // Photos are gathered in chapter order, so the fallback is the first photo of the earliest
  // chapter that has one. A chosen photo that is no longer shown, or a `coverPhoto` that is not a
  // string, ends at that fallback too.
  std::vector<std::string> shown;
  for (const auto& s : sections) shown.insert(shown.end(), s.photos.begin(), s.photos.end());
  const auto chosen = story.find("coverPhoto");
  if (chosen != story.end() && chosen->is_string()) {
    const std::string& url = chosen->get_ref<const std::string&>();
    if (url.empty()) return "";
    if (std::find(shown.begin(), shown.end(), url) != shown.end()) return url;
  }
  return shown.empty() ? "" : shown.front();
}

// `text` with every byte but unreserved ones (letters, digits, "-._~") as %XX.
std::string percent_encode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte has to be unsigned: a negative value would be invalid for isalnum and would index
  // outside kHex. "é" is the bytes C3 A9 and becomes "%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Reads the whole upload into memory. An HttpError costs the export this one item, which is
// logged; other exceptions pass through to the caller.
std::optional<LoadedMedia> load_upload(App& app, const std::string& url) {
  try {
    const auto media = open_upload_file(app, url);
    std::ifstream in(media->path(), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return LoadedMedia{.mime = upload_media_type(media->path()), .bytes = bytes.str()};
  } catch (const HttpError& e) {
    std::cerr << "export: left out " << url << ": " << e.what() << std::endl;
    return std::nullopt;
  }
}

// The upload behind a URL as a file to read while sending; nothing when it cannot be read.
std::optional<LoadedMedia> locate_upload(App& app, const std::string& url) {
  try {
    const auto media = open_upload_file(app, url);
    const auto& file = media->path();
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // Opening the file now, just to see that it can be read, lets an unreadable upload be left out
    // while the page is still being planned, before any of it has been sent.
    if (ec || !std::ifstream(file, std::ios::binary)) return std::nullopt;
    return LoadedMedia{.mime = upload_media_type(file), .file = file, .file_size = size,
                       .file_owner = media};
  } catch (const HttpError& e) {
    std::cerr << "export: left out " << url << ": " << e.what() << std::endl;
    return std::nullopt;
  }
}

// Takes the story id from the first capture group of the route, so the route's pattern must have
// one. An unknown id is told apart from a story that exists but is not published.
json exportable_story(App& app, const Request& req) {
  auto story = find_story(app, req.matches[1].str());
  if (!story) throw NotFound("Story not found.");
  if (str(*story, "status") != "published") {
    throw Conflict("Only published stories can be exported. Publish the story first.");
  }
  return *story;
}

std::string export_language(App& app, const Request& req) {
  std::string lang = req.get_param_value("lang");
  if (lang.empty()) lang = str(load_settings(app), "defaultLanguage");
  // Normalised to one of the codes in kLabels. The setting is consulted only when the request
  // names no language: lang=fr gives "pt", whatever the setting says.
  return labels_for(lang).lang;
}

// The `pageSize` asked for: A4 when absent; a size other than A4 or A5 is refused.
PageSize requested_page_size(const Request& req) {
  if (!req.has_param("pageSize")) return PageSize::kA4;
  const std::string asked = req.get_param_value("pageSize");
  const auto size = page_size_named(asked);
  // An empty `pageSize=` is present and therefore refused, and so is a repeated parameter, even
  // when its values agree, because only one of them was read above.
  if (!size || req.params.count("pageSize") != 1)
    throw BadRequest("The page size must be \"a4\" or \"a5\" (pageSize=a4 or pageSize=a5).");
  return *size;
}

// The name is put between the quotes as it stands, so callers must pass one without quotes or line
// breaks.
void attachment_headers(Response& res, const std::string& file_name) {
  res.set_header("Content-Disposition", "attachment; filename=\"" + file_name + "\"");
  res.set_header("Cache-Control", "no-store");
}

}  // namespace

// An open end counts as ongoing, whether it is blank or the word in any letter case; an open start
// becomes a dash. In English "03/1990" and "" give "03/1990 – On-going", while "" and "2001" give
// "— – 2001".
std::string date_range(const std::string& start, const std::string& end, const std::string& lang) {
  const std::string s = trim(start), e = trim(end);
  if (s.empty() && e.empty()) return "";
  const std::string end_label =
      e.empty() || equals_ignoring_case(e, "ongoing") ? labels_for(lang).ongoing : e;
  return (s.empty() ? "—" : s) + " – " + end_label;
}

std::string long_date(const std::string& iso, const std::string& lang) {
  int y = 0, m = 0, d = 0;
  // Reads just the date at the front, so "2026-01-31T23:30:00Z" stays 31 January with no time zone
  // applied. The month is range-checked because it indexes the table of names below.
  if (std::sscanf(iso.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3 || m < 1 || m > 12) return "";
  const Labels& l = labels_for(lang);
  const std::string month = l.months[static_cast<size_t>(m - 1)];
  if (std::string(l.lang) == "en")
    return month + " " + std::to_string(d) + ", " + std::to_string(y);
  if (std::string(l.lang) == "pt") {
    return std::to_string(d) + " de " + month + " de " + std::to_string(y);
  }
  return std::to_string(d) + " " + month + " " + std::to_string(y);
}

// Sections follow the order of the outlines, and a recording whose key has no outline does not
// appear. `hosted_url` stays empty here; the PDF handler fills it in afterwards.
ExportStory export_view(const json& story, const std::string& lang) {
  const Labels& l = labels_for(lang);
  ExportStory v;
  v.id = str(story, "id");
  v.lang = l.lang;
  v.category = str(story, "category");
  v.title = str(story, "storyName");
  v.byline = join_present(
      {str(story, "userName"), str(story, "place"), long_date(str(story, "publishedAt"), lang)});
  v.date_range = date_range(str(story, "startDate"), str(story, "endDate"), lang);
  v.summary = str(story, "summary");
  v.transcript_label = l.transcript;
  const json recordings = story.value("recordings", json::object());
  for (const auto& outline : section_outlines(story, l)) {
    // The key must be checked first: operator[] on a const json object does not allow for a
    // missing key.
    if (!recordings.is_object() || !recordings.contains(outline.key)) continue;
    if (auto s = make_section(outline, recordings[outline.key], lang)) v.sections.push_back(*s);
  }
  v.teller = trim(str(story, "userName"));
  v.place = trim(str(story, "place"));
  // Needs the finished sections, since a cover photo must be one that they show.
  v.cover_photo = cover_photo(story, v.sections);
  v.contents_label = l.contents;
  v.chapter_label = l.chapter;
  v.listen_label = l.listen;
  v.listen_hint = l.listen_hint;
  return v;
}

// `audio_url` is also empty when the author left the recording out, so such a chapter gets no
// address. A key of "cap 1" gives an address ending in "#chapter=cap%201".
std::string listen_address(const ExportStory& story, const ExportSection& section) {
  if (story.hosted_url.empty() || section.audio_url.empty()) return "";
  return story.hosted_url + "#chapter=" + percent_encode(section.key);
}

std::string export_file_name(const json& story, const std::string& extension) {
  // Latin-1 letters U+00C0..U+00FF without their accents; '-' for the few that have no base.
  static constexpr std::string_view kBase =
      "AAAAAAACEEEEIIIIDNOOOOO-OUUUUYTsaaaaaaaceeeeiiiidnooooo-ouuuuyty";
  const std::string title = str(story, "storyName");
  std::string name;
  // Dashes neither lead the name nor follow one another, so a run of replaced characters leaves a
  // single dash. "Café à mesa!" becomes "Cafe-a-mesa" once the trailing dash is taken off.
  auto add = [&](char c) {
    if (c != '-' || (!name.empty() && name.back() != '-')) name += c;
  };
  for (size_t i = 0; i < title.size() && name.size() < 80; ++i) {
    unsigned char u = static_cast<unsigned char>(title[i]);
    if (std::isalnum(u) || u == '_') {
      add(title[i]);
    } else if (u == 0xC3 && i + 1 < title.size() &&
               (static_cast<unsigned char>(title[i + 1]) & 0xC0) == 0x80) {
      // The UTF-8 bytes C3 80 to C3 BF stand for U+00C0 to U+00FF, so the low six bits of the
      // second byte index kBase: "é" is C3 A9, index 41, an 'e'. The ++i consumes that second
      // byte.
      add(kBase[(static_cast<unsigned char>(title[++i]) & 0x3F) + 0]);
    } else if (u < 0x80 || (u & 0xC0) == 0xC0) {
      // Only a character's first byte adds a dash; its continuation bytes match no branch and are
      // dropped.
      add('-');  // punctuation, blanks and other scripts become one dash
    }
  }
  while (!name.empty() && name.back() == '-') name.pop_back();
  // A title with nothing usable, such as one wholly in another script, leaves the name empty.
  if (name.empty()) name = str(story, "id");
  if (name.empty()) name = "story";
  return name + "." + extension;
}

void get_export_html(App& app, const Request& req, Response& res) {
  json story = exportable_story(app, req);
  ExportStory view = export_view(story, export_language(app, req));
  auto plan = std::make_shared<const HtmlPlan>(
      plan_story_html(view, [&](const std::string& url) { return locate_upload(app, url); },
                      read_along_source(app.config.public_dir)));
  attachment_headers(res, export_file_name(story, "html"));
  // Pulled at the client's pace on the network thread: a slow reader holds no worker.
  auto reader = std::make_shared<HtmlPageReader>(plan);
  // The length is announced up front, so it comes from the plan, and the reader has to deliver
  // exactly that many bytes. The callback holds the reader by shared pointer, because it runs
  // after this function has returned.
  res.set_content_provider(
      static_cast<size_t>(plan->length()), "text/html; charset=utf-8",
      [reader](size_t offset, size_t length, DataSink& sink) {
        std::string piece;
        // The reader only moves forward, so an offset other than its position cannot be served.
        // That, a failed read or an empty piece ends the transfer.
        if (offset != reader->position() || !reader->read(length, piece) || piece.empty())
          return false;
        return sink.write(piece.data(), piece.size());
      });
}

void get_export_pdf(App& app, const Request& req, Response& res) {
  // Checked first, so that a bad size is refused before the store is read or anything is rendered.
  const PageSize size = requested_page_size(req);
  json story = exportable_story(app, req);
  ExportStory view = export_view(story, export_language(app, req));
  // Must be set before rendering, because listen_address gives "" for each chapter without it.
  if (auto copy = find_hosted_copy(app.store.db(), view.id)) view.hosted_url = copy->remote_url;
  // Rendering can throw, so the attachment headers are set only once the book is complete.
  std::string pdf = render_story_pdf(
      view, [&](const std::string& url) { return load_upload(app, url); }, size);
  attachment_headers(res, export_file_name(story, "pdf"));
  res.set_content(std::move(pdf), "application/pdf");
}

}  // namespace quillet
