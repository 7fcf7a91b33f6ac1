#pragma once
// What crosses between the pages and the core: a command call from a page and its answer.
#include <functional>
#include <string>

namespace platform {

// One call of a command by a page that the shell accepted: it came from the program's own
// origin, as a POST, from a view that shows one of the program's own pages.
struct IpcCall {
  std::string command;  // the name, percent-decoded from the address
  std::string body;     // the JSON arguments as the page sent them
  std::string window;   // the calling window's label
};

struct IpcAnswer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// Settles the page's call. Callable once, from any thread; the answer is handed to the
// page on the main thread.
using IpcReply = std::function<void(IpcAnswer)>;

}  // namespace platform
