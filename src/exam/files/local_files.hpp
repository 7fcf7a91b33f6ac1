#pragma once

// The small file work of the exam page's own files (essay drafts, unsent answers, the
// pending-survey marker). Reads are done inline by their command tasks; every change (a
// write flushed to the disk, a removal) runs as a blocking job, since two flushes of a busy
// disk or a memory card can take a second and would hold a runtime worker, and with it every
// other command, that long. Failures are the texts the pages show: the system's description
// of the error and its code, "Permission denied (os error 13)", or a text of our own where
// there is no code.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/blocking_lane.hpp"
#include "core/runtime.hpp"

namespace exam::files {

inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// "<description> (os error <code>)" for an errno value.
std::string os_error_text(int code);

// The text in double quotes, with a backslash before a quote or a backslash inside and escapes
// for control characters: a"b -> "a\"b", a line feed -> "\n", U+0001 -> "\u{1}".
std::string quoted(std::string_view text);

bool is_utf8(std::string_view bytes);

// The whole file as UTF-8 text; none when it does not exist.
std::expected<std::optional<std::string>, std::string> read_text(const std::filesystem::path& file);

// Creates the folder and every missing folder above it.
std::expected<void, std::string> make_folders(const std::filesystem::path& folder);

// Writes `bytes` to `temporary` (created or truncated), flushes it to the disk, renames it over
// `target` and flushes the folder, so a power cut leaves the old content or the new, never an
// empty file. A failure leaves the target as it was and may leave the temporary behind; the
// next write replaces it.
std::expected<void, std::string> replace_through(const std::filesystem::path& target,
                                                 const std::filesystem::path& temporary, std::string_view bytes);

// As replace_through, but the temporary is made anew (a leftover is deleted first); a failure
// before the rename deletes it. `flushed` runs once the temporary is whole on the disk, just
// before the rename (a crash test's moment).
std::expected<void, std::string> replace_flushed(const std::filesystem::path& target,
                                                 const std::filesystem::path& temporary, std::string_view bytes,
                                                 const std::function<void()>& flushed = {});

// Deletes a file; a missing one is no failure.
std::expected<void, std::string> remove_file(const std::filesystem::path& file);

// Deletes a folder with everything in it; a missing one is no failure.
std::expected<void, std::string> remove_folder(const std::filesystem::path& folder);

// The writes of one file share its fixed temporary name, so two of them must not overlap (their
// bytes would mix). A writer holds this lock for the target around its synchronous file work,
// never across a suspension.
std::unique_lock<std::mutex> lock_writes_of(const std::filesystem::path& target);

// Changes keep the order of the calls that asked for them. The bridge numbers the calls as it
// takes them (shell::CommandContext::call), but their blocking jobs may start in any order, so
// a draft saved twice could otherwise land as the earlier text. A change is dropped, and
// answers success, when a call numbered after it has already changed the same file or cleared
// the folder holding it: what it would write is out of date, and the later call answers for
// the file. Call number 0 (work called directly) is never dropped and drops nothing.
//
// Runs `change` of `target` under the file's lock (the change writes or removes that file
// only), unless it is out of date.
//
// A change is dropped too, before it writes, when a later call has been asked for the same file
// (note_asked) and is on its way through the same lane: typed text is kept at every key, and on
// a slow disk the lane would otherwise write every older text in turn, the newest last, while
// a quit waits.
using Change = std::function<std::expected<void, std::string>()>;
std::expected<void, std::string> change_in_order(const std::filesystem::path& target, std::uint64_t call,
                                                 const Change& change);

// Notes that call `call` will change `target` through change_in_order: said by a command as it
// hands its change to the lane, once nothing can refuse the change before it reaches the file.
void note_asked(const std::filesystem::path& target, std::uint64_t call);

// Deletes `folder` with everything in it for call `call`: files that later calls have already
// written stay, and no earlier call's change reaches the folder afterwards. A missing folder
// is no failure.
std::expected<void, std::string> clear_in_order(const std::filesystem::path& folder, std::uint64_t call);

// The kinds of the page's writes, each with a small share of the blocking pool of its own
// (page_write_lane): a burst of one kind on a slow disk waits in its own queue, in order, and
// leaves the pool to the recorder's journal and everything else.
enum class PageWrite { answer, draft, marker };
core::BlockingLane& page_write_lane(PageWrite kind);

// Registers the three lanes for the final exit, which waits until they are empty
// (shell::PageWritesSource); done once by set-up. `note_answers` keeps the unsent answers the
// exit had to leave (by the names their changes carry) for the next launch; none when the data
// directory is unknown.
void register_page_writes(
    std::function<std::expected<void, std::string>(const std::vector<std::string>&)> note_answers);

// Writes the file in place after the folders it needs, not flushed (a few bytes, where being
// there is what matters most): its folder is flushed by flush_folders.
std::expected<void, std::string> create_unflushed(const std::filesystem::path& file, std::string_view bytes);
void flush_folders(const std::set<std::filesystem::path>& folders);

// Test builds only: every flush of these files (the file's and its folder's) first waits this
// long, as a busy hard disk or a memory card holds them; 0, the default, waits for nothing.
void slow_flushes_for_tests(std::chrono::milliseconds delay);

// How the final exit's log names a change of one question's file ("app-1/q3"), or of an
// application's folder ("app-1", no question): the ids as given, when both are ids of ours.
std::string change_name(std::string_view application_id, std::string_view question_id = {});

// Runs a change (a callable answering std::expected<void, std::string>) as a blocking job in
// its kind's lane and answers its result, or the job's failure text when it could not run. A
// quit does not drop the change: the job is kept through the runtime's shutdown, and the final
// exit waits for the lanes (within its bound) before the process ends, naming by `name` what
// it had to leave ("app-1/q3").
template <typename F>
boost::asio::awaitable<std::expected<void, std::string>> off_the_runtime(F change, PageWrite kind,
                                                                         std::string name = {}) {
  auto done = co_await page_write_lane(kind).run(std::move(change), std::move(name));
  if (!done) co_return std::unexpected(std::move(done.error().message));
  co_return std::move(*done);
}

}  // namespace exam::files
