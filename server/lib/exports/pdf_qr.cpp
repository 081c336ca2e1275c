/*
 * Turns a text into a grid of dark and light modules and paints such a grid with cairo: encode_qr
 * copies libqrencode's symbol into its own QrModules, and paint_qr needs nothing but that grid,
 * around which it leaves the quiet zone itself.
 */
#include "exports/pdf_qr.h"

#include <qrencode.h>

#include <memory>

namespace quillet {
namespace {

constexpr int kQuiet = 4;  // modules of white around the code, as readers expect
constexpr size_t kMaxText = 2000;  // bytes: past this no phone reads the code comfortably

struct QrDeleter {
  void operator()(QRcode* q) const { QRcode_free(q); }
};

}  // namespace

std::optional<QrModules> encode_qr(const std::string& text) {
  if (text.empty() || text.size() > kMaxText) return std::nullopt;
  // Version 0 lets the library choose the smallest symbol that holds the bytes.
  std::unique_ptr<QRcode, QrDeleter> code(
      QRcode_encodeData(static_cast<int>(text.size()),
                        reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M));
  if (!code || code->width <= 0) return std::nullopt;
  QrModules qr;
  qr.size = code->width;
  const size_t n = static_cast<size_t>(qr.size) * static_cast<size_t>(qr.size);
  qr.dark.resize(n);
  // Only the lowest bit of a symbol byte tells dark from light; the others describe the module's
  // role.
  for (size_t i = 0; i < n; ++i) qr.dark[i] = (code->data[i] & 1) != 0;
  return qr;
}

void paint_qr(cairo_t* cr, const QrModules& qr, double x, double y, double side) {
  // The quiet zone counts on both sides: 21 modules in a side of 58 points give 58 / 29 = 2 points
  // each.
  const double module = side / (qr.size + 2 * kQuiet);
  cairo_save(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, x, y, side, side);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  for (int row = 0; row < qr.size; ++row) {
    for (int col = 0; col < qr.size;) {  // one rectangle per run of dark modules
      if (!qr.dark[static_cast<size_t>(row * qr.size + col)]) {
        ++col;
        continue;
      }
      int end = col;
      while (end < qr.size && qr.dark[static_cast<size_t>(row * qr.size + end)]) ++end;
      cairo_rectangle(cr, x + (kQuiet + col) * module, y + (kQuiet + row) * module,
                      (end - col) * module, module);
      col = end;
    }
  }
  // The runs of all rows form one path, filled once.
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace quillet
