// The pixel size that an image file declares in its header, read without decoding any pixels,
// and the largest photo the server takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

struct PixelSize {
  std::uint32_t width = 0, height = 0;
  std::uint64_t count() const { return std::uint64_t{width} * height; }
};

// Photos of more pixels than this are refused at upload and left out of PDF exports.
inline constexpr std::uint64_t kMaxPhotoPixelCount = 50'000'000;

// The size in the header of a JPEG, PNG, GIF or WebP file whose first bytes are `head`; nothing
// when `head` is of another format or ends before the size is given. Reads only within `head`.
std::optional<PixelSize> header_pixel_size(std::string_view head);

// "This picture has 16000 × 16000 pixels (256 megapixels); ..." for a size over the limit.
std::string too_many_pixels_message(const PixelSize& size);

}  // namespace quillet
