#pragma once

namespace platform {

// Ends the program at once, as the system's own kill would: no handler runs, nothing is
// flushed or saved. For the crash points of the tests, which check what the next start finds.
[[noreturn]] void end_now();

}  // namespace platform
