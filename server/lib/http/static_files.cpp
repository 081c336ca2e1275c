#include "http/static_files.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

namespace quillet {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kInMemoryLimit = 256 * 1024;  // larger files are streamed
constexpr size_t kChunk = 64 * 1024;

struct TypeByExtension {
  std::string_view ext;
  const char* type;
};

constexpr std::array<TypeByExtension, 22> kTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".webmanifest", "application/manifest+json; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".wav", "audio/wav"},
    {".mp3", "audio/mpeg"},
    {".pdf", "application/pdf"},
}};

const char* content_type(const fs::path& file) {
  std::string ext = file.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& t : kTypes)
    if (t.ext == ext) return t.type;
  return "application/octet-stream";
}

[[noreturn]] void not_found(const Request& req) {
  throw NotFound("Not found: " + req.path);
}

// The file under `root` that the request path names; throws NotFound for anything that is not a
// plain path below the root (dot segments, backslashes, NUL, links leading outside).
fs::path resolve(const fs::path& root, const Request& req) {
  const std::string& path = req.path;
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos ||
      path.find('\\') != std::string::npos)
    not_found(req);
  std::string rel = path.substr(1);
  if (rel.empty() || rel.back() == '/') rel += "index.html";
  for (const auto& part : fs::path(rel))
    if (part == ".." || part == ".") not_found(req);
  std::error_code ec;
  const fs::path file = fs::weakly_canonical(root / rel, ec);
  const std::string prefix = root.string() + "/";
  if (ec || file.string().rfind(prefix, 0) != 0) not_found(req);
  return file;
}

std::string http_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

void stream_file(Response& res, const fs::path& file, std::uintmax_t size, const char* type) {
  auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
  if (!*in) throw NotFound("Not found: " + file.filename().string());
  res.set_content_provider(
      static_cast<size_t>(size), type, [in](size_t offset, size_t length, DataSink& sink) {
        std::array<char, kChunk> buf;
        in->clear();
        in->seekg(static_cast<std::streamoff>(offset));
        const auto n = static_cast<std::streamsize>(std::min(length, buf.size()));
        in->read(buf.data(), n);
        if (in->gcount() <= 0) return false;
        return sink.write(buf.data(), static_cast<size_t>(in->gcount()));
      });
}

void load_file(Response& res, const fs::path& file, std::uintmax_t size, const char* type) {
  std::ifstream in(file, std::ios::binary);
  std::string body(static_cast<size_t>(size), '\0');
  if (!in.read(body.data(), static_cast<std::streamsize>(size)))
    throw NotFound("Not found: " + file.filename().string());
  res.set_content(std::move(body), type);
}

}  // namespace

void get_public_file(App& app, const Request& req, Response& res) {
  if (req.path == "/api" || req.path.rfind("/api/", 0) == 0) not_found(req);
  std::error_code ec;
  const fs::path root = fs::canonical(app.config.public_dir, ec);
  if (ec) not_found(req);
  fs::path file = resolve(root, req);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) not_found(req);
  if (S_ISDIR(st.st_mode)) {
    if (::stat((file / "index.html").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) not_found(req);
    res.status = 301;
    res.set_header("Location", req.path + "/");
    return;
  }
  if (!S_ISREG(st.st_mode)) not_found(req);

  const std::string etag = "\"" + std::to_string(st.st_size) + "-" +
                           std::to_string(st.st_mtim.tv_sec) + "." +
                           std::to_string(st.st_mtim.tv_nsec) + "\"";
  res.set_header("Cache-Control", "no-cache");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("ETag", etag);
  res.set_header("Last-Modified", http_date(st.st_mtim.tv_sec));
  res.set_header("Accept-Ranges", "bytes");
  if (req.get_header_value("If-None-Match") == etag) {
    res.status = 304;
    return;
  }
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  const char* type = content_type(file);
  if (size > kInMemoryLimit)
    stream_file(res, file, size, type);
  else
    load_file(res, file, size, type);
}

}  // namespace quillet
