#include "exports/export_pdf.h"

#include <algorithm>
#include <map>
#include <vector>

#include "exports/pdf_qr.h"
#include "exports/pdf_text.h"
#include "stories/field_text.h"

namespace quillet {
namespace {

constexpr int kMaxIndentDepth = 10;  // deeper list items are indented as deep as this
constexpr size_t kMaxContentsTitle = 200;  // characters of a title in the contents
constexpr double kGap = 12;                // between photos, and between a photo and the text

constexpr const char* kSerif = "DejaVu Serif";
constexpr const char* kSerifBold = "DejaVu Serif Bold";
constexpr const char* kSerifItalic = "DejaVu Serif Italic";
constexpr const char* kSans = "DejaVu Sans";
constexpr const char* kSansBold = "DejaVu Sans Bold";

// The story, where its photos can be drawn from, and what the dry pass learnt.
struct Book {
  const ExportStory& story;
  const MediaLoader& load;
  std::map<std::string, PhotoSize> sizes;  // of every photo that can be drawn
  std::vector<int> starts;                 // first page of each chapter
};

struct Placed {
  const std::string* url;
  PhotoSize size;
};

// `text` cut to `max` characters, with "…" when cut.
std::string cut_chars(const std::string& text, size_t max) {
  if (text.size() <= max || char_count(text) <= max) return text;
  const char* end = g_utf8_offset_to_pointer(text.c_str(), static_cast<glong>(max));
  return std::string(text.c_str(), end) + "…";
}

// `url` as a link attribute value: quotes and backslashes escaped.
std::string link_uri(const std::string& url) {
  std::string out = "uri='";
  for (char c : url) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

void find_photo_sizes(Book& b) {
  auto probe = [&](const std::string& url) {
    if (url.empty() || b.sizes.count(url)) return;
    if (auto media = b.load(url)) {
      if (auto size = probe_photo(*media)) b.sizes[url] = *size;
    }
  };
  probe(b.story.cover_photo);
  for (const auto& sec : b.story.sections)
    for (const auto& url : sec.photos) probe(url);
}

// Draws the photo at `url` in the box given; nothing when it cannot be decoded after all. A photo
// drawn twice (on the cover and in its chapter) is stored once in the document.
void draw_photo(PageWriter& w, const Book& b, const std::string& url, double x, double y,
                double width, double height) {
  if (w.dry()) return;
  auto media = b.load(url);
  auto photo = media ? decode_photo(*media) : std::nullopt;
  if (!photo) return;
  auto* id = static_cast<unsigned char*>(g_memdup2(url.data(), url.size()));
  cairo_surface_set_mime_data(photo->surface.get(), CAIRO_MIME_TYPE_UNIQUE_ID, id, url.size(),
                              g_free, id);
  w.image(*photo, x, y, width, height);
}

// The box of `p` at most `max_w` wide and `max_h` high.
std::pair<double, double> fit(const PhotoSize& p, double max_w, double max_h) {
  const double f = std::min(max_w / p.width, max_h / p.height);
  return {p.width * f, p.height * f};
}

void draw_cover(PageWriter& w, Book& b) {
  const ExportStory& s = b.story;
  const PageGeometry& g = w.geometry();
  w.hide_number();
  w.move_to(g.top + g.height * 0.06);
  if (!s.category.empty())
    w.flow(w.font(kSansBold, 0.8), escape_markup(upper(s.category)), g.margin, g.content_w(),
           kAccent, 10);
  w.flow(w.font(kSerifBold, 2.8), escape_markup(s.title), g.margin, g.content_w(), kInk, 14);
  w.rule(g.margin, 48, kAccent, 1.5);
  w.advance(16);
  if (!s.teller.empty())
    w.flow(w.font(kSerif, 1.55), escape_markup(s.teller), g.margin, g.content_w(), kInk, 6);
  std::string where;
  for (const auto* part : {&s.place, &s.date_range}) {
    if (part->empty()) continue;
    where += (where.empty() ? "" : " · ") + *part;
  }
  if (!where.empty())
    w.flow(w.font(kSans, 1.0), escape_markup(where), g.margin, g.content_w(), kMuted, 0);
  const auto photo = b.sizes.find(s.cover_photo);
  const double room = g.bottom() - w.y() - 30;
  if (s.cover_photo.empty() || photo == b.sizes.end() || room < g.height * 0.2) return;
  const auto [pw, ph] = fit(photo->second, g.content_w(), room);
  draw_photo(w, b, s.cover_photo, g.margin + (g.content_w() - pw) / 2, g.bottom() - ph, pw, ph);
}

// One line of the contents: number, title (linked to its page), dotted leader, page number.
void draw_contents_row(PageWriter& w, const Book& b, size_t i) {
  const PageGeometry& g = w.geometry();
  const double num_w = 2.6 * g.body_size, page_w = 3.2 * g.body_size;
  const double title_w = g.content_w() - num_w - page_w - 10;
  const std::string body = w.font(kSerif, 1.05);
  const int page = i < b.starts.size() ? b.starts[i] : 0;
  Layout title = w.layout(body, escape_markup(cut_chars(b.story.sections[i].title, kMaxContentsTitle)),
                          title_w);
  Layout number = w.layout(body, std::to_string(i + 1) + ".", num_w);
  Layout page_no = w.layout(body, std::to_string(page), page_w);
  pango_layout_set_alignment(page_no.get(), PANGO_ALIGN_RIGHT);
  const double h = PageWriter::height(title.get());
  w.keep(h);
  const double y = w.y();
  // The leader runs from the end of the title's last line to the page number.
  PangoLayoutLine* last = pango_layout_get_line_readonly(title.get(), pango_layout_get_line_count(title.get()) - 1);
  PangoRectangle ink, logical;
  pango_layout_line_get_pixel_extents(last, &ink, &logical);
  const double last_h = PageWriter::lines_height(title.get(), 1);
  w.link("page=" + std::to_string(page), [&] {
    w.show(number.get(), g.margin, y, kMuted);
    w.show(title.get(), g.margin + num_w, y, kInk);
    w.show(page_no.get(), g.margin + g.content_w() - page_w, y + h - last_h, kInk);
  });
  if (!w.dry()) {
    cairo_t* cr = w.context();
    const double dots_y = y + h - last_h * 0.3;
    cairo_save(cr);
    cairo_set_source_rgb(cr, kMuted.r, kMuted.g, kMuted.b);
    cairo_set_line_width(cr, 0.8);
    const double dash[] = {0.8, 3.2};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_move_to(cr, g.margin + num_w + logical.width + 6, dots_y);
    cairo_line_to(cr, g.margin + g.content_w() - 2.4 * g.body_size, dots_y);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
  w.advance(h + 0.7 * g.body_size);
}

void draw_contents(PageWriter& w, Book& b) {
  const ExportStory& s = b.story;
  const PageGeometry& g = w.geometry();
  w.new_page();
  w.set_running_head("", "", false);
  w.advance(g.height * 0.04);
  if (!s.summary.empty()) {
    w.flow(w.font(kSerifItalic, 1.1), escape_markup(s.summary), g.margin, g.content_w(), kInk, 0);
    w.advance(2.4 * g.body_size);
  }
  const std::string heading = escape_markup(s.contents_label);
  w.keep(w.first_height(w.font(kSerifBold, 1.7), heading, g.content_w()) + 60);
  w.flow(w.font(kSerifBold, 1.7), heading, g.margin, g.content_w(), kInk, 8);
  w.rule(g.margin, g.content_w(), kMuted);
  w.advance(1.4 * g.body_size);
  for (size_t i = 0; i < s.sections.size(); ++i) draw_contents_row(w, b, i);
}

// The QR code that plays the chapter's recording on the hosted edition, with what it is for.
void draw_listen(PageWriter& w, const Book& b, const ExportSection& sec) {
  const std::string address = listen_address(b.story, sec);
  if (address.empty()) return;
  const auto qr = encode_qr(address);
  if (!qr) return;
  const PageGeometry& g = w.geometry();
  const double side = 6.6 * g.body_size;
  w.keep(side + 8);
  const double y = w.y();
  const double text_x = g.margin + side + 12, text_w = g.content_w() - side - 12;
  Layout label = w.layout(w.font(kSansBold, 0.95), escape_markup(b.story.listen_label), text_w);
  Layout hint = w.layout(w.font(kSans, 0.85), escape_markup(b.story.listen_hint), text_w);
  const double label_h = PageWriter::height(label.get());
  const double text_h = label_h + 3 + PageWriter::height(hint.get());
  const double text_y = y + std::max(0.0, (side - text_h) / 2);
  w.link(link_uri(address), [&] {
    if (!w.dry()) paint_qr(w.context(), *qr, g.margin, y, side);
    w.show(label.get(), text_x, text_y, kAccent);
    w.show(hint.get(), text_x, text_y + label_h + 3, kMuted);
  });
  w.move_to(y + std::max(side, text_h) + 10);
}

// The chapter's first lines: its number, question, title, place and dates, and its QR code.
void draw_opening(PageWriter& w, const Book& b, size_t i, const ExportSection& sec) {
  const PageGeometry& g = w.geometry();
  w.advance(g.height * 0.07);
  const std::string number = upper(b.story.chapter_label) + " " + std::to_string(i + 1);
  w.flow(w.font(kSansBold, 0.8), escape_markup(number), g.margin, g.content_w(), kAccent, 8);
  if (!sec.question.empty())
    w.flow(w.font(kSerifItalic, 1.25), escape_markup(sec.question), g.margin, g.content_w(),
           kMuted, 6);
  w.flow(w.font(kSerifBold, 2.0), escape_markup(sec.title), g.margin, g.content_w(), kInk, 6);
  if (!sec.meta.empty())
    w.flow(w.font(kSans, 0.86), escape_markup(sec.meta), g.margin, g.content_w(), kMuted, 4);
  w.advance(10);
  draw_listen(w, b, sec);
  w.rule(g.margin, g.content_w(), kMuted);
  w.advance(18);
}

// Sets `p` beside the text at the right (or across the page where photos stand alone) when it
// fits below the cursor on this page; answers whether it did.
bool place_photo(PageWriter& w, const Book& b, const Placed& p) {
  const PageGeometry& g = w.geometry();
  const bool beside = g.float_share > 0;
  const double max_w = beside ? g.content_w() * g.float_share : g.content_w();
  const double max_h = (g.bottom() - g.top) * (beside ? 0.42 : 0.5);
  const auto [pw, ph] = fit(p.size, max_w, max_h);
  if (w.y() + ph > g.bottom()) return false;
  const double x = beside ? g.margin + g.content_w() - pw : g.margin + (g.content_w() - pw) / 2;
  draw_photo(w, b, *p.url, x, w.y() + 2, pw, ph);
  if (beside) {
    w.set_float(w.y() + ph + kGap, pw + kGap);
  } else {
    w.advance(ph + kGap + 2);
  }
  return true;
}

// The photos left once the text has ended: two to a row (one alone across the page).
void draw_photo_rows(PageWriter& w, const Book& b, const std::vector<Placed>& photos) {
  const PageGeometry& g = w.geometry();
  for (size_t i = 0; i < photos.size(); i += 2) {
    const size_t n = std::min<size_t>(2, photos.size() - i);
    const double cell_w = n == 1 ? g.content_w() : (g.content_w() - kGap) / 2;
    const double max_h = (g.bottom() - g.top) * (n == 1 ? 0.5 : 0.36);
    double row_h = 0;
    std::pair<double, double> boxes[2];
    for (size_t k = 0; k < n; ++k) {
      boxes[k] = fit(photos[i + k].size, cell_w, max_h);
      row_h = std::max(row_h, boxes[k].second);
    }
    w.keep(row_h);
    for (size_t k = 0; k < n; ++k) {
      const double x = g.margin + k * (cell_w + kGap) + (cell_w - boxes[k].first) / 2;
      draw_photo(w, b, *photos[i + k].url, x, w.y() + (row_h - boxes[k].second) / 2,
                 boxes[k].first, boxes[k].second);
    }
    w.advance(row_h + kGap);
  }
}

void draw_block(PageWriter& w, const TextBlock& block, bool last_item) {
  const PageGeometry& g = w.geometry();
  const std::string body = w.font(kSerif, 1.0);
  const double space = 0.7 * g.body_size;
  if (block.bullet.empty()) {
    w.flow(body, block.markup, g.margin, g.content_w(), kInk, space);
    return;
  }
  const double indent = 1.5 * g.body_size * std::min(block.depth, kMaxIndentDepth);
  Layout mark = w.layout(body, escape_markup(block.bullet) + " ", g.content_w());
  int mark_w = 0;
  pango_layout_get_pixel_size(mark.get(), &mark_w, nullptr);
  w.flow(body, escape_markup(block.bullet) + " " + block.markup, g.margin + indent,
         g.content_w() - indent, kInk, last_item ? space : space / 2, mark_w);
}

// The chapter's text, with its photos set beside it one at a time at the start of a paragraph
// where the page has room (photos that stand alone come after the first paragraph, so that the
// text begins on the chapter's first page); those left over follow the text.
void draw_body(PageWriter& w, const Book& b, const ExportSection& sec) {
  std::vector<Placed> photos;
  for (const auto& url : sec.photos) {
    if (auto it = b.sizes.find(url); it != b.sizes.end()) photos.push_back({&url, it->second});
  }
  const auto blocks = transcript_blocks(sec.transcript);
  size_t next = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const bool room = w.geometry().float_share > 0 ? !w.floating() : i > 0;
    if (next < photos.size() && room && place_photo(w, b, photos[next])) ++next;
    const bool last_item = i + 1 == blocks.size() || blocks[i + 1].bullet.empty();
    draw_block(w, blocks[i], last_item);
  }
  w.end_float();
  draw_photo_rows(w, b, {photos.begin() + static_cast<long>(next), photos.end()});
}

void draw_chapter(PageWriter& w, Book& b, size_t i) {
  const ExportSection& sec = b.story.sections[i];
  w.new_page();
  w.set_running_head(b.story.title, sec.title, false);
  if (b.starts.size() <= i) b.starts.resize(i + 1);
  b.starts[i] = w.page();
  w.outline(std::to_string(i + 1) + ". " + sec.title, w.page());
  draw_opening(w, b, i, sec);
  draw_body(w, b, sec);
}

void draw_book(PageWriter& w, Book& b) {
  w.set_title(b.story.title);
  draw_cover(w, b);
  if (!b.story.sections.empty() || !b.story.summary.empty()) draw_contents(w, b);
  for (size_t i = 0; i < b.story.sections.size(); ++i) draw_chapter(w, b, i);
  w.finish();
}

}  // namespace

std::string render_story_pdf(const ExportStory& story, const MediaLoader& load, PageSize size) {
  const PageGeometry g = geometry_of(size);
  Book book{story, load, {}, {}};
  find_photo_sizes(book);
  std::string out;
  {
    PageWriter dry(out, g, true);  // learns where each chapter begins, for the contents
    draw_book(dry, book);
  }
  PageWriter w(out, g, false);
  draw_book(w, book);
  return out;
}

}  // namespace quillet
