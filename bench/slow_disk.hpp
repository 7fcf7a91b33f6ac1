#pragma once
// A slow disk for benchmarks: every fsync and fdatasync of the process waits first for the
// delay set here (0, the default, waits for nothing), as a busy hard disk or a memory card
// holds them. The program's own code is linked into the benchmark, so the definitions in
// slow_disk.cpp stand in front of the C library's, and nothing in the program carries a seam
// for it.

#include <cstdint>

namespace bench {

void set_fsync_delay_ms(int ms);

// The monotonic clock in nanoseconds, as the benchmarks' lags are measured.
std::int64_t mono_ns();

}  // namespace bench
