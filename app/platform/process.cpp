/*
 * Runs other programs as child processes in two ways: run_process waits for one to end and
 * collects its output, while a ChildProcess stays alive and passes its output to handlers line by
 * line from a reader thread. Both start the child through start_child, which forks on the single
 * SpawnThread and learns over a report pipe whether the exec worked. Afterwards one place owns the
 * reaping: run_process itself, or the reader thread. A process id may be signalled only until its
 * child is reaped, because the system can then give it to another process.
 */
#include "platform/process.hpp"

#include "platform/unique_fd.hpp"
#include "records/caught.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace tovrinax::platform {
namespace fs = std::filesystem;

// An exit code wins over a signal. Signal 9 gives "signal: 9 (SIGKILL)"; for a number without a
// known abbreviation the part in brackets is left out.
std::string ExitStatus::to_string() const {
  if (code) return "exit status: " + std::to_string(*code);
  const char* name = ::sigabbrev_np(signal);
  return "signal: " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : std::string());
}

namespace {

// ---- file descriptors --------------------------------------------------------------------

using Fd = UniqueFd;

struct Pipe {
  Fd read;
  Fd write;
};

// Both ends get close-on-exec in the same call that creates them. Set afterwards, a fork on
// another thread could slip in between and its child would keep an end open, so a reader here
// would not see the end of the stream.
std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// A pidfd becomes readable when the process ends, so its exit can be waited for with poll. Without
// one the answer is -1, and run_process falls back to short sleeps.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

ExitStatus status_from_wait(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw))
    status.code = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw))
    status.signal = WTERMSIG(raw);
  return status;
}

// Writing to a pipe whose reader is gone raises SIGPIPE, which would end the whole program. While
// this guard lives the calling thread holds the signal back; a SIGPIPE raised meanwhile is taken
// out of the pending set before the old mask comes back, so only the EPIPE error remains.
class SigpipeBlock {
 public:
  // The signal mask belongs to the calling thread, so the guard has to be destroyed on the thread
  // that made it. Other threads are not affected.
  SigpipeBlock() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_);
    was_blocked_ = sigismember(&old_, SIGPIPE) == 1;
  }
  ~SigpipeBlock() {
    // The caller held SIGPIPE back already, so the mask needs no change, and a pending signal may
    // be the caller's own and is left for it.
    if (was_blocked_) return;
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      // A zero timeout takes the pending signal without waiting for another one.
      timespec none{0, 0};
      while (::sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t old_;
  bool was_blocked_ = false;
};

// ---- starting a child ----------------------------------------------------------------------

// The parent-death signal fires when the *thread* that started the child ends, not the process.
// Children are therefore started from one thread that lives as long as the program; a helper
// started from a pool thread that is later retired would otherwise be killed with that thread.
class SpawnThread {
 public:
  static SpawnThread& instance() {
    static SpawnThread* thread = new SpawnThread;  // never destroyed: it serves until the process ends
    return *thread;
  }

  // Runs `job` on the spawn thread and blocks until it has finished; an exception in it reaches
  // the caller through the future. A job must not call run() itself: the single thread would wait
  // for its own queue forever.
  template <class F>
  auto run(F&& job) {
    using Result = std::invoke_result_t<F>;
    std::packaged_task<Result()> task(std::forward<F>(job));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      // Queued by reference because a packaged_task cannot be copied, as std::function requires.
      // The task stays on this stack frame, which result.get() below holds until the job has
      // delivered its result.
      jobs_.emplace_back([&task] { task(); });
    }
    changed_.notify_one();
    return result.get();
  }

 private:
  SpawnThread() {
    std::thread([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(lock, [this] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        // Runs after the lock is released, so other threads can queue jobs meanwhile. Jobs run one
        // at a time, in the order they came.
        job();
      }
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
};

// Everything the child needs, prepared before the fork: after it only system calls are made.
struct ChildSetup {
  // `argv` and `envp` point into these strings. Moving the whole struct keeps the pointers right,
  // because a vector's elements stay where they are; a copy would still point into the original,
  // and adding a text later could move the strings.
  std::vector<std::string> argv_text;
  std::vector<std::string> envp_text;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string program;
  std::string working_directory;
  int niceness = 0;
  int stdio[3] = {-1, -1, -1};
  int report = -1;
  pid_t parent = 0;
};

ChildSetup prepare_child(const ProcessCommand& command) {
  ChildSetup setup;
  setup.program = command.program.string();
  setup.argv_text.push_back(setup.program);
  setup.argv_text.insert(setup.argv_text.end(), command.arguments.begin(), command.arguments.end());
  // The inherited environment without the variables the command changes; those with a value are
  // added after it. A change without a value therefore removes a variable: with {"LANG", nullopt}
  // an inherited "LANG=C" is skipped here and not added back.
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text = *entry;
    auto name = text.substr(0, text.find('='));
    bool changed = std::any_of(command.environment.begin(), command.environment.end(),
                               [&](const auto& change) { return change.first == name; });
    if (!changed) setup.envp_text.emplace_back(text);
  }
  for (const auto& [name, value] : command.environment)
    if (value) setup.envp_text.push_back(name + "=" + *value);
  // Pointers are taken only once all texts are in place. execve finds the end of each list by the
  // null pointer added last.
  for (auto& text : setup.argv_text) setup.argv.push_back(text.data());
  setup.argv.push_back(nullptr);
  for (auto& text : setup.envp_text) setup.envp.push_back(text.data());
  setup.envp.push_back(nullptr);
  if (command.working_directory) setup.working_directory = command.working_directory->string();
  setup.niceness = command.niceness;
  // Recorded before the fork, so the child can tell whether its parent is still this program.
  setup.parent = ::getpid();
  return setup;
}

// Sends errno as a raw int through the report pipe, where start_child reads it back. _exit is used
// because the exit handlers and buffers copied by the fork belong to the parent.
[[noreturn]] void report_and_exit(int report) {
  int error = errno;
  ssize_t ignored = ::write(report, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void become_child(const ChildSetup& setup) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != setup.parent) ::_exit(127);  // the program ended before the signal was armed

  // Handlers and the blocked set are this program's; the child starts with the defaults.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  // exec resets caught signals by itself but leaves ignored ones ignored, so each is set back
  // here. SIGKILL and SIGSTOP cannot be changed.
  for (int signal = 1; signal < NSIG; ++signal)
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &default_action, nullptr);
  // The blocked set survives exec as well; a signal left blocked would not reach the new program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // Move the three ends out of the way first, so none is overwritten by another's dup2.
  int moved[3];
  // If the output end were descriptor 0, for example, placing the input there would close it
  // before its turn. Copies numbered 10 or higher cannot collide with 0 to 2. They vanish at the
  // exec, while the duplicates made by dup2 do not inherit close-on-exec and stay open.
  for (int i = 0; i < 3; ++i) {
    moved[i] = ::fcntl(setup.stdio[i], F_DUPFD_CLOEXEC, 10);
    if (moved[i] < 0) report_and_exit(setup.report);
  }
  for (int i = 0; i < 3; ++i)
    if (::dup2(moved[i], i) < 0) report_and_exit(setup.report);
#ifdef SYS_close_range
  // Descriptors a library opened without close-on-exec must not leak into the child.
  ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
  if (setup.niceness != 0) {
    errno = 0;
    ::nice(setup.niceness);  // a child that keeps our priority still runs
  }
  // The folder is changed before the exec, so a relative program path is looked up from the new
  // working directory.
  if (!setup.working_directory.empty() && ::chdir(setup.working_directory.c_str()) != 0)
    report_and_exit(setup.report);
  ::execve(setup.program.c_str(), setup.argv.data(), setup.envp.data());
  // Reached only when execve failed. On success the report pipe closes by itself, which the parent
  // sees as an end of file with no bytes.
  report_and_exit(setup.report);
}

struct Started {
  pid_t pid;
  Fd pidfd;
};

// Starts the child with the three given descriptors as its standard input, output and error.
std::expected<Started, std::string> start_child(const ProcessCommand& command, int in, int out, int err) {
  ChildSetup setup = prepare_child(command);
  auto report = TRY(make_pipe());
  setup.stdio[0] = in;
  setup.stdio[1] = out;
  setup.stdio[2] = err;
  setup.report = report.write.get();
  // errno is separate for each thread, so a failed fork hands it back as a negative number:
  // -EAGAIN instead of a process id.
  pid_t pid = SpawnThread::instance().run([&setup]() -> pid_t {
    pid_t child = ::fork();
    if (child == 0) become_child(setup);
    return child < 0 ? -errno : child;
  });
  if (pid < 0) return std::unexpected(os_error_text(-pid));
  // Our copy of the write end has to go first, or the read below would never see the end of the
  // pipe after a successful exec.
  report.write.reset();
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report.read.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  // A complete int means that the child failed before or at the exec and is about to exit. It is
  // reaped here, so the caller gets an error and no process to look after.
  if (got == static_cast<ssize_t>(sizeof error)) {
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(os_error_text(error));
  }
  // Opened while the child is still unreaped, so the id cannot have passed to another process.
  return Started{pid, Fd(open_pidfd(pid))};
}

std::expected<Fd, std::string> open_null(int flags) {
  int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  return Fd(fd);
}

// ---- one-shot runs ---------------------------------------------------------------------------

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int ignored;
  while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
  }
}

// Keeps the first `cap` bytes and drops the rest: with 8 bytes held and a cap of 10, a block of 5
// adds 2. Callers go on reading past the cap, so the child does not stall on a full pipe.
void append_capped(std::string& out, const char* data, std::size_t size, std::size_t cap) {
  if (out.size() < cap) out.append(data, std::min(size, cap - out.size()));
}

using Clock = std::chrono::steady_clock;

}  // namespace

// Feeds the input and collects both outputs in one poll loop, then waits for the exit. A child
// that ran to its end is a success here whatever its exit code; the caller reads that from the
// status. When a run is cut short, the child is killed and reaped before the return, and the error
// carries the output gathered so far.
std::expected<RunOutput, RunError> run_process(const ProcessCommand& command, const RunOptions& options) {
  auto fail = [](RunFailure kind, std::string message, std::string out = {}, std::string err = {}) {
    return std::unexpected(RunError{kind, std::move(message), std::move(out), std::move(err)});
  };
  Fd child_in;
  Fd input_end;  // our end of the child's input pipe
  // Input text takes precedence over an input file. With neither, the child reads from /dev/null
  // and sees the end of its input at once.
  if (options.input) {
    auto pipe = make_pipe();
    if (!pipe) return fail(RunFailure::spawn, pipe.error());
    child_in = std::move(pipe->read);
    input_end = std::move(pipe->write);
  } else if (options.input_file) {
    int fd = ::open(options.input_file->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(RunFailure::spawn, os_error_text(errno));
    child_in = Fd(fd);
  } else {
    auto null = open_null(O_RDONLY);
    if (!null) return fail(RunFailure::spawn, null.error());
    child_in = std::move(*null);
  }
  auto out_pipe = make_pipe();
  if (!out_pipe) return fail(RunFailure::spawn, out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return fail(RunFailure::spawn, err_pipe.error());

  auto started = start_child(command, child_in.get(), out_pipe->write.get(), err_pipe->write.get());
  // Our copies of the child's ends are closed whether or not the start worked. A write end kept
  // here would hold off the end of the outputs, and a kept read end would hide that the child had
  // closed its input.
  child_in.reset();
  out_pipe->write.reset();
  err_pipe->write.reset();
  if (!started) return fail(RunFailure::spawn, started.error());
  pid_t pid = started->pid;

  SigpipeBlock no_sigpipe;
  std::string_view pending = options.input.value_or(std::string_view());
  // Without O_NONBLOCK a large write could block on a full pipe while the child itself is blocked
  // on output that nobody reads, and neither would go on. Empty input is closed at once, so the
  // child sees its end.
  if (input_end) {
    ::fcntl(input_end.get(), F_SETFL, ::fcntl(input_end.get(), F_GETFL) | O_NONBLOCK);
    if (pending.empty()) input_end.reset();
  }
  Fd out_fd = std::move(out_pipe->read);
  Fd err_fd = std::move(err_pipe->read);
  RunOutput result;
  // The time limit counts from here, after the child has been started.
  auto deadline = options.timeout ? std::optional(Clock::now() + *options.timeout) : std::nullopt;

  // Ends the run when a stop was requested or the time is up; checked between short waits.
  auto interrupted = [&]() -> std::optional<RunError> {
    // After an error from here the child is already reaped, so the caller has to return without
    // touching the pid again.
    if (options.stop.stop_requested()) {
      kill_and_reap(pid);
      return RunError{RunFailure::cancelled, "the run was cancelled", result.out, result.err};
    }
    if (deadline && Clock::now() >= *deadline) {
      kill_and_reap(pid);
      return RunError{RunFailure::timed_out, "the run took longer than its time limit", result.out, result.err};
    }
    return std::nullopt;
  };
  auto slice = [&]() {
    // Waits are cut to 100 ms so that a stop request is noticed soon. With 30 ms left until the
    // deadline the wait is 30 ms; past it, the clamp gives 0 instead of a negative number, which
    // poll would take as waiting forever.
    auto wait = std::chrono::milliseconds(100);
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      wait = std::clamp(left, std::chrono::milliseconds(0), wait);
    }
    return static_cast<int>(wait.count());
  };

  char buffer[64 * 1024];
  // Runs until the input is delivered and both outputs have ended. An output ends when the last
  // process holding its write end closes it, which need not be the moment the child exits.
  while (input_end || out_fd || err_fd) {
    if (auto stopped = interrupted()) return std::unexpected(std::move(*stopped));
    pollfd fds[3];
    nfds_t count = 0;
    if (input_end) fds[count++] = {input_end.get(), POLLOUT, 0};
    if (out_fd) fds[count++] = {out_fd.get(), POLLIN, 0};
    if (err_fd) fds[count++] = {err_fd.get(), POLLIN, 0};
    int ready = ::poll(fds, count, slice());
    if (ready < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      kill_and_reap(pid);
      return fail(RunFailure::wait, os_error_text(error), result.out, result.err);
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Hang-ups and errors also arrive in revents. They take the same path, because the read or
      // write that follows then reports the end or the error.
      if (!fds[i].revents) continue;
      if (fds[i].fd == input_end.get()) {
        auto n = ::write(input_end.get(), pending.data(), std::min<std::size_t>(pending.size(), 1 << 20));
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // Usually EPIPE: the child closed its input with bytes still pending. The run then counts
        // as an input failure, whatever exit status the child would have had.
        if (n < 0) {
          int error = errno;
          kill_and_reap(pid);
          // What the child said before it gave up on its input is in the pipes still (FFmpeg's
          // reason for refusing the output): a busy machine may not have let it be read yet.
          for (auto [stream, text] : {std::pair{&out_fd, &result.out}, std::pair{&err_fd, &result.err}}) {
            // Read without blocking, so that a descendant which still holds the pipe open cannot
            // make this wait; the loop ends once nothing is left to read.
            if (!*stream) continue;
            ::fcntl(stream->get(), F_SETFL, ::fcntl(stream->get(), F_GETFL) | O_NONBLOCK);
            for (ssize_t got; (got = ::read(stream->get(), buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR);)
              if (got > 0) append_capped(*text, buffer, static_cast<std::size_t>(got), options.max_output_bytes);
          }
          return fail(RunFailure::input, os_error_text(error), result.out, result.err);
        }
        // A write may take only part of the bytes; the rest waits for the next round. Closing the
        // pipe after the last byte tells the child that its input is complete.
        pending.remove_prefix(static_cast<std::size_t>(n));
        if (pending.empty()) input_end.reset();
        continue;
      }
      Fd& stream = fds[i].fd == out_fd.get() ? out_fd : err_fd;
      std::string& text = fds[i].fd == out_fd.get() ? result.out : result.err;
      auto n = ::read(stream.get(), buffer, sizeof buffer);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // A read error is treated like the end of the stream: this output is closed and what was
      // read of it is kept.
      if (n <= 0) {
        stream.reset();
        continue;
      }
      append_capped(text, buffer, static_cast<std::size_t>(n), options.max_output_bytes);
    }
  }

  // Both outputs are closed; the child normally ends right after.
  for (;;) {
    int raw = 0;
    // Does not block, because a child may close its outputs and run on; the stop request and the
    // deadline still have to apply then.
    pid_t done = ::waitpid(pid, &raw, WNOHANG);
    if (done == pid) {
      result.status = status_from_wait(raw);
      return result;
    }
    if (done < 0 && errno != EINTR) {
      int error = errno;
      kill_and_reap(pid);
      return fail(RunFailure::wait, os_error_text(error), result.out, result.err);
    }
    if (auto stopped = interrupted()) return std::unexpected(std::move(*stopped));
    if (started->pidfd) {
      pollfd exit_fd{started->pidfd.get(), POLLIN, 0};
      ::poll(&exit_fd, 1, slice());
    } else {
      // No pidfd to wake us, so the exit is looked for at least about every 20 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(slice(), 20)));
    }
  }
}

// ---- long-lived children -----------------------------------------------------------------------

struct ChildProcess::State {
  // This state is shared by the ChildProcess and its reader thread, each holding a shared_ptr, so
  // it outlives a ChildProcess destroyed from within a handler.
  pid_t pid = -1;
  ChildHandlers handlers;
  // Separate from `mutex`, because a write can block for long on a full pipe and must not keep
  // signal() from reaching the child.
  std::mutex write_mutex;
  Fd input;  // guarded by write_mutex
  Fd out;
  Fd err;
  std::thread reader;

  mutable std::mutex mutex;
  std::condition_variable ended;
  bool reaped = false;  // once set, `pid` may belong to another process: never signal it again
  std::optional<ExitStatus> status;
  bool finished = false;  // every handler, the exit handler included, has run

  void signal(int number) {
    // The lock covers both the check and the kill. The reader thread reaps under the same lock, so
    // the id cannot be released between the two.
    std::lock_guard lock(mutex);
    if (!reaped) ::kill(pid, number);
  }
};

namespace {

// Splits one output stream into lines for a handler.
class LineSplitter {
 public:
  // Keeps a reference to the handler, which has to outlive the splitter; here it lives in the
  // shared state.
  LineSplitter(const std::function<void(std::string_view)>& handler, std::size_t max) : handler_(handler), max_(max) {}

  // Accepts blocks cut at any point and delivers whole lines. A line longer than the limit is
  // delivered once, shortened, and its rest is skipped: with a limit of 4, "abcdefg\nhi\n" gives
  // "abcd" and "hi".
  void feed(const char* data, std::size_t size) {
    std::string_view rest(data, size);
    while (!rest.empty()) {
      auto newline = rest.find('\n');
      auto piece = rest.substr(0, newline);
      if (!dropping_) {
        partial_.append(piece.substr(0, max_ - std::min(max_, partial_.size())));
        // The limit is reached before the line's end is in sight, so the line goes out now.
        // `dropping_` then lasts until the next newline, across later blocks, and keeps the same
        // line from being delivered twice.
        if (partial_.size() >= max_ && newline == std::string_view::npos) {
          deliver();
          dropping_ = true;
        }
      }
      if (newline == std::string_view::npos) return;
      if (!dropping_) deliver();
      dropping_ = false;
      rest.remove_prefix(newline + 1);
    }
  }
  // Text after the last newline still counts as a line when the stream ends; an empty remainder
  // does not.
  void finish() {
    if (!dropping_ && !partial_.empty()) deliver();
  }

 private:
  void deliver() {
    // "ok\r\n" arrives as "ok". The view points into `partial_`, which is cleared right after the
    // call, so a handler that wants to keep the line has to copy it. Empty lines are delivered
    // too.
    std::string_view line = partial_;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (handler_) handler_(line);
    partial_.clear();
  }

  const std::function<void(std::string_view)>& handler_;
  std::size_t max_;
  std::string partial_;
  bool dropping_ = false;
};

// The body of the reader thread. Line handlers and the exit handler run here, one after the other,
// the exit handler last; a slow handler holds up the reading, and with it a child that writes
// much.
void read_until_exit(const std::shared_ptr<ChildProcess::State>& state) {
  LineSplitter out_lines(state->handlers.stdout_line, state->handlers.max_line_bytes);
  LineSplitter err_lines(state->handlers.stderr_line, state->handlers.max_line_bytes);
  bool out_open = true, err_open = true;
  char buffer[64 * 1024];
  while (out_open || err_open) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out_open) fds[count++] = {state->out.get(), POLLIN, 0};
    if (err_open) fds[count++] = {state->err.get(), POLLIN, 0};
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (!fds[i].revents) continue;
      bool is_out = fds[i].fd == state->out.get();
      auto n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      LineSplitter& lines = is_out ? out_lines : err_lines;
      // End of file or a read error closes this stream for good. The other one is read on until it
      // ends as well.
      if (n <= 0) {
        lines.finish();
        (is_out ? out_open : err_open) = false;
        continue;
      }
      lines.feed(buffer, static_cast<std::size_t>(n));
    }
  }
  // Learn that the child ended without reaping it, so that `signal` can never reach a process
  // that took over its id; then reap it under the lock.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  ExitStatus status;
  {
    // The child is known to have ended, so waitpid returns at once and the lock is held only
    // briefly. The long wait above runs without it, so the child can still be signalled meanwhile.
    std::lock_guard lock(state->mutex);
    int raw = 0;
    while (::waitpid(state->pid, &raw, 0) < 0 && errno == EINTR) {
    }
    status = status_from_wait(raw);
    state->reaped = true;
    state->status = status;
  }
  // Called without the lock, so the handler may ask for the exit status. Waiting in it with
  // wait_for would use up the whole timeout, since `finished` is set only after it returns.
  if (state->handlers.exited) state->handlers.exited(status);
  {
    std::lock_guard lock(state->mutex);
    state->finished = true;
  }
  state->ended.notify_all();
}

}  // namespace

std::expected<std::unique_ptr<ChildProcess>, std::string> ChildProcess::start(const ProcessCommand& command,
                                                                              ChildHandlers handlers) {
  auto in_pipe = TRY(make_pipe());
  auto out_pipe = TRY(make_pipe());
  auto err_pipe = TRY(make_pipe());
  // The child's ends are closed when this function returns. Until then our copies of the output
  // ends keep the reader from seeing an end of file.
  auto started = TRY(start_child(command, in_pipe.read.get(), out_pipe.write.get(), err_pipe.write.get()));

  auto state = std::make_shared<State>();
  state->pid = started.pid;
  state->handlers = std::move(handlers);
  state->input = std::move(in_pipe.write);
  state->out = std::move(out_pipe.read);
  state->err = std::move(err_pipe.read);
  // Started last, when the state is complete. Handlers may run before start() has returned to its
  // caller.
  state->reader = std::thread([state] { read_until_exit(state); });
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

ChildProcess::ChildProcess(std::shared_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::~ChildProcess() {
  // Killing comes first: a write() blocked on a full pipe holds write_mutex, and the child's end
  // makes it fail and release the lock that close_input() needs. The join then waits for the
  // remaining handlers, so the destroying thread must not hold a lock that one of them wants.
  state_->signal(SIGKILL);
  close_input();
  if (state_->reader.get_id() == std::this_thread::get_id())
    state_->reader.detach();  // dropped from one of its own handlers: the thread ends by itself
  else if (state_->reader.joinable())
    state_->reader.join();
}

int ChildProcess::pid() const { return state_->pid; }

// Blocks until the pipe has taken all bytes. The lock is held throughout, so the messages of two
// threads do not mix. After an error part of the bytes may already have reached the child.
std::expected<void, std::string> ChildProcess::write(std::string_view bytes) {
  std::lock_guard lock(state_->write_mutex);
  if (!state_->input) return std::unexpected(std::string("the child's input is closed"));
  SigpipeBlock no_sigpipe;
  while (!bytes.empty()) {
    auto n = ::write(state_->input.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Waits for a write in progress, then lets the child see the end of its input. Later writes answer
// an error; closing again does nothing.
void ChildProcess::close_input() {
  std::lock_guard lock(state_->write_mutex);
  state_->input.reset();
}

void ChildProcess::terminate() { state_->signal(SIGTERM); }
void ChildProcess::kill() { state_->signal(SIGKILL); }

// Waits until the exit handler has returned, not merely until the child has ended. Answers nothing
// when the time runs out first; a timeout of zero just asks.
std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  if (!state_->ended.wait_for(lock, timeout, [this] { return state_->finished; })) return std::nullopt;
  return state_->status;
}

// Can answer while the exit handler is still running, when wait_for would still wait.
std::optional<ExitStatus> ChildProcess::exit_status() const {
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

// Answers the first regular file in PATH order that may be executed. Names with a slash are
// refused, since they are paths already, and empty PATH entries, which a shell takes as the
// current folder, are skipped. The default folders serve only when PATH is unset, not when it is
// empty.
std::optional<fs::path> find_program_on_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (folder.empty()) continue;
    fs::path candidate = fs::path(folder) / name;
    // With an error code, a folder that cannot be looked into counts as not having the program
    // instead of throwing.
    std::error_code error;
    if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// A program that is not found is reported as a spawn failure with the system's text for ENOENT, so
// callers handle it like any other failed start.
std::expected<RunOutput, RunError> run_program_on_path(std::string_view name, std::vector<std::string> arguments,
                                                       const RunOptions& options) {
  auto program = find_program_on_path(name);
  if (!program) return std::unexpected(RunError{RunFailure::spawn, std::strerror(ENOENT), {}, {}});
  return run_process({*program, std::move(arguments)}, options);
}

}  // namespace tovrinax::platform
