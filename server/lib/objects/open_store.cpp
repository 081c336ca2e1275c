/*
 * Builds the store that the settings call for.
 */
#include "objects/open_store.h"

#include "objects/local_store.h"
#include "objects/s3_store.h"

namespace quillet {

std::unique_ptr<ObjectStore> open_object_store(const S3Settings& s3,
                                               std::shared_ptr<S3Http>& http,
                                               const std::filesystem::path& local_root,
                                               const std::string& s3_prefix) {
  if (!s3.enabled()) return std::make_unique<LocalObjectStore>(local_root);
  // `http` is the caller's own pointer, filled on first need, so passing it again lets later
  // stores share one client and its idle connections.
  if (!http) http = std::make_shared<S3Http>(s3);
  return std::make_unique<S3ObjectStore>(http, s3_prefix);
}

}  // namespace quillet
