#include "exports/pdf_photos.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string_view>

#include "media/image_header.h"

namespace quillet {
namespace {

struct GObjectDeleter {
  void operator()(void* p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectDeleter>;

// Scales large photos down while they are decoded; a size over the pixel limit stops the loader
// before it allocates anything (a size of 0 makes it fail) and is flagged in `too_large`.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer too_large) {
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPhotoPixelCount) {
    *static_cast<bool*>(too_large) = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  int longest = std::max(width, height);
  if (longest <= kMaxPhotoPixels) return;
  double f = static_cast<double>(kMaxPhotoPixels) / longest;
  gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(width * f)),
                             std::max(1, static_cast<int>(height * f)));
}

// Copies a pixbuf's pixels into a cairo image surface (premultiplied ARGB or RGB24).
Surface surface_from_pixbuf(GdkPixbuf* pb) {
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const bool alpha = gdk_pixbuf_get_has_alpha(pb);
  Surface s(cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, w, h));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(s.get());
  const guchar* src = gdk_pixbuf_read_pixels(pb);
  unsigned char* dst = cairo_image_surface_get_data(s.get());
  const int dstride = cairo_image_surface_get_stride(s.get());
  for (int y = 0; y < h; ++y) {
    const guchar* p = src + static_cast<size_t>(y) * stride;
    auto* q = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstride);
    for (int x = 0; x < w; ++x, p += n) {
      uint32_t a = alpha ? p[3] : 255;
      uint32_t r = p[0] * a / 255, g = p[1] * a / 255, b = p[2] * a / 255;
      q[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

// Attaches JPEG data so the PDF carries a compact JPEG instead of raw pixels: the original file
// when it is used unchanged, else a re-encoding of the (scaled, turned) pixbuf.
bool attach_jpeg(cairo_surface_t* s, GdkPixbuf* pb, const LoadedMedia& media, bool unchanged) {
  gchar* buffer = nullptr;
  gsize size = 0;
  if (unchanged) {
    buffer = static_cast<gchar*>(g_memdup2(media.bytes.data(), media.bytes.size()));
    size = media.bytes.size();
  } else if (!gdk_pixbuf_save_to_buffer(pb, &buffer, &size, "jpeg", nullptr, "quality", "85",
                                        nullptr)) {
    return false;
  }
  return cairo_surface_set_mime_data(s, CAIRO_MIME_TYPE_JPEG,
                                     reinterpret_cast<unsigned char*>(buffer), size, g_free,
                                     buffer) == CAIRO_STATUS_SUCCESS;
}

// An opaque photo travels as JPEG data: the PDF never reads the surface's pixels, so they are
// left unwritten (and cost no memory); when the JPEG cannot be made the pixels are copied.
Surface opaque_surface(GdkPixbuf* pb, const LoadedMedia& media, bool unchanged) {
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, gdk_pixbuf_get_width(pb),
                                       gdk_pixbuf_get_height(pb)));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  if (attach_jpeg(s.get(), pb, media, unchanged)) return s;
  return surface_from_pixbuf(pb);
}

// The size decode_photo would give a picture of width × height before turning it upright.
PhotoSize kept_size(int width, int height) {
  const int longest = std::max(width, height);
  if (longest <= kMaxPhotoPixels) return {width, height};
  const double f = static_cast<double>(kMaxPhotoPixels) / longest;
  return {std::max(1, static_cast<int>(width * f)), std::max(1, static_cast<int>(height * f))};
}

struct Probe {
  PhotoSize size;
  bool too_large = false, prepared = false;
};

// Notes the size decode_photo would keep and asks the loader for a thumbnail instead.
void on_probe_size(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPhotoPixelCount) {
    probe->too_large = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
    return;
  }
  probe->prepared = true;
  probe->size = kept_size(width, height);
  const double f = 48.0 / std::max(1, std::max(width, height));
  if (f < 1)
    gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(width * f)),
                               std::max(1, static_cast<int>(height * f)));
}

}  // namespace

std::optional<PhotoSize> probe_photo(const LoadedMedia& media) {
  if (const auto size = header_pixel_size(media.bytes); size && size->count() > kMaxPhotoPixelCount)
    return std::nullopt;
  GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  Probe probe;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_probe_size), &probe);
  const auto* data = reinterpret_cast<const guchar*>(media.bytes.data());
  bool ok = gdk_pixbuf_loader_write(loader.get(), data, media.bytes.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!ok || probe.too_large || !probe.prepared || !pb) return std::nullopt;
  // Orientations 5 to 8 turn the picture a quarter: width and height change places.
  const gchar* orientation = gdk_pixbuf_get_option(pb, "orientation");
  if (orientation && orientation[0] >= '5' && orientation[0] <= '8' && orientation[1] == '\0')
    std::swap(probe.size.width, probe.size.height);
  return probe.size;
}

std::optional<Photo> decode_photo(const LoadedMedia& media) {
  if (const auto size = header_pixel_size(media.bytes); size && size->count() > kMaxPhotoPixelCount) {
    std::cerr << "pdf export: a photo was left out: " << too_many_pixels_message(*size) << std::endl;
    return std::nullopt;
  }
  GPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  bool too_large = false;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &too_large);
  GError* error = nullptr;
  const auto* data = reinterpret_cast<const guchar*>(media.bytes.data());
  bool wrote = gdk_pixbuf_loader_write(loader.get(), data, media.bytes.size(), &error);
  bool closed = gdk_pixbuf_loader_close(loader.get(), wrote ? &error : nullptr);
  if (too_large) {
    std::cerr << "pdf export: a photo over " << kMaxPhotoPixelCount << " pixels was left out"
              << std::endl;
    if (error) g_error_free(error);
    return std::nullopt;
  }
  if (!wrote || !closed) {
    std::cerr << "pdf export: a photo could not be decoded: " << (error ? error->message : "?")
              << std::endl;
    if (error) g_error_free(error);
    return std::nullopt;
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!decoded) return std::nullopt;
  GPtr<GdkPixbuf> upright(gdk_pixbuf_apply_embedded_orientation(decoded));
  GdkPixbuf* pb = upright ? upright.get() : decoded;
  Photo photo;
  photo.width = gdk_pixbuf_get_width(pb);
  photo.height = gdk_pixbuf_get_height(pb);
  if (gdk_pixbuf_get_has_alpha(pb)) {
    photo.surface = surface_from_pixbuf(pb);
  } else {
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader.get());
    gchar* name = format ? gdk_pixbuf_format_get_name(format) : nullptr;
    bool unchanged = name && std::string_view(name) == "jpeg" && upright.get() == decoded &&
                     std::max(photo.width, photo.height) < kMaxPhotoPixels;
    g_free(name);
    photo.surface = opaque_surface(pb, media, unchanged);
  }
  if (!photo.surface) return std::nullopt;
  return photo;
}

}  // namespace quillet
