// Photos of too many pixels: their size is read from the header without decoding; they are
// refused at upload with a message, and left out of PDF exports when stored earlier.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "media/image_header.h"
#include "store/db.h"
#include "support/story_bodies.h"
#include "support/test_server.h"

namespace quillet::test {
namespace {

// Most significant byte first, as PNG stores its numbers: 16000 is 0x3E80 and gives 00 00 3E 80.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// The length counts the data alone, while the CRC covers the type and the data. Mixing these up
// would make the file invalid.
std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

// A valid black 1-bit PNG of width x height: a few kilobytes however many pixels it has.
std::string one_bit_png(std::uint32_t width, std::uint32_t height) {
  // Each row is a filter byte of 0 and then one bit per pixel, rounded up to whole bytes. A width
  // of 16000 gives 1 + 2000 bytes, so 16000 rows are about 32 MB before compression.
  const std::string row = std::string(1, '\0') + std::string((width + 7) / 8, '\0');
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) raw += row;
  // compressBound gives the largest size the result can have; compress2 then puts the real size in
  // `size`, and the resize cuts off the unused rest.
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  packed.resize(size);
  // The length 5 is given because the literal contains zero bytes, at which a plain C string would
  // end.
  const std::string ihdr = be32(width) + be32(height) + std::string("\x01\x00\x00\x00\x00", 5);
  return "\x89PNG\r\n\x1A\n" + png_chunk("IHDR", ihdr) + png_chunk("IDAT", packed) +
         png_chunk("IEND", "");
}

TEST(ImageHeader, ReadsTheSizeOfEveryFormatAndNothingFromCutOrBrokenHeaders) {
  for (const char* name : {"photo.jpg", "photo.png", "photo.gif", "photo.webp"}) {
    SCOPED_TRACE(name);
    const std::string bytes = fixture(name);
    int width = 0, height = 0;
    const auto path = std::filesystem::path(QUILLET_TEST_DATA_DIR) / name;
    // gdk-pixbuf reads the same file on its own and serves as the reference for the expected size.
    ASSERT_NE(gdk_pixbuf_get_file_info(path.c_str(), &width, &height), nullptr);
    const auto size = header_pixel_size(bytes);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, static_cast<std::uint32_t>(width));
    EXPECT_EQ(size->height, static_cast<std::uint32_t>(height));
    // Tries every shorter beginning up to 4095 bytes. A cut header may give nothing or the right
    // size, but never a wrong one.
    for (size_t cut = 0; cut < std::min<size_t>(bytes.size(), 4096); ++cut) {
      const auto part = header_pixel_size(std::string_view(bytes).substr(0, cut));
      EXPECT_TRUE(!part || (part->width == size->width && part->height == size->height)) << cut;
    }
  }
  const std::string jpeg = "\xFF\xD8";
  // Damaged lengths and missing markers must end in "no size", without endless loops or reads past
  // the end. For example, one segment claims 0xFFFF bytes when only 100 follow. Strings with zero
  // bytes are built with an explicit length.
  const std::pair<const char*, std::string> broken[] = {
      {"jpeg segment of length 0", jpeg + std::string("\xFF\xE1\x00\x00", 4)},
      {"jpeg segment past the end", jpeg + "\xFF\xE1\xFF\xFF" + std::string(100, 'x')},
      {"jpeg without markers", jpeg + std::string(1000, 'x')},
      {"jpeg of fill bytes only", jpeg + std::string(100000, '\xFF')},
      {"png without IHDR", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(20, 'x')},
      {"not an image", "hello, world, this is not a picture at all"},
  };
  for (const auto& [what, bytes] : broken) EXPECT_FALSE(header_pixel_size(bytes)) << what;

  const auto huge = header_pixel_size(one_bit_png(16000, 16000));
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->count(), 256'000'000u);
}

TEST(PhotoPixels, TooManyPixelsAreRefusedAtUploadAndLeftOutOfExports) {
  TestServer server;
  auto c = server.client();
  const std::string huge = one_bit_png(16000, 16000);
  // Makes sure the file itself is small, so that the refusal below is about pixels and not about
  // bytes.
  ASSERT_LT(huge.size(), 64u * 1024);
  auto r = c->upload("/api/admin/upload-photo", huge, "huge.png", "image/png");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400) << r->body;
  EXPECT_NE(body_json(r).value("error", "").find("256 megapixels"), std::string::npos) << r->body;
  EXPECT_TRUE(std::filesystem::is_empty(server.data_dir() / "uploads")) << "a file was left";

  // A photo stored before the limit: the export leaves it out and keeps the others.
  const std::string name = "HugeOldPhoto0000000000.png";
  // An upload would be refused, so the file and its row are put in place by hand, behind the
  // server's back.
  std::ofstream(server.data_dir() / "uploads" / name, std::ios::binary) << huge;
  {
    // The inner block closes this connection before the server is asked for anything more.
    const auto db = server.open_db();
    Stmt(*db, "INSERT INTO media (name, kind, mime, size, created_at) VALUES (?, 'photo', "
             "'image/png', 1, '2026-01-01T00:00:00.000Z')")
        .bind(1, name)
        .run();
  }
  const json photos = {"/uploads/" + name, upload_photo(*c)};
  auto story = c->post("/api/admin/stories", story_body("published", "", photos));
  ASSERT_EQ(story->status, 201) << story->body;
  auto pdf = c->get("/api/admin/stories/" + body_json(story)["id"].get<std::string>() + "/export/pdf");
  ASSERT_EQ(pdf->status, 200) << pdf->body;
  TempDir dir;
  std::ofstream(dir.path() / "s.pdf", std::ios::binary) << pdf->body;
  // pdfimages prints two heading lines and then one line per image; tail drops the headings, so wc
  // counts the images.
  const std::string cmd = "pdfimages -list " + (dir.path() / "s.pdf").string() + " | tail -n +3 | wc -l";
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[32] = {};
  ASSERT_TRUE(p && fgets(buf, sizeof buf, p));
  ::pclose(p);
  EXPECT_EQ(std::stoi(buf), 1) << "only the photo of a sane size";
}

}  // namespace
}  // namespace quillet::test
