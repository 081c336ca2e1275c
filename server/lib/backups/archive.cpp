/*
 * Wraps libarchive handles to write tar archives to a descriptor or a callback and to read them
 * from a file or a callback, throwing failures as ArchiveError. Writing goes from begin_file to
 * write and ends with close; a callback writer also takes ready-made bytes through write_raw.
 * Reading alternates next with read until next answers false. The callbacks hold the wrapper's own
 * address, so it must stay where it was built.
 */
#include "backups/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <ctime>
#include <memory>

namespace quillet {
namespace {

[[noreturn]] void fail(struct archive* a, const std::string& what) {
  const char* why = a ? archive_error_string(a) : nullptr;
  throw ArchiveError(what + (why ? std::string(": ") + why : std::string()));
}

struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

constexpr size_t kBlock = 512;

std::unique_ptr<archive_entry, EntryFree> file_entry(const std::string& path, std::uint64_t size) {
  std::unique_ptr<archive_entry, EntryFree> e(archive_entry_new());
  archive_entry_set_pathname(e.get(), path.c_str());
  archive_entry_set_filetype(e.get(), AE_IFREG);
  archive_entry_set_perm(e.get(), 0644);
  archive_entry_set_size(e.get(), static_cast<la_int64_t>(size));
  archive_entry_set_mtime(e.get(), std::time(nullptr), 0);
  return e;
}

}  // namespace

TarWriter::TarWriter(int fd) : a_(archive_write_new()) {
  if (!a_) throw ArchiveError("cannot start an archive");
  if (archive_write_set_format_pax_restricted(a_) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a_, 1) != ARCHIVE_OK ||
      archive_write_open_fd(a_, fd) != ARCHIVE_OK) {
    // A throwing constructor gets no destructor call, so the handle is freed here, after copying
    // the message it owns.
    const std::string why = archive_error_string(a_) ? archive_error_string(a_) : "";
    archive_write_free(a_);
    throw ArchiveError("cannot start an archive: " + why);
  }
}

TarWriter::TarWriter(TarOutput out) : a_(archive_write_new()), out_(std::move(out)) {
  if (!a_) throw ArchiveError("cannot start an archive");
  // Answering n tells libarchive the whole piece was taken; -1 makes the call in progress fail
  // with the message set here.
  const auto write = [](struct archive* a, void* self, const void* data, size_t n) -> la_ssize_t {
    if (static_cast<TarWriter*>(self)->out_({static_cast<const char*>(data), n}))
      return static_cast<la_ssize_t>(n);
    archive_set_error(a, EPIPE, "the archive's reader is gone");
    return -1;
  };
  // Zero bytes per block turns buffering off, so a header reaches out_ at once and later write_raw
  // bytes cannot overtake it.
  if (archive_write_set_format_pax_restricted(a_) != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(a_, 0) != ARCHIVE_OK ||
      archive_write_open(a_, this, nullptr, write, nullptr) != ARCHIVE_OK) {
    const std::string why = archive_error_string(a_) ? archive_error_string(a_) : "";
    archive_write_free(a_);
    throw ArchiveError("cannot start an archive: " + why);
  }
}

TarWriter::~TarWriter() { archive_write_free(a_); }

void TarWriter::begin_file(const std::string& path, std::uint64_t size) {
  if (archive_write_header(a_, file_entry(path, size).get()) != ARCHIVE_OK) fail(a_, "cannot add " + path);
}

void TarWriter::write_raw(std::string_view bytes) {
  if (!out_) throw ArchiveError("cannot write outside an archive written to a file");
  // Closes the open entry, padding included, so the raw bytes start on a block boundary; they then
  // bypass libarchive.
  if (archive_write_finish_entry(a_) != ARCHIVE_OK) fail(a_, "cannot write the archive");
  if (!bytes.empty() && !out_(bytes)) throw ArchiveError("cannot write the archive: the archive's reader is gone");
}

// Captures the header from a throwaway archive that writes into a string. A long path can add
// extended header blocks, so the result is a multiple of 512 bytes, not always 512.
std::string TarWriter::entry_header(const std::string& path, std::uint64_t size) {
  std::string header;
  struct archive* a = archive_write_new();
  if (!a) throw ArchiveError("cannot start an archive");
  const auto keep = [](struct archive*, void* to, const void* data, size_t n) -> la_ssize_t {
    static_cast<std::string*>(to)->append(static_cast<const char*>(data), n);
    return static_cast<la_ssize_t>(n);
  };
  const bool ok = archive_write_set_format_pax_restricted(a) == ARCHIVE_OK &&
                  archive_write_set_bytes_per_block(a, 0) == ARCHIVE_OK &&
                  archive_write_open(a, &header, nullptr, keep, nullptr) == ARCHIVE_OK &&
                  archive_write_header(a, file_entry(path, size).get()) == ARCHIVE_OK;
  const std::string why = !ok && archive_error_string(a) ? archive_error_string(a) : "";
  // Freeing an archive that is still open would close it and append the end blocks to the header;
  // a failed one writes nothing more.
  archive_write_fail(a);  // no end of archive
  archive_write_free(a);
  if (!ok || header.empty() || header.size() % kBlock != 0)
    throw ArchiveError("cannot add " + path + (why.empty() ? "" : ": " + why));
  return header;
}

std::string_view TarWriter::entry_padding(std::uint64_t size) {
  static const std::string zeros(kBlock, '\0');
  // For 1000 bytes, 1000 % 512 is 488, leaving 24 zeros; for 1024 the outer modulo turns 512 into
  // 0. The static string keeps the view valid after the return.
  return std::string_view(zeros).substr(0, (kBlock - size % kBlock) % kBlock);
}

void TarWriter::write(std::string_view data) {
  while (!data.empty()) {
    const la_ssize_t n = archive_write_data(a_, data.data(), data.size());
    // libarchive takes 0 bytes once the entry's declared size is reached, so surplus data throws
    // here instead of looping forever.
    if (n <= 0) fail(a_, "cannot write the archive");
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void TarWriter::add_file(const std::string& path, std::string_view data) {
  begin_file(path, data.size());
  write(data);
}

void TarWriter::close() {
  if (archive_write_close(a_) != ARCHIVE_OK) fail(a_, "cannot finish the archive");
  closed_ = true;
}

TarReader::TarReader(const std::filesystem::path& file) : a_(archive_read_new()) {
  if (!a_) throw ArchiveError("cannot read an archive");
  archive_read_support_format_tar(a_);
  archive_read_support_filter_gzip(a_);
  if (archive_read_open_filename(a_, file.c_str(), 64 * 1024) != ARCHIVE_OK) {
    const std::string why = archive_error_string(a_) ? archive_error_string(a_) : "";
    archive_read_free(a_);
    throw ArchiveError("not a tar archive: " + why);
  }
}

TarReader::TarReader(TarSource source) : a_(archive_read_new()), source_(std::move(source)) {
  if (!a_) throw ArchiveError("cannot read an archive");
  archive_read_support_format_tar(a_);
  archive_read_support_filter_gzip(a_);
  // An exception must not cross libarchive's C frames, so it becomes an archive error that a later
  // fail() throws again. The "%s" keeps percent signs in the message from being read as a format.
  const auto read = [](struct archive* a, void* self, const void** buffer) -> la_ssize_t {
    try {
      const std::string_view bytes = static_cast<TarReader*>(self)->source_();
      *buffer = bytes.data();
      return static_cast<la_ssize_t>(bytes.size());
    } catch (const std::exception& e) {
      archive_set_error(a, EIO, "%s", e.what());
      return -1;
    }
  };
  // Opening already reads input to detect gzip, so the source can be called, and can wait, inside
  // this constructor.
  if (archive_read_open(a_, this, nullptr, read, nullptr) != ARCHIVE_OK) {
    const std::string why = archive_error_string(a_) ? archive_error_string(a_) : "";
    archive_read_free(a_);
    throw ArchiveError("not a tar archive: " + why);
  }
}

TarReader::~TarReader() { archive_read_free(a_); }

bool TarReader::next(TarEntry& entry) {
  archive_entry* e = nullptr;
  const int rc = archive_read_next_header(a_, &e);
  if (rc == ARCHIVE_EOF) return false;
  // Even a libarchive warning counts as damage, since only ARCHIVE_OK passes.
  if (rc != ARCHIVE_OK) fail(a_, "the archive is damaged");
  const char* path = archive_entry_pathname(e);
  entry.path = path ? path : "";
  // A hard link can carry the regular file type yet only names another entry, so it does not count
  // as regular.
  entry.regular = archive_entry_filetype(e) == AE_IFREG && !archive_entry_hardlink(e);
  entry.directory = archive_entry_filetype(e) == AE_IFDIR;
  // -1 marks an undeclared size, which differs from an empty file's 0.
  entry.size = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
  return true;
}

size_t TarReader::read(char* buf, size_t size) {
  const la_ssize_t n = archive_read_data(a_, buf, size);
  if (n < 0) fail(a_, "the archive is damaged");
  return static_cast<size_t>(n);
}

}  // namespace quillet
