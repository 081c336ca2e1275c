#include "app.h"

#include <cstdlib>

namespace quillet {

void run() { std::exit(0); }

}  // namespace quillet
