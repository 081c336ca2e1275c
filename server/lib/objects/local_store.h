// The local files engine: object KEY is the file ROOT/KEY, written to a temporary file beside it
// that is synced and renamed into place at commit (the desktop edition's uploads folder).
#pragma once

#include <filesystem>

#include "objects/object_store.h"

namespace quillet {

class LocalObjectStore : public ObjectStore {
 public:
  // `root` must exist; folders below it are made as keys need them.
  explicit LocalObjectStore(std::filesystem::path root);

  std::unique_ptr<ObjectWriter> put(const std::string& key) override;
  std::uint64_t read(const std::string& key, std::uint64_t offset,
                     std::optional<std::uint64_t> length, const ObjectSink& sink) override;
  std::optional<std::uint64_t> size(const std::string& key) override;
  void remove(const std::string& key) override;
  void list(const std::string& prefix, const ObjectVisitor& visit) override;
  int abort_stale_writes(std::chrono::seconds age) override;
  std::optional<std::filesystem::path> local_file(const std::string& key) const override;
  std::string describe() const override;

 private:
  std::filesystem::path file_of(const std::string& key) const;
  std::filesystem::path root_;
};

}  // namespace quillet
