#pragma once

// What a child's output sink received, and a signal for the end of that output: the sink's
// last copy goes, and with it the end is marked, when the child's output ends.

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "record/capture/sidecar.hpp"

namespace record::testing {

struct Collected {
  std::mutex lock;
  std::string bytes;
  std::vector<std::size_t> chunk_sizes;
  std::promise<void> ended;
  std::size_t size() {
    std::lock_guard hold(lock);
    return bytes.size();
  }
};

inline OutputSink collect_into(const std::shared_ptr<Collected>& collected) {
  struct End {
    std::shared_ptr<Collected> collected;
    ~End() { collected->ended.set_value(); }
  };
  // Made in place: a temporary's destruction would mark the end already.
  auto end = std::shared_ptr<End>(new End{collected});
  return [collected, end](std::vector<std::uint8_t> chunk) {
    std::lock_guard hold(collected->lock);
    collected->chunk_sizes.push_back(chunk.size());
    collected->bytes.append(chunk.begin(), chunk.end());
  };
}

}  // namespace record::testing
