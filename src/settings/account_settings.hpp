#pragma once
// The two Settings choices that belong to the signed-in student rather than to the computer:
// keep me signed in (Net's keep flag, acted out in the credential store) and news and offers
// (the account's entry in `promotionalAccounts` of "settings.json").
//
// The three commands run as tasks on the runtime; their window work (the exam refusal and every
// save, which announces "settings:changed") is handed to the main thread.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/windows.hpp"
#include "settings/settings_file.hpp"
#include "shell/bridge.hpp"

namespace settings {

inline constexpr std::string_view kNoSessionStore = "Corvantis could not reach its own session store.";
inline constexpr std::string_view kCouldNotRemoveSignIn =
    "This computer would not let Corvantis remove your stored sign-in. Sign out instead — that clears it.";
inline constexpr std::string_view kCouldNotSaveSignIn =
    "This computer would not let Corvantis save your sign-in. You stay signed in until you close the app.";
inline constexpr std::string_view kSignInFirst = "Sign in first: this setting belongs to your account.";
inline constexpr std::string_view kSomeoneElse =
    "Someone else is signed in on this computer now, so this setting was not changed.";

// Removes every entry equal to the account and, when enabled and the id is not empty, appends
// it at the end: an account is listed at most once, in the order accounts were switched on.
void settings_promotional_helper(std::vector<std::string>& accounts, const std::string& account, bool enabled);

// The account whose news and offers may change: the signed-in one, when the page asked for it
// or for no account in particular. Otherwise a sentence for the student. Empty ids count as none.
std::expected<std::string, std::string> check_promotions_account(const std::optional<std::string>& signed_in,
                                                                 const std::optional<std::string>& requested);

// Whether news and offers may be shown to the account: notifications on and the account listed.
// False with no application data directory or an empty id. Any thread; reads the file afresh.
// The rule itself: notifications on, and the (non-empty) account listed in `settings`.
bool promotions_allowed(const Settings& settings, const std::string& account);
bool promotions_allowed(const std::string& account);

// Main thread. Takes the account off `promotionalAccounts` and saves; when it is not listed (or
// the id is empty) nothing is saved and no event is sent. Never fails: a failed save is logged.
void switch_off_promotions(platform::Windows& windows, const std::string& account);

// The same from any thread, for sign-out and the notification poller: runs on the main thread
// (at once when called there, else posted). Set it as Net's sign-out step.
std::function<void(const std::string& account)> switch_off_promotions_hook(platform::Windows& windows);

// --- the commands -------------------------------------------------------------------------

// The keep flag now; false when Net is not registered. Answers while an exam is open.
bool settings_keep_signed_in();

// Refused while an exam window is open. Sets the keep flag and makes the credential store
// follow it; answers the flag in force afterwards, or a sentence for the student.
boost::asio::awaitable<std::expected<bool, std::string>> settings_set_keep_signed_in(platform::Windows& windows,
                                                                                     bool keep);

// Refused while an exam window is open. Switches news and offers for the signed-in account
// (`account`, when given, must name it) and answers the settings as saved.
boost::asio::awaitable<std::expected<Settings, std::string>> settings_set_promotional_notifications(
    platform::Windows& windows, bool enabled, std::optional<std::string> account);

// Their rows of the command table, all three run as tasks.
std::vector<shell::CommandRow> account_settings_commands(platform::Windows& windows);

}  // namespace settings
