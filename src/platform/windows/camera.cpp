// Cameras on Windows: FFmpeg's DirectShow device listing, and the camera consent that the
// privacy settings keep in the registry, read through the system's "reg" program.
#include "platform/camera.hpp"

#include <windows.h>

#include "platform/windows/captured_run.hpp"

namespace platform {

std::expected<std::size_t, std::string> count_video_capture_devices(const SidecarCheck& probe_sidecar) {
  if (!probe_sidecar) return std::unexpected(std::string("the FFmpeg sidecar check is not available"));
  auto sidecar = probe_sidecar();
  if (!sidecar) return std::unexpected(sidecar.error());
  auto listed = windows_backend::run_captured(
      sidecar->wstring(), {L"-hide_banner", L"-f", L"dshow", L"-list_devices", L"true", L"-i", L"dummy"});
  if (!listed) return std::unexpected(listed.error());
  // Counting bytes is counting decoded text here: replacing invalid UTF-8 never adds or
  // removes an ASCII character.
  return count_video_lines(listed->err);
}

ConsentValue reg_query_value(std::string_view key) {
  // The system's own copy, never a "reg" that happens to lie in the current folder.
  wchar_t system[MAX_PATH];
  UINT n = GetSystemDirectoryW(system, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return ConsentValue::unknown;
  std::wstring reg = std::wstring(system, n) + L"\\reg.exe";
  auto queried =
      windows_backend::run_captured(reg, {L"query", windows_backend::to_wide(std::string(key)), L"/v", L"Value"});
  if (!queried) return ConsentValue::unknown;
  return consent_from_reg_output(queried->out);
}

}  // namespace platform
