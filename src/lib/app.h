#pragma once

namespace quillet {

// Assembles the shell, runs its setup sequence and event loop; ends the process, never returns.
[[noreturn]] void run();

}  // namespace quillet
