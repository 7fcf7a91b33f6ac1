/*
 * Measures and clears the recording store, gathers a diagnostic report and opens the log folder.
 * Each command first awaits the exam check on the main thread, then moves its file work into a
 * blocking job and turns the result into an outcome. The storage report and the removal share one
 * listing of the stretch folders, so what is counted as finished is decided by the same test as
 * what may be deleted. Plain functions do the work and take their inputs as arguments; the
 * coroutines around them find the directories, the device id and the credential store.
 */
#include "settings/settings_window.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/files.hpp"
#include "core/atomic_file.hpp"
#include "core/percent.hpp"
#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "core/saturating.hpp"
#include "net/net.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"
#include "platform/system_info.hpp"
#include "record/credential_secret_store.hpp"
#include "record/manifest.hpp"
#include "settings/exam_rule.hpp"
#include "shell/exam_window.hpp"
#include "shell/log.hpp"
#include "shell/main_thread.hpp"

namespace settings {
namespace {

namespace fs = std::filesystem;
using shell::Outcome;

constexpr std::string_view kScope = "settings";

// A real folder, not a link to one.
bool is_real_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  // symlink_status describes the link itself, not its target, so a link to a folder fails the
  // comparison. The call on the left sets ec before it is tested on the right.
  return entry.symlink_status(ec).type() == fs::file_type::directory && !ec;
}

// The real subfolders of a folder in name order; none when it cannot be listed.
std::vector<fs::path> subfolders(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The error_code forms do not throw for a folder that cannot be opened. An error partway ends
  // the loop and keeps the subfolders found until then.
  for (fs::directory_iterator it{dir, ec}, end; !ec && it != end; it.increment(ec))
    if (is_real_folder(*it)) out.push_back(it->path());
  // A directory iterator promises no order, so sorting is what makes the listings repeatable.
  std::ranges::sort(out);
  return out;
}

// Asks only whether an entry of that name is there. Whether it can be read is left to the next
// step, so a damaged manifest still marks its folder as a stretch.
bool holds_manifest(const fs::path& stretch) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(stretch / record::kManifestFile, ec)) && !ec;
}

// The stretch's manifest, read without touching the credential store or the file.
std::optional<record::Manifest> plain_manifest(const fs::path& stretch) {
  auto text = core::read_file(stretch / record::kManifestFile);
  if (!text) return std::nullopt;
  auto manifest = core::json::from_text<record::Manifest>(*text);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

// A manifest that cannot be read gives false. Its stretch is then listed as unfinished, which
// keeps it out of the removal.
bool manifest_says_done(const fs::path& stretch) {
  auto manifest = plain_manifest(stretch);
  return manifest && manifest->state == record::StretchState::done;
}

// Percent-encodes every byte outside the unreserved characters, "/" and ":" (a drive letter).
std::string escape_path(std::string_view text) { return core::percent_encode(text, "/:"); }

// The exam refusal, asked of the windows on the main thread.
boost::asio::awaitable<std::expected<void, std::string>> exam_refusal(platform::Windows& windows) {
  // The lambda holds a pointer and runs on the main thread while this coroutine waits, so the
  // windows must outlive that wait.
  auto ask = [w = &windows] { return refuse_while_exam_open(*w); };
  co_return co_await shell::on_main(std::move(ask));
}

}  // namespace

// Walks depth first and adds up each level. A 10-byte file beside a subfolder with files of 5 and
// 7 bytes gives 12 from the inner call and 22 in all.
std::uint64_t dir_size(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it{folder, ec}, end; !ec && it != end; it.increment(ec)) {
    // Each entry has an error code of its own, because the loop stops on ec: sharing it would let
    // one unreadable entry end the count for the whole folder.
    std::error_code entry_ec;
    auto type = it->symlink_status(entry_ec).type();
    if (entry_ec || type == fs::file_type::symlink) continue;
    if (type == fs::file_type::directory) {
      total = core::sat_add(total, dir_size(it->path()));
      continue;
    }
    auto size = it->file_size(entry_ec);
    if (!entry_ec) total = core::sat_add(total, static_cast<std::uint64_t>(size));
  }
  return total;
}

// Reads the whole file, cuts it into views and joins the last ones. The views point into text,
// which must therefore live until the join is done. For "a\r\nb\nc" and a count of 2, the lines
// are a, b and c, first is 1 and the result is "b\nc".
std::optional<std::string> log_tail(const fs::path& file, std::size_t count) {
  auto text = core::read_file(file);
  if (!text) return std::nullopt;
  std::vector<std::string_view> lines;
  std::string_view rest = *text;
  // A final newline leaves rest empty and ends the loop, so it adds no empty last line. An empty
  // file gives an empty string, not none.
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // The comparison guards an unsigned subtraction, which would wrap for a short log: 10 lines with
  // a count of 60 start at 0.
  std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

// Goes down exactly three levels: application, slot, session. Each level is sorted, so both lists
// follow that order too.
StretchListing list_stretches(const fs::path& data_dir) {
  StretchListing listing;
  for (const auto& application : subfolders(data_dir / kRecordingStore))
    for (const auto& slot : subfolders(application))
      for (const auto& session : subfolders(slot)) {
        // A session folder without a manifest goes into neither list. It is never removed as
        // finished, and its size shows up among the other bytes of the storage report.
        if (!holds_manifest(session)) continue;
        (manifest_says_done(session) ? listing.finished : listing.unfinished).push_back(session);
      }
  return listing;
}

StorageReport storage_report(const fs::path& data_dir) {
  const fs::path store = data_dir / kRecordingStore;
  auto stretches = list_stretches(data_dir);
  StorageReport report;
  report.path = store.string();
  for (const auto& s : stretches.finished) report.finished_bytes = core::sat_add(report.finished_bytes, dir_size(s));
  for (const auto& s : stretches.unfinished)
    report.unfinished_bytes = core::sat_add(report.unfinished_bytes, dir_size(s));
  report.finished_count = stretches.finished.size();
  report.unfinished_count = stretches.unfinished.size();
  report.bytes = dir_size(store);
  // What belongs to no stretch: a store of 100 bytes with 60 finished and 30 unfinished leaves 10.
  // The store is walked again after the stretches, so files that vanish in between can make the
  // parts larger than the whole; the saturating subtraction keeps that from wrapping.
  report.other_bytes = core::sat_sub(report.bytes, core::sat_add(report.finished_bytes, report.unfinished_bytes));
  report.free_bytes = platform::files::free_bytes(store);
  report.min_free_bytes = kMinFreeBytes;
  return report;
}

RemovedReport clear_finished_recordings(const fs::path& data_dir, std::shared_ptr<record::SecretStore> secrets) {
  RemovedReport result;
  for (const auto& stretch : list_stretches(data_dir).finished) {
    // A stretch lent as a camera keeps its credential in a store entry of its own, named by
    // its session: it goes with the folder.
    auto manifest = plain_manifest(stretch);
    // Taken before the removal, as the manifest is, because neither can be read once the folder is
    // gone.
    std::uint64_t size = dir_size(stretch);
    std::error_code ec;
    auto gone = fs::remove_all(stretch, ec);
    // For a path that does not exist, remove_all may report zero removals and no error, so both
    // forms are tested. Otherwise a folder removed by someone else would be counted here.
    if (ec == std::errc::no_such_file_or_directory || (!ec && gone == 0)) continue;  // vanished meanwhile
    if (ec) {
      shell::log_line(kScope, "a finished recording at " + stretch.string() + " could not be removed: " + ec.message());
      continue;
    }
    ++result.removed;
    result.bytes = core::sat_add(result.bytes, size);
    // Reached only after the folder was removed, so a recording that failed to go keeps its
    // credential. A failed erase is logged and leaves the counts as they are.
    if (secrets && manifest) {
      if (auto erased = record::forget_stretch_secret(*secrets, manifest->session_id); !erased)
        shell::log_line(kScope, "the credential of a finished recording could not be removed: " + erased.error());
    }
  }
  // Written even when nothing was removed, as "cleared 0 finished recording(s), 0 bytes".
  shell::log_line(kScope, fmt::format("cleared {} finished recording(s), {} bytes", result.removed, result.bytes));
  return result;
}

Diagnostics diagnostics_report(const config::AppConfig& config, std::string_view device_id, std::string_view system,
                               std::string log_path, std::optional<std::string> tail) {
  Diagnostics d;
  d.text = "Corvantis \u2014 diagnostic information\n";
  d.text += "app: " + config.product_name + " " + config.version + "\n";
  d.text += "client id: " + config.identifier + "\n";
  d.text += fmt::format("version sent to the platform: {}\n", net::kVersionText);
  d.text += fmt::format("device id: {}\n", device_id);
  d.text += fmt::format("system: {}\n", system);
  d.text += "log: " + log_path + "\n";
  // Tests for the presence of a tail, not its content: an empty log file still gets the heading
  // and counts as read.
  if (tail) {
    d.text += fmt::format("\n--- last {} log lines ---\n", kDiagnosticLogLines);
    d.text += *tail + "\n";
  } else {
    d.text += "\n" + std::string(kNoLogFileYet) + "\n";
  }
  // Moved only here, since the text above still needed the path.
  d.log_path = std::move(log_path);
  d.log_read = tail.has_value();
  return d;
}

std::string file_address(const fs::path& path) {
  std::string text = path.generic_string();
  // "file:///C:/…" for a path that does not begin with the root of the file system.
  if (!text.starts_with('/')) text.insert(0, 1, '/');
  return "file://" + escape_path(text);
}

boost::asio::awaitable<Outcome> settings_open(platform::Windows& windows) {
  if (auto open = co_await exam_refusal(windows); !open) co_return Outcome::fail(open.error());
  co_return Outcome::record(WindowAnswer{false});
}

boost::asio::awaitable<Outcome> settings_storage(platform::Windows& windows) {
  if (auto open = co_await exam_refusal(windows); !open) co_return Outcome::fail(open.error());
  auto dir = app_data_dir();
  if (!dir) co_return Outcome::fail(dir.error());
  // The job owns its copy of the path, so it needs nothing from this coroutine while it runs on
  // another thread.
  auto job = [dir = std::move(*dir)] { return storage_report(dir); };
  auto report = co_await core::spawn_blocking(std::move(job));
  // The measuring itself returns no error, so a failure here comes from running the job.
  if (!report) co_return Outcome::fail(std::string(kCouldNotMeasure) + report.error().message);
  co_return Outcome::record(*report);
}

// The exam rule, a running recording and the data directory are checked in that order, and nothing
// is deleted until all three have passed.
boost::asio::awaitable<Outcome> settings_clear_finished(platform::Windows& windows, SecretStoreSource secrets) {
  if (auto open = co_await exam_refusal(windows); !open) co_return Outcome::fail(open.error());
  // A stretch being recorded is never measured or removed; read without the recorder's lock.
  if (shell::recording_started()) co_return Outcome::fail(std::string(kRecordingRunning));
  auto dir = app_data_dir();
  if (!dir) co_return Outcome::fail(dir.error());
  // The credential store is asked for inside the job, so opening it does not hold up the calling
  // thread. Without a source the null store leaves the credentials alone.
  auto job = [dir = std::move(*dir), secrets = std::move(secrets)] {
    return clear_finished_recordings(dir, secrets ? secrets() : nullptr);
  };
  auto removed = co_await core::spawn_blocking(std::move(job));
  if (!removed) co_return Outcome::fail(std::string(kCouldNotRemove) + removed.error().message);
  co_return Outcome::record(*removed);
}

// Past the exam check, a missing piece does not fail the command. The log path and the device id
// fall back to "unknown", and a missing tail puts the sentence about no log file into the text.
boost::asio::awaitable<Outcome> settings_diagnostics(platform::Windows& windows, const config::AppConfig& config) {
  if (auto open = co_await exam_refusal(windows); !open) co_return Outcome::fail(open.error());

  std::string log_path = "unknown";
  std::optional<std::string> tail;
  if (auto dir = core::object<platform::PathResolver>().log_dir()) {
    fs::path file = *dir / shell::log_detail::file_name;
    // Must come before the job below, which moves the path away.
    log_path = file.string();
    auto job = [file = std::move(file)] { return log_tail(file, kDiagnosticLogLines); };
    // A read that could not run counts as a log that could not be read.
    if (auto read = co_await core::spawn_blocking(std::move(job))) tail = std::move(*read);
  }

  std::string device_id = "unknown";
  if (auto net = core::find_object<net::Net>()) {
    // The shared lock covers only the copy of the id and is released at the end of this block,
    // before the report is built.
    auto guard = co_await net->identity_lock.read();
    device_id = net->identity.device_id;
  }

  co_return Outcome::record(
      diagnostics_report(config, device_id, platform::device_os_description(), std::move(log_path), std::move(tail)));
}

boost::asio::awaitable<Outcome> settings_reveal_log(platform::Windows& windows, Opener opener) {
  if (auto open = co_await exam_refusal(windows); !open) co_return Outcome::fail(open.error());
  auto dir = core::object<platform::PathResolver>().log_dir();
  if (!dir) co_return Outcome::fail(std::string(kNoLogDirectory) + dir.error());
  auto job = [dir = std::move(*dir), opener = std::move(opener)]() -> std::expected<void, std::string> {
    std::error_code ec;
    // Creating the folder first gives the opener something to show even when nothing has been
    // logged yet. A folder that already exists is no error.
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
    return opener(file_address(dir));
  };
  auto shown = co_await core::spawn_blocking(std::move(job));
  // The answer has two layers: the outer one fails when the job could not be run, the inner one
  // when the folder could not be created or the opener refused.
  if (!shown) co_return Outcome::fail(shown.error().message);
  if (!*shown) co_return Outcome::fail(shown->error());
  co_return Outcome::ok();
}

std::vector<shell::CommandRow> settings_window_commands(const config::AppConfig& config, platform::Windows& windows,
                                                        Opener opener, SecretStoreSource secrets) {
  using shell::CommandContext;
  using shell::task;
  // Calling an empty std::function throws, so a missing opener or store source is replaced before
  // the handlers copy it.
  if (!opener) opener = [](std::string_view address) { return platform::open_address(address); };
  if (!secrets) secrets = [] { return record::make_system_secret_store(); };
  platform::Windows* win = &windows;
  const config::AppConfig* cfg = &config;
  // The handlers hold the windows and the configuration by pointer but copy the opener and the
  // store source. Each call passes on a fresh copy, so a command can run again and again.
  return {
      task("settings_open", [win](const CommandContext&) { return settings_open(*win); }).answers<WindowAnswer>(),
      task("settings_storage", [win](const CommandContext&) { return settings_storage(*win); })
          .answers<StorageReport>(),
      task("settings_clear_finished",
           [win, secrets](const CommandContext&) { return settings_clear_finished(*win, secrets); })
          .answers<RemovedReport>(),
      task("settings_diagnostics", [win, cfg](const CommandContext&) { return settings_diagnostics(*win, *cfg); })
          .answers<Diagnostics>(),
      task("settings_reveal_log", [win, opener](const CommandContext&) { return settings_reveal_log(*win, opener); })
          .answers<shell::NoAnswer>(),
  };
}

}  // namespace settings
