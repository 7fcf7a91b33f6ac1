#pragma once
// Runs a program without a console window, its input empty, and collects what it writes to
// standard output and standard error until it ends. No time limit; the exit status is not
// kept (the callers do not look at it).
#include <expected>
#include <string>
#include <vector>

namespace platform::windows_backend {

struct Captured {
  std::string out;
  std::string err;
};

// `program` is a full path. Fails with the system's text when the program cannot be started.
std::expected<Captured, std::string> run_captured(const std::wstring& program, const std::vector<std::wstring>& args);

// The system's text for an error code, as UTF-8.
std::string system_message(unsigned long code);

// UTF-16 to UTF-8 and back, invalid sequences replaced.
std::string to_utf8(const std::wstring& text);
std::wstring to_wide(const std::string& text);

}  // namespace platform::windows_backend
