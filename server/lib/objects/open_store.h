// Chooses the engine for one kind of media: S3 when it is configured, else local files.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "objects/object_store.h"
#include "objects/s3_settings.h"

namespace quillet {

class S3Http;

// Local files under `local_root`, or, when `s3` is enabled, objects under `s3_prefix` ("uploads/")
// in its bucket over `http` (shared by every store of the bucket; made when null).
std::unique_ptr<ObjectStore> open_object_store(const S3Settings& s3,
                                               std::shared_ptr<S3Http>& http,
                                               const std::filesystem::path& local_root,
                                               const std::string& s3_prefix);

}  // namespace quillet
