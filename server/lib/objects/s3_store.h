// The S3 engine: object KEY is PREFIX + KEY in the configured bucket. Writes up to the part size
// go up in one PUT; larger ones as a multipart upload of parts of that size (at least 5 MiB), a
// few sent at once, aborted when the write or any part fails. Reads are ranged GETs streamed
// to the sink.
#pragma once

#include "objects/object_store.h"
#include "objects/s3_http.h"

namespace quillet {

class S3ObjectStore : public ObjectStore {
 public:
  // `prefix` is "" or a valid key prefix ending with '/' ("uploads/").
  S3ObjectStore(std::shared_ptr<S3Http> http, std::string prefix);

  std::unique_ptr<ObjectWriter> put(const std::string& key) override;
  std::uint64_t read(const std::string& key, std::uint64_t offset,
                     std::optional<std::uint64_t> length, const ObjectSink& sink) override;
  std::optional<std::uint64_t> size(const std::string& key) override;
  void remove(const std::string& key) override;
  void list(const std::string& prefix, const ObjectVisitor& visit) override;
  int abort_stale_writes(std::chrono::seconds age) override;
  std::optional<std::filesystem::path> local_file(const std::string&) const override {
    return std::nullopt;
  }
  std::string describe() const override;

 private:
  std::string path_of(const std::string& key) const;
  std::shared_ptr<S3Http> http_;
  std::string prefix_;
};

}  // namespace quillet
