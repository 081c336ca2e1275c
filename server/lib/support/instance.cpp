/*
 * Builds the process's name on first use and keeps it, so later calls return the same string.
 */
#include "support/instance.h"

#include <unistd.h>

#include "support/support.h"

namespace quillet {

const std::string& instance_name() {
  static const std::string name = [] {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    return std::string(host) + ':' + std::to_string(::getpid()) + ':' + random_id(4);
  }();
  return name;
}

}  // namespace quillet
