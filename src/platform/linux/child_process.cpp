// Child processes on Linux: fork and execve from one long-lived thread, with close-on-exec
// pipes, the child leading its own process group, and the parent-death signal for children
// that must not outlive the program.
#include "platform/child_process.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

std::string os_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

void close_fd(std::intptr_t& fd) {
  if (fd >= 0) ::close(static_cast<int>(fd));
  fd = -1;
}

// A descriptor owned until released.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Keeps a descriptor clear of 0, 1 and 2, so that putting the child's streams in place
// never overwrites one that is still to be placed.
bool lift(Fd& f) {
  if (f.fd > 2) return true;
  int moved = ::fcntl(f.fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  ::close(f.fd);
  f.fd = moved;
  return true;
}

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.fd = fds[0];
  write_end.fd = fds[1];
  return lift(read_end) && lift(write_end);
}

SpawnError spawn_error(int code) {
  SpawnError::Kind kind = SpawnError::Kind::other;
  if (code == ENOENT || code == ENOTDIR) kind = SpawnError::Kind::not_found;
  if (code == EACCES || code == EPERM) kind = SpawnError::Kind::permission_denied;
  return SpawnError{kind, os_text(code)};
}

// A child let go of that has ended already is collected rather than left behind as a
// zombie; one that still runs is left to run.
void collect_if_ended(std::uint32_t id, const std::optional<ExitStatus>& ended) {
  if (ended || id == 0) return;
  int status = 0;
  (void)::waitpid(static_cast<pid_t>(id), &status, WNOHANG);
}

ExitStatus decode(int status) {
  if (WIFSIGNALED(status)) return ExitStatus{true, WTERMSIG(status)};
  return ExitStatus{false, WEXITSTATUS(status)};
}

// The one thread every child is forked from. It lives as long as the process, so that the
// parent-death signal of a child fires only when the program ends.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* spawner = new Spawner;  // never destroyed: children depend on its thread
    return *spawner;
  }

  template <typename F>
  auto run(F job) -> decltype(job()) {
    using R = decltype(job());
    // Shared: the spawner thread may still be leaving the task when the answer is taken.
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(job));
    auto answer = task->get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.emplace_back([task] { (*task)(); });
    }
    wake_.notify_one();
    return answer.get();
  }

 private:
  Spawner() {
    std::thread([this] {
      pthread_setname_np(pthread_self(), "cv-spawner");
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [this] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        job();
      }
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
};

std::expected<Child, SpawnError> fork_child(const ChildOptions& options) {
  // Everything the child needs is made before the fork: after it, only calls that are safe
  // in a copy of a threaded process are made.
  std::string program = options.program.string();
  std::vector<std::string> words;
  words.reserve(options.args.size() + 1);
  words.push_back(program);
  words.insert(words.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  Fd null_dev(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_dev.fd < 0 || !lift(null_dev)) return std::unexpected(spawn_error(errno));
  Fd in_read, in_write, out_read, out_write, err_read, err_write, report_read, report_write;
  if (options.input == ChildStream::pipe && !make_pipe(in_read, in_write)) return std::unexpected(spawn_error(errno));
  if (options.output == ChildStream::pipe && !make_pipe(out_read, out_write))
    return std::unexpected(spawn_error(errno));
  if (options.error == ChildStream::pipe && !make_pipe(err_read, err_write)) return std::unexpected(spawn_error(errno));
  if (!make_pipe(report_read, report_write)) return std::unexpected(spawn_error(errno));
  int child_in = options.input == ChildStream::pipe ? in_read.fd : null_dev.fd;
  int child_out = options.output == ChildStream::pipe ? out_write.fd : null_dev.fd;
  int child_err = options.error == ChildStream::pipe ? err_write.fd : null_dev.fd;
  sigset_t no_signals;
  sigemptyset(&no_signals);
  pid_t parent = ::getpid();
  bool tie = options.dies_with_program;
  int report = report_write.fd;

  pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(spawn_error(errno));
  if (pid == 0) {
    if (tie) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
    }
    ::setpgid(0, 0);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    ::pthread_sigmask(SIG_SETMASK, &no_signals, nullptr);
    if (::dup2(child_in, 0) < 0 || ::dup2(child_out, 1) < 0 || ::dup2(child_err, 2) < 0) {
      int code = errno;
      (void)!::write(report, &code, sizeof code);
      ::_exit(127);
    }
    (void)::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(argv[0], argv.data(), environ);
    int code = errno;
    (void)!::write(report, &code, sizeof code);
    ::_exit(127);
  }

  // The child's ends are the child's alone now; keeping them would keep the pipes open.
  for (Fd* end : {&in_read, &out_write, &err_write, &report_write}) {
    if (end->fd >= 0) ::close(end->release());
  }
  int code = 0;
  ssize_t got;
  do got = ::read(report_read.fd, &code, sizeof code);
  while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof code)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(spawn_error(code));
  }

  Child child;
  child.process = ChildProcess(-1, static_cast<std::uint32_t>(pid));
  if (in_write.fd >= 0) child.input.emplace(in_write.release());
  if (out_read.fd >= 0) child.output.emplace(out_read.release());
  if (err_read.fd >= 0) child.error.emplace(err_read.release());
  return child;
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
void PipeReader::close() { close_fd(handle_); }

std::expected<std::size_t, std::string> PipeReader::read(std::span<char> into) {
  if (handle_ < 0) return std::unexpected(std::string("the pipe is closed"));
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), into.data(), into.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(os_text(errno));
  }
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
void PipeWriter::close() { close_fd(handle_); }

std::expected<std::size_t, std::string> PipeWriter::write(std::span<const char> bytes) {
  if (handle_ < 0) return std::unexpected(std::string("the pipe is closed"));
  // A child that has gone would answer with SIGPIPE, which ends a program that does not
  // ignore it: hold the signal on this thread and swallow the one this write raised.
  sigset_t pipe_signal, before, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t put;
  do put = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
  while (put < 0 && errno == EINTR);
  int code = errno;
  if (put < 0 && code == EPIPE && !was_pending) {
    timespec now{};
    while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (put < 0) return std::unexpected(os_text(code));
  return static_cast<std::size_t>(put);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), id_(std::exchange(other.id_, 0)), ended_(other.ended_) {}
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    collect_if_ended(id_, ended_);
    handle_ = std::exchange(other.handle_, -1);
    id_ = std::exchange(other.id_, 0);
    ended_ = other.ended_;
  }
  return *this;
}
ChildProcess::~ChildProcess() { collect_if_ended(id_, ended_); }

std::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
  if (ended_) return ended_;
  if (id_ == 0) return std::unexpected(std::string("no child"));
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
    if (r == 0) return std::optional<ExitStatus>{};
    if (r > 0) {
      ended_ = decode(status);
      return ended_;
    }
    if (errno != EINTR) return std::unexpected(os_text(errno));
  }
}

std::expected<ExitStatus, std::string> ChildProcess::wait() {
  if (ended_) return *ended_;
  if (id_ == 0) return std::unexpected(std::string("no child"));
  int status = 0;
  for (;;) {
    if (::waitpid(static_cast<pid_t>(id_), &status, 0) > 0) {
      ended_ = decode(status);
      return *ended_;
    }
    if (errno != EINTR) return std::unexpected(os_text(errno));
  }
}

std::expected<void, std::string> ChildProcess::kill() {
  // Once reaped, the id may belong to someone else already.
  if (ended_) return {};
  if (id_ == 0) return std::unexpected(std::string("no child"));
  auto pid = static_cast<pid_t>(id_);
  bool group = ::kill(-pid, SIGKILL) == 0;
  if (::kill(pid, SIGKILL) != 0 && !group && errno != ESRCH) return std::unexpected(os_text(errno));
  return {};
}

std::expected<Child, SpawnError> spawn_child(const ChildOptions& options) {
  return Spawner::instance().run([&options] { return fork_child(options); });
}

std::expected<void, std::string> prepare_child_group() { return {}; }

std::expected<void, std::string> join_child_group(ChildProcess&) { return {}; }

std::expected<std::filesystem::path, std::string> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return path;
}

}  // namespace platform
