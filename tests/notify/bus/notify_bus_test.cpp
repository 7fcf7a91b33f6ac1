// Desktop notifications against a fake notification server on a private session bus
// (run-on-private-bus.sh starts the bus): what the notifier sends, and that the desktop entry
// it names is the one the program ships.
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "fakes/session_bus_service.hpp"
#include "platform/desktop_notifications.hpp"

namespace {

using namespace std::chrono_literals;

// The argument types must agree with the format string that `on_call` unpacks: s, u, s, s, s, as,
// a{sv} and i in, one u out.
constexpr const char* kNotificationsXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  </interface></node>)";

// One Notify call as the server saw it.
struct Seen {
  std::string app_name, app_icon, summary, body;
  // Only hints whose value is a string are kept; hints of other types are skipped.
  std::map<std::string, std::string> text_hints;
};

// The fake server records each call before it answers, so a call that has been answered has
// been recorded.
class FakeNotificationServer : public fakes::SessionBusService {
 public:
  // The default server announces "body" without "body-markup", so it stands for one that shows
  // plain text.
  explicit FakeNotificationServer(bool refuse, std::vector<std::string> capabilities = {"body"})
      : refuse_(refuse), capabilities_(std::move(capabilities)) {
    // Registered in the constructor's body, when all members already exist, because `on_call`
    // reaches them through `this`.
    serve({{"org.freedesktop.Notifications", "/org/freedesktop/Notifications", kNotificationsXml, on_call}}, this, 30s);
  }
  // Must stop here and not be left to the base class: by the time the base destructor runs, the
  // mutex and the list that `on_call` uses are gone.
  ~FakeNotificationServer() { stop(); }
  // Returns a copy made under the lock, so a test can read it while the server goes on recording.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // Static because GDBus takes a plain C callback; the object comes back through the user data
  // pointer given to `serve`.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* call, gpointer self_ptr) {
    auto* self = static_cast<FakeNotificationServer*>(self_ptr);
    if (std::string_view(method) == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      for (const auto& c : self->capabilities_) g_variant_builder_add(&caps, "s", c.c_str());
      // Building the value uses up the builder, so there is nothing left to clear.
      g_dbus_method_invocation_return_value(call, g_variant_new("(as)", &caps));
      return;
    }
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // The "&s" strings point into `params` and must not be freed, while "@as" and "@a{sv}" hand
    // over new references that are released below.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    // Copies the borrowed strings, because the record outlives the call.
    Seen s{app, icon, summary, body, {}};
    GVariantIter it;
    g_variant_iter_init(&it, hints);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The key is borrowed, but each value is a new reference and has to be released in every
    // round, whether or not it was kept.
    while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) s.text_hints[key] = g_variant_get_string(value, nullptr);
      g_variant_unref(value);
    }
    g_variant_unref(actions);
    g_variant_unref(hints);
    {
      // The inner block drops the lock before the answer goes out. A refused call is recorded as
      // well.
      std::lock_guard lock(self->mutex_);
      self->seen_.push_back(std::move(s));
    }
    if (self->refuse_)
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.Notifications.Error.Busy", "too many");
    else
      g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 7u));
  }

  bool refuse_;
  std::vector<std::string> capabilities_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// The "Key=value" lines of the shipped desktop entry's main group.
std::map<std::string, std::string> entry_keys(const std::filesystem::path& file) {
  std::map<std::string, std::string> keys;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // Stops at the next group, because a later one, such as a desktop action, may have its own
    // "Name" that would overwrite the main one.
    if (line.starts_with('[') && line != "[Desktop Entry]") break;
    // Splits at the first "=" only, so "Exec=run --mode=x" keeps "run --mode=x" as its value.
    // Lines without one are skipped.
    if (auto eq = line.find('='); eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

TEST(NotificationsOnTheBus, NameTheShippedDesktopEntryAndItsIcon) {
  FakeNotificationServer server(false);
  ASSERT_TRUE(server.ready());
  const auto config = config::build_app_config();
  auto notifier = platform::make_desktop_notifier(config);
  ASSERT_TRUE(notifier->show({"Results are out", std::string("See your scores")}));
  ASSERT_TRUE(notifier->show({"No body", std::nullopt}));

  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].app_name, "Corvantis");
  EXPECT_EQ(seen[0].summary, "Results are out");
  EXPECT_EQ(seen[0].body, "See your scores");
  // A missing body is sent as an empty string, since the call has no way to leave an argument out.
  EXPECT_EQ(seen[1].body, "");
  const std::string hint = seen[0].text_hints["desktop-entry"];
  EXPECT_EQ(hint, "org.selvane.Corvantis");
  EXPECT_FALSE(hint.ends_with(".desktop")) << "the hint names the entry without its file suffix";
  EXPECT_EQ(seen[0].app_icon, hint);

  // The entry the hint names is the one the packaging and scripts/run install.
  const auto shipped = std::filesystem::path(CORVANTIS_SOURCE_DIR) / "tools" / "desktop";
  // Stops the test if the file is absent; otherwise the checks below would only report empty keys.
  ASSERT_TRUE(std::filesystem::is_regular_file(shipped / (hint + ".desktop"))) << hint;
  auto keys = entry_keys(shipped / (hint + ".desktop"));
  EXPECT_EQ(keys["Name"], config.product_name);
  EXPECT_EQ(keys["Icon"], seen[0].app_icon);
  // The icon is named without its suffix in the entry, so ".svg" is added to find the shipped
  // file.
  EXPECT_TRUE(std::filesystem::is_regular_file(shipped / (keys["Icon"] + ".svg")));
}

// A portal's text may hold "<" and "&": a server that reads markup gets them escaped, one that
// shows plain text gets them as they are; either way the student reads what the portal wrote.
TEST(NotificationsOnTheBus, TheBodyIsEscapedOnlyForAServerThatReadsMarkup) {
  struct Case {
    std::vector<std::string> capabilities;
    const char* sent;
  } cases[] = {
      {{"body", "body-markup"}, "Marks &lt;b&gt;&amp; more"},
      {{"body"}, "Marks <b>& more"},
  };
  for (const auto& c : cases) {
    // A new server and a new notifier for each case, so an earlier answer about capabilities
    // cannot carry over.
    FakeNotificationServer server(false, c.capabilities);
    ASSERT_TRUE(server.ready());
    auto notifier = platform::make_desktop_notifier(config::build_app_config());
    ASSERT_TRUE(notifier->show({"Title <i>", std::string("Marks <b>& more")}));
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    // The number printed on failure tells the cases apart: 2 is the server that reads markup, 1
    // the plain one.
    EXPECT_EQ(seen[0].body, c.sent) << c.capabilities.size();
    EXPECT_EQ(seen[0].summary, "Title <i>") << "the summary is never markup";
  }
}

TEST(NotificationsOnTheBus, ARefusalIsReportedWithTheServersWords) {
  FakeNotificationServer server(true);
  ASSERT_TRUE(server.ready());
  auto shown = platform::make_desktop_notifier(config::build_app_config())->show({"t", std::nullopt});
  ASSERT_FALSE(shown);
  // The notifier's own prefix and the server's message are looked for separately, so whatever
  // stands between them is free to change.
  EXPECT_NE(shown.error().find("the notification server refused it: "), std::string::npos) << shown.error();
  EXPECT_NE(shown.error().find("too many"), std::string::npos) << shown.error();
}

}  // namespace
