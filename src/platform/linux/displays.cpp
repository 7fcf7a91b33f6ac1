// Monitors on Linux: GDK's list (on the X11 backend, the XRandR monitors), asked on the main
// thread, where every GDK call belongs.
#include "platform/displays.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <gdk/gdk.h>

#include "platform/ui.hpp"

namespace platform {
namespace {

std::optional<std::vector<Monitor>> monitors_on_main_thread() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  std::vector<Monitor> monitors;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    if (scale < 1) scale = 1;
    Monitor m;
    if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
    // GDK measures in scaled pixels; the report speaks of the device's own.
    m.width = static_cast<std::uint32_t>(std::max(area.width, 0)) * static_cast<std::uint32_t>(scale);
    m.height = static_cast<std::uint32_t>(std::max(area.height, 0)) * static_cast<std::uint32_t>(scale);
    m.x = area.x * scale;
    m.y = area.y * scale;
    m.scale = scale;
    monitors.push_back(std::move(m));
  }
  return monitors;
}

struct Answer {
  std::mutex mutex;
  std::condition_variable ready;
  bool done = false;
  std::optional<std::vector<Monitor>> monitors;
};

}  // namespace

std::optional<std::vector<Monitor>> list_monitors() {
  if (ui::on_main_thread()) return monitors_on_main_thread();
  auto answer = std::make_shared<Answer>();
  ui::post([answer] {
    auto monitors = monitors_on_main_thread();
    std::lock_guard lock(answer->mutex);
    answer->monitors = std::move(monitors);
    answer->done = true;
    answer->ready.notify_all();
  });
  // A main loop that has stopped (or never ran) cannot answer; the check goes on without it.
  std::unique_lock lock(answer->mutex);
  if (!answer->ready.wait_for(lock, std::chrono::seconds(5), [&] { return answer->done; })) return std::nullopt;
  return std::move(answer->monitors);
}

}  // namespace platform
