#include "exports/export_pdf.h"

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "stories/field_text.h"
#include "exports/pdf_photos.h"
#include "exports/pdf_text.h"

namespace quillet {
namespace {

constexpr double kPageW = 595.276, kPageH = 841.89;  // A4 in points
constexpr double kMargin = 62, kContentW = kPageW - 2 * kMargin;
constexpr double kBottom = kPageH - kMargin;
constexpr double kPhotoGap = 10, kIndent = 16;
constexpr int kMaxIndentDepth = 10;      // deeper list items are indented as deep as this
constexpr size_t kMaxMetadataTitle = 1000;  // bytes of the title in the document's properties

constexpr const char* kTitleFont = "DejaVu Serif Bold 24";
constexpr const char* kHeadingFont = "DejaVu Serif Bold 16";
constexpr const char* kBodyFont = "DejaVu Serif 10.5";
constexpr const char* kSummaryFont = "DejaVu Serif Italic 11.5";
constexpr const char* kSmallFont = "DejaVu Sans 9";
constexpr const char* kLabelFont = "DejaVu Sans Bold 7.5";

struct Rgb {
  double r, g, b;
};
constexpr Rgb kInk{0.12, 0.105, 0.086}, kMuted{0.42, 0.38, 0.35}, kAccent{0.6, 0.29, 0.11};

struct CairoDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct LayoutDeleter {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using Layout = std::unique_ptr<PangoLayout, LayoutDeleter>;

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// `text` as pango markup, without the control characters that no text needs.
std::string escape_markup(const std::string& raw) {
  const std::string text = without_control_chars(raw);
  gchar* e = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(e);
  g_free(e);
  return out;
}

std::string upper(const std::string& text) {
  gchar* u = g_utf8_strup(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(u);
  g_free(u);
  return out;
}

// Lays out pages top to bottom: a cursor `y`, page breaks between lines, page numbers.
class PageWriter {
 public:
  explicit PageWriter(std::string& out)
      : surface_(cairo_pdf_surface_create_for_stream(append_bytes, &out, kPageW, kPageH)),
        cr_(cairo_create(surface_.get())) {
    check();
  }

  // The document's title property: the story's title, cut short when it is very long.
  void set_title(const std::string& title) {
    std::string t = without_control_chars(title);
    if (t.size() > kMaxMetadataTitle) {
      size_t cut = kMaxMetadataTitle;
      while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
      t = t.substr(0, cut) + "…";
    }
    cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_TITLE, t.c_str());
    cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_CREATOR, "Quillet");
  }

  Layout layout(const char* font, const std::string& markup, double width, double indent = 0) {
    Layout l(pango_cairo_create_layout(cr_.get()));
    PangoFontDescription* desc = pango_font_description_from_string(font);
    pango_layout_set_font_description(l.get(), desc);
    pango_font_description_free(desc);
    pango_layout_set_width(l.get(), static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_line_spacing(l.get(), 1.25f);
    if (indent != 0) pango_layout_set_indent(l.get(), static_cast<int>(indent * PANGO_SCALE));
    if (!pango_parse_markup(markup.c_str(), -1, 0, nullptr, nullptr, nullptr, nullptr)) {
      pango_layout_set_text(l.get(), markup.c_str(), -1);  // never lose text to bad markup
    } else {
      pango_layout_set_markup(l.get(), markup.c_str(), -1);
    }
    return l;
  }

  static double height(PangoLayout* l) {
    int w = 0, h = 0;
    pango_layout_get_size(l, &w, &h);
    return static_cast<double>(h) / PANGO_SCALE;
  }

  // Height of the first `n` lines of `l`.
  static double lines_height(PangoLayout* l, int n) {
    PangoLayoutIter* it = pango_layout_get_iter(l);
    double bottom = 0;
    for (int i = 0; i < n; ++i) {
      PangoRectangle r;
      pango_layout_iter_get_line_extents(it, nullptr, &r);
      bottom = static_cast<double>(r.y + r.height) / PANGO_SCALE;
      if (!pango_layout_iter_next_line(it)) break;
    }
    pango_layout_iter_free(it);
    return bottom;
  }

  // Starts a new page unless `h` more points fit below the cursor.
  void keep(double h) {
    if (y_ + h > kBottom && y_ > kMargin) new_page();
  }

  // Draws `markup` at x in pieces that lay out in bounded time (see MarkupPieces), breaking pages
  // between lines; a piece's last line is laid out again at the start of the next piece, so the
  // text reads as one. `hang` indents every line but the first (list items). The cursor moves
  // below the text.
  void flow(const char* font, const std::string& markup, double x, double width, Rgb color,
            double space_after, double hang = 0) {
    MarkupPieces pieces(without_control_chars(markup));
    for (bool first = true; !pieces.done(); first = false) {
      Layout l = first ? layout(font, pieces.next(), width, -hang)
                       : layout(font, pieces.next(), width - hang);
      if (first) keep(lines_height(l.get(), 2));
      const int held_back = draw_lines(l.get(), first ? x : x + hang, color, !pieces.done());
      if (held_back > 0) pieces.resume_at(static_cast<size_t>(held_back));
    }
    y_ += space_after;
  }

  // Draws the lines of `l`, breaking pages between them; with `hold_last`, the last line of a
  // layout of several lines is left undrawn, the cursor stays where it would begin, and its
  // start in the layout's text is answered (else 0).
  int draw_lines(PangoLayout* l, double x, Rgb color, bool hold_last) {
    set_color(color);
    PangoLayoutIter* it = pango_layout_get_iter(l);
    double top = y_;  // where the layout's y = 0 sits on this page
    int held_back = 0;
    do {
      PangoRectangle r;
      pango_layout_iter_get_line_extents(it, nullptr, &r);
      double line_top = static_cast<double>(r.y) / PANGO_SCALE;
      double line_bottom = static_cast<double>(r.y + r.height) / PANGO_SCALE;
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
      if (hold_last && line->start_index > 0 && pango_layout_iter_at_last_line(it)) {
        y_ = top + line_top;
        held_back = line->start_index;
        break;
      }
      if (top + line_bottom > kBottom && top + line_top > kMargin) {
        new_page();
        top = kMargin - line_top;
        set_color(color);
      }
      double baseline = static_cast<double>(pango_layout_iter_get_baseline(it)) / PANGO_SCALE;
      cairo_move_to(cr_.get(), x + static_cast<double>(r.x) / PANGO_SCALE, top + baseline);
      pango_cairo_show_layout_line(cr_.get(), line);
      y_ = top + line_bottom;
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    return held_back;
  }

  // Height of the first lines of `markup` (at most one piece of it) set in `font`.
  double first_height(const char* font, const std::string& markup, double width) {
    MarkupPieces pieces(without_control_chars(markup));
    Layout l = layout(font, pieces.next(), width);
    return pieces.done() ? height(l.get()) : kPageH;
  }

  void rule() {
    set_color(kMuted);
    cairo_set_line_width(cr_.get(), 0.5);
    cairo_move_to(cr_.get(), kMargin, y_);
    cairo_line_to(cr_.get(), kMargin + kContentW, y_);
    cairo_stroke(cr_.get());
    y_ += 18;
  }

  void image(const Photo& p, double x, double y, double w, double h) {
    cairo_t* c = cr_.get();
    cairo_save(c);
    cairo_translate(c, x, y);
    cairo_scale(c, w / p.width, h / p.height);
    cairo_set_source_surface(c, p.surface.get(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(c), CAIRO_FILTER_GOOD);
    cairo_paint(c);
    cairo_restore(c);
  }

  double y() const { return y_; }
  void advance(double dy) { y_ += dy; }

  // Ends the last page and the document. Throws when cairo failed anywhere on the way.
  void finish() {
    number_page();
    cairo_show_page(cr_.get());
    cr_.reset();
    cairo_surface_finish(surface_.get());
    check();
  }

 private:
  void set_color(Rgb c) { cairo_set_source_rgb(cr_.get(), c.r, c.g, c.b); }

  void number_page() {
    Layout l = layout(kSmallFont, std::to_string(page_), kContentW);
    pango_layout_set_alignment(l.get(), PANGO_ALIGN_CENTER);
    set_color(kMuted);
    cairo_move_to(cr_.get(), kMargin, kPageH - kMargin / 2 - height(l.get()) / 2);
    pango_cairo_show_layout(cr_.get(), l.get());
  }

  void new_page() {
    number_page();
    cairo_show_page(cr_.get());
    ++page_;
    y_ = kMargin;
  }

  void check() {
    cairo_status_t st = cairo_surface_status(surface_.get());
    if (st == CAIRO_STATUS_SUCCESS && cr_) st = cairo_status(cr_.get());
    if (st != CAIRO_STATUS_SUCCESS) {
      throw std::runtime_error(std::string("PDF rendering failed: ") + cairo_status_to_string(st));
    }
  }

  Surface surface_;
  std::unique_ptr<cairo_t, CairoDeleter> cr_;
  double y_ = kMargin;
  int page_ = 1;
};

void draw_head(PageWriter& w, const ExportStory& s) {
  if (!s.category.empty())
    w.flow(kLabelFont, escape_markup(upper(s.category)), kMargin, kContentW, kAccent, 8);
  w.flow(kTitleFont, escape_markup(s.title), kMargin, kContentW, kInk, 8);
  for (const auto* line : {&s.byline, &s.date_range}) {
    if (!line->empty()) w.flow(kSmallFont, escape_markup(*line), kMargin, kContentW, kMuted, 3);
  }
  if (!s.summary.empty()) {
    w.advance(9);
    w.flow(kSummaryFont, escape_markup(s.summary), kMargin, kContentW, kInk, 0);
  }
  w.advance(16);
  w.rule();
}

// Photos two to a row (one alone at full width), each row kept whole on a page.
void draw_photos(PageWriter& w, const std::vector<Photo>& photos) {
  const bool single = photos.size() == 1;
  const double cell_w = single ? kContentW : (kContentW - kPhotoGap) / 2;
  const double max_h = single ? 330 : 240;
  for (size_t i = 0; i < photos.size(); i += 2) {
    size_t n = std::min<size_t>(2, photos.size() - i);
    double sizes[2][2] = {};
    double row_h = 0;
    for (size_t k = 0; k < n; ++k) {
      const Photo& p = photos[i + k];
      double f = std::min(cell_w / p.width, max_h / p.height);
      sizes[k][0] = p.width * f;
      sizes[k][1] = p.height * f;
      row_h = std::max(row_h, sizes[k][1]);
    }
    w.keep(row_h);
    for (size_t k = 0; k < n; ++k) {
      double x = kMargin + k * (cell_w + kPhotoGap) + (cell_w - sizes[k][0]) / 2;
      w.image(photos[i + k], x, w.y() + (row_h - sizes[k][1]) / 2, sizes[k][0], sizes[k][1]);
    }
    w.advance(row_h + kPhotoGap);
  }
}

void draw_text(PageWriter& w, const std::string& label, const std::string& transcript) {
  auto blocks = transcript_blocks(transcript);
  if (blocks.empty()) return;
  const std::string caption = escape_markup(upper(label));
  w.keep(w.first_height(kLabelFont, caption, kContentW) + 40);
  w.advance(4);
  w.flow(kLabelFont, caption, kMargin, kContentW, kMuted, 6);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const TextBlock& b = blocks[i];
    if (b.bullet.empty()) {
      w.flow(kBodyFont, b.markup, kMargin, kContentW, kInk, 7);
      continue;
    }
    const double indent = kIndent * std::min(b.depth, kMaxIndentDepth);
    Layout mark = w.layout(kBodyFont, escape_markup(b.bullet) + " ", kContentW);
    int mark_w = 0;
    pango_layout_get_pixel_size(mark.get(), &mark_w, nullptr);
    const bool last_item = i + 1 == blocks.size() || blocks[i + 1].bullet.empty();
    w.flow(kBodyFont, escape_markup(b.bullet) + " " + b.markup, kMargin + indent,
           kContentW - indent, kInk, last_item ? 7 : 3, mark_w);
  }
}

void draw_section(PageWriter& w, const ExportStory& s, const ExportSection& sec,
                  const MediaLoader& load) {
  std::vector<Photo> photos;
  for (const auto& url : sec.photos) {
    if (auto media = load(url)) {
      if (auto p = decode_photo(*media)) photos.push_back(std::move(*p));
    }
  }
  const std::string title = escape_markup(sec.title);
  const std::string question = escape_markup(sec.question);
  double head_h = w.first_height(kHeadingFont, title, kContentW) + (sec.meta.empty() ? 0 : 16) +
                  (question.empty() ? 0 : w.first_height(kSummaryFont, question, kContentW) + 4);
  w.keep(head_h + (photos.empty() ? 60 : 160));  // a title never ends a page
  if (!question.empty()) w.flow(kSummaryFont, question, kMargin, kContentW, kMuted, 4);
  w.flow(kHeadingFont, title, kMargin, kContentW, kInk, 4);
  if (!sec.meta.empty())
    w.flow(kSmallFont, escape_markup(sec.meta), kMargin, kContentW, kMuted, 6);
  w.advance(6);
  draw_photos(w, photos);
  draw_text(w, s.transcript_label, sec.transcript);
  w.advance(20);
}

}  // namespace

std::string render_story_pdf(const ExportStory& story, const MediaLoader& load) {
  std::string out;
  {
    PageWriter w(out);
    w.set_title(story.title);
    draw_head(w, story);
    for (const auto& sec : story.sections) draw_section(w, story, sec, load);
    w.finish();
  }
  return out;
}

}  // namespace quillet
