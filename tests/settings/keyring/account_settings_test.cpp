// Keep me signed in and news and offers: the credential store and device.json following the
// keep flag, the account checks of news and offers, what reaches "settings.json", the exam
// refusal, and the command rows' argument keys.
#include "settings/account_settings.hpp"

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/registry.hpp"
#include "fakes/fake_paths.hpp"
#include "fakes/fake_windows.hpp"
#include "net/session_fixture.hpp"
#include "settings/exam_rule.hpp"

// The main loop's one call the tests need: the commands hand their window work to it.
extern "C" int g_main_context_iteration(struct _GMainContext* context, int may_block);

namespace {

using namespace settings;
using vaulttest::failure;
using Kind = platform::CredentialError::Kind;

class AccountSettings : public sessiontest::SessionTest {
 protected:
  std::shared_ptr<fakes::FakePaths> paths = std::make_shared<fakes::FakePaths>(dir / "data");
  fakes::FakeWindows windows;
  std::filesystem::path file = dir / "data" / "settings.json";

  AccountSettings() {
    core::registry_detail::clear_for_tests();
    core::register_object<platform::PathResolver>(paths);
    core::register_object(net);
    windows.open = {"main"};
  }
  ~AccountSettings() override { core::registry_detail::clear_for_tests(); }

  // Runs a task on the runtime and the main loop's posted work on this thread until it ends.
  template <typename T>
  T drive(boost::asio::awaitable<T> task) {
    auto f = rt.spawn(std::move(task), boost::asio::use_future);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > end) throw std::runtime_error("the task did not finish");
      g_main_context_iteration(nullptr, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return f.get();
  }

  std::expected<bool, std::string> keep(bool on) { return drive(settings_set_keep_signed_in(windows, on)); }
  std::expected<Settings, std::string> promo(bool on, std::optional<std::string> account = std::nullopt) {
    return drive(settings_set_promotional_notifications(windows, on, std::move(account)));
  }

  void enter(const std::string& organization) {
    run([](std::shared_ptr<net::Net> n, std::string org) -> boost::asio::awaitable<void> {
      auto w = co_await n->session_lock.write();
      n->session.entered_olympiad = org;
    }(net, organization));
  }
  void set_last_olympiad(std::optional<std::string> org) {
    run([](std::shared_ptr<net::Net> n, std::optional<std::string> org) -> boost::asio::awaitable<void> {
      auto w = co_await n->identity_lock.write();
      n->identity.last_olympiad = org;
      (void)n->identity.save(n->data_dir());
    }(net, std::move(org)));
  }
  std::optional<std::string> saved_last_olympiad() const {
    return net::DeviceIdentity::load(dir / "data").last_olympiad;
  }
  int changed_events() const {
    int n = 0;
    for (const auto& e : windows.emitted) n += e.event == "settings:changed";
    return n;
  }
  bool flag() const { return net->keep_signed_in->load(); }
};

// --- keep me signed in ---------------------------------------------------------------------

TEST_F(AccountSettings, TheFlagIsAnsweredEvenWithAnExamOpenAndFalseWithoutNet) {
  windows.open.insert("exam");
  net->keep_signed_in->store(false);
  EXPECT_FALSE(settings_keep_signed_in());
  net->keep_signed_in->store(true);
  EXPECT_TRUE(settings_keep_signed_in());
  EXPECT_EQ(log.count("refused: an exam window is open"), 0);

  windows.open.erase("exam");
  core::registry_detail::clear_for_tests();
  EXPECT_FALSE(settings_keep_signed_in());
  EXPECT_EQ(keep(true), std::unexpected(std::string(kNoSessionStore)));
}

TEST_F(AccountSettings, ChangingTheFlagIsRefusedWhileAnExamIsOpen) {
  adopt("acc1", "r1", true);
  windows.open.insert("exam");
  EXPECT_EQ(keep(false), std::unexpected(std::string(kClosedForExam)));
  EXPECT_TRUE(flag());
  EXPECT_EQ(stored(), "r1");
  EXPECT_EQ(log.count("refused: an exam window is open"), 1);
}

TEST_F(AccountSettings, TurningItOffRemovesTheStoredTokenAndTheLastOlympiad) {
  adopt("acc1", "r1", true);
  set_last_olympiad("org1");
  ASSERT_EQ(stored(), "r1");

  EXPECT_EQ(keep(false), false);
  EXPECT_FALSE(flag());
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_FALSE(state().has_stored_credential);
  EXPECT_EQ(saved_last_olympiad(), std::nullopt);
  EXPECT_TRUE(state().main) << "the student stays signed in for this run";

  // Nothing stored any more: turning it off again still succeeds.
  EXPECT_EQ(keep(false), false);
}

TEST_F(AccountSettings, AStoreThatWillNotRemoveTheTokenLeavesTheFlagDown) {
  adopt("acc1", "r1", true);
  store->fail_erase = failure(Kind::other, "Platform secure storage failure: no");
  EXPECT_EQ(keep(false), std::unexpected(std::string(kCouldNotRemoveSignIn)));
  EXPECT_FALSE(flag());
  EXPECT_EQ(stored(), "r1");
  EXPECT_EQ(log.count("the stored sign-in could not be removed: "), 1);
}

TEST_F(AccountSettings, TurningItOnStoresTheHeldTokenAndTheEnteredOlympiad) {
  adopt("acc1", "r1", false);
  enter("org7");
  ASSERT_EQ(stored(), std::nullopt);

  EXPECT_EQ(keep(true), true);
  EXPECT_TRUE(flag());
  EXPECT_EQ(stored(), "r1");
  auto s = state();
  EXPECT_TRUE(s.has_stored_credential);
  EXPECT_FALSE(s.unpersisted);
  EXPECT_EQ(saved_last_olympiad(), "org7");
}

TEST_F(AccountSettings, AStoreThatWillNotSaveTheTokenLeavesTheSessionInMemoryOnly) {
  adopt("acc1", "r1", false);
  store->fail_set = failure(Kind::locked, "Couldn't access platform secure storage: locked");
  EXPECT_EQ(keep(true), std::unexpected(std::string(kCouldNotSaveSignIn)));
  EXPECT_FALSE(flag());
  auto s = state();
  EXPECT_TRUE(s.unpersisted);
  EXPECT_FALSE(s.has_stored_credential);
  EXPECT_EQ(log.count("keep-signed-in was turned on but the token could not be saved: "), 1);
}

TEST_F(AccountSettings, TurningItOnWithNobodySignedInStoresNothing) {
  net->keep_signed_in->store(false);
  set_last_olympiad("org-before");
  EXPECT_EQ(keep(true), true);
  EXPECT_TRUE(flag());
  EXPECT_EQ(store->calls(), "");
  EXPECT_EQ(saved_last_olympiad(), "org-before");
}

// --- news and offers -----------------------------------------------------------------------

TEST(PromotionsAccount, TheSignedInAccountOrASentence) {
  using O = std::optional<std::string>;
  struct Case {
    O signed_in, requested;
    std::expected<std::string, std::string> want;
  };
  const Case cases[] = {
      {std::nullopt, O("a"), std::unexpected(std::string(kSignInFirst))},
      {O(""), std::nullopt, std::unexpected(std::string(kSignInFirst))},
      {O("a"), std::nullopt, "a"},
      {O("a"), O("a"), "a"},
      {O("a"), O(""), "a"},
      {O("a"), O("b"), std::unexpected(std::string(kSomeoneElse))},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_promotions_account(c.signed_in, c.requested), c.want)
        << c.signed_in.value_or("none") << " / " << c.requested.value_or("none");
}

TEST(PromotionsList, AnAccountIsListedOnceInTheOrderItWasSwitchedOn) {
  std::vector<std::string> list{"a", "b", "a"};
  settings_promotional_helper(list, "c", true);
  settings_promotional_helper(list, "b", true);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "a", "c", "b"}));
  settings_promotional_helper(list, "a", false);
  EXPECT_EQ(list, (std::vector<std::string>{"c", "b"}));
  settings_promotional_helper(list, "", true);
  EXPECT_EQ(list, (std::vector<std::string>{"c", "b"}));
}

TEST_F(AccountSettings, SwitchingOnSavesTheSignedInAccountAndReadsBack) {
  adopt("acc1", "r1");
  ASSERT_TRUE(Settings::write(file, {Appearance::dark, true, {"other"}}));

  auto on = promo(true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(on->promotional_accounts, (std::vector<std::string>{"other", "acc1"}));
  ASSERT_TRUE(promo(true, "acc1"));
  Settings back = Settings::read(file);
  EXPECT_EQ(back.promotional_accounts, (std::vector<std::string>{"other", "acc1"}));
  EXPECT_EQ(back.appearance, Appearance::dark);
  EXPECT_TRUE(promotions_allowed("acc1"));
  EXPECT_EQ(changed_events(), 2);

  // Off through the command saves and announces even when nothing was listed.
  ASSERT_TRUE(promo(false));
  ASSERT_TRUE(promo(false));
  EXPECT_EQ(Settings::read(file).promotional_accounts, (std::vector<std::string>{"other"}));
  EXPECT_EQ(changed_events(), 4);
}

TEST_F(AccountSettings, NewsAndOffersRefusals) {
  windows.open.insert("exam");
  adopt("acc1", "r1");
  EXPECT_EQ(promo(true), std::unexpected(std::string(kClosedForExam)));
  windows.open.erase("exam");

  EXPECT_EQ(promo(true, "acc2"), std::unexpected(std::string(kSomeoneElse)));
  EXPECT_EQ(log.count("news and offers: not changed, the session changed hands since the screen read it"), 1);

  run([](std::shared_ptr<net::Net> n) -> boost::asio::awaitable<void> {
    auto w = co_await n->session_lock.write();
    n->session = {};
  }(net));
  EXPECT_EQ(promo(true), std::unexpected(std::string(kSignInFirst)));
  core::registry_detail::clear_for_tests();
  core::register_object<platform::PathResolver>(paths);
  EXPECT_EQ(promo(true), std::unexpected(std::string(kSignInFirst)));

  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(changed_events(), 0);
}

TEST_F(AccountSettings, SwitchingOffForAnAccountSavesOnlyWhenItWasListed) {
  ASSERT_TRUE(Settings::write(file, {Appearance::system, true, {"a", "b"}}));
  switch_off_promotions(windows, "c");
  switch_off_promotions(windows, "");
  EXPECT_EQ(changed_events(), 0);

  switch_off_promotions(windows, "a");
  EXPECT_EQ(Settings::read(file).promotional_accounts, (std::vector<std::string>{"b"}));
  EXPECT_EQ(changed_events(), 1);

  // From a task, the hook does the same on the main thread.
  auto hook = switch_off_promotions_hook(windows);
  drive([](std::function<void(const std::string&)> off) -> boost::asio::awaitable<bool> {
    off("b");
    co_return true;
  }(hook));
  for (int i = 0; i < 100 && changed_events() < 2; ++i) {
    g_main_context_iteration(nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(Settings::read(file).promotional_accounts.empty());
}

TEST_F(AccountSettings, PromotionsNeedNotificationsOnAndAListedAccount) {
  ASSERT_TRUE(Settings::write(file, {Appearance::system, false, {"a"}}));
  EXPECT_FALSE(promotions_allowed("a"));
  ASSERT_TRUE(Settings::write(file, {Appearance::system, true, {"a"}}));
  EXPECT_TRUE(promotions_allowed("a"));
  EXPECT_FALSE(promotions_allowed("b"));
  EXPECT_FALSE(promotions_allowed(""));
  paths->data = fakes::FakePaths::unknown("no home");
  EXPECT_FALSE(promotions_allowed("a"));
}

// --- the rows ------------------------------------------------------------------------------

TEST_F(AccountSettings, TheRowsReadTheirArgumentsByTheirKeys) {
  adopt("acc1", "r1");
  auto rows = account_settings_commands(windows);
  auto call = [&](std::string_view name, const char* args) {
    for (const auto& row : rows) {
      if (row.name != name) continue;
      EXPECT_EQ(row.runs, shell::Runs::Task);
      auto answered = std::make_shared<std::promise<std::string>>();
      auto f = answered->get_future();
      row.run({std::string(name), nlohmann::json::parse(args), "main",
               [answered](shell::Outcome o) {
                 std::string text = o.bytes.empty() ? o.value.dump() : o.bytes;
                 answered->set_value((o.kind == shell::Outcome::Kind::Failure ? "! " : "= ") + text);
               }},
              &rt);
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
             std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, 0);
      return f.get();
    }
    return std::string("no row");
  };
  EXPECT_EQ(call("settings_set_keep_signed_in", R"({"keep":false})"), "= false");
  EXPECT_EQ(call("settings_keep_signed_in", "{}"), "= false");
  EXPECT_EQ(call("settings_set_keep_signed_in", "{}"),
            "! \"command settings_set_keep_signed_in missing required key keep\"");
  EXPECT_EQ(call("settings_set_promotional_notifications", R"({"enabled":true,"account":null})"),
            R"(= {"appearance":"system","notifications":true,"promotionalAccounts":["acc1"]})");
  EXPECT_EQ(call("settings_set_promotional_notifications", R"({"enabled":true,"account":"acc2"})"),
            "! \"" + std::string(kSomeoneElse) + "\"");
}

// --- the real credential store ---------------------------------------------------------------

TEST(AccountSettingsKeyring, TheSwitchStoresAndRemovesTheTokenInTheKeyring) {
  REQUIRE_KEYRING("unlocked");
  const std::string entry(net::kRefreshTokenEntry);
  vaulttest::clear_with_tool(vaulttest::kAppService);
  fakes::FakeServices fake;
  core::Runtime rt{vaulttest::small_runtime()};
  rt.start();
  auto dir = std::filesystem::temp_directory_path() / ("cv-account-keyring-" + std::to_string(::getpid()));
  net::NetOptions o;
  const std::string h = fake.host();
  o.hosts = net::HostSettings{h, h, {h, h, h, h, h}};
  o.api = net::ApiClientOptions{fake.ca_pem()};
  auto made = net::Net::create(dir, std::move(o));
  ASSERT_TRUE(made) << made.error().fmt();
  auto n = *made;
  core::registry_detail::clear_for_tests();
  core::register_object(n);
  fakes::FakeWindows windows;
  auto go = [&](auto task) {
    auto f = rt.spawn(std::move(task), boost::asio::use_future);
    while (f.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) g_main_context_iteration(nullptr, 0);
    return f.get();
  };
  ASSERT_TRUE(go(net::adopt_sign_in(*n, sessiontest::sign_in_answer("acc1", "r-kept"), false)));
  EXPECT_EQ(vaulttest::lookup(vaulttest::kAppService, entry), std::nullopt);

  EXPECT_EQ(go(settings_set_keep_signed_in(windows, true)), true);
  EXPECT_EQ(vaulttest::lookup(vaulttest::kAppService, entry), "r-kept");
  EXPECT_EQ(go(settings_set_keep_signed_in(windows, false)), false);
  EXPECT_EQ(vaulttest::lookup(vaulttest::kAppService, entry), std::nullopt);

  n->api().shutdown();
  core::registry_detail::clear_for_tests();
  std::filesystem::remove_all(dir);
}

}  // namespace
