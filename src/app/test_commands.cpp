#include "app/test_commands.hpp"

#include <atomic>
#include <map>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/registry.hpp"
#include "exam/log/telemetry.hpp"
#include "exam/log/telemetry_start.hpp"
#include "permissions/permission_items.hpp"
#include "platform/ui.hpp"
#include "record/capture/capture_params.hpp"
#include "shell/guard_sources.hpp"
#include "shell/log.hpp"

namespace app {

using namespace shell;

namespace {

// A recording engine whose answers the test sets. Once it begins to quit it has nothing
// left to finish after `finish_after_quit_ms` (never when negative).
class TestRecorder final : public RecordingGuardSource {
 public:
  std::atomic<bool> started{false}, quitting_{false}, sweep{false}, busy{false}, waiting{false};
  std::atomic<std::size_t> open{0};
  std::atomic<int> finish_after_quit_ms{-1};

  bool recording_started() const override { return started; }
  bool quitting() const override { return quitting_; }
  bool sweep_running() const override { return sweep; }
  bool is_busy() override { return busy; }
  std::size_t open_stretch_count() override { return open; }
  bool recordings_waiting() override { return waiting; }
  void begin_quit() override {
    quitting_ = true;
    started = false;
    log_line("test", "recorder: quitting");
    int ms = finish_after_quit_ms;
    if (ms < 0) return;
    std::thread([this, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      busy = false;
      open = 0;
      log_line("test", "recorder: finished");
    }).detach();
  }
  boost::asio::awaitable<bool> quit_held_up(bool) override { co_return is_busy() || open_stretch_count() > 0; }
  // It has no stretches on disk.
  std::future<std::string> keep_removed_stretches() override {
    std::promise<std::string> none;
    none.set_value({});
    return none.get_future();
  }
  nlohmann::json state() const {
    return {{"started", started.load()},    {"quitting", quitting_.load()}, {"busy", busy.load()},
            {"openStretches", open.load()}, {"sweepRunning", sweep.load()}, {"waitingOnDisk", waiting.load()}};
  }
};

class TestUploads final : public UploadGuardSource {
 public:
  std::atomic<bool> running{false}, confirmed{false};
  std::mutex mutex;
  std::vector<std::string> names;
  bool uploads_running() override { return running; }
  bool quit_confirmed() const override { return confirmed; }
  std::vector<std::string> running_names() override {
    std::lock_guard lock(mutex);
    return names;
  }
};

// Put in place of the exam log's exit view when a test asks for it: passes the exit and the
// exam window's end on to the real exam log (when this run has one), notes both in the log,
// and can hold the clean-exit mark back by `close_delay_ms` to try the exit's bound.
class TestExamLog final : public ExamLogExitSource {
 public:
  std::atomic<int> close_delay_ms{0};
  std::future<void> close_on_exit() override {
    auto done = std::make_shared<std::promise<void>>();
    auto written = done->get_future();
    std::shared_ptr<std::future<void>> real;
    if (auto log = core::find_object<exam::ExamLog>())
      real = std::make_shared<std::future<void>>(exam::ExamLogExit(log).close_on_exit());
    int ms = close_delay_ms;
    std::thread([done, ms, real] {
      if (real) real->wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      log_line("test", "exam log: this launch's wills marked as a clean exit");
      done->set_value();
    }).detach();
    return written;
  }
  void mark_window_wills_clean() override {
    if (auto log = core::find_object<exam::ExamLog>()) exam::ExamLogExit(log).mark_window_wills_clean();
    log_line("test", "exam log: the exam window's wills marked clean");
  }
};

// Put in place of set-up's reading when a test first steers it; from then on the permission
// commands and the exam window's gate hear the test.
class TestPermissions final : public PermissionGateSource {
 public:
  std::mutex mutex;
  bool steered = false;
  std::vector<permissions::PermissionItem> items;
  std::optional<std::string> unreadable;
  permissions::PermissionReader real{permissions::this_system({}, record::this_screen_capture_refusal)};
  std::expected<std::vector<permissions::PermissionItem>, std::string> permission_items() override {
    {
      std::lock_guard lock(mutex);
      if (unreadable) return std::unexpected(*unreadable);
      if (steered) return items;
    }
    return real.permission_items();
  }
};

// A test's row: id, required and state as given ({"id": "camera", "required": true,
// "state": "denied"}), the rest optional.
std::expected<permissions::PermissionItem, std::string> test_item(const nlohmann::json& i) {
  if (!i.is_object()) return std::unexpected(std::string("a permission item must be an object"));
  permissions::PermissionItem item;
  item.id = i.value("id", "");
  item.required = i.value("required", false);
  auto state = core::json::from_value<permissions::PermissionState>(i.value("state", nlohmann::json("notApplicable")));
  if (!state) return std::unexpected(state.error().reason);
  item.state = *state;
  if (i.contains("action")) {
    auto action = core::json::from_value<permissions::PermissionAction>(i["action"]);
    if (!action) return std::unexpected(action.error().reason);
    item.action = *action;
  }
  item.title = i.value("title", "");
  item.why = i.value("why", "");
  item.sentence = i.value("sentence", "");
  return item;
}

// The one stand-in of a kind, put under its interface whenever a test command steers it: from
// then on it answers in place of the object set-up registered. Runs that steer nothing reach
// set-up's objects only.
template <typename Fake, typename Interface>
std::shared_ptr<Fake> stand_in() {
  static const std::shared_ptr<Fake> fake = std::make_shared<Fake>();
  core::replace_object<Interface>(fake);
  return fake;
}

// Runs a script in a window's page from a task and answers its value.
boost::asio::awaitable<Outcome> eval_in(platform::Windows& windows, std::string label, std::string script) {
  using Result = std::expected<nlohmann::json, std::string>;
  auto result = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
      [&windows, &label, &script](auto handler) {
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        auto h = std::make_shared<std::optional<decltype(handler)>>(std::move(handler));
        platform::ui::post([&windows, label, script, h, work]() mutable {
          windows.evaluate(label, script, [h, work](Result r) mutable {
            boost::asio::post(work.get_executor(), [h, r = std::move(r)]() mutable {
              auto handler = std::move(**h);
              h->reset();
              std::move(handler)(std::move(r));
            });
          });
        });
      },
      boost::asio::use_awaitable);
  co_return result ? Outcome::ok(std::move(*result)) : Outcome::fail(result.error());
}

// Page loads seen per window since a test began watching it (main thread only).
std::map<std::string, nlohmann::json>& page_loads() {
  static std::map<std::string, nlohmann::json> loads;
  return loads;
}

}  // namespace

std::vector<CommandRow> test_commands(platform::Windows& windows, platform::Lifecycle& lifecycle) {
  platform::Windows* win = &windows;
  platform::Lifecycle* life = &lifecycle;
  return {
      at_once("test_bytes", [](const CommandContext&) { return Outcome::raw(std::string("\0\x01\x02\xff", 4)); })
          .answers<shell::RawBytes>(),
      at_once("test_text", [](const CommandContext&) { return Outcome::text("line \"one\"\n\\ été"); })
          .answers<shell::TextAnswer>(),
      at_once("test_api_error",
              [](const CommandContext&) {
                return Outcome::fail(
                    {{"kind", "server"}, {"message", "The service is busy."}, {"retryable", true}, {"status", 503}});
              }),
      at_once("test_main_thread", [](const CommandContext&) { return Outcome::ok(platform::ui::on_main_thread()); })
          .answers<bool>(),
      task(
          "test_wait",
          [](const CommandContext&, std::uint32_t ms) -> boost::asio::awaitable<Outcome> {
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
            timer.expires_after(std::chrono::milliseconds(ms));
            co_await timer.async_wait(boost::asio::use_awaitable);
            co_return Outcome::ok(nlohmann::json{{"waited", ms}, {"mainThread", platform::ui::on_main_thread()}});
          },
          arg<std::uint32_t>("ms")),
      at_once(
          "test_emit",
          [win](const CommandContext&, std::string event, nlohmann::json payload, std::optional<std::string> target) {
            if (auto r = win->emit(event, payload, target.value_or("")); !r) return Outcome::fail(r.error());
            return Outcome::ok();
          },
          arg<std::string>("event"), arg<nlohmann::json>("payload"), opt<std::string>("target")),
      task(
          "test_eval",
          [win](const CommandContext&, std::string window, std::string script) {
            return eval_in(*win, std::move(window), std::move(script));
          },
          arg<std::string>("window"), arg<std::string>("script")),
      at_once(
          "test_window_facts",
          [](const CommandContext&, std::string window) {
            auto facts = platform::window_facts(window);
            return facts ? Outcome::ok(std::move(*facts)) : Outcome::fail(facts.error());
          },
          arg<std::string>("window")),
      at_once(
          "test_watch_loads",
          [win](const CommandContext&, std::string window) {
            page_loads()[window] = nlohmann::json::array();
            auto r = win->set_page_load_handler(window, [window](const platform::PageLoad& load) {
              page_loads()[window].push_back(
                  {load.stage == platform::PageLoad::Stage::Committed ? "committed" : "finished", load.address});
            });
            return r ? Outcome::ok() : Outcome::fail(r.error());
          },
          arg<std::string>("window")),
      at_once(
          "test_page_loads",
          [](const CommandContext&, std::string window) {
            auto it = page_loads().find(window);
            return Outcome::ok(it == page_loads().end() ? nlohmann::json(nullptr) : it->second);
          },
          arg<std::string>("window")),
      at_once(
          "test_close",
          [win](const CommandContext&, std::string window) {
            auto r = win->close(window);
            return r ? Outcome::ok() : Outcome::fail(r.error());
          },
          arg<std::string>("window")),
      // A window of the test's own on any address, with no navigation filter: the one place
      // a test can show a page of another origin now that every window of the program
      // refuses them. With `bridge` its own pages reach the core as the program's windows do.
      at_once(
          "test_open_window",
          [win](const CommandContext&, std::string window, std::string address, std::optional<bool> bridge) {
            platform::WindowSpec spec;
            spec.label = std::move(window);
            spec.address = std::move(address);
            spec.title = "Test window";
            if (bridge.value_or(false)) spec.access = {.bridge = true, .shell_operations = true};
            auto r = win->create(spec);
            return r ? Outcome::ok() : Outcome::fail(r.error());
          },
          arg<std::string>("window"), arg<std::string>("address"), opt<bool>("bridge")),
      at_once(
          "test_request_exit",
          [life](const CommandContext&, std::optional<std::int64_t> code) {
            life->request_exit(int(code.value_or(0)));
            return Outcome::ok();
          },
          opt<std::int64_t>("code")),
      at_once(
          "test_fake_recorder",
          [](const CommandContext&, std::optional<bool> started, std::optional<bool> busy,
             std::optional<std::uint32_t> open, std::optional<bool> sweep, std::optional<bool> waiting,
             std::optional<std::int64_t> finish_after_quit_ms) {
            auto r = stand_in<TestRecorder, RecordingGuardSource>();
            if (started) r->started = *started;
            if (busy) r->busy = *busy;
            if (open) r->open = *open;
            if (sweep) r->sweep = *sweep;
            if (waiting) r->waiting = *waiting;
            if (finish_after_quit_ms) r->finish_after_quit_ms = int(*finish_after_quit_ms);
            return Outcome::ok(r->state());
          },
          opt<bool>("started"), opt<bool>("busy"), opt<std::uint32_t>("openStretches"), opt<bool>("sweepRunning"),
          opt<bool>("waitingOnDisk"), opt<std::int64_t>("finishAfterQuitMs")),
      at_once(
          "test_fake_uploads",
          [](const CommandContext&, bool running, std::optional<std::vector<std::string>> names,
             std::optional<bool> confirmed) {
            auto u = stand_in<TestUploads, UploadGuardSource>();
            u->running = running;
            if (confirmed) u->confirmed = *confirmed;
            std::lock_guard lock(u->mutex);
            if (names) u->names = *names;
            return Outcome::ok();
          },
          arg<bool>("running"), opt<std::vector<std::string>>("names"), opt<bool>("quitConfirmed")),
      at_once(
          "test_fake_exam_log",
          [](const CommandContext&, std::uint32_t close_delay_ms) {
            stand_in<TestExamLog, ExamLogExitSource>()->close_delay_ms = int(close_delay_ms);
            return Outcome::ok();
          },
          arg<std::uint32_t>("closeDelayMs")),
      at_once(
          "test_fake_permissions",
          [](const CommandContext&, std::optional<nlohmann::json> items, std::optional<std::string> unreadable) {
            auto fake = stand_in<TestPermissions, PermissionGateSource>();
            std::vector<permissions::PermissionItem> rows;
            if (items && !items->is_array()) return Outcome::fail("items must be an array");
            for (const auto& i : items.value_or(nlohmann::json::array())) {
              auto row = test_item(i);
              if (!row) return Outcome::fail(row.error());
              rows.push_back(std::move(*row));
            }
            std::lock_guard lock(fake->mutex);
            fake->unreadable = unreadable;
            fake->steered = true;
            fake->items = std::move(rows);
            return Outcome::ok();
          },
          opt<nlohmann::json>("items"), opt<std::string>("unreadable")),
  };
}

}  // namespace app
