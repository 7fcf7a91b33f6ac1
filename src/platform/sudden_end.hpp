#pragma once

namespace platform {

// Ends the program at once, as the system's own kill would: no handler runs, nothing is
// flushed or saved. For the crash points of the tests, which check what the next start finds.
[[noreturn]] void end_now();

// Ends the program with `status` once its own end is done (the final exit waited for what must
// reach the disk): what it printed is flushed, but no destructor or exit handler runs, as a
// kill would leave it. Its threads may still be at work (a recording left open, an upload in
// mid-write) and would otherwise meet the objects they use freed under them.
[[noreturn]] void end_process(int status);

}  // namespace platform
