#pragma once
// The Settings screen's look at this computer: the recording store's sizes with the removal
// of finished recordings, the diagnostic report for support, the log folder, and the screen's
// own entry point. The five commands run as tasks and are all refused while an exam window
// is open; the folder walks run on the pool for blocking jobs.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "config/app_config.hpp"
#include "platform/windows.hpp"
#include "record/free_space.hpp"
#include "record/secret_store.hpp"
#include "settings/settings_file.hpp"
#include "shell/bridge.hpp"

namespace settings {

inline constexpr std::string_view kRecordingStore = "Recording";
inline constexpr std::uint64_t kMinFreeBytes = record::kMinFreeBytes;
inline constexpr std::size_t kDiagnosticLogLines = 60;

inline constexpr std::string_view kRecordingRunning =
    "A recording is still running on this computer. Wait until it has finished uploading, then try again.";
inline constexpr std::string_view kCouldNotMeasure = "Corvantis could not measure this computer's storage: ";
inline constexpr std::string_view kCouldNotRemove = "Corvantis could not remove the finished recordings: ";
inline constexpr std::string_view kNoLogDirectory = "This computer has no log directory: ";
inline constexpr std::string_view kNoLogFileYet = "(no log file has been written on this computer yet)";

// Total size of the files below the folder. Symbolic links are never followed or counted, an
// entry that cannot be read is skipped, a folder that cannot be listed counts 0, and the sum
// stops at the largest value instead of wrapping.
std::uint64_t dir_size(const std::filesystem::path& folder);

// The file's last `count` lines joined with "\n" (no newline after the last; a carriage
// return before a newline is not part of its line), or none when the file cannot be read.
std::optional<std::string> log_tail(const std::filesystem::path& file, std::size_t count);

// The stretch folders of the recording store: "Recording"/<application>/<slot>/<session>
// holding a "manifest.json". `finished` has those whose manifest reads and says "done";
// `unfinished` the others (another state, or a manifest that cannot be read). Real folders
// only: a symbolic link at any level is left out, so nothing outside the store is ever
// measured or removed through it. Both in name order; empty when the store is missing.
struct StretchListing {
  std::vector<std::filesystem::path> finished;
  std::vector<std::filesystem::path> unfinished;
};
StretchListing list_stretches(const std::filesystem::path& data_dir);

// Blocking. The sizes of the recording store under the data directory.
StorageReport storage_report(const std::filesystem::path& data_dir);

// Blocking. Removes every finished stretch folder (measured just before) and logs the total;
// a folder that cannot be removed is logged, kept and not counted; one already gone is skipped.
// The credential store entry of each removed stretch goes too, when a store is given.
RemovedReport clear_finished_recordings(const std::filesystem::path& data_dir,
                                        std::shared_ptr<record::SecretStore> secrets = nullptr);

// The report's text from what was gathered: the log path ("unknown" when there is no log
// directory) and its tail when one could be read.
Diagnostics diagnostics_report(const config::AppConfig& config, std::string_view device_id, std::string_view system,
                               std::string log_path, std::optional<std::string> tail);

// "file://" and the absolute path, each byte outside the unreserved characters, "/" and ":"
// as %XX.
std::string file_address(const std::filesystem::path& path);

// Hands an address to the system (platform::open_address); blocking.
using Opener = std::function<std::expected<void, std::string>(std::string_view address)>;

// The commands. The exam refusal is asked of the windows on the main thread first.
boost::asio::awaitable<shell::Outcome> settings_open(platform::Windows& windows);
boost::asio::awaitable<shell::Outcome> settings_storage(platform::Windows& windows);
// The credential store of the recordings, asked for when it is needed.
using SecretStoreSource = std::function<std::shared_ptr<record::SecretStore>()>;

boost::asio::awaitable<shell::Outcome> settings_clear_finished(platform::Windows& windows, SecretStoreSource secrets);
boost::asio::awaitable<shell::Outcome> settings_diagnostics(platform::Windows& windows,
                                                            const config::AppConfig& config);
boost::asio::awaitable<shell::Outcome> settings_reveal_log(platform::Windows& windows, Opener opener);

// Their rows of the command table: settings_open, settings_storage, settings_clear_finished,
// settings_diagnostics, settings_reveal_log. `config` and `windows` outlive the table. Without
// an opener or a store, the system's.
std::vector<shell::CommandRow> settings_window_commands(const config::AppConfig& config, platform::Windows& windows,
                                                        Opener opener = {}, SecretStoreSource secrets = {});

}  // namespace settings
