// QR codes in the PDF book, drawn as vector squares (libqrencode).
#pragma once

#include <cairo.h>

#include <optional>
#include <string>
#include <vector>

namespace quillet {

// The dark modules of a QR code, row by row, without the quiet zone.
struct QrModules {
  int size = 0;             // modules per side
  std::vector<bool> dark;   // size * size
};

// The QR code of `text` (error correction level M), or nothing when it cannot be encoded (text
// too long for any QR version).
std::optional<QrModules> encode_qr(const std::string& text);

// Paints `qr` in black on a white square of `side` points at (x, y), quiet zone of 4 modules
// included.
void paint_qr(cairo_t* cr, const QrModules& qr, double x, double y, double side);

}  // namespace quillet
