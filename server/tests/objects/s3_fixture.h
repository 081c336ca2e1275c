// The S3 settings of the test Ceph that support/ceph_cluster.sh started (ctest starts it for every
// test of server_s3_tests).
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>

#include "objects/s3_settings.h"

namespace quillet::test {

inline S3Settings test_s3_settings() {
  std::ifstream in(std::string(QUILLET_S3_STATE_DIR) + "/s3.env");
  if (!in) throw std::runtime_error("no test Ceph runs (ctest starts it: ctest -R s3.)");
  S3Settings s;
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    if (name == "QUILLET_S3_ENDPOINT") s.endpoint = value;
    else if (name == "QUILLET_S3_BUCKET") s.bucket = value;
    else if (name == "QUILLET_S3_KEY") s.key = value;
    else if (name == "QUILLET_S3_SECRET") s.secret = value;
    else if (name == "QUILLET_S3_REGION") s.region = value;
  }
  s.part_bytes = 5u << 20;
  s.timeout_seconds = 10;
  return s;
}

}  // namespace quillet::test
