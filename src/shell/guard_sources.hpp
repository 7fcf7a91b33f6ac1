#pragma once
// What the exit and close guards, the exam window and its permission gate ask of the
// subsystems that own recordings, group-challenge uploads, the exam log, the page's own writes
// and the operating system's permissions. Each subsystem registers its answer under the interface's type
// (core::register_object<shell::RecordingGuardSource>(…)); until one is registered the
// shell reads "nothing running" and "gate open".
#include <cstddef>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/blocking_lane.hpp"
#include "shell/permission_item.hpp"

namespace shell {

// The recording engine. The flags are atomics read without the engine's lock; is_busy and
// open_stretch_count take its short-lived locks.
class RecordingGuardSource {
 public:
  virtual ~RecordingGuardSource() = default;
  // A recording was started and its slot has not been finished or torn down.
  virtual bool recording_started() const = 0;
  // Set once the engine has begun to quit; from then on nothing holds an exit back.
  virtual bool quitting() const = 0;
  // A launch sweep of recordings left by an earlier run is at work.
  virtual bool sweep_running() const = 0;
  // A stretch is open (recording or finishing).
  virtual bool is_busy() = 0;
  virtual std::size_t open_stretch_count() = 0;
  // A stretch on disk still waits to be sent (reads files; asked last).
  virtual bool recordings_waiting() = 0;
  // Sets the quitting flag and starts tearing down the running slots; returns at once.
  virtual void begin_quit() = 0;
  // Whether a quit must wait still. With `wait_for_all` until nothing records or finishes;
  // without it a finish that still has data to send is left to the next launch.
  virtual boost::asio::awaitable<bool> quit_held_up(bool wait_for_all) = 0;
  // The final exit: each open stretch whose folder was removed from under it (a cleaning tool, a
  // student freeing space) gets it back with the loss recorded, so that the next launch still
  // finalises the session. Returns at once; ready when done, with what could not be kept ("":
  // nothing failed).
  virtual std::future<std::string> keep_removed_stretches() = 0;
};

// The group-challenge upload registry.
class UploadGuardSource {
 public:
  virtual ~UploadGuardSource() = default;
  // One of the uploads is still active.
  virtual bool uploads_running() = 0;
  // The student confirmed cancelling them and quitting.
  virtual bool quit_confirmed() const = 0;
  // The file names of the running uploads, for the desk's question.
  virtual std::vector<std::string> running_names() = 0;
};

// The exam log, registered once it has been started.
class ExamLogExitSource {
 public:
  virtual ~ExamLogExitSource() = default;
  // Marks this launch's wills as a clean exit; ready once the mark is on disk.
  virtual std::future<void> close_on_exit() = 0;
  // Marks this launch's wills of the present exam window as a clean exit; returns at once.
  virtual void mark_window_wills_clean() = 0;
};

// The exam page's own writes (unsent answers, essay drafts, the survey marker): each kind waits
// in a blocking lane of its own, and the page tells the portal of an answer only once its write
// has answered, so the final exit must not end the process while one still waits.
class PageWritesSource {
 public:
  virtual ~PageWritesSource() = default;
  // Keeps, where the next launch finds it, that the named writes of a lane were cut off by the
  // end of the program (the names its jobs carry), so that the student is told of them then.
  // May block on the disk; answers a failure's text.
  using NoteLeft = std::function<std::expected<void, std::string>(const std::vector<std::string>& names)>;
  struct Lane {
    std::string_view what;  // the kind, as the exit's log names it: "unsent answer(s)"
    const core::BlockingLane* lane;
    NoteLeft note_left = {};  // none: what the lane left is named in the log only
  };
  virtual std::vector<Lane> page_write_lanes() const = 0;
};

// The operating-system permission items (permissions::PermissionReader at set-up; a test
// build may put a stand-in first). The permission commands and the exam window's gate both
// read them through shell::permission_gate. Blocking: asked on the pool for blocking jobs.
class PermissionGateSource {
 public:
  virtual ~PermissionGateSource() = default;
  virtual std::expected<std::vector<PermissionItem>, std::string> permission_items() = 0;
};

}  // namespace shell
