// Photos for the PDF export: any format gdk-pixbuf reads, turned upright, scaled down, and carried
// into the PDF as JPEG where they have no transparency.
#pragma once

#include <cairo.h>

#include <memory>
#include <optional>

#include "exports/exports.h"

namespace quillet {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct Photo {
  Surface surface;
  int width = 0, height = 0;  // pixels
};

// Longest side, in pixels, that a photo keeps in the PDF.
inline constexpr int kMaxPhotoPixels = 1200;

// The photo decoded and ready to paint, or nothing when it cannot be decoded.
std::optional<Photo> decode_photo(const LoadedMedia& media);

// The size in pixels (width, height) that decode_photo gives the photo, found by decoding it at a
// small scale; nothing when decode_photo would leave it out.
struct PhotoSize {
  int width = 0, height = 0;
};
std::optional<PhotoSize> probe_photo(const LoadedMedia& media);

}  // namespace quillet
