// Pages of the PDF book: a cursor that flows pango text down the page, breaks pages between
// lines, narrows the text beside a photo set to the right, and dresses every page with its running
// head and number. A dry writer lays out the same pages without drawing (to learn page numbers).
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>

#include "exports/pdf_photos.h"

namespace quillet {

enum class PageSize { kA4, kA5 };

// The page size named by `name` ("a4" or "a5", any letter case), or nothing.
std::optional<PageSize> page_size_named(const std::string& name);

// A page's size, margins and type, in points.
struct PageGeometry {
  double width, height;
  double margin, top, bottom_margin;  // sides; top of the text; below the text
  double float_share;  // of the text width a photo beside the text takes; 0: photos stand alone
  double body_size;    // of the body text; the other types scale with it
  double content_w() const { return width - 2 * margin; }
  double bottom() const { return height - bottom_margin; }
};
PageGeometry geometry_of(PageSize size);

struct Rgb {
  double r, g, b;
};
inline constexpr Rgb kInk{0.12, 0.105, 0.086}, kMuted{0.42, 0.38, 0.35}, kAccent{0.6, 0.29, 0.11};

struct LayoutDeleter {
  void operator()(PangoLayout* l) const { g_object_unref(l); }
};
using Layout = std::unique_ptr<PangoLayout, LayoutDeleter>;

// `text` as pango markup, without the control characters that no text needs.
std::string escape_markup(const std::string& raw);
// `text` in capitals.
std::string upper(const std::string& text);

class PageWriter {
 public:
  // Writes the document into `out`; a dry writer leaves `out` alone and draws nothing.
  PageWriter(std::string& out, const PageGeometry& g, bool dry);
  ~PageWriter();

  const PageGeometry& geometry() const { return g_; }
  bool dry() const { return dry_; }
  int page() const { return page_; }
  double y() const { return y_; }
  void advance(double dy) { y_ += dy; }
  void move_to(double y) { y_ = y; }

  // The document's title property: the story's title, cut short when it is very long.
  void set_title(const std::string& title);
  // A font "Family Style" at `scale` times the body size.
  std::string font(const char* family, double scale) const;
  Layout layout(const std::string& font, const std::string& markup, double width,
                double indent = 0);
  static double height(PangoLayout* l);
  static double lines_height(PangoLayout* l, int n);

  // Starts a new page unless `h` more points fit below the cursor.
  void keep(double h);
  // Ends this page (with its head and number) and starts the next at the top of the text.
  void new_page();
  // What the running head of the pages that follow says, left and right; the current page
  // shows none when `head_here` is false (a chapter's first page, the cover).
  void set_running_head(std::string left, std::string right, bool head_here);
  // The current page carries no number (the cover).
  void hide_number() { numbered_ = false; }

  // Draws `markup` from the cursor in pieces of bounded cost, breaking pages between lines and
  // keeping lines beside a photo set to the right narrower; the cursor moves below the text.
  // `hang` indents every line but the first (list items).
  void flow(const std::string& font, const std::string& markup, double x, double width, Rgb color,
            double space_after, double hang = 0);
  // Height of the first lines of `markup` (at most one piece of it) set in `font`.
  double first_height(const std::string& font, const std::string& markup, double width);

  // Keeps `w` points at the right of the text free down to `bottom` on this page.
  void set_float(double bottom, double w);
  // The cursor moves below the photo beside the text, if any; the text takes the full width.
  void end_float();
  // Whether a photo beside the text still reaches below the cursor.
  bool floating() const { return float_w_ > 0 && y_ < float_bottom_; }

  void rule(double x, double w, Rgb color, double width = 0.5);
  void image(const Photo& p, double x, double y, double w, double h);
  void rectangle(double x, double y, double w, double h, Rgb color);
  // Draws `l` with its top left corner at (x, y).
  void show(PangoLayout* l, double x, double y, Rgb color);
  // Makes what `draw` paints a link to `target` ("page=N" or "uri='…'"); an outline entry.
  template <typename Draw>
  void link(const std::string& target, Draw draw) {
    if (dry_) return;
    cairo_tag_begin(cr_, CAIRO_TAG_LINK, target.c_str());
    draw();
    cairo_tag_end(cr_, CAIRO_TAG_LINK);
  }
  void outline(const std::string& name, int page);
  cairo_t* context() { return cr_; }

  // Ends the last page and the document. Throws std::runtime_error when cairo failed anywhere.
  void finish();

 private:
  void set_color(Rgb c) { cairo_set_source_rgb(cr_, c.r, c.g, c.b); }
  void dress_page();
  int draw_lines(PangoLayout* l, double x, Rgb color, bool hold_last, bool narrow);
  double width_here(double width) const;
  void check();

  PageGeometry g_;
  bool dry_;
  Surface surface_;
  cairo_t* cr_ = nullptr;
  double y_;
  int page_ = 1;
  bool numbered_ = true, head_here_ = false;
  std::string head_left_, head_right_;
  double float_bottom_ = 0, float_w_ = 0;
};

}  // namespace quillet
