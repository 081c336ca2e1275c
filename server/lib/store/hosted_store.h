// Where each story was uploaded on the hosted edition, so a second upload updates that copy.
#pragma once

#include <optional>
#include <string>

#include "store/db.h"

namespace quillet {

struct HostedCopy {
  std::string hosted_base;  // base address of the hosted edition it lives on
  std::string remote_id;    // the story's id there
  std::string remote_url;   // its reader address there
};

std::optional<HostedCopy> find_hosted_copy(Db& db, const std::string& story_id);

// Records (replacing any earlier record) the hosted copy of `story_id`.
void save_hosted_copy(Db& db, const std::string& story_id, const HostedCopy& copy);

}  // namespace quillet
