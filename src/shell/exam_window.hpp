#pragma once
// The exam window: one window labelled "exam" that shows the exam routes of the pages,
// hardened, with an Edit-only menu and a navigation filter that keeps it on the packaged
// pages. While it is open the desk is hidden; closing it is refused while a started
// recording has not been finished.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/windows.hpp"
#include "shell/permission_item.hpp"

namespace shell {

inline constexpr std::string_view kExamLabel = "exam";
inline constexpr std::string_view kPermissionMissing =
    "A permission this exam needs is missing. Open Corvantis' first screen and grant it, then try again.";

// Every byte of the text's UTF-8 form except A-Z, a-z, 0-9 and "-._~" as %XX (upper case).
std::string escape_component(std::string_view text);

// "index.html#/exam/<room|readiness>?application=…&organization=…"; the route is "room"
// only for exactly "room".
std::string exam_page_address(std::string_view application_id, std::string_view organization,
                              const std::optional<std::string>& route);

// The window definition of a new exam window, its navigation filter included.
platform::WindowSpec exam_window_spec(std::string_view application_id, std::string_view organization,
                                      const std::optional<std::string>& route);

// The items read through the registered permission source on the pool for blocking jobs, or
// the runtime's description of a job that failed or was cancelled (or the source's own
// failure text). With no source registered the list is empty. Must run on the runtime.
boost::asio::awaitable<std::expected<std::vector<PermissionItem>, std::string>> permission_gate();

// The exam permission gate: the permission items gathered on the pool for blocking jobs;
// closed when a required one is not granted or the items cannot be read.
boost::asio::awaitable<bool> permission_gate_open();

// Destroys the separate Settings window, if there is one, when an exam window opens or kiosk
// mode begins. Never fails; the outcome is logged.
void close_settings_window_for_exam(platform::Windows& windows);

// The commands. Each runs as a task; window work is done on the main thread.
boost::asio::awaitable<std::expected<void, std::string>> open_exam_window(platform::Windows& windows,
                                                                          std::string application_id,
                                                                          std::string organization,
                                                                          std::optional<std::string> route);
boost::asio::awaitable<bool> focus_exam_window(platform::Windows& windows);
boost::asio::awaitable<bool> exam_window_open(platform::Windows& windows);
boost::asio::awaitable<bool> close_exam_window(platform::Windows& windows);

// The main-thread halves of the commands above.
std::expected<void, std::string> open_exam_window_now(platform::Windows& windows, const std::string& application_id,
                                                      const std::string& organization,
                                                      const std::optional<std::string>& route);
bool focus_exam_window_now(platform::Windows& windows);
bool close_exam_window_now(platform::Windows& windows);

// The exam window's navigation filter: only the program's own pages.
bool exam_navigation(std::string_view address);

// The exam window's event handler (main thread).
void exam_window_events(platform::Windows& windows, platform::WindowEvent& event);

// Tells the pages the exam window is gone and brings the desk back.
void announce_exam_closed(platform::Windows& windows, bool recording);
// Asks the exam page to finish before its window may close.
void forward_exam_close_request(platform::Windows& windows);
// Asks whichever page can act (the exam page, else the desk) to finish the recording first.
void ask_to_finish_recording(platform::Windows& windows);

// Whether a registered recording engine reports a started recording.
bool recording_started();

}  // namespace shell
