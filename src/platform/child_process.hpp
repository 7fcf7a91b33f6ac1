#pragma once
// Child processes: a program started with an argument vector (never through a shell, never
// as one command string), its standard streams piped or the null device, optionally tied to
// this program's life so that it ends when the program ends, however that happens.
//
// Linux: fork/exec from one long-lived thread (the parent-death signal fires when the
// *thread* that forked ends), each child leading its own process group, so that a kill
// reaches whatever it started too. Windows: CreateProcessW without a console window, and
// one job object that ends its members when the program ends.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The read end of a pipe from a child. Closed when destroyed.
class PipeReader {
 public:
  PipeReader() = default;
  explicit PipeReader(std::intptr_t handle) : handle_(handle) {}
  PipeReader(PipeReader&& other) noexcept;
  PipeReader& operator=(PipeReader&& other) noexcept;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader();

  // Reads what is there, at most `into.size()` bytes; 0 at the end of the stream. An
  // interrupted read is repeated.
  std::expected<std::size_t, std::string> read(std::span<char> into);
  void close();

 private:
  std::intptr_t handle_ = -1;
};

// The write end of a pipe to a child. Closed when destroyed.
class PipeWriter {
 public:
  PipeWriter() = default;
  explicit PipeWriter(std::intptr_t handle) : handle_(handle) {}
  PipeWriter(PipeWriter&& other) noexcept;
  PipeWriter& operator=(PipeWriter&& other) noexcept;
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;
  ~PipeWriter();

  // Writes some of `bytes` and answers how many. An interrupted write is repeated; a reader
  // that has gone is an error (never a signal that ends this program).
  std::expected<std::size_t, std::string> write(std::span<const char> bytes);
  void close();

 private:
  std::intptr_t handle_ = -1;
};

// How a child ended.
struct ExitStatus {
  // Linux only: ended by a signal, whose number `value` is. Otherwise `value` is the exit
  // code (Windows: the 32-bit code read as signed).
  bool signalled = false;
  std::int32_t value = 0;
};

// A started child, without its pipes. Destroying it closes this program's hold on the child
// and nothing more: the child is neither stopped nor waited for (Linux: one that has ended
// already is collected, so that it leaves no zombie).
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(std::intptr_t handle, std::uint32_t id) : handle_(handle), id_(id) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  std::uint32_t id() const { return id_; }
  // Windows: the process handle; Linux: -1.
  std::intptr_t native_handle() const { return handle_; }
  // Without blocking: how it ended, or nothing while it runs.
  std::expected<std::optional<ExitStatus>, std::string> try_wait();
  // Blocks until it has ended.
  std::expected<ExitStatus, std::string> wait();
  // Ends it at once (Linux: its whole process group). Ending one that has ended already is
  // no error.
  std::expected<void, std::string> kill();

 private:
  std::intptr_t handle_ = -1;  // Linux: unused; Windows: the process handle
  std::uint32_t id_ = 0;
  std::optional<ExitStatus> ended_;
};

enum class ChildStream { null, pipe };

struct ChildOptions {
  std::filesystem::path program;  // a full path; no search is made
  std::vector<std::string> args;  // without the program name
  ChildStream input = ChildStream::null;
  ChildStream output = ChildStream::pipe;
  ChildStream error = ChildStream::pipe;
  // Linux: the child is killed when this program ends. Windows: see join_child_group.
  bool dies_with_program = false;
};

struct SpawnError {
  enum class Kind { not_found, permission_denied, other };
  Kind kind = Kind::other;
  std::string text;  // the system's text
};

struct Child {
  ChildProcess process;
  std::optional<PipeWriter> input;  // with ChildStream::pipe only
  std::optional<PipeReader> output;
  std::optional<PipeReader> error;
};

// Starts the program. Answers once it runs (Linux: once it has been executed).
std::expected<Child, SpawnError> spawn_child(const ChildOptions& options);

struct CollectedRun {
  ExitStatus status;
  std::string out;
  std::string err;
  // Still running at the limit: it was killed (its whole group), and `status` says so.
  bool timed_out = false;
};

// Runs the program with the null device as input, collects both outputs whole and waits for
// it to end, for at most `limit`: a program still running then is killed and the run counts
// as timed out. Not tied to this program's life. Built once over the calls above.
std::expected<CollectedRun, SpawnError> run_collected(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args,
                                                      std::chrono::milliseconds limit);

// The group that ends its members with this program. Windows: the job object, made on the
// first call only; every call answers the outcome of that one attempt. Linux: nothing to
// make (the tie is `dies_with_program` at the start), so always success.
std::expected<void, std::string> prepare_child_group();
// Puts a started child in that group. Linux: nothing to do.
std::expected<void, std::string> join_child_group(ChildProcess& child);

// The full path of the running executable.
std::expected<std::filesystem::path, std::string> current_executable();

}  // namespace platform
