// The settings of instances that share one database: a shared media folder needs the database, a
// job lease stays within its range, and neither the URL nor its password appears in a refusal.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <stdexcept>
#include <string>

#include "support/config.h"

namespace quillet {
namespace {

struct SharedCase {
  const char* database_url;
  const char* media_dir;
  const char* lease;
  const char* named;  // the setting a refusal names; null when the settings are accepted
};

TEST(SharedConfig, MediaFolderAndLeaseAreCheckedAndTheUrlNeverShown) {
  const SharedCase cases[] = {
      {"", "", "", nullptr},
      {"postgresql://q:s3cret@127.0.0.1/q", "/srv/media", "", nullptr},
      {"postgresql://q:s3cret@127.0.0.1/q", "", "2", nullptr},
      {"", "/srv/media", "", "QUILLET_MEDIA_DIR"},
      {"postgresql://q:s3cret@127.0.0.1/q", "/srv/media", "1", "QUILLET_JOB_LEASE_SECONDS"},
      {"postgresql://q:s3cret@127.0.0.1/q", "/srv/media", "3601", "QUILLET_JOB_LEASE_SECONDS"},
      {"postgresql://q:s3cret@127.0.0.1/q", "/srv/media", "30s", "QUILLET_JOB_LEASE_SECONDS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.database_url) + " | " + c.media_dir + " | " + c.lease);
    setenv("QUILLET_DATABASE_URL", c.database_url, 1);
    setenv("QUILLET_MEDIA_DIR", c.media_dir, 1);
    setenv("QUILLET_JOB_LEASE_SECONDS", c.lease, 1);
    try {
      const Config config = Config::from_env();
      EXPECT_EQ(c.named, nullptr);
      EXPECT_EQ(config.shared(), *c.database_url != '\0');
      EXPECT_EQ(config.media_dir, c.media_dir);
    } catch (const std::runtime_error& e) {
      ASSERT_NE(c.named, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
    }
  }
  for (const char* name : {"QUILLET_DATABASE_URL", "QUILLET_MEDIA_DIR", "QUILLET_JOB_LEASE_SECONDS"})
    unsetenv(name);
}

}  // namespace
}  // namespace quillet
