#pragma once
// Keeping the display and the system awake for as long as one thread wants it. The request
// belongs to the thread that made it: hold and release are called on that one thread, in
// that order, once each.
#include <expected>
#include <memory>
#include <string>

namespace platform {

class AwakeRequest {
 public:
  virtual ~AwakeRequest() = default;
  // Asks for the display and the system to stay awake. Fails with the name of the call that
  // the system refused (Windows: "SetThreadExecutionState"; Linux: the one or two D-Bus
  // methods refused, joined by " and "); what was granted is held all the same.
  virtual std::expected<void, std::string> hold() = 0;
  // Gives the request up; also after a failed hold. Never fails to the caller.
  virtual void release() = 0;
};

// Linux: org.freedesktop.ScreenSaver's Inhibit and UnInhibit on the session bus, and a
// logind "sleep:idle" inhibitor on the system bus.
// Windows: SetThreadExecutionState.
std::unique_ptr<AwakeRequest> make_awake_request();

// The keep-awake thread's name as this system shows it (Linux keeps at most 15 bytes).
extern const char* const keep_awake_thread_name;

// Names the calling thread; a refusal is ignored.
void name_current_thread(const char* name);

}  // namespace platform
