#pragma once
// Test programs of this folder only: every fsync and fdatasync of the process goes through a
// gate that a test may close, so that it can act while a flush to the disk is under way and
// see what waits for it. Open, as it starts, the gate lets every flush through at once.

#include <atomic>
#include <cstddef>

namespace storetest {

class HeldFsync {
 public:
  // Closes the gate: from now on each flush waits until `release_one` or the destructor.
  HeldFsync();
  ~HeldFsync();  // opens the gate and lets every waiting flush go on
  HeldFsync(const HeldFsync&) = delete;
  HeldFsync& operator=(const HeldFsync&) = delete;

  // Waits until a flush is held at the gate; false when none comes within a few seconds, or
  // when `stop` turns true first.
  bool wait_for_held(const std::atomic<bool>& stop) const;
  // Lets the oldest held flush go on.
  void release_one();
  // How many flushes have reached the gate since it closed.
  std::size_t reached() const;
};

}  // namespace storetest
