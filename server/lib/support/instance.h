// The name of this server process among the instances that share one database.
#pragma once

#include <string>

namespace quillet {

// "host:pid:random", the same for the whole run; a restarted instance gets a new one.
const std::string& instance_name();

}  // namespace quillet
