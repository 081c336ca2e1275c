/*
 * Writes the pages of a PDF with cairo, shaping text with Pango and keeping a cursor, y_, that
 * moves down the page. flow lays a text out in pieces, draw_lines puts the lines on the page and
 * breaks it where needed, and new_page completes one page and resets the cursor and the space kept
 * beside a photo. A dry writer makes the same layouts, cursor moves and page breaks without
 * drawing, so equal calls reach equal page numbers. finish comes last, since it destroys the cairo
 * context.
 */
#include "exports/pdf_page.h"

#include <cairo-pdf.h>

#include <cstdio>
#include <stdexcept>

#include "exports/pdf_text.h"
#include "stories/field_text.h"

namespace quillet {
namespace {

constexpr size_t kMaxMetadataTitle = 1000;  // bytes of the title in the document's properties
constexpr size_t kMaxHeadBytes = 400;       // of a title in a running head

// `closure` is the string given to the constructor, which must therefore outlive the writing of
// the document.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t discard_bytes(void*, const unsigned char*, unsigned int) {
  return CAIRO_STATUS_SUCCESS;
}

// `t` cut at a character boundary to at most `max` bytes, with "…" when cut.
std::string cut(std::string t, size_t max) {
  if (t.size() <= max) return t;
  // t[at] is the first byte to be dropped; while it continues a character, the cut moves back to
  // that character's start. "Cafés" cut at 4 gives "Caf…". The ellipsis comes on top of `max`.
  size_t at = max;
  while (at > 0 && (static_cast<unsigned char>(t[at]) & 0xC0) == 0x80) --at;
  return t.substr(0, at) + "…";
}

}  // namespace

std::optional<PageSize> page_size_named(const std::string& name) {
  if (name == "a4" || name == "A4") return PageSize::kA4;
  if (name == "a5" || name == "A5") return PageSize::kA5;
  return std::nullopt;
}

PageGeometry geometry_of(PageSize size) {
  // Sizes are in points of 1/72 inch: 595.276 is 210 mm and 419.528 is 148 mm. The values are
  // positional and must follow the order of the fields in PageGeometry.
  if (size == PageSize::kA5) return {419.528, 595.276, 42, 60, 54, 0, 9.5};
  return {595.276, 841.89, 62, 78, 70, 0.46, 10.5};
}

std::string escape_markup(const std::string& raw) {
  const std::string text = without_control_chars(raw);
  gchar* e = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(e);
  g_free(e);
  return out;
}

// Apply this before escape_markup, not after it, or the names of the entities would be capitalised
// as well. The result can be longer than the input: "ß" becomes "SS".
std::string upper(const std::string& text) {
  gchar* u = g_utf8_strup(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(u);
  g_free(u);
  return out;
}

PageWriter::PageWriter(std::string& out, const PageGeometry& g, bool dry)
    : g_(g),
      dry_(dry),
      surface_(dry ? cairo_pdf_surface_create_for_stream(discard_bytes, nullptr, g.width, g.height)
                   : cairo_pdf_surface_create_for_stream(append_bytes, &out, g.width, g.height)),
      cr_(cairo_create(surface_.get())),
      y_(g.top) {
  // cairo reports failure through a status and not through a null pointer, so a failed creation
  // shows only here.
  check();
}

PageWriter::~PageWriter() {
  // Set only when finish was not reached, for instance after an exception; finish clears it.
  if (cr_) cairo_destroy(cr_);
}

void PageWriter::set_title(const std::string& title) {
  const std::string t = cut(without_control_chars(title), kMaxMetadataTitle);
  cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_TITLE, t.c_str());
  cairo_pdf_surface_set_metadata(surface_.get(), CAIRO_PDF_METADATA_CREATOR, "Quillet");
}

// A body size of 10.5 at scale 0.8 turns "DejaVu Sans" into "DejaVu Sans 8.40", the form Pango
// parses.
std::string PageWriter::font(const char* family, double scale) const {
  char size[32];
  std::snprintf(size, sizeof size, " %.2f", g_.body_size * scale);
  return std::string(family) + size;
}

Layout PageWriter::layout(const std::string& font, const std::string& markup, double width,
                          double indent) {
  Layout l(pango_cairo_create_layout(cr_));
  PangoFontDescription* desc = pango_font_description_from_string(font.c_str());
  pango_layout_set_font_description(l.get(), desc);
  pango_font_description_free(desc);
  pango_layout_set_width(l.get(), static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_wrap(l.get(), PANGO_WRAP_WORD_CHAR);
  pango_layout_set_line_spacing(l.get(), 1.25f);
  // A negative indent hangs the paragraph: the first line stays at the left edge and the later
  // ones move in.
  if (indent != 0) pango_layout_set_indent(l.get(), static_cast<int>(indent * PANGO_SCALE));
  // Parsed once as a test, because pango_layout_set_markup reports bad markup only as a warning.
  // The fallback shows the string as it is, tags included.
  if (!pango_parse_markup(markup.c_str(), -1, 0, nullptr, nullptr, nullptr, nullptr)) {
    pango_layout_set_text(l.get(), markup.c_str(), -1);  // never lose text to bad markup
  } else {
    pango_layout_set_markup(l.get(), markup.c_str(), -1);
  }
  return l;
}

double PageWriter::height(PangoLayout* l) {
  int w = 0, h = 0;
  pango_layout_get_size(l, &w, &h);
  return static_cast<double>(h) / PANGO_SCALE;
}

// Distance from the layout's top to the bottom of line `n`, or of its last line when it has fewer.
double PageWriter::lines_height(PangoLayout* l, int n) {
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

void PageWriter::keep(double h) {
  // At the top of a page nothing is gained by breaking, so a block taller than the page starts
  // there and no empty page is left behind.
  if (y_ + h > g_.bottom() && y_ > g_.top) new_page();
}

void PageWriter::set_running_head(std::string left, std::string right, bool head_here) {
  // A head shows one line of each: longer titles are cut before pango shapes them on every page.
  head_left_ = cut(without_control_chars(left), kMaxHeadBytes);
  head_right_ = cut(without_control_chars(right), kMaxHeadBytes);
  // Holds for the current page alone, as new_page switches the head on again.
  head_here_ = head_here;
}

// The running head above the text and the number below it, where this page has them.
void PageWriter::dress_page() {
  // Runs when a page is being completed, so the page carries the head texts in force at its end.
  // Returning early is harmless to a dry run, because the cursor is left as it was.
  if (dry_) return;
  const std::string small = font("DejaVu Sans", 0.8);
  const double head_y = g_.top - 34;
  if (head_here_ && !(head_left_.empty() && head_right_.empty())) {
    const double half = g_.content_w() / 2 - 8;
    Layout left = layout(small, escape_markup(head_left_), half);
    Layout right = layout(small, escape_markup(head_right_), half);
    for (PangoLayout* l : {left.get(), right.get()}) {
      pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
      pango_layout_set_height(l, 0);  // one line
    }
    pango_layout_set_alignment(right.get(), PANGO_ALIGN_RIGHT);
    show(left.get(), g_.margin, head_y, kMuted);
    show(right.get(), g_.margin + g_.content_w() - half, head_y, kMuted);
    // rule draws at the cursor, so the cursor is lent to it and then put back.
    const double saved = y_;
    y_ = head_y + height(left.get()) + 6;
    rule(g_.margin, g_.content_w(), kMuted, 0.4);
    y_ = saved;
  }
  if (numbered_) {
    Layout n = layout(small, std::to_string(page_), g_.content_w());
    pango_layout_set_alignment(n.get(), PANGO_ALIGN_CENTER);
    show(n.get(), g_.margin, g_.height - g_.bottom_margin / 2 - height(n.get()) / 2, kMuted);
  }
}

void PageWriter::new_page() {
  // The head and number must go on before cairo_show_page ends the page, and before page_ moves on
  // to the next number.
  dress_page();
  if (!dry_) cairo_show_page(cr_);
  ++page_;
  y_ = g_.top;
  numbered_ = true;
  head_here_ = true;
  // The photo stays on the page just ended, so text here has the full width again.
  float_bottom_ = float_w_ = 0;
}

// With a width of 470 and a photo taking 150 down to y 300, text at y 200 gets 320 and text at y
// 300 gets 470.
double PageWriter::width_here(double width) const {
  return float_w_ > 0 && y_ < float_bottom_ ? width - float_w_ : width;
}

// Each round lays out one piece and draws what it can; draw_lines then says where the next must
// resume. While more text follows, a piece's last line is held back so that the next piece can
// fill it. Beside a photo, text that passes its lower edge is laid out anew at full width. With
// `hang`, the first piece uses a negative indent, and later ones are shifted and narrowed to line
// up with it.
void PageWriter::flow(const std::string& font, const std::string& markup, double x, double width,
                      Rgb color, double space_after, double hang) {
  MarkupPieces pieces(without_control_chars(markup));
  bool first = true;
  while (!pieces.done()) {
    std::string piece = pieces.next();
    Layout l = first ? layout(font, piece, width_here(width), -hang)
                     : layout(font, piece, width_here(width) - hang);
    if (first) {
      const int page = page_;
      // Keeps the first two lines together, so that a paragraph does not leave one line alone at
      // the foot of a page.
      keep(lines_height(l.get(), 2));
      if (page != page_) l = layout(font, piece, width_here(width), -hang);  // no photo here
    }
    const bool narrow = width_here(width) < width;
    const int stop = draw_lines(l.get(), first ? x : x + hang, color, !pieces.done(), narrow);
    if (stop < 0) {
      first = false;
      continue;
    }
    pieces.resume_at(static_cast<size_t>(stop));
    // A stop at 0 means no line was drawn, so the next round still has the opening line to place.
    first = first && stop == 0;
  }
  y_ += space_after;
}

// Draws the lines of `l`, breaking pages between them. Answers -1 when every line was drawn, else
// the start in the layout's text of the first line left undrawn (the cursor is where it would
// begin): with `hold_last`, the last line of several; with `narrow` (laid out beside a photo), the
// first line that reaches below the photo or onto the next page.
int PageWriter::draw_lines(PangoLayout* l, double x, Rgb color, bool hold_last, bool narrow) {
  set_color(color);
  PangoLayoutIter* it = pango_layout_get_iter(l);
  double top = y_;  // where the layout's y = 0 sits on this page
  int stop = -1;
  do {
    PangoRectangle r;
    pango_layout_iter_get_line_extents(it, nullptr, &r);
    const double line_top = static_cast<double>(r.y) / PANGO_SCALE;
    const double line_bottom = static_cast<double>(r.y + r.height) / PANGO_SCALE;
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
    // The start_index test guarantees progress: a piece of a single line is drawn, since holding
    // it back would repeat it for ever.
    if (hold_last && line->start_index > 0 && pango_layout_iter_at_last_line(it)) {
      y_ = top + line_top;
      stop = line->start_index;
      break;
    }
    // A line already at the top is drawn even if it is too tall, as another page would give it no
    // more room.
    if (top + line_bottom > g_.bottom() && top + line_top > g_.top) {
      new_page();
      // Shifts the layout so that this line lands at the top margin: with a margin of 78 and a
      // line_top of 60, top becomes 18. The colour is set again because dress_page draws in its
      // own.
      top = g_.top - line_top;
      set_color(color);
      if (narrow) {
        stop = line->start_index;
        break;
      }
    }
    if (narrow && top + line_top >= float_bottom_) {
      y_ = top + line_top;
      stop = line->start_index;
      break;
    }
    if (!dry_) {
      const double baseline = static_cast<double>(pango_layout_iter_get_baseline(it)) / PANGO_SCALE;
      cairo_move_to(cr_, x + static_cast<double>(r.x) / PANGO_SCALE, top + baseline);
      pango_cairo_show_layout_line(cr_, line);
    }
    // Moved in a dry run too, or its page breaks would differ from those of the real one.
    y_ = top + line_bottom;
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  return stop;
}

double PageWriter::first_height(const std::string& font, const std::string& markup,
                                double width) {
  MarkupPieces pieces(without_control_chars(markup));
  Layout l = layout(font, pieces.next(), width);
  // A text of more than one piece answers the height of the whole page, more than can be left
  // below the top margin, so passing it to keep asks for a new page.
  return pieces.done() ? height(l.get()) : g_.height;
}

// `bottom` is a position on the page, like y_, and `w` is the width that text gives up above it.
void PageWriter::set_float(double bottom, double w) {
  float_bottom_ = bottom;
  float_w_ = w;
}

void PageWriter::end_float() {
  // Text shorter than the photo drops to its lower edge; longer text keeps its place. After a page
  // break the float is already cleared.
  if (float_w_ > 0 && y_ < float_bottom_) y_ = float_bottom_;
  float_bottom_ = float_w_ = 0;
}

void PageWriter::rule(double x, double w, Rgb color, double width) {
  if (dry_) return;
  set_color(color);
  cairo_set_line_width(cr_, width);
  cairo_move_to(cr_, x, y_);
  cairo_line_to(cr_, x + w, y_);
  cairo_stroke(cr_);
}

void PageWriter::image(const Photo& p, double x, double y, double w, double h) {
  if (dry_) return;
  cairo_save(cr_);
  cairo_translate(cr_, x, y);
  // Maps image units to page units, so 1200 across drawn 240 wide scales by 0.2. The photo's sides
  // must not be zero, and the save and restore keep the scale away from later drawing.
  cairo_scale(cr_, w / p.width, h / p.height);
  cairo_set_source_surface(cr_, p.surface.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
  cairo_paint(cr_);
  cairo_restore(cr_);
}

void PageWriter::rectangle(double x, double y, double w, double h, Rgb color) {
  if (dry_) return;
  set_color(color);
  cairo_rectangle(cr_, x, y, w, h);
  cairo_fill(cr_);
}

void PageWriter::show(PangoLayout* l, double x, double y, Rgb color) {
  if (dry_) return;
  set_color(color);
  cairo_move_to(cr_, x, y);
  pango_cairo_show_layout(cr_, l);
}

void PageWriter::outline(const std::string& name, int page) {
  if (dry_) return;
  const std::string text = cut(without_control_chars(name), 300);
  cairo_pdf_surface_add_outline(surface_.get(), CAIRO_PDF_OUTLINE_ROOT, text.c_str(),
                                ("page=" + std::to_string(page)).c_str(), CAIRO_PDF_OUTLINE_FLAG_OPEN);
}

void PageWriter::finish() {
  // new_page completes only pages that another one follows, so the last is completed here.
  dress_page();
  if (!dry_) cairo_show_page(cr_);
  cairo_destroy(cr_);
  cr_ = nullptr;
  // The output is whole only after this call, and the check below then catches errors met while
  // writing the end.
  cairo_surface_finish(surface_.get());
  check();
}

// A cairo object keeps its first error and ignores later drawing, so checking at the start and the
// end is enough to notice a failure in between.
void PageWriter::check() {
  cairo_status_t st = cairo_surface_status(surface_.get());
  if (st == CAIRO_STATUS_SUCCESS && cr_) st = cairo_status(cr_);
  if (st != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string("PDF rendering failed: ") + cairo_status_to_string(st));
  }
}

}  // namespace quillet
