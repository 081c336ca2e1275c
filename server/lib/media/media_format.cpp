/*
 * Recognises media by content and maps between formats, stored names and URLs. One table drives
 * both directions: sniff_format finds the row for incoming bytes, new_upload_name puts that row's
 * extension on a fresh name, and stored_name_format later finds the row again from the name alone.
 * Content is not looked at again on that way back, so the extension has to be right when the name
 * is made.
 */
#include "media/media_format.h"

#include <array>

#include "support/support.h"

namespace quillet {
namespace {

constexpr std::string_view kUploadPrefix = "/uploads/";
constexpr size_t kMaxStemLength = 64;

// A new row also needs a branch in matches(); without one its extension is never recognised by
// content.
constexpr std::array<MediaFormat, 8> kFormats = {{
    {"webm", "audio/webm", MediaKind::kRecording},
    {"mp4", "audio/mp4", MediaKind::kRecording},
    {"ogg", "audio/ogg", MediaKind::kRecording},
    {"wav", "audio/wav", MediaKind::kRecording},
    {"jpg", "image/jpeg", MediaKind::kPhoto},
    {"png", "image/png", MediaKind::kPhoto},
    {"gif", "image/gif", MediaKind::kPhoto},
    {"webp", "image/webp", MediaKind::kPhoto},
}};

bool starts_with_at(std::string_view head, size_t offset, std::string_view magic) {
  return head.size() >= offset + magic.size() && head.substr(offset, magic.size()) == magic;
}

// ISO media brands of still images, which share the MP4 container.
bool is_image_brand(std::string_view brand) {
  for (std::string_view image : {"heic", "heix", "mif1", "msf1", "avif", "avis"})
    if (brand == image) return true;
  return false;
}

// True when `head` is the start of a file of format `ext`.
bool matches(std::string_view ext, std::string_view head) {
  using namespace std::string_view_literals;
  if (ext == "webm") {
    // An EBML header whose document type is "webm".
    return starts_with_at(head, 0, "\x1A\x45\xDF\xA3"sv) &&
           head.substr(0, kSniffBytes).find("webm") != std::string_view::npos;
  }
  // Finding "ftyp" at 4 proves at least 8 bytes, so substr(8, 4) cannot throw; the brand may still
  // come out short or empty.
  if (ext == "mp4") return starts_with_at(head, 4, "ftyp") && !is_image_brand(head.substr(8, 4));
  if (ext == "ogg") return starts_with_at(head, 0, "OggS");
  // WAV and WebP both begin with "RIFF"; the tag at byte 8 tells them apart.
  if (ext == "wav") return starts_with_at(head, 0, "RIFF") && starts_with_at(head, 8, "WAVE");
  if (ext == "jpg") return starts_with_at(head, 0, "\xFF\xD8\xFF"sv);
  if (ext == "png") return starts_with_at(head, 0, "\x89PNG\r\n\x1A\n"sv);
  if (ext == "gif") return starts_with_at(head, 0, "GIF87a") || starts_with_at(head, 0, "GIF89a");
  if (ext == "webp") return starts_with_at(head, 0, "RIFF") && starts_with_at(head, 8, "WEBP");
  return false;
}

bool is_stem_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::optional<MediaFormat> sniff_format(MediaKind kind, std::string_view head) {
  // Only formats of the requested kind are tried, so a PNG sent as a recording gives nothing.
  for (const auto& format : kFormats)
    if (format.kind == kind && matches(format.extension, head)) return format;
  return std::nullopt;
}

std::optional<MediaFormat> stored_name_format(std::string_view name) {
  const auto dot = name.find('.');
  // The first dot ends the stem, which must have 1 to 64 characters. In "a.b.jpg" the extension is
  // then "b.jpg", which no format has.
  if (dot == 0 || dot == std::string_view::npos || dot > kMaxStemLength) return std::nullopt;
  // Slashes and dots are not stem characters, so an accepted name is a single path component.
  for (size_t i = 0; i < dot; ++i)
    if (!is_stem_char(name[i])) return std::nullopt;
  const auto ext = name.substr(dot + 1);
  for (const auto& format : kFormats)
    if (ext == format.extension) return format;
  return std::nullopt;
}

std::optional<std::string> upload_name_from_url(std::string_view url) {
  if (url.substr(0, kUploadPrefix.size()) != kUploadPrefix) return std::nullopt;
  const auto name = url.substr(kUploadPrefix.size());
  // The rest must be a well-formed stored name: "/uploads/ab.png" gives "ab.png", while
  // "/uploads/ab.png?x=1" fails on its extension.
  if (!stored_name_format(name)) return std::nullopt;
  return std::string(name);
}

std::string upload_url(std::string_view name) {
  return std::string(kUploadPrefix) + std::string(name);
}

std::string new_upload_name(const MediaFormat& format) {
  // The id must keep to stem characters and 64 of them at most, or stored_name_format would reject
  // the name later.
  return random_id() + "." + format.extension;
}

const char* kind_name(MediaKind kind) {
  return kind == MediaKind::kRecording ? "recording" : "photo";
}

}  // namespace quillet
