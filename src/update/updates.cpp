/*
 * Runs the update cycle: a loop waits on the clock, checks the feed when a check is due, downloads
 * an offered version and holds it in memory until `install` is called. The loop, the download
 * callback and the commands share the held package and the download progress, each behind its own
 * mutex. Questions that wait for the main thread or read the disk are moved to the blocking pool
 * when a coroutine needs them. `start_update_task` makes and registers the shared object, then
 * starts its loop.
 */
#include "update/updates.hpp"

#include <future>

#include <fmt/format.h>

#include "config/app_config.hpp"
#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "core/saturating.hpp"
#include "net/api_client.hpp"
#include "platform/paths.hpp"
#include "platform/ui.hpp"
#include "platform/windows.hpp"
#include "shell/exam_window.hpp"
#include "shell/log.hpp"

namespace update {
namespace {

constexpr std::chrono::seconds kMainThreadBound{5};

void log(const std::string& text) { shell::log_line("update", text); }

// Runs `fn` on the main thread and waits for it; `otherwise` when the main loop does not take
// it in time (it is going down). Never called from a runtime worker.
template <typename R, typename F>
R on_main_waiting(F fn, R otherwise) {
  // Posting from the main thread and then waiting would block the very loop that has to run `fn`,
  // so it is called directly.
  if (platform::ui::on_main_thread()) return fn();
  // The promise is shared with the posted closure because that closure may still run after the
  // wait has timed out. For the same reason `fn` must own what it uses and not refer to the
  // caller's locals.
  auto done = std::make_shared<std::promise<R>>();
  auto answer = done->get_future();
  platform::ui::post([done, fn = std::move(fn)]() mutable { done->set_value(fn()); });
  if (answer.wait_for(kMainThreadBound) != std::future_status::ready) return otherwise;
  return answer.get();
}

const config::AppConfig& build_config() {
  static const config::AppConfig config = config::build_app_config();
  return config;
}

// Each call makes a new updater, so a configuration error is reported to whoever asks: the check
// logs it, the install returns it, and `status` turns it into `unconfigured`.
std::expected<std::shared_ptr<const Updater>, std::string> program_updater() {
  auto options = net::ApiClientOptions::from_build();
  if (!options) return std::unexpected(options.error().fmt());
  return Updater::make(build_config(), {options->extra_ca_pem});
}

}  // namespace

UpdateDeps program_update_deps() {
  UpdateDeps d;
  d.current_version = build_config().version;
  d.updater = program_updater;
  d.install = [](const HeldUpdate& held) -> std::expected<void, std::string> {
    auto updater = program_updater();
    if (!updater) return std::unexpected(updater.error());
    return (*updater)->install(held.release, held.package, package_facts(bundle_type()).package);
  };
  d.kind = bundle_type;
  d.recording = [] { return shell::recording_started(); };
  d.exam_open = [] {
    auto ask = [] {
      auto windows = core::find_object<platform::Windows>();
      return windows && windows->exists(shell::kExamLabel);
    };
    // Unknown counts as open: an update never goes ahead on a guess.
    return on_main_waiting(std::move(ask), true);
  };
  d.data_dir = []() -> std::optional<std::filesystem::path> {
    auto paths = core::find_object<platform::PathResolver>();
    if (!paths) return std::nullopt;
    auto dir = paths->data_dir();
    if (!dir) return std::nullopt;
    return *dir;
  };
  d.announce = [](const nlohmann::json& payload) -> std::expected<void, std::string> {
    // The payload is copied into the closure, since the send can outlive this call when the main
    // thread is slow.
    auto send = [payload]() -> std::expected<void, std::string> {
      auto windows = core::find_object<platform::Windows>();
      if (!windows) return std::unexpected(std::string("there are no windows"));
      return windows->emit("update:ready", payload);
    };
    // A timeout is answered as a failure, although the posted send may still run later.
    return on_main_waiting(std::move(send),
                           std::expected<void, std::string>(std::unexpect, "the main thread did not answer"));
  };
  d.clock = core::system_clock();
  return d;
}

Updates::Updates(UpdateDeps deps) : deps_(std::move(deps)) {}

bool Updates::start(core::Runtime& runtime) {
  // The exchange tests and sets the flag in one step, so of two simultaneous calls just one spawns
  // the loop.
  if (started_.exchange(true)) return false;
  // `self` is a parameter and not a capture: a coroutine copies its parameters into its frame,
  // while captures would die with the temporary lambda at the end of this statement.
  runtime.spawn(
      [](std::shared_ptr<Updates> self) -> boost::asio::awaitable<void> { co_await self->run(); }(shared_from_this()));
  return true;
}

boost::asio::awaitable<bool> Updates::held_back_now() {
  // The exam question waits for the main thread, so it is asked from the blocking pool.
  auto ask = [self = shared_from_this()] { return self->held_back(); };
  auto answer = co_await core::spawn_blocking(std::move(ask));
  // A blocking job that failed gives no answer, and that counts as held back.
  co_return !answer || *answer;
}

// `last_check` is empty until a check has run, so the pass after the first 30 s is due at once.
// Later passes are due 21,600 s after the last check, or sooner when `force` is set by a wake-up.
// For example, after a check at 0 s a pass at 60 s does nothing unless it was woken.
boost::asio::awaitable<void> Updates::run() {
  std::optional<std::chrono::steady_clock::time_point> last_check;
  bool force = false;
  std::chrono::seconds wait = kFirstWait;
  for (;;) {
    if (co_await deps_.clock->wait(wait, wake_)) force = true;
    const bool due = force || !last_check || deps_.clock->mono_now() - *last_check >= kCheckEvery;
    if (due) {
      if (co_await held_back_now()) {
        // `force` stays set here, so a wake-up during an exam or a recording is not lost: the
        // check is tried again after 60 s until it can run.
        if (force) {
          wait = kHeldBackWait;
          continue;
        }
      } else {
        co_await check();
        // The time is taken whether or not the check succeeded, since `check` reports nothing
        // back. A failed check therefore waits for the next interval or a wake-up.
        last_check = deps_.clock->mono_now();
        force = false;
      }
    }
    wait = (co_await held_back_now()) ? kHeldBackWait : kCheckEvery;
  }
}

void Updates::set_progress(DownloadProgress p) {
  std::lock_guard lock(progress_mutex_);
  progress_ = std::move(p);
}

// Failures are logged and end this check only; a package held from an earlier check stays in place
// until a new one has been downloaded completely.
boost::asio::awaitable<void> Updates::check() {
  auto updater = deps_.updater();
  if (!updater) {
    log("no updater: " + updater.error());
    co_return;
  }
  auto offer = co_await (*updater)->check();
  if (!offer) {
    log("could not check for an update: " + offer.error());
    co_return;
  }
  if (!*offer) co_return;
  const platform::UpdateRelease release = std::move(**offer);
  // Without this comparison the same package would be downloaded again at each check until the
  // student installs it.
  if (auto held_now = held(); held_now && held_now->release.version == release.version) co_return;

  set_progress({std::nullopt, 0, true});
  auto self = shared_from_this();
  // `length` is the size of one chunk, not a running total: chunks of 100 and 50 bytes bring the
  // count to 150. The lock is needed because `status` may read the progress in the middle of a
  // download.
  ChunkSeen seen = [self](std::uint64_t length, std::optional<std::uint64_t> announced) {
    std::lock_guard lock(self->progress_mutex_);
    self->progress_.downloaded_bytes = core::sat_add(self->progress_.downloaded_bytes, length);
    self->progress_.total_bytes = announced;
  };
  auto package = co_await (*updater)->download(release, std::move(seen));
  // The progress is cleared before the result is looked at, so a failed download does not leave
  // the state at `downloading`.
  set_progress({});
  if (!package) {
    log(fmt::format("could not download version {}: {}", release.version, package.error()));
    co_return;
  }
  // The package is built outside the lock and just the pointer is swapped inside it, which keeps
  // readers from waiting.
  auto fresh = std::make_shared<const HeldUpdate>(HeldUpdate{release, std::move(*package)});
  {
    std::lock_guard lock(held_mutex_);
    held_ = std::move(fresh);
  }
  log(fmt::format("version {} downloaded and held; nothing is installed until the student asks", release.version));
  auto announce = [self, version = release.version] {
    return self->deps_.announce(nlohmann::json{{"version", version}});
  };
  auto told = co_await core::spawn_blocking(std::move(announce));
  // There are two layers of failure: the blocking job itself, and the announcement it made.
  // Neither drops the package, which the pages can still find through `status`.
  std::string failure = !told ? told.error().message : !*told ? told->error() : std::string();
  if (!failure.empty()) log(fmt::format("could not announce version {}: {}", release.version, failure));
}

// The caller gets shared ownership, so its package stays valid even if `held_` is replaced or
// reset meanwhile.
std::shared_ptr<const HeldUpdate> Updates::held() const {
  std::lock_guard lock(held_mutex_);
  return held_;
}

DownloadProgress Updates::progress() const {
  std::lock_guard lock(progress_mutex_);
  return progress_;
}

// Can block, as it asks for the exam window and lists the recordings. Without a data directory
// `recordings_waiting` keeps its default.
InstallGate Updates::install_gate() const {
  InstallGate gate;
  gate.recording = deps_.recording();
  gate.exam_open = deps_.exam_open();
  if (auto dir = deps_.data_dir()) gate.recordings_waiting = recordings_waiting(*dir);
  return gate;
}

UpdateInfo Updates::status() const {
  const DownloadProgress p = progress();
  const auto h = held();
  const PackageFacts facts = package_facts_here(deps_.kind());
  const bool configured = deps_.updater().has_value();
  UpdateInfo info;
  info.current_version = deps_.current_version;
  // The order decides: a held package wins over a running download. While a newer version is being
  // fetched, the state stays `ready` and the byte counts still move.
  info.state = h               ? UpdateState::ready
               : p.downloading ? UpdateState::downloading
               : configured    ? UpdateState::idle
                               : UpdateState::unconfigured;
  if (h) {
    info.version = h->release.version;
    info.notes = h->release.notes;
  }
  info.downloaded_bytes = p.downloaded_bytes;
  info.total_bytes = p.total_bytes;
  info.package = std::string(facts.package);
  info.can_install = facts.can_install;
  info.closes_the_app = facts.closes_the_app;
  info.asks_for_permission = facts.asks_for_permission;
  info.package_note = std::string(facts.note);
  if (auto why = install_gate().reason()) info.blocked = std::string(*why);
  return info;
}

boost::asio::awaitable<std::expected<void, std::string>> Updates::install(
    std::function<std::expected<void, std::string>()> relaunch) {
  const PackageFacts facts = package_facts_here(deps_.kind());
  if (!facts.can_install) co_return std::unexpected(std::string(facts.note));
  auto h = held();
  if (!h) co_return std::unexpected(std::string(kNothingHeld));

  // The gate is asked again right before the install: the pages' view may be old.
  auto job = [self = shared_from_this(), h]() -> std::expected<void, std::string> {
    if (auto why = self->install_gate().reason()) {
      log("install refused: an exam or a recording is still open");
      return std::unexpected(std::string(*why));
    }
    return self->deps_.install(*h);
  };
  auto done = co_await core::spawn_blocking(std::move(job));
  // On either failure the package stays held, so the student can try again without another
  // download.
  if (!done) co_return std::unexpected(done.error().message);
  if (!*done) co_return std::unexpected(done->error());

  {
    std::lock_guard lock(held_mutex_);
    held_.reset();
  }
  log("installed; relaunching through the guarded restart path");
  // The package has been let go by now, so a failed relaunch is returned as the error, and a
  // second install answers `kNothingHeld` until a check has downloaded one again.
  co_return relaunch();
}

namespace {

// The registered Updates, made and registered on first use while a runtime is registered;
// none without one. The registry keeps it past the program's exit: its wake-up belongs to the
// runtime's io_context, which is gone by the time static objects are.
std::shared_ptr<Updates> registered_updates() {
  static std::mutex m;  // one Updates is made however many ask at once
  std::lock_guard lock(m);
  if (auto updates = core::find_object<Updates>()) return updates;
  if (!core::find_object<core::Runtime>()) return nullptr;
  core::register_object(std::make_shared<Updates>(program_update_deps()));
  return core::find_object<Updates>();
}

}  // namespace

void start_update_task() {
  auto runtime = core::find_object<core::Runtime>();
  auto updates = registered_updates();
  // Both are checked because an `Updates` registered earlier is found even when no runtime is.
  if (!runtime || !updates) {
    log("the update task could not start: the runtime is not running");
    return;
  }
  updates->start(*runtime);
}

}  // namespace update
