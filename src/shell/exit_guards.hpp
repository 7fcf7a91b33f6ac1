#pragma once
// The guards that keep the program from ending while an exam recording is open or
// finishing, or, unless the student confirmed it, while group-challenge files upload. A
// refusal hands the decision to the pages (the exam window, else the desk); with no window
// left, the recording is finished first and the program then quits by itself.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "platform/application.hpp"
#include "platform/windows.hpp"
#include "shell/guard_sources.hpp"

namespace shell {

inline constexpr std::chrono::seconds kQuitBound{90};
inline constexpr std::chrono::milliseconds kQuitCheckEvery{200};
inline constexpr std::chrono::milliseconds kCleanExitBound{2000};
// Forty answers sent again at once on a disk whose every flush takes a quarter of a second need
// about ten seconds; a disk slower still gets this long before the exit gives up on it.
inline constexpr std::chrono::milliseconds kPageWritesBound{30000};

// What the student sees while the final exit waits for those writes: the windows are hidden
// and a small one says this.
inline constexpr std::string_view kSavingAnswersText = "Saving your answers…";

// The bound the final exit gives the page's writes: kPageWritesBound, unless a test build's
// window test set a shorter one, to see what the exit names when its bound runs out.
std::chrono::milliseconds page_writes_bound();
void shorten_page_writes_bound_for_tests(std::chrono::milliseconds bound);

// A recording is open or finishing and the engine is not quitting (computed afresh).
bool recording_unfinished();
// Group-challenge uploads run and the student has not confirmed cancelling them.
bool uploads_unconfirmed();

// Asks about the running uploads ("ogc:quit-requested") in the window the student is looking
// at: the exam window while one is open (the desk is hidden behind it then), else the desk,
// brought forward.
void ogc_request_quit(platform::Windows& windows);

// What the pages hear when the recording's "quit anyway" is held back by a question still to
// be answered: the failure's `code` and its sentence.
inline constexpr std::string_view kQuitHeldCode = "quit-held";
inline constexpr std::string_view kQuitHeldForUploadsText =
    "Corvantis has not quit: a file is still uploading. Answer the question about it; your recording keeps "
    "running until then.";

// An exit request (main thread): answers whether the exit goes ahead.
bool on_exit_requested(platform::Windows& windows, core::Runtime& runtime, platform::Lifecycle& lifecycle);

// The final exit (main thread): re-enables the menu if kiosk mode was on, has the exam log
// mark this launch as a clean exit, waits for the page's writes still queued (answers, drafts,
// the survey marker) at most `writes_bound` and logs any it had to leave, by name, then waits
// for the mark until `bound` after it was asked for.
//
// While the windows can be drawn, the wait for the writes hides them behind a small notice
// (kSavingAnswersText) and keeps the main loop running: the desktop finds the program
// answering, and so do the pages. An end past the guards (a signal, the display gone) is said
// in the log with what it left: writes not on disk, a recording left open for the next launch's
// sweep. Called again while it waits (the display went meanwhile), the second call finishes
// the same wait without windows; the first never resumes.
//
// Writes the bound cut off are kept for the next launch where a lane can note them (the unsent
// answers: named to the student then, as answers this computer lost), within `bound` of its
// own. An end past the guards is said by its first cause, whatever came after it.
void on_final_exit(const platform::ExitCause& cause = {}, std::chrono::milliseconds bound = kCleanExitBound,
                   std::chrono::milliseconds writes_bound = page_writes_bound());

// A signal while the program was ending already (main thread), after the end past the guards
// `earlier` (empty: none): with none before it, it decides the end, and the final exit says the
// end as its own. The first signal of each name is logged; those after it are only counted, for
// write_ends_during_exit_count.
void on_end_during_exit(const platform::ExitCause& cause, const std::string& earlier);

// Logs, in one line, how many signals at least came while the exit waited past the first of
// each name, and forgets them (main thread): at the very end, when no more can be taken.
void write_ends_during_exit_count();

// That log line, after "[quit] ".
std::string end_during_exit_line(std::string_view cause, std::string_view earlier);

// The desk window's event handler: its close requests and focus.
void main_window_events(platform::Windows& windows, platform::WindowEvent& event);

// The engine begins to quit; the task checks every `every` until the quit is no longer held
// up (see RecordingGuardSource::quit_held_up) or `bound` has passed, then asks the program to
// exit 0. With no window left to ask: 90 s, waiting for all; the student's "quit anyway": 5 s.
boost::asio::awaitable<void> finish_recording_then_exit(
    std::shared_ptr<RecordingGuardSource> recorder, platform::Lifecycle& lifecycle, std::chrono::milliseconds bound,
    std::chrono::milliseconds every = kQuitCheckEvery, bool wait_for_all = true,
    std::shared_ptr<const core::Clock> clock = core::system_clock());

// The student's "quit anyway" for a recording. Every other guard that would still refuse the
// exit this quit raises is asked first, before anything is torn down: while one refuses, its
// question is open in the window the student is looking at, the recording is left as it is,
// and the answer is that guard's sentence. Otherwise the recording is finished as
// finish_recording_then_exit does without waiting for all, and the answer is empty.
boost::asio::awaitable<std::optional<std::string>> quit_anyway(std::shared_ptr<RecordingGuardSource> recorder,
                                                               platform::Lifecycle& lifecycle,
                                                               std::chrono::milliseconds bound,
                                                               std::chrono::milliseconds every = kQuitCheckEvery);

}  // namespace shell
