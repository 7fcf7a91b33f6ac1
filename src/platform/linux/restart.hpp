#pragma once
// Starting the program again in place of this process, for the shell's restart.
#include <string>

namespace platform::linux_backend {

// Replaces this process by a fresh start of the same program with the arguments it was
// started with (from /proc/self/cmdline) and the same environment. Descriptors other than
// the standard three are not handed on. Returns only on failure, with its text.
std::string start_again();

}  // namespace platform::linux_backend
