// Keep-awake against fake desktop services on a private bus: a ScreenSaver service that
// records Inhibit and UnInhibit with their cookies, and a logind that hands out a sleep
// inhibitor's file descriptor and notices when it is closed. run-on-private-bus.sh starts the
// bus and points the system bus at it too, so both fakes live on one bus.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fakes/session_bus_service.hpp"
#include "record/keep_awake.hpp"

namespace record {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kScreenSaverXml = R"(<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="out"/></method>
    <method name="UnInhibit"><arg type="u" direction="in"/></method>
  </interface></node>)";
constexpr const char* kLogindXml = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="h" direction="out"/></method>
  </interface></node>)";

// The fake services: each of the two names owned unless the test leaves it out.
class FakeDesktop : public fakes::SessionBusService {
 public:
  struct Options {
    bool screensaver = true;      // own the ScreenSaver name
    bool refuse_inhibit = false;  // answer Inhibit with an error
    bool logind = true;           // own the logind name
  };

  explicit FakeDesktop(Options options) : options_(options) {
    std::vector<Object> objects;
    if (options_.screensaver)
      objects.push_back(
          {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", kScreenSaverXml, on_screensaver});
    if (options_.logind)
      objects.push_back({"org.freedesktop.login1", "/org/freedesktop/login1", kLogindXml, on_logind});
    serve(std::move(objects), this, 10s);
  }
  ~FakeDesktop() { stop(); }

  // The calls seen, e.g. "Inhibit Corvantis: An exam is being recorded -> 41", "UnInhibit 41",
  // "sleep Inhibit sleep:idle block", "sleep released".
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return calls_.size() >= n; });
  }

 private:
  void note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }

  static void on_screensaver(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* params, GDBusMethodInvocation* call, gpointer self_ptr) {
    auto* self = static_cast<FakeDesktop*>(self_ptr);
    if (std::string(method) == "Inhibit") {
      if (self->options_.refuse_inhibit) {
        self->note("Inhibit refused");
        g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.AccessDenied", "not now");
        return;
      }
      const gchar* app = nullptr;
      const gchar* reason = nullptr;
      g_variant_get(params, "(&s&s)", &app, &reason);
      guint32 cookie = ++self->next_cookie_;
      self->note(std::string("Inhibit ") + app + ": " + reason + " -> " + std::to_string(cookie));
      g_dbus_method_invocation_return_value(call, g_variant_new("(u)", cookie));
    } else {
      guint32 cookie = 0;
      g_variant_get(params, "(u)", &cookie);
      self->note("UnInhibit " + std::to_string(cookie));
      g_dbus_method_invocation_return_value(call, nullptr);
    }
  }

  static gboolean on_inhibitor_closed(GIOChannel*, GIOCondition, gpointer self) {
    static_cast<FakeDesktop*>(self)->note("sleep released");
    return G_SOURCE_REMOVE;
  }

  static void on_logind(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        GDBusMethodInvocation* call, gpointer self_ptr) {
    auto* self = static_cast<FakeDesktop*>(self_ptr);
    const gchar *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
    self->note(std::string("sleep Inhibit ") + what + " " + mode);
    int ends[2];
    if (::pipe(ends) != 0) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed", "no pipe");
      return;
    }
    // The inhibitor lasts while the caller keeps its end open: our end sees the close.
    GIOChannel* channel = g_io_channel_unix_new(ends[0]);
    g_io_channel_set_close_on_unref(channel, TRUE);
    GSource* watch = g_io_create_watch(channel, GIOCondition(G_IO_HUP | G_IO_IN | G_IO_ERR));
    g_source_set_callback(watch, G_SOURCE_FUNC(on_inhibitor_closed), self, nullptr);
    g_source_attach(watch, self->context());
    g_source_unref(watch);
    g_io_channel_unref(channel);
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the write end
    g_dbus_method_invocation_return_value_with_unix_fd_list(call, g_variant_new("(h)", 0), fds);
    g_object_unref(fds);
  }

  Options options_;
  std::mutex mutex_;
  std::condition_variable changed_;
  guint32 next_cookie_ = 40;
  std::vector<std::string> calls_;
};

TEST(KeepAwakeOnTheBus, HoldInhibitsAndReleaseUnInhibitsWithTheCookie) {
  FakeDesktop desktop({});
  ::testing::internal::CaptureStderr();
  auto guard = keep_awake_start();
  ASSERT_TRUE(guard);
  ASSERT_TRUE(desktop.wait_for(2));
  EXPECT_THAT(desktop.calls(),
              ElementsAre("Inhibit Corvantis: An exam is being recorded -> 41", "sleep Inhibit sleep:idle block"));
  guard.reset();
  ASSERT_TRUE(desktop.wait_for(4));
  EXPECT_THAT(desktop.calls(), ElementsAre("Inhibit Corvantis: An exam is being recorded -> 41",
                                           "sleep Inhibit sleep:idle block", "UnInhibit 41", "sleep released"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The real request through the guard, made and dropped at once, before its thread has asked
// for anything: the bus still sees both inhibitors taken and both given back (the screensaver's
// by the cookie it handed out, logind's by the close of its descriptor), none left behind.
TEST(KeepAwakeOnTheBus, RealRequestComesAndGoes) {
  FakeDesktop desktop({});
  ::testing::internal::CaptureStderr();
  keep_awake_start().reset();
  ASSERT_TRUE(desktop.wait_for(4));
  EXPECT_THAT(desktop.calls(), ElementsAre("Inhibit Corvantis: An exam is being recorded -> 41",
                                           "sleep Inhibit sleep:idle block", "UnInhibit 41", "sleep released"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(KeepAwakeOnTheBus, ARefusedInhibitIsReportedAndTheSleepInhibitorStillHeld) {
  FakeDesktop desktop({.refuse_inhibit = true});
  ::testing::internal::CaptureStderr();
  auto guard = keep_awake_start();
  ASSERT_TRUE(guard);
  ASSERT_TRUE(desktop.wait_for(2));
  guard.reset();
  ASSERT_TRUE(desktop.wait_for(3));
  std::this_thread::sleep_for(200ms);  // an UnInhibit would have come by now
  // Nothing to UnInhibit: only what was granted is given back.
  EXPECT_THAT(desktop.calls(), ElementsAre("Inhibit refused", "sleep Inhibit sleep:idle block", "sleep released"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[power] org.freedesktop.ScreenSaver.Inhibit failed; the display may sleep during this exam\n");
}

TEST(KeepAwakeOnTheBus, NoServicesAtAllNamesBothRequests) {
  FakeDesktop desktop({.screensaver = false, .logind = false});
  auto request = platform::make_awake_request();
  auto held = request->hold();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), "org.freedesktop.ScreenSaver.Inhibit and org.freedesktop.login1.Manager.Inhibit");
  request->release();  // after a failed hold: no call, no failure
  EXPECT_TRUE(desktop.calls().empty());
}

}  // namespace
}  // namespace record
