#include "settings/account_settings.hpp"

#include <algorithm>
#include <memory>

#include "core/registry.hpp"
#include "net/net.hpp"
#include "net/vault.hpp"
#include "platform/ui.hpp"
#include "settings/exam_rule.hpp"
#include "shell/log.hpp"
#include "shell/main_thread.hpp"

namespace settings {

namespace {

constexpr std::string_view kScope = "settings";

Settings current_settings() {
  auto path = settings_path();
  return path ? Settings::read(*path) : Settings{};
}

bool listed(const Settings& s, const std::string& account) {
  return std::find(s.promotional_accounts.begin(), s.promotional_accounts.end(), account) !=
         s.promotional_accounts.end();
}

// The exam refusal, asked on the main thread where the windows live.
boost::asio::awaitable<std::expected<void, std::string>> refused_for_exam(platform::Windows& windows) {
  auto ask = [&windows] { return refuse_while_exam_open(windows); };
  co_return co_await shell::on_main(std::move(ask));
}

// The signed-in account id; none when nobody is signed in or the id is empty.
boost::asio::awaitable<std::optional<std::string>> signed_in_account(net::Net& net) {
  auto r = co_await net.session_lock.read();
  if (!net.session.main || net.session.main->account_id.empty()) co_return std::nullopt;
  co_return net.session.main->account_id;
}

boost::asio::awaitable<void> save_last_olympiad(net::Net& net, std::optional<std::string> organization) {
  auto w = co_await net.identity_lock.write();
  net.identity.last_olympiad = std::move(organization);
  (void)net.identity.save(net.data_dir());  // a device.json that cannot be saved changes no answer
}

template <typename T>
shell::Outcome answer_value(const std::expected<T, std::string>& r) {
  if (!r) return shell::Outcome::fail(r.error());
  if constexpr (std::is_same_v<T, bool>)
    return shell::Outcome::ok(*r);
  else
    return shell::Outcome::record(*r);
}

}  // namespace

void settings_promotional_helper(std::vector<std::string>& accounts, const std::string& account, bool enabled) {
  std::erase(accounts, account);
  if (enabled && !account.empty()) accounts.push_back(account);
}

std::expected<std::string, std::string> check_promotions_account(const std::optional<std::string>& signed_in,
                                                                 const std::optional<std::string>& requested) {
  if (!signed_in || signed_in->empty()) return std::unexpected(std::string(kSignInFirst));
  if (!requested || requested->empty() || *requested == *signed_in) return *signed_in;
  return std::unexpected(std::string(kSomeoneElse));
}

bool promotions_allowed(const Settings& settings, const std::string& account) {
  return settings.notifications && !account.empty() && listed(settings, account);
}

bool promotions_allowed(const std::string& account) {
  auto path = settings_path();
  return path && promotions_allowed(Settings::read(*path), account);
}

void switch_off_promotions(platform::Windows& windows, const std::string& account) {
  Settings s = current_settings();
  if (account.empty() || !listed(s, account)) return;
  std::erase(s.promotional_accounts, account);
  if (auto saved = Settings::save(windows, s); !saved)
    shell::log_line(kScope, "news and offers could not be switched off for an account: " + saved.error());
}

std::function<void(const std::string&)> switch_off_promotions_hook(platform::Windows& windows) {
  platform::Windows* win = &windows;
  return [win](const std::string& account) {
    if (platform::ui::on_main_thread()) return switch_off_promotions(*win, account);
    platform::ui::post([win, account] { switch_off_promotions(*win, account); });
  };
}

bool settings_keep_signed_in() {
  auto net = core::find_object<net::Net>();
  return net && net->keep_signed_in->load(std::memory_order_acquire);
}

boost::asio::awaitable<std::expected<bool, std::string>> settings_set_keep_signed_in(platform::Windows& windows,
                                                                                     bool keep) {
  if (auto open = co_await refused_for_exam(windows); !open) co_return std::unexpected(open.error());
  auto net = core::find_object<net::Net>();
  if (!net) co_return std::unexpected(std::string(kNoSessionStore));

  // No renewal, sign-in or sign-out rotates or replaces the token while the store follows the flag.
  auto permit = co_await net->renewal_lock.acquire();
  net->keep_signed_in->exchange(keep, std::memory_order_acq_rel);

  if (!keep) {
    auto removed = co_await net::vault_remove(net->vault(), net::VaultEntry::refresh_token);
    if (!removed) {
      shell::log_line(kScope, "the stored sign-in could not be removed: " + removed.error().fmt());
      co_return std::unexpected(std::string(kCouldNotRemoveSignIn));
    }
    {
      auto w = co_await net->session_lock.write();
      net->session.has_stored_credential = false;
    }
    co_await save_last_olympiad(*net, std::nullopt);
    co_return net->keep_signed_in->load(std::memory_order_acquire);
  }

  std::optional<std::string> token;
  {
    auto r = co_await net->session_lock.read();
    if (net->session.main) token = net->session.main->refresh_token;
  }
  if (token) {
    auto written = co_await net::vault_write(net->vault(), net::VaultEntry::refresh_token, std::move(*token));
    if (!written) {
      shell::log_line(kScope,
                      "keep-signed-in was turned on but the token could not be saved: " + written.error().fmt());
      {
        auto w = co_await net->session_lock.write();
        net->session.unpersisted = true;
        net->session.has_stored_credential = false;
      }
      net->keep_signed_in->store(false, std::memory_order_release);
      co_return std::unexpected(std::string(kCouldNotSaveSignIn));
    }
    auto w = co_await net->session_lock.write();
    net->session.unpersisted = false;
    net->session.has_stored_credential = *written;
  }
  std::optional<std::string> entered;
  {
    auto r = co_await net->session_lock.read();
    entered = net->session.entered_olympiad;
  }
  if (entered) co_await save_last_olympiad(*net, std::move(entered));
  co_return net->keep_signed_in->load(std::memory_order_acquire);
}

boost::asio::awaitable<std::expected<Settings, std::string>> settings_set_promotional_notifications(
    platform::Windows& windows, bool enabled, std::optional<std::string> account) {
  if (auto open = co_await refused_for_exam(windows); !open) co_return std::unexpected(open.error());
  std::optional<std::string> signed_in;
  if (auto net = core::find_object<net::Net>()) signed_in = co_await signed_in_account(*net);

  auto chosen = check_promotions_account(signed_in, account);
  if (!chosen) {
    if (chosen.error() == kSomeoneElse)
      shell::log_line(kScope, "news and offers: not changed, the session changed hands since the screen read it");
    co_return std::unexpected(chosen.error());
  }

  auto change = [&windows, id = std::move(*chosen), enabled] {
    Settings s = current_settings();
    settings_promotional_helper(s.promotional_accounts, id, enabled);
    return Settings::save(windows, s);
  };
  co_return co_await shell::on_main(std::move(change));
}

std::vector<shell::CommandRow> account_settings_commands(platform::Windows& windows) {
  using shell::arg;
  using shell::CommandContext;
  using shell::opt;
  using shell::Outcome;
  platform::Windows* win = &windows;
  return {
      shell::task("settings_keep_signed_in",
                  [](const CommandContext&) -> boost::asio::awaitable<Outcome> {
                    co_return Outcome::ok(settings_keep_signed_in());
                  })
          .answers<bool>(),
      shell::task(
          "settings_set_keep_signed_in",
          [win](const CommandContext&, bool keep) -> boost::asio::awaitable<Outcome> {
            co_return answer_value(co_await settings_set_keep_signed_in(*win, keep));
          },
          arg<bool>("keep"))
          .answers<bool>(),
      shell::task(
          "settings_set_promotional_notifications",
          [win](const CommandContext&, bool enabled,
                std::optional<std::string> account) -> boost::asio::awaitable<Outcome> {
            co_return answer_value(co_await settings_set_promotional_notifications(*win, enabled, std::move(account)));
          },
          arg<bool>("enabled"), opt<std::string>("account"))
          .answers<Settings>(),
  };
}

}  // namespace settings
