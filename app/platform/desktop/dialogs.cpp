/*
 * Backs file choosing and folder or URL opening with in-memory classes that replay queued answers
 * and record requests, and with an opener that launches xdg-open. The in-memory classes guard
 * their lists with a mutex and hand out copies. Both openers check folders through require_folder
 * first, while URLs are passed on as given. The xdg-open route ends in spawn_detached, which forks
 * twice and waits for the exec to succeed or fail, not for the program to finish.
 */
#include "platform/desktop/dialogs.hpp"
#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tovrinax::platform {

namespace fs = std::filesystem;

std::optional<fs::path> HeadlessFileChooser::open_file(const OpenFileOptions& options) {
  // Uses up the whole queued answer: with {a, b} queued, this returns a and b is dropped.
  auto answers = open_files(options);
  if (answers.empty()) return std::nullopt;
  return answers.front();
}

std::vector<fs::path> HeadlessFileChooser::open_files(const OpenFileOptions& options) {
  std::lock_guard lock(mutex_);
  shown_.push_back(options);
  // The exchange empties the queue, so an answer serves one call; the next call gets an empty list
  // unless a new answer is set.
  return std::exchange(next_, {});
}

void HeadlessFileChooser::set_next_answer(std::optional<fs::path> answer) {
  set_next_answers(answer ? std::vector<fs::path>{*answer} : std::vector<fs::path>{});
}

void HeadlessFileChooser::set_next_answers(std::vector<fs::path> answers) {
  std::lock_guard lock(mutex_);
  next_ = std::move(answers);
}

std::vector<OpenFileOptions> HeadlessFileChooser::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::expected<void, std::string> require_folder(const fs::path& folder) {
  std::error_code error;
  // The error_code overload does not throw, so a missing path, a regular file and a failed lookup
  // all end in this message.
  if (!fs::is_directory(folder, error)) return std::unexpected("not an existing folder: " + folder.string());
  return {};
}

std::expected<void, std::string> RecordingOpener::open_folder(const fs::path& folder) {
  if (auto ok = require_folder(folder); !ok) return ok;
  {
    std::lock_guard lock(mutex_);
    opened_.push_back(folder);
  }
  // Runs after the lock is released, so the callback can call opened() without waiting on a mutex
  // its own thread holds.
  if (on_open_) on_open_(folder.string());
  return {};
}

std::expected<void, std::string> RecordingOpener::open_url(const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    opened_urls_.push_back(url);
  }
  if (on_open_) on_open_(url);
  return {};
}

std::vector<fs::path> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::string> RecordingOpener::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

std::expected<void, std::string> XdgOpener::open_folder(const fs::path& folder) {
  if (auto ok = require_folder(folder); !ok) return ok;
  return spawn_detached("xdg-open", {folder.string()});
}

std::expected<void, std::string> XdgOpener::open_url(const std::string& url) {
  // The address is one argument of xdg-open, never a shell word; a leading "-" cannot pass for an
  // option because checked addresses start with their scheme.
  return spawn_detached("xdg-open", {url});
}

namespace {

// The program's path: as given when it holds a slash, otherwise the first executable on PATH.
// Looked up before forking, since the child may only make async-signal-safe calls.
std::optional<std::string> find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return ::access(program.c_str(), X_OK) == 0 ? std::optional(program) : std::nullopt;
  }
  auto found = find_program_on_path(program);
  return found ? std::optional(found->string()) : std::nullopt;
}

}  // namespace

std::expected<void, std::string> spawn_detached(const std::string& program, const std::vector<std::string>& arguments) {
  auto path = find_program(program);
  if (!path) return std::unexpected(program + ": program not found");
  // Fill owned completely before taking pointers, since growth would move the strings. The name as
  // given becomes argv[0], while execv uses the looked-up path.
  std::vector<std::string> owned{program};
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The grandchild reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  pid_t child = ::fork();
  if (child < 0) {
    // Saved first because close may overwrite errno.
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(std::string("fork: ") + std::strerror(error));
  }
  if (child == 0) {
    ::close(report[0]);
    // The program blocks SIGTERM and SIGINT in every thread; the opened program must not inherit that.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    ::setsid();
    // The middle process exits at once, so the grandchild is reparented and never becomes a zombie
    // of the caller.
    pid_t grandchild = ::fork();
    if (grandchild < 0) {
      int error = errno;
      (void)!::write(report[1], &error, sizeof error);
      ::_exit(127);
    }
    if (grandchild > 0) ::_exit(0);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      // If null is itself 0, 1 or 2, closing it would undo the redirection.
      if (null > STDERR_FILENO) ::close(null);
    }
    ::execv(path->c_str(), argv.data());
    int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  // Reaps the middle process; its status is not examined because failures arrive through the pipe.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  do {
    // Blocks until the last write end closes: 0 bytes means the exec succeeded, a whole int is the
    // errno of the second fork or of execv.
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) return std::unexpected(program + ": " + std::strerror(error));
  return {};
}

}  // namespace tovrinax::platform
