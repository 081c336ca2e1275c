/*
 * Finds the width and height an image declares, using only its leading bytes. header_pixel_size
 * picks a parser by the magic bytes, and each parser checks the length before it calls the byte
 * readers, which check no bounds themselves. A header cut off before the size gives nothing. The
 * size is not compared with the photo limit here; that is left to the caller, for whom the refusal
 * text is built.
 */
#include "media/image_header.h"

namespace quillet {
namespace {

// The cast stops a byte such as 0xFF from being sign-extended. Bytes 0x01 0x2C give 300.
std::uint32_t be16(std::string_view s, size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(s[at])} << 8) |
         static_cast<unsigned char>(s[at + 1]);
}
std::uint32_t be32(std::string_view s, size_t at) {
  return (be16(s, at) << 16) | be16(s, at + 2);
}
std::uint32_t le16(std::string_view s, size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(s[at + 1])} << 8) |
         static_cast<unsigned char>(s[at]);
}
std::uint32_t le24(std::string_view s, size_t at) {
  return le16(s, at) | (std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 16);
}

bool starts(std::string_view s, size_t at, std::string_view magic) {
  return s.size() >= at + magic.size() && s.substr(at, magic.size()) == magic;
}

std::optional<PixelSize> png_size(std::string_view s) {
  // The 8-byte signature, the chunk's length and type, then two 4-byte sizes make 24 bytes.
  if (s.size() < 24 || !starts(s, 12, "IHDR")) return std::nullopt;
  return PixelSize{be32(s, 16), be32(s, 20)};
}

std::optional<PixelSize> gif_size(std::string_view s) {
  if (s.size() < 10) return std::nullopt;
  return PixelSize{le16(s, 6), le16(s, 8)};
}

// The first chunk of a WebP file tells the canvas size (VP8X), or the frame's (VP8L, VP8).
std::optional<PixelSize> webp_size(std::string_view s) {
  // VP8X stores each side less one in 24 bits: 799 means 800 pixels.
  if (starts(s, 12, "VP8X") && s.size() >= 30)
    return PixelSize{le24(s, 24) + 1, le24(s, 27) + 1};
  if (starts(s, 12, "VP8L") && s.size() >= 25) {
    // Two 14-bit fields, each less one, packed from the lowest bit: 100 × 50 is stored as 99 + (49
    // << 14).
    const std::uint32_t bits = le16(s, 21) | (le16(s, 23) << 16);
    return PixelSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  // The top two bits of each field are a scaling hint, not part of the size.
  if (starts(s, 12, "VP8 ") && s.size() >= 30)
    return PixelSize{le16(s, 26) & 0x3FFF, le16(s, 28) & 0x3FFF};
  return std::nullopt;
}

// A JPEG's size is in its first start-of-frame segment, after any number of other segments.
std::optional<PixelSize> jpeg_size(std::string_view s) {
  size_t at = 2;
  // `at` stands on a marker's 0xFF; four bytes cover the marker and its length field. Each turn
  // moves forward, so the loop ends.
  while (at + 4 <= s.size()) {
    if (static_cast<unsigned char>(s[at]) != 0xFF) return std::nullopt;
    const auto marker = static_cast<unsigned char>(s[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;  // segments without a length
      continue;
    }
    // C4, C8 and CC lie in the same range but do not start a frame.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (frame) {
      if (at + 9 > s.size()) return std::nullopt;
      // Height comes before width in the segment.
      return PixelSize{be16(s, at + 7), be16(s, at + 5)};
    }
    const std::uint32_t length = be16(s, at + 2);
    // The length counts its own two bytes, so less than 2 is malformed; a length of 16 moves `at`
    // by 18.
    if (length < 2) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

std::string megapixels(std::uint64_t pixels) {
  // Adding half a million rounds to the nearest: 12,600,000 gives 13.
  return std::to_string((pixels + 500'000) / 1'000'000);
}

}  // namespace

std::optional<PixelSize> header_pixel_size(std::string_view head) {
  if (starts(head, 0, "\x89PNG\r\n\x1A\n")) return png_size(head);
  if (starts(head, 0, "GIF87a") || starts(head, 0, "GIF89a")) return gif_size(head);
  if (starts(head, 0, "RIFF") && starts(head, 8, "WEBP")) return webp_size(head);
  if (starts(head, 0, "\xFF\xD8")) return jpeg_size(head);
  return std::nullopt;
}

std::string too_many_pixels_message(const PixelSize& size) {
  return "This picture has " + std::to_string(size.width) + " × " + std::to_string(size.height) +
         " pixels (" + megapixels(size.count()) + " megapixels); pictures may have at most " +
         megapixels(kMaxPhotoPixelCount) + " megapixels. Please make it smaller and try again.";
}

}  // namespace quillet
