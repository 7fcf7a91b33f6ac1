/*
 * Builds a PermissionSystem whose callbacks read this fake's fields at call time, so a test can
 * change the camera, the consent or the clock between two reads of one reader. The callbacks hold
 * a pointer to the FakeSystem, so it must outlive each reader made from it. The mutex guards the
 * fields the callbacks touch. The notification fake works apart from it, through the core
 * registry.
 */
#pragma once
// A stand-in system for the permission reading: a camera count that counts its probes, a
// consent answer per registry key, a clock the test moves, and a notification service.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/registry.hpp"
#include "permissions/permission_items.hpp"
#include "platform/notification_permission.hpp"

namespace permission_fakes {

using Consent = platform::ConsentValue;
using Notify = platform::NotificationPermission::State;

inline const std::string kWebcam(permissions::kWebcamConsentKey);
inline const std::string kDesktopApps = kWebcam + std::string(permissions::kDesktopAppsSuffix);

struct FakeSystem {
  std::mutex mutex;
  permissions::CameraOutcome camera = 1;
  std::map<std::string, Consent> consent;  // missing keys read as unknown
  std::vector<std::string> consent_read;
  std::atomic<int> probes{0};
  // Stands still until advance() moves it, so a test of ages needs no real waiting.
  std::chrono::steady_clock::time_point now{};

  permissions::PermissionSystem system(
      const permissions::SystemSentences& sentences = permissions::windows_sentences()) {
    return {[this] {
              // Counted outside the lock: the counter is atomic, so a test reads it without the
              // mutex.
              ++probes;
              std::lock_guard lock(mutex);
              return camera;
            },
            [this](std::string_view key) {
              std::lock_guard lock(mutex);
              // Recorded before the lookup, so keys without an entry show up too, in the order
              // asked.
              consent_read.emplace_back(key);
              auto it = consent.find(std::string(key));
              return it == consent.end() ? Consent::unknown : it->second;
            },
            &sentences,
            [this] {
              std::lock_guard lock(mutex);
              return now;
            }};
  }
  void advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex);
    now += by;
  }
};

class FakeNotifications : public platform::NotificationPermission {
 public:
  std::atomic<State> answer{State::granted};
  State state() override { return answer; }
};

inline std::shared_ptr<FakeNotifications> register_notifications(Notify state = Notify::granted) {
  auto n = std::make_shared<FakeNotifications>();
  n->answer = state;
  core::register_object<platform::NotificationPermission>(n);
  return n;
}

}  // namespace permission_fakes
