#include "http/static_files.h"

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string_view>

#include "http/file_cache.h"
#include "transport/router.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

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

// PUBLIC_DIR made canonical once per network thread or worker (and again when it changes).
const std::string& public_root(const App& app, const Request& req) {
  thread_local std::string dir, root;
  if (root.empty() || dir != app.config.public_dir.string()) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(app.config.public_dir, ec);
    if (ec) not_found(req);
    dir = app.config.public_dir.string();
    root = canonical.string();
  }
  return root;
}

// The path below the root that the request names, checked by its text alone: throws NotFound
// for dot segments, backslashes and NUL (a folder's path names its index.html).
std::string relative_path(const Request& req) {
  const std::string& path = req.path;
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos ||
      path.find('\\') != std::string::npos)
    not_found(req);
  std::string rel = path.substr(1);
  if (rel.empty() || rel.back() == '/') rel += "index.html";
  for (const auto& part : fs::path(rel))
    if (part == ".." || part == ".") not_found(req);
  return rel;
}

// The file `rel` below `root`; throws NotFound when links lead outside the root.
fs::path resolve(const std::string& root, const std::string& rel, const Request& req) {
  std::error_code ec;
  const fs::path file = fs::weakly_canonical(fs::path(root) / rel, ec);
  if (ec || file.string().rfind(root + "/", 0) != 0) not_found(req);
  return file;
}

// Opens the file `rel` below `root` (on a worker), kept under `key`, or answers the redirection
// of a folder that has an index; null when it answered.
FileCache::File open_public_file(const std::string& root, const std::string& rel,
                                 const std::string& key, const Request& req, Response& res) {
  const fs::path file = resolve(root, rel, req);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) not_found(req);
  if (S_ISDIR(st.st_mode)) {
    if (::stat((file / "index.html").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) not_found(req);
    res.status = 301;
    res.set_header("Location", req.path + "/");
    return nullptr;
  }
  auto opened = file_cache().open(file.string(), &key);
  if (!opened) not_found(req);
  return opened;
}

}  // namespace

void get_public_file(App& app, const Request& req, Response& res) {
  if (req.path == "/api" || req.path.rfind("/api/", 0) == 0) not_found(req);
  const std::string& root = public_root(app, req);
  const std::string rel = relative_path(req);
  const std::string key = root + "/" + rel;
  // On a network thread only a kept file is answered; opening one waits on the disk.
  FileCache::File file = file_cache().kept(key);
  if (!file) {
    if (on_network_thread()) throw RunOnWorker{};
    file = open_public_file(root, rel, key, req, res);
    if (!file) return;
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("ETag", file->etag());
  res.set_header("Last-Modified", file->last_modified());
  res.set_header("Accept-Ranges", "bytes");
  if (req.get_header_value("If-None-Match") == file->etag()) {
    res.status = 304;
    return;
  }
  send_open_file(res, file, content_type(key));
}

}  // namespace quillet
