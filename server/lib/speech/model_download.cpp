/*
 * Downloads one speech model at a time on a worker thread, into a partial file that a later run
 * can continue. start() launches run(), which has fetch() append the missing bytes through libcurl
 * and finish() verify the checksum and install the file. The worker and the callers share status_
 * under mu_, while stop_ is an atomic flag that pause() and the destructor raise and the progress
 * callback polls. start() takes start_mu_ before mu_, and joins an old worker without holding mu_,
 * which that worker may still need.
 */
#include "speech/model_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "http/http.h"
#include "speech/model_list.h"
#include "speech/speech_model.h"

namespace quillet {
namespace fs = std::filesystem;

namespace {

constexpr curl_off_t kMaxModelBytes = 4LL << 30;  // the largest published model is 3.1 GB
constexpr long kLowSpeedBytes = 1024;             // slower than 1 KB/s ...
constexpr long kLowSpeedSeconds = 60;             // ... for a minute ends the attempt

// A download failure whose message is shown to the user as it is.
struct DownloadFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// The partial file being appended to; restarts from zero when the server ignores the range.
struct PartFile {
  int fd = -1;
  // Bytes in the file so far, counted up after each complete chunk.
  std::uint64_t size = 0;
  std::uint64_t base = 0;  // bytes that were on disk before this request's answer
  bool checked_status = false;
  // Borrowed from the handle in fetch(), which frees it.
  CURL* curl = nullptr;
  ~PartFile() {
    if (fd >= 0) ::close(fd);
  }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* part = static_cast<PartFile*>(user);
  const size_t n = size * count;
  // The status is known once the first body bytes arrive. After asking to resume at byte 1000, a
  // 206 answer is appended, but a 200 brings the file from its start and must not land behind the
  // old 1000 bytes.
  if (!part->checked_status) {
    part->checked_status = true;
    long status = 0;
    curl_easy_getinfo(part->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200 && part->size > 0) {  // the whole file again: start over
      if (::ftruncate(part->fd, 0) != 0 || ::lseek(part->fd, 0, SEEK_SET) != 0) return 0;
      part->size = 0;
      part->base = 0;
    }
  }
  for (size_t done = 0; done < n;) {
    // write() may take fewer bytes than offered, so the loop goes on from `done`.
    ssize_t w = ::write(part->fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;  // disk full or another write error: libcurl stops
    done += static_cast<size_t>(w);
  }
  // A chunk that failed halfway is not counted here; the next run takes its size from the disk.
  part->size += n;
  return n;
}

struct Progress {
  std::mutex* mu;
  DownloadStatus* status;
  const std::atomic<bool>* stop;
  PartFile* part;
};

// libcurl calls this on the thread inside curl_easy_perform, so fetch() must not hold mu_ there. A
// nonzero answer aborts the transfer, which is how a pause takes effect.
int on_progress(void* user, curl_off_t total, curl_off_t, curl_off_t, curl_off_t) {
  auto* p = static_cast<Progress*>(user);
  std::lock_guard lock(*p->mu);
  p->status->received = p->part->size;
  // libcurl counts only this answer's bytes: with 1000 on disk and 500 to come, the total is 1500.
  // It reports 0 while the length is unknown.
  if (total > 0) p->status->total = p->part->base + static_cast<std::uint64_t>(total);
  return p->stop->load() ? 1 : 0;
}

}  // namespace

// Reads in pieces of 1 MiB, so that a model of several gigabytes never sits in memory whole. The
// result is lower-case hex.
std::string file_sha1(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA1);
  std::vector<unsigned char> buf(1 << 20);
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) g_checksum_update(sum, buf.data(), n);
  // Kept now because close() may overwrite errno before the read error is reported.
  const int e = errno;
  ::close(fd);
  // The string belongs to `sum`, so it is copied before the checksum is freed.
  std::string hex = g_checksum_get_string(sum);
  g_checksum_free(sum);
  if (n < 0) throw std::system_error(e, std::generic_category(), path);
  return hex;
}

ModelDownloads::ModelDownloads(const Config& config) : config_(config) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

ModelDownloads::~ModelDownloads() {
  // The worker must have ended before libcurl is cleaned up and the members it uses go away.
  stop_ = true;
  if (worker_.joinable()) worker_.join();
  curl_global_cleanup();
}

DownloadStatus ModelDownloads::start(const std::string& name) {
  // Only offered names get past this point, which matters because the name becomes part of a file
  // name in run().
  const auto offered = offered_models(config_);
  auto it = std::find_if(offered.begin(), offered.end(), [&](const auto& m) { return m.name == name; });
  if (it == offered.end()) {
    throw BadRequest("There is no speech model named \"" + name.substr(0, 40) + "\" to download.");
  }
  // Held to the end, so two calls cannot both join and replace worker_.
  std::lock_guard starting(start_mu_);
  {
    std::lock_guard lock(mu_);
    const bool busy = status_.state == "downloading" || status_.state == "verifying";
    if (busy && status_.model != name) {
      throw Conflict("The model \"" + status_.model +
                     "\" is downloading; wait for it or pause it first.");
    }
    // Asking again for the model already under way starts nothing new.
    if (busy) return status_;
  }
  // A finished thread stays joinable until joined, and assigning over a joinable std::thread ends
  // the program.
  if (worker_.joinable()) worker_.join();  // the last run has ended; join outside mu_
  std::lock_guard lock(mu_);
  // Cleared only after the join, or the previous run could miss its request to stop.
  stop_ = false;
  status_ = DownloadStatus{name, "downloading", 0, 0, ""};
  worker_ = std::thread([this, name, sha1 = it->sha1] { run(name, sha1); });
  return status_;
}

// Only asks: the returned state may still be "downloading" until the worker notices. Once
// verification has begun, the flag no longer stops the run.
DownloadStatus ModelDownloads::pause() {
  stop_ = true;
  std::lock_guard lock(mu_);
  return status_;
}

DownloadStatus ModelDownloads::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

void ModelDownloads::set_state(const std::string& state, const std::string& error) {
  std::lock_guard lock(mu_);
  status_.state = state;
  status_.error = error;
}

void ModelDownloads::run(std::string name, std::string sha1) {
  // The name depends on the model alone, so a later run finds the same file and resumes it.
  const std::string part = (user_model_dir(config_) / ("download-" + name + ".part")).string();
  try {
    fs::create_directories(user_model_dir(config_));
    fetch(name, part);
    // fetch() returns normally when stopped, so without this test an incomplete file would go to
    // finish() and be deleted for its checksum.
    if (stop_) {
      set_state("paused");
      return;
    }
    finish(name, sha1, part);
    set_state("done");
    std::cout << "speech model " << name << ": installed" << std::endl;
  } catch (const DownloadFailure& e) {
    // This handler must precede the general one, which would catch DownloadFailure too. No
    // exception may leave run(), as that would end the program.
    set_state(stop_ ? "paused" : "failed", stop_ ? "" : e.what());
    if (!stop_) std::cerr << "speech model " << name << ": " << e.what() << std::endl;
  } catch (const std::exception& e) {
    set_state("failed", std::string("The model could not be saved: ") + e.what());
    std::cerr << "speech model " << name << ": " << e.what() << std::endl;
  }
}

// Appends the rest of the model to `part`; throws DownloadFailure with what went wrong.
void ModelDownloads::fetch(const std::string& name, const std::string& part_path) {
  PartFile part;
  part.fd = ::open(part_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (part.fd < 0) throw std::system_error(errno, std::generic_category(), part_path);
  std::error_code ec;
  part.size = part.base = fs::file_size(part_path, ec);
  // Declared after `part`, so the handle is gone before the descriptor its callback writes to is
  // closed.
  CurlHandle curl(curl_easy_init());
  if (!curl) throw DownloadFailure("The download could not be started.");
  part.curl = curl.get();
  Progress progress{&mu_, &status_, &stop_, &part};
  {
    std::lock_guard lock(mu_);
    status_.received = part.size;
  }
  const std::string url = model_url(config_, name);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for timeouts, which do not suit a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, kMaxModelBytes);
  curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(part.size));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &part);
  // Without this, libcurl never calls on_progress, and neither the counters nor a pause would
  // work.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &progress);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "quillet-server");
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  {
    std::lock_guard lock(mu_);
    status_.received = part.size;
  }
  // Comes first because a pause makes curl_easy_perform return an error that is no failure.
  if (stop_) return;
  if (status == 416 && part.size > 0) return;  // nothing left to fetch: the file is whole
  // An HTTP error still gives CURLE_OK, since libcurl is not told to fail on one.
  if (rc == CURLE_OK && status >= 400) {
    throw DownloadFailure("The model server answered HTTP " + std::to_string(status) + " for " +
                          url + ".");
  }
  if (rc != CURLE_OK) {
    throw DownloadFailure(std::string("The download stopped: ") + curl_easy_strerror(rc) +
                          ". Press Download again to resume where it stopped.");
  }
}

// Checks the complete file against the published SHA-1 and puts it in place as the user's model.
void ModelDownloads::finish(const std::string& name, const std::string& sha1,
                            const std::string& part) {
  set_state("verifying");
  // Hashes the whole file, bytes from earlier runs included. A mismatch deletes it, as the next
  // run would otherwise resume behind the wrong bytes.
  if (file_sha1(part) != sha1) {
    std::error_code ec;
    fs::remove(part, ec);
    throw DownloadFailure("The downloaded file does not match the checksum published for the "
                          "model \"" + name + "\", so it was deleted. Please download it again.");
  }
  install_user_model(config_, part, name);
}

}  // namespace quillet
