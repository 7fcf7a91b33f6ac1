// Child processes on Windows: CreateProcessW without a console window, only the child's own
// three handles inherited, and one job object that ends its members with the program.
#include "platform/child_process.hpp"

#include <thread>
#include <utility>
#include <vector>

#include <windows.h>

#include "platform/windows/captured_run.hpp"

namespace platform {
namespace {

using windows_backend::system_message;
using windows_backend::to_wide;

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t as_int(HANDLE h) { return h && h != INVALID_HANDLE_VALUE ? reinterpret_cast<std::intptr_t>(h) : -1; }

void close_handle(std::intptr_t& h) {
  if (h != -1) CloseHandle(as_handle(h));
  h = -1;
}

struct Owned {
  HANDLE h = nullptr;
  ~Owned() { reset(); }
  void reset() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
  HANDLE release() { return std::exchange(h, nullptr); }
};

// One argument as CommandLineToArgvW reads it back: quoted when it holds a blank or a quote,
// backslashes doubled only where they precede a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

SpawnError spawn_error(DWORD code) {
  SpawnError::Kind kind = SpawnError::Kind::other;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kind = SpawnError::Kind::not_found;
  if (code == ERROR_ACCESS_DENIED) kind = SpawnError::Kind::permission_denied;
  return SpawnError{kind, system_message(code)};
}

ExitStatus exit_status(HANDLE process) {
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return ExitStatus{false, static_cast<std::int32_t>(code)};
}

}  // namespace

PipeReader::PipeReader(PipeReader&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}
PipeReader::~PipeReader() { close(); }
void PipeReader::close() { close_handle(handle_); }

std::expected<std::size_t, std::string> PipeReader::read(std::span<char> into) {
  if (handle_ == -1) return std::unexpected(std::string("the pipe is closed"));
  DWORD got = 0;
  if (ReadFile(as_handle(handle_), into.data(), static_cast<DWORD>(into.size()), &got, nullptr)) return got;
  DWORD code = GetLastError();
  if (code == ERROR_BROKEN_PIPE) return 0;  // the child closed its end
  return std::unexpected(system_message(code));
}

PipeWriter::PipeWriter(PipeWriter&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
PipeWriter& PipeWriter::operator=(PipeWriter&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}
PipeWriter::~PipeWriter() { close(); }
void PipeWriter::close() { close_handle(handle_); }

std::expected<std::size_t, std::string> PipeWriter::write(std::span<const char> bytes) {
  if (handle_ == -1) return std::unexpected(std::string("the pipe is closed"));
  DWORD put = 0;
  if (!WriteFile(as_handle(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr))
    return std::unexpected(system_message(GetLastError()));
  return put;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), id_(std::exchange(other.id_, 0)), ended_(other.ended_) {}
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    close_handle(handle_);
    handle_ = std::exchange(other.handle_, -1);
    id_ = std::exchange(other.id_, 0);
    ended_ = other.ended_;
  }
  return *this;
}
ChildProcess::~ChildProcess() { close_handle(handle_); }

std::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
  if (handle_ == -1) return std::unexpected(std::string("no child"));
  DWORD r = WaitForSingleObject(as_handle(handle_), 0);
  if (r == WAIT_TIMEOUT) return std::optional<ExitStatus>{};
  if (r != WAIT_OBJECT_0) return std::unexpected(system_message(GetLastError()));
  ended_ = exit_status(as_handle(handle_));
  return ended_;
}

std::expected<ExitStatus, std::string> ChildProcess::wait() {
  if (handle_ == -1) return std::unexpected(std::string("no child"));
  if (WaitForSingleObject(as_handle(handle_), INFINITE) != WAIT_OBJECT_0)
    return std::unexpected(system_message(GetLastError()));
  ended_ = exit_status(as_handle(handle_));
  return *ended_;
}

std::expected<void, std::string> ChildProcess::kill() {
  if (handle_ == -1) return std::unexpected(std::string("no child"));
  if (TerminateProcess(as_handle(handle_), 1)) return {};
  DWORD code = GetLastError();
  // Terminating one that has ended already is refused; it is gone, which is what was asked.
  if (WaitForSingleObject(as_handle(handle_), 0) == WAIT_OBJECT_0) return {};
  return std::unexpected(system_message(code));
}

std::expected<Child, SpawnError> spawn_child(const ChildOptions& options) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Owned null_dev, in_read, in_write, out_read, out_write, err_read, err_write;
  null_dev.h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  if (null_dev.h == INVALID_HANDLE_VALUE) return std::unexpected(spawn_error(GetLastError()));
  auto make_pipe = [&](Owned& read_end, Owned& write_end, bool ours_reads) {
    if (!CreatePipe(&read_end.h, &write_end.h, &inherit, 0)) return false;
    return SetHandleInformation(ours_reads ? read_end.h : write_end.h, HANDLE_FLAG_INHERIT, 0) != 0;
  };
  if (options.input == ChildStream::pipe && !make_pipe(in_read, in_write, false))
    return std::unexpected(spawn_error(GetLastError()));
  if (options.output == ChildStream::pipe && !make_pipe(out_read, out_write, true))
    return std::unexpected(spawn_error(GetLastError()));
  if (options.error == ChildStream::pipe && !make_pipe(err_read, err_write, true))
    return std::unexpected(spawn_error(GetLastError()));
  HANDLE child_in = options.input == ChildStream::pipe ? in_read.h : null_dev.h;
  HANDLE child_out = options.output == ChildStream::pipe ? out_write.h : null_dev.h;
  HANDLE child_err = options.error == ChildStream::pipe ? err_write.h : null_dev.h;

  // Only the child's own handles are inherited, each once, not every inheritable handle
  // this program holds at the moment.
  HANDLE handed[3];
  DWORD count = 0;
  for (HANDLE h : {child_in, child_out, child_err}) {
    bool seen = false;
    for (DWORD i = 0; i < count; ++i) seen = seen || handed[i] == h;
    if (!seen) handed[count++] = h;
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return std::unexpected(spawn_error(GetLastError()));
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handed, count * sizeof(HANDLE), nullptr,
                                 nullptr)) {
    DWORD code = GetLastError();
    DeleteProcThreadAttributeList(list);
    return std::unexpected(spawn_error(code));
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_in;
  startup.StartupInfo.hStdOutput = child_out;
  startup.StartupInfo.hStdError = child_err;
  startup.lpAttributeList = list;

  std::wstring program = options.program.wstring();
  std::wstring line;
  append_quoted(line, program);
  for (const auto& arg : options.args) {
    line += L' ';
    append_quoted(line, to_wide(arg));
  }
  PROCESS_INFORMATION started{};
  BOOL ok =
      CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo, &started);
  DWORD code = GetLastError();
  DeleteProcThreadAttributeList(list);
  if (!ok) return std::unexpected(spawn_error(code));
  CloseHandle(started.hThread);

  Child child;
  child.process = ChildProcess(as_int(started.hProcess), started.dwProcessId);
  if (options.input == ChildStream::pipe) child.input.emplace(as_int(in_write.release()));
  if (options.output == ChildStream::pipe) child.output.emplace(as_int(out_read.release()));
  if (options.error == ChildStream::pipe) child.error.emplace(as_int(err_read.release()));
  // The child's ends close with the Owned holders here, so the reads end when the child does.
  return child;
}

namespace {

struct JobState {
  HANDLE job = nullptr;
  std::string failure;
};

// Made once; never closed, so that the system closes it, and ends its members, when the
// program ends in any way.
const JobState& job_state() {
  static const JobState state = [] {
    JobState s;
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) {
      s.failure = system_message(GetLastError());
      return s;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      s.failure = system_message(GetLastError());
      CloseHandle(job);
      return s;
    }
    s.job = job;
    return s;
  }();
  return state;
}

}  // namespace

std::expected<void, std::string> prepare_child_group() {
  const auto& state = job_state();
  if (!state.job) return std::unexpected(state.failure);
  return {};
}

std::expected<void, std::string> join_child_group(ChildProcess& child) {
  const auto& state = job_state();
  if (!state.job) return {};
  if (!AssignProcessToJobObject(state.job, as_handle(child.native_handle())))
    return std::unexpected(system_message(GetLastError()));
  return {};
}

std::expected<std::filesystem::path, std::string> current_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::unexpected(system_message(GetLastError()));
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform
