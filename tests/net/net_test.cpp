// Net as a whole: creation in a data directory, host choice by target and path, the session
// lookups, and the clock offset the pages read.
#include "net/net.hpp"

#include <filesystem>

#include <gtest/gtest.h>
#include <unistd.h>

#include "fakes/fake_paths.hpp"
#include "fakes/manual_clock.hpp"
#include "net/server_clock.hpp"
#include "net_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using fakes::Reply;
using net::ApiError;
using net::Target;

// The tenant hosts stand in the order of the brand numbers, from 0 for brevolt to 4 for fonmarra,
// and the tenant tests rely on that order.
net::HostSettings test_hosts() {
  return {"signin.test", "gf.test", {"brevolt.test", "caskene.test", "dovrani.test", "estrelia.test", "fonmarra.test"}};
}

// A main session only, with no tenant sessions and no entered olympiad. Tests add those themselves
// where they need them.
net::SessionState signed_in() {
  net::SessionState s;
  s.main = net::SignInTokens{"main-token", "refresh", "acc-1"};
  return s;
}

// For svo the path decides: certain prefixes, compared with case, go to the sign-in host and
// everything else to the gf host. "/api/util" is too short to match "/api/utils" and falls to gf.
// For the gf target the path plays no part.
TEST(HostFor, TargetsAndPaths) {
  struct Case {
    Target target;
    std::string path;
    std::string host;
  };
  const Case cases[] = {
      {Target::svo, "/api/user/my/app-sessions", "signin.test"},
      {Target::svo, "/api/utils/geo/country-data", "signin.test"},
      {Target::svo, "/api/gf/seasons", "signin.test"},
      {Target::svo, "/api/payment/x", "signin.test"},
      {Target::svo, "/api/users/x", "signin.test"},  // a plain prefix, no separator needed
      {Target::svo, "/api/statics/grade/fetch", "gf.test"},
      {Target::svo, "/api", "gf.test"},
      {Target::svo, "/api/util", "gf.test"},
      {Target::svo, "/API/user/x", "gf.test"},
      {Target::gf, "/api/user/x", "gf.test"},
  };
  auto state = signed_in();
  for (const auto& c : cases) {
    auto choice = net::host_for(test_hosts(), state, c.target, c.path);
    ASSERT_TRUE(choice) << c.path;
    EXPECT_EQ(choice->host, c.host) << c.path;
    EXPECT_EQ(choice->bearer, "main-token") << c.path;
  }
  // Without a session a host is still chosen and only the bearer is absent, so requests can go out
  // signed out.
  net::SessionState out;
  for (auto t : {Target::svo, Target::gf}) {
    auto choice = net::host_for(test_hosts(), out, t, "/api/user/x");
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->bearer, std::nullopt);
  }
}

// Three states in turn: no olympiad entered, one entered without a session kept for it, and one
// entered with its session. Only the last gives a host.
TEST(HostFor, TenantNeedsTheEnteredOlympiadsSession) {
  auto state = signed_in();
  auto none = net::host_for(test_hosts(), state, Target::tenant, "/api/exam/list");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), ApiError::no_olympiad("/api/exam/list"));

  state.entered_olympiad = "Dovrani 2026";
  none = net::host_for(test_hosts(), state, Target::tenant, "/api/exam/list");
  ASSERT_FALSE(none) << "entered, but no tenant session kept for it";

  // The closing 2 is the brand number. Counted from 0 it picks the third tenant host,
  // dovrani.test.
  state.tenants["Dovrani 2026"] = {"Dovrani 2026", "tenant-token", "", "t-9", 2};
  // A second tenant session shows that the lookup goes by the entered olympiad and does not take
  // just any kept session.
  state.tenants["Other"] = {"Other", "other-token", "", "t-1", 0};
  auto choice = net::host_for(test_hosts(), state, Target::tenant, "/api/exam/list");
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->host, "dovrani.test");
  // The tenant's own token goes out, although the main session is signed in as well.
  EXPECT_EQ(choice->bearer, "tenant-token");
}

// A snapshot notes who was signed in, both in the main session and in the named organization. It
// matches later only if both are unchanged, so gaining or losing either one breaks the match.
TEST(SessionLookups, SameIdentity) {
  net::SessionState before;
  auto snapshot = before.tenant_session(std::string("Org"));
  EXPECT_EQ(snapshot, net::IdentitySnapshot{});
  auto after = signed_in();
  EXPECT_FALSE(after.same_identity(snapshot, "Org")) << "signed out then, signed in now";

  after.tenants["Org"] = {"Org", "t", "", "u-1", 0};
  auto with_tenant = after.tenant_session(std::string("Org"));
  EXPECT_EQ(with_tenant.tenant_user_id, "u-1");
  EXPECT_TRUE(after.same_identity(with_tenant, "Org"));

  // Taken from a state with the same main session but no "Org" tenant, this snapshot matches once
  // the tenant session is erased, while the earlier one stops matching.
  auto no_tenant = signed_in().tenant_session(std::string("Org"));
  after.tenants.erase("Org");
  EXPECT_FALSE(after.same_identity(with_tenant, "Org")) << "its tenant session was removed";
  EXPECT_TRUE(after.same_identity(no_tenant, "Org"));
  // With no organization named there is no tenant user to note, whatever sessions are kept.
  EXPECT_EQ(after.tenant_session(std::nullopt).tenant_user_id, std::nullopt);

  // The name alone is not enough: without a tenant session under it, the current olympiad is a
  // null pointer.
  after.entered_olympiad = "Org";
  EXPECT_EQ(after.current_olympiad(), nullptr);
}

TEST(Brands, SlugTable) {
  EXPECT_EQ(net::brand_from_slug("fonmarra"), 4);
  EXPECT_EQ(net::brand_from_slug("svo"), 5);
  // Slugs match exactly: no change of case, no trimming, and the empty string is no brand.
  for (const char* s : {"Svo", "", " svo", "Brevolt"}) EXPECT_EQ(net::brand_from_slug(s), std::nullopt) << s;
  // Each number from 0 to 5 must come back from its own slug, which catches a table whose two
  // directions have drifted apart.
  for (net::Brand b = 0; b < 6; ++b) EXPECT_EQ(net::brand_from_slug(net::brand_slug(b)), b);
}

TEST(ServerClockDate, Parsing) {
  // A value of none means the date is refused. The epoch itself is a valid 0, so the two must stay
  // distinct.
  struct Case {
    std::string value;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777000},
      {"Xyz, 06 Nov 1994 08:49:37", 784111777000},           // the day name and zone are not read
      {"Sun,   06   Nov 1994\t08:49:37 UTC", 784111777000},  // split at runs of white space
      {"Sun,06 Nov 1994 08:49:37 GMT", std::nullopt},        // no ", "
      {"Sun, +6 Nov 1994 08:49:37 GMT", 784111777000},
      {"Thu, 01 Jan 1970 00:00:01 GMT junk", 1000},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1000},
      {"Thu, 32 Jan 1970 00:00:00 GMT", 31LL * 86400000},  // out of range: converted arithmetically
      {"Sun, 06 Nov 1994 08:49 GMT", std::nullopt},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 November 1994 08:49:37 GMT", std::nullopt},
      {"Sun 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov", std::nullopt},
      {"Sun, 06 Nov 1994 08:-49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 99999999999999999999 08:49:37 GMT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(net::parse_http_date_ms(c.value), c.ms) << c.value;

  // The manual clock supplies the local side of the subtraction, so the offsets below are exact.
  auto local = std::make_shared<fakes::ManualClock>();
  const auto at_ms = [](std::int64_t ms) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
  };
  local->set_wall(at_ms(5000));
  net::ServerClock clock(local);
  // The server says 10 s and the local clock 5 s: 10000 - 5000 gives an offset of 5000 ms.
  clock.note_date_value("Thu, 01 Jan 1970 00:00:10 GMT");
  EXPECT_EQ(clock.offset_ms(), 5000);
  EXPECT_TRUE(clock.synced());
  clock.note_date_value("Thu, 01 Jan 1970 00:00:10\x01 GMT");  // a control byte: ignored
  clock.note_date_value("Thu, 01 Jan 1970 00:00:1\xc3\xa9 GMT");
  // Neither bad value may clear or alter the offset learned from the last good one.
  EXPECT_EQ(clock.offset_ms(), 5000);
  local->set_wall(at_ms(-7));  // a clock before the epoch reads as 0
  clock.note_date_value("Thu, 01 Jan 1970 00:00:02 GMT");
  // With the local clock taken as 0 the offset is 2000 - 0 = 2000. Using the -7 ms as it stands
  // would give 2007.
  EXPECT_EQ(clock.offset_ms(), 2000);
}

class NetInDir : public ::testing::Test {
 protected:
  fakes::FakeServices fake;
  // The process id keeps test processes that run side by side out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("cv-net-" + std::to_string(::getpid()));
  // Cleared before the test as well as after it, since a run that crashed may have left a
  // directory under a reused process id.
  void SetUp() override { fs::remove_all(dir); }
  void TearDown() override { fs::remove_all(dir); }

  // Each call creates another Net over the same directory, which is how a test imitates a restart.
  // Only the sign-in host leads to the fake, and the other hosts keep their made-up names.
  std::shared_ptr<net::Net> make() {
    net::NetOptions o;
    o.hosts = test_hosts();
    o.hosts.sign_in = fake.host();
    o.api = net::ApiClientOptions{.extra_ca_pem = fake.ca_pem()};
    auto n = net::Net::create(dir, std::move(o));
    // Throws because the function returns a value, which rules out ASSERT. The test framework
    // reports the exception as a failure.
    if (!n) throw std::runtime_error(n.error().fmt());
    return *n;
  }
};

TEST_F(NetInDir, CreationKeepsTheDeviceIdAndSendsNothing) {
  auto n = make();
  EXPECT_EQ(n->api().device_id(), n->identity.device_id);
  EXPECT_EQ(n->api().version(), "1.6.8+1");
  EXPECT_TRUE(n->keep_signed_in->load());
  EXPECT_EQ(n->session.generation, 0u);
  EXPECT_FALSE(n->session.main);
  EXPECT_TRUE(fs::exists(dir / "device.json"));
  EXPECT_TRUE(fake.requests().empty());
  // The second Net must read the identity back from the directory instead of drawing a new one.
  auto again = make();
  EXPECT_EQ(again->identity, n->identity);
}

TEST_F(NetInDir, ClockOffsetBeforeAndAfterTheFirstAnswer) {
  auto n = make();
  EXPECT_EQ(net::clock_offset_ms(*n), (net::ClockOffset{0, false}));
  EXPECT_EQ(net::clock_offset_ms(*n).serialize(), R"({"offsetMs":0,"synced":false})");

  Reply ahead = Reply::json(200, {});
  // A date far ahead makes the offset positive, which the check below can rely on without knowing
  // the local time.
  ahead.date = "Thu, 01 Jan 2099 00:00:00 GMT";
  fake.on("GET", "/api/user/my/overview", ahead);
  net::ApiRequest r;
  r.host = n->hosts().sign_in;
  r.path = "/api/user/my/overview";
  // Reading any answer is enough to set the clock from its Date header. No separate time request
  // is made.
  ASSERT_TRUE(nettest::run(n->api().read_answer(r)));
  auto offset = net::clock_offset_ms(*n);
  EXPECT_TRUE(offset.synced);
  EXPECT_GT(offset.offset_ms, 0);
  EXPECT_EQ(offset.serialize(), "{\"offsetMs\":" + std::to_string(offset.offset_ms) + ",\"synced\":true}");
}

TEST(NetSetup, WithoutADataDirectory) {
  fakes::FakePaths paths;
  // A failing lookup of the data path must come out as a storage error with its own text, to which
  // fmt() adds the "secure storage: " prefix.
  paths.data = fakes::FakePaths::unknown("no home");
  auto n = net::net_state_setup(paths);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), ApiError::storage("no home"));
  EXPECT_EQ(n.error().fmt(), "secure storage: no home");
}

}  // namespace
