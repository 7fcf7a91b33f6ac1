/*
 * Runs the endless loop that looks for new notifications and delivers them. Each look settles who
 * is signed in, picks a route from the windows and settings, releases rows held through an exam if
 * their wait is over, and then, when a fetch is due, reads the list and carries out what
 * decide_rows returns. Awaits let the session change midway, so the student or account is checked
 * again after the requests whose answers depend on it. The held rows, their owner and the start of
 * their wait share held_mutex_, and no lock is kept across a co_await.
 */
#include "notify/notify_task.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "net/authorised.hpp"
#include "net/net.hpp"
#include "notify/toast_identity.hpp"
#include "platform/host.hpp"
#include "platform/windows.hpp"
#include "settings/account_settings.hpp"
#include "settings/settings_file.hpp"
#include "shell/exam_window.hpp"
#include "shell/log.hpp"
#include "shell/main_thread.hpp"

namespace notify {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kLookEvery{60};
// Looks come faster while rows are held, so they go out soon after the exam; kFetchEvery still
// keeps these extra looks from asking the server each time.
constexpr std::chrono::seconds kHeldLookEvery{5};
constexpr std::chrono::seconds kFetchEvery{60};
constexpr std::chrono::seconds kRecordingCap{120};

constexpr std::string_view kQuietReason = "news and offers are off for this account";

void log(const std::string& text) { shell::log_line("notify", text); }

}  // namespace

Notifier::Notifier(NotifyDeps deps) : deps_(std::move(deps)) {}

bool Notifier::start(core::Runtime& runtime) {
  // The exchange lets a single caller through, even when several call at once.
  if (started_.exchange(true)) return false;
  // The shared_ptr is a parameter, so it lives in the coroutine's frame and keeps the Notifier
  // alive while the loop runs. This needs the object to be owned by a shared_ptr already.
  auto task = [](std::shared_ptr<Notifier> self) -> boost::asio::awaitable<void> { co_await self->run(); };
  runtime.spawn(task(shared_from_this()));
  return true;
}

std::vector<Notification> Notifier::held() const {
  std::lock_guard lock(held_mutex_);
  return held_;
}

// Clearing the owner too makes the next student found count as a new one.
void Notifier::drop_held() {
  std::lock_guard lock(held_mutex_);
  held_.clear();
  held_owner_.reset();
  held_since_.reset();
}

boost::asio::awaitable<void> Notifier::run() {
  std::optional<std::chrono::steady_clock::time_point> fetched;
  // Makes the first look fetch without anyone calling wake.
  bool woken = true;
  for (;;) {
    const auto now = deps_.clock->mono_now();
    const bool fetch = !fetched || woken || now - *fetched >= kFetchEvery;
    // The time is taken after the look, and only when the list was asked for; a look that ended
    // earlier leaves the old time in place.
    if (co_await poll_notifications(fetch)) fetched = deps_.clock->mono_now();
    woken = false;
    std::chrono::seconds length = kLookEvery;
    {
      std::lock_guard lock(held_mutex_);
      if (!held_.empty()) length = kHeldLookEvery;
    }
    // True when wake ended the wait, which makes the next look fetch whatever the time since the
    // last one.
    woken = co_await deps_.clock->wait(length, wake_);
  }
}

// The order decides: an open exam window wins over the setting, so rows are held even with
// notifications off. Without a settings path they count as on, and an unknown focus leads to a
// desktop notification rather than to none.
boost::asio::awaitable<Route> Notifier::toast_route() {
  WindowFacts facts = co_await deps_.windows->facts();
  if (facts.exam_open) co_return Route::held;
  if (auto path = deps_.settings_path ? deps_.settings_path() : std::nullopt) {
    if (!settings::Settings::read(*path).notifications) co_return Route::off;
  }
  if (!facts.main_open) co_return Route::os;
  co_return facts.main_focused.value_or(false) ? Route::desk : Route::os;
}

bool Notifier::promotions_allowed(const std::string& account) const {
  auto path = deps_.settings_path ? deps_.settings_path() : std::nullopt;
  return settings::promotions_allowed(path ? settings::Settings::read(*path) : settings::Settings{}, account);
}

// The account's own setting is asked first, and the server only if a promotional row depends on
// the answer. With no such row, "allowed" changes nothing and saves a request.
boost::asio::awaitable<Notifier::Eligibility> Notifier::promotional_eligibility(net::Net& net,
                                                                                const std::string& account,
                                                                                bool has_promotional) {
  if (!promotions_allowed(account)) co_return Eligibility::not_allowed;
  if (!has_promotional) co_return Eligibility::allowed;
  if (co_await current_account(net) != account) {
    log("news and offers: the session changed hands before the eligibility read; this look ends here");
    co_return Eligibility::session_changed;
  }
  // Only a boolean `allowed` in an object can change this; a failed request or an answer of
  // another shape leaves it true.
  bool allowed = true;
  net::TargetRequest ask{net::Target::svo, "GET",        "/api/user/my/promotional-eligibility",
                         std::nullopt,     std::nullopt, false};
  auto answer = co_await net::request_for_target(net, std::move(ask));
  if (!answer) {
    log("could not read the news-and-offers eligibility, treated as allowed: " + answer.error().fmt());
  } else if (auto it = answer->find("allowed"); answer->is_object() && it != answer->end() && it->is_boolean()) {
    allowed = it->get<bool>();
  }
  // Checked before the answer is used, since otherwise one account's refusal could switch off
  // promotions for another.
  if (co_await current_account(net) != account) {
    log("news and offers: the session changed hands during the eligibility read; its answer decides nothing and "
        "this look ends here");
    co_return Eligibility::session_changed;
  }
  if (allowed) co_return Eligibility::allowed;
  if (auto off = net.sign_out_neighbours().switch_off_promotions) off(account);
  log("news and offers switched off: the server says this account may not have them");
  co_return Eligibility::not_allowed;
}

boost::asio::awaitable<void> Notifier::raise_toast(platform::DesktopNotice notice, std::string label) {
  // Runs in front of the first attempt, whether or not that toast is then shown.
  std::call_once(first_toast_, [this] {
    if (deps_.before_first_toast) deps_.before_first_toast();
  });
  auto notifier = deps_.notifier;
  // Copied for the log lines below, because the notice itself is moved into the job.
  std::string title = notice.title;
  auto show = [notifier, notice = std::move(notice)]() -> std::expected<void, std::string> {
    if (!notifier) return std::unexpected(std::string("there is no notification service"));
    return notifier->show(notice);
  };
  auto shown = co_await core::spawn_blocking(std::move(show));
  // The outer result tells whether the job ran, the inner one whether show succeeded. A failure is
  // only logged: the caller goes on to store its marks, so the row is not tried again.
  if (shown && *shown) {
    log("raised " + label + ": " + title + " (handed to the OS; a banner is not proof)");
  } else {
    log("could not raise " + label + ": " + (shown ? shown->error() : shown.error().message));
  }
}

// The desk hears of the rows on each route that delivers them. `os` and `toast` are never both
// true, and with notifications off both are false, so the page gets the rows without a toast.
boost::asio::awaitable<void> Notifier::tell_desk(const std::vector<Notification>& rows, Route route) {
  if (rows.empty()) co_return;
  nlohmann::json payload = {{"items", page_form(rows)},
                            {"os", route == Route::os},
                            {"toast", route == Route::desk},
                            {"reason", reason_text(route)}};
  if (auto sent = co_await deps_.windows->tell_main(std::move(payload)); !sent)
    log(fmt::format("could not tell the desk about {} new row(s): {}", rows.size(), sent.error()));
}

boost::asio::awaitable<void> Notifier::tell_desk_quiet(const std::vector<Notification>& rows) {
  if (rows.empty()) co_return;
  nlohmann::json payload = {{"items", page_form(rows)}, {"os", false}, {"toast", false}, {"reason", kQuietReason}};
  if (auto sent = co_await deps_.windows->tell_main(std::move(payload)); !sent)
    log(fmt::format("could not tell the desk about {} quiet row(s): {}", rows.size(), sent.error()));
}

// The poller owns how far the list was raised and when it first looked; the read time is the
// student's and is taken from the file as it is now, so a stamp made meanwhile survives.
boost::asio::awaitable<void> Notifier::store_marks(std::filesystem::path path, std::string key, Marks marks) {
  auto job = [path = std::move(path), key = std::move(key), marks = std::move(marks)] {
    return update_marks(path, key, [&marks](Marks& m) {
      m.raised_through = marks.raised_through;
      m.raised_id = marks.raised_id;
      m.first_seen_at = marks.first_seen_at;
    });
  };
  // Errors come at two levels, the job's and update_marks' own; both end in the log and the look
  // goes on.
  auto stored = co_await core::spawn_blocking(std::move(job));
  if (!stored)
    log("could not write notifications.json: " + stored.error().message);
  else if (!*stored)
    log("could not write notifications.json: " + stored->error());
}

// True means the list was asked for, even if the request failed or its answer was set aside; run
// then waits out kFetchEvery before the next request. False means the look ended before that.
boost::asio::awaitable<bool> Notifier::poll_notifications(bool fetch) {
  // 1-3. The service client, and the account that left since the last look.
  auto net_ptr = deps_.net ? deps_.net() : nullptr;
  if (!net_ptr) co_return false;
  net::Net& net = *net_ptr;
  auto account = co_await current_account(net);
  std::optional<std::string> left;
  {
    std::lock_guard lock(account_mutex_);
    // If the last look saw "a1" and this one sees "b2" or nobody, "a1" has left. A first look, or
    // one after nobody was signed in, has no account to report.
    if (last_account_ && !last_account_->empty() && last_account_ != account) left = last_account_;
    last_account_ = account;
  }
  if (left) {
    if (auto off = net.sign_out_neighbours().switch_off_promotions) off(*left);
  }

  // 4-5. The student the held rows belong to.
  auto key = co_await notify_student_key(net);
  if (!key) {
    // Rows held for a student who is gone must not be shown to the next one.
    drop_held();
    co_return false;
  }
  {
    std::lock_guard lock(held_mutex_);
    // Also true when no owner is set yet, as on the first look with a student.
    if (held_owner_ != key->key) {
      held_.clear();
      held_owner_ = key->key;
      held_since_.reset();
    }
  }

  // 6-7.
  Route route = co_await toast_route();
  auto marks_path = deps_.marks_path ? deps_.marks_path() : std::nullopt;
  if (!marks_path) co_return false;

  // 8-9. Rows held through an exam go out once the exam window and its recording are done.
  if (route == Route::held) {
    std::lock_guard lock(held_mutex_);
    // The wait is measured from the first look without an exam window, so another exam starts it
    // afresh.
    held_since_.reset();
  } else {
    const bool recording = deps_.recording && deps_.recording();
    std::vector<Notification> taken;
    bool waiting_just_began = false, still_waiting = false;
    {
      std::lock_guard lock(held_mutex_);
      if (!held_.empty()) {
        const auto now = deps_.clock->mono_now();
        if (!held_since_) {
          held_since_ = now;
          waiting_just_began = true;
        }
        // With the recording still going, rows stay at 119 s and go out at 120 s. Once it has
        // stopped they go out at this look, however short the wait.
        if (now - *held_since_ < kRecordingCap && recording) {
          still_waiting = true;
        } else {
          // Taken out under the lock, so delivery can await without holding it.
          taken = std::move(held_);
          held_.clear();
        }
      }
    }
    if (still_waiting) {
      // The rest of this look then holds newly fetched rows too, and they join the same summary
      // later.
      route = Route::held;
      if (waiting_just_began)
        log("the exam is over, but the recording engine is still finalising: the held notifications wait for it "
            "rather than take a worker off it (at most 120s)");
    } else if (!taken.empty()) {
      log(fmt::format("the exam is over: {} row(s) held back, {}{}", taken.size(), reason_text(route),
                      recording ? " (raised anyway: the recording engine has been finalising past the cap)" : ""));
      const bool has_promotional =
          std::any_of(taken.begin(), taken.end(), [](const Notification& n) { return n.promotional; });
      auto eligible = co_await promotional_eligibility(net, key->account_id, has_promotional);
      if (eligible == Eligibility::session_changed) {
        // The rows in hand are neither shown nor stamped, as they belong to the session that has
        // ended.
        drop_held();
        co_return false;
      }
      // Chosen before the split, so the marks also move past promotional rows that are dropped.
      auto newest = newest_row(taken);
      auto [kept, dropped] = split_promotional(taken, eligible == Eligibility::allowed);
      if (route == Route::os && !kept.empty()) {
        std::string label = "the notifications held during the exam";
        co_await raise_toast(held_summary(kept), std::move(label));
      }
      co_await tell_desk(kept, route);
      co_await tell_desk_quiet(dropped);
      // Read again after the awaits above. It has to be stored before the list is handled, because
      // that part reads the marks from the file and would otherwise find the rows just delivered
      // new once more.
      Marks marks = marks_for(read_marks(*marks_path), key->key);
      if (newest) advance_to(marks, *newest);
      co_await store_marks(*marks_path, key->key, marks);
      std::lock_guard lock(held_mutex_);
      held_since_.reset();
    }
  }

  // 10-12. The list.
  if (!fetch) co_return false;
  net::TargetRequest list{
      net::Target::tenant, "GET", "/api/statics/push-notification/my", nlohmann::json{{"page", "1"}, {"limit", "20"}},
      std::nullopt,        false};
  auto answer = co_await net::request_for_target(net, std::move(list));
  if (!answer) {
    log("could not read the notification list: " + answer.error().fmt());
    co_return true;
  }
  // The list may have been read for another student than the one whose marks would be moved, so it
  // is used only if the key is unchanged.
  if (co_await notify_student_key(net) != key) {
    log("the session changed while the notification list was read; nothing raised or stamped on this look");
    co_return true;
  }

  // 13-16. What is new, and what becomes of it.
  auto rows = read_notifications(*answer);
  Marks marks = marks_for(read_marks(*marks_path), key->key);
  // The same test as in decide_rows. A first look raises nothing and a held one delivers nothing,
  // so neither needs the eligibility request.
  const bool first_look = !marks.first_seen_at && !marks.raised_through;
  bool has_promotional = false;
  if (!first_look && route != Route::held) {
    auto fresh = new_rows(rows, marks);
    has_promotional = std::any_of(fresh.begin(), fresh.end(), [](const Notification& n) { return n.promotional; });
  }
  auto eligible = co_await promotional_eligibility(net, key->account_id, has_promotional);
  if (eligible == Eligibility::session_changed) co_return true;
  // firstSeenAt is compared with the rows' createdAt, which are on the services' clock: a
  // computer clock running ahead would otherwise hide the rows written in between.
  const auto now = service_time(deps_.clock->wall_now(), net.api().clock().offset_ms());
  Decision d = decide_rows(rows, marks, now_text(now), route, eligible == Eligibility::allowed);

  // 17-22.
  if (d.first_look)
    log(fmt::format("first look for {}: {} row(s) in the list, stamped without raising anything", key->key,
                    rows.size()));
  // Each toast is awaited before the next, which keeps them oldest first.
  for (const auto& row : d.raise) {
    platform::DesktopNotice notice{row.title, row.short_text};
    std::string label = "notification " + row.id;
    co_await raise_toast(std::move(notice), std::move(label));
  }
  if (!d.raise.empty()) {
    log(fmt::format("{} new row(s) raised", d.raise.size()));
  } else if (!d.kept.empty()) {
    log(fmt::format("{} new row(s), no OS notification: {}{}", d.kept.size(), reason_text(route),
                    route == Route::desk ? " (the desk draws a toast instead)" : ""));
  }
  if (!d.hold.empty()) {
    // Each fetch during the exam offers the held rows again: only those not held before count.
    std::size_t newly = 0;
    {
      std::lock_guard lock(held_mutex_);
      std::set<std::string> before;
      // Ids are compared rather than sizes: with ten rows held, a newer one pushes out the oldest
      // and the size stays ten, yet one row is new. A row that is added and falls straight out
      // again is not counted.
      for (const auto& h : held_) before.insert(h.id);
      for (auto& row : d.hold) hold_row(held_, row);
      for (const auto& h : held_) newly += before.contains(h.id) ? 0 : 1;
    }
    if (newly > 0)
      log(fmt::format("{} new row(s) held until the exam window has gone and the recording engine is finished with it",
                      newly));
  }
  co_await tell_desk(d.kept, route);
  if (!d.dropped.empty()) {
    log(fmt::format("{} new promotional row(s), no banner and no toast: news and offers are off", d.dropped.size()));
    co_await tell_desk_quiet(d.dropped);
  }
  // Stored after delivery: if the program ends in between, the rows are still new at the next
  // start and are shown again rather than lost.
  if (d.store) co_await store_marks(*marks_path, key->key, *d.store);
  co_return true;
}

}  // namespace notify
