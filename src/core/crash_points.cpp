#include "core/crash_points.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

namespace core::crash_points {

namespace {

struct Armed {
  std::string point;
  std::uint64_t at = 1;
  std::atomic<std::uint64_t> seen{0};
  // "<point>@<file>": the point kills once this file exists, at whichever reach comes next.
  std::optional<std::filesystem::path> trigger;
  std::recursive_mutex step_lock;
  void (*end_now)() = nullptr;
};

std::atomic<Armed*> armed{nullptr};

void reached_armed(Armed* a) {
  if (a->trigger) {
    std::error_code ec;
    if (!std::filesystem::exists(*a->trigger, ec)) return;
  } else if (a->seen.fetch_add(1) + 1 != a->at) {
    return;
  }
  // No step held by another thread is left half done.
  const std::unique_lock held(a->step_lock);
  std::fprintf(stderr, "[test] crash point %s reached; killing the process\n", a->point.c_str());
  std::fflush(stderr);
  a->end_now();
  std::abort();
}

}  // namespace

void arm(const std::string& spec, void (*end_now)()) {
#if !CORVANTIS_CRASH_POINTS
  // A build that is no test build never kills itself at a point.
  return;
#endif
  if (spec.empty() || !end_now) return;
  // Lives for the process: the points are reached from any thread.
  auto* a = new Armed();
  a->end_now = end_now;
  if (const auto at_sign = spec.find('@'); at_sign != std::string::npos) {
    a->point = spec.substr(0, at_sign);
    a->trigger = std::filesystem::path(spec.substr(at_sign + 1));
  } else {
    const auto colon = spec.find(':');
    a->point = spec.substr(0, colon);
    if (colon != std::string::npos)
      a->at = std::max<std::uint64_t>(1, std::strtoull(spec.c_str() + colon + 1, nullptr, 10));
  }
  armed.store(a);
}

void reached(std::string_view point) {
  Armed* a = armed.load();
  if (!a || a->point != point) return;
  reached_armed(a);
}

void reached(std::string_view point, std::string_view detail) {
  Armed* a = armed.load();
  if (!a) return;
  const std::string_view name = a->point;
  if (name.size() != point.size() + 1 + detail.size() || !name.starts_with(point) || name[point.size()] != '.' ||
      !name.ends_with(detail))
    return;
  reached_armed(a);
}

std::unique_lock<std::recursive_mutex> hold() {
  Armed* a = armed.load();
  if (!a) return {};
  return std::unique_lock(a->step_lock);
}

}  // namespace core::crash_points
