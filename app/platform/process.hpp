// Outside programs run as child processes: never through a shell, every argument passed as it is.
// Two ways to run one:
//   - `run_process`: a one-shot run (FFmpeg) that feeds its input, collects its output and returns
//     when it has ended, with an optional time limit and cancellation;
//   - `ChildProcess`: a long-lived child (a speech or model helper) that takes requests on its
//     standard input and answers in lines on its standard output.
// No child outlives its owner: a dropped ChildProcess kills its child, a cancelled run kills its
// child, and every child is killed by the system when this program ends (parent-death signal).
#pragma once

#include "platform/os_error.hpp"

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::platform {

struct ProcessCommand {
  std::filesystem::path program;  // run as given; `find_program_on_path` resolves a bare name
  std::vector<std::string> arguments;  // after the program name
  // Variables set (with a value) or removed (without one) on top of this program's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  std::optional<std::filesystem::path> working_directory;
  int niceness = 0;  // added to this program's; above 0 the child runs at a lower priority
};

// How a child ended.
struct ExitStatus {
  std::optional<int> code;  // the exit code; none when a signal ended the child
  int signal = 0;
  bool success() const { return code == 0; }
  // "exit status: 1", "signal: 9 (SIGKILL)"
  std::string to_string() const;
};

// ---- one-shot runs ------------------------------------------------------------------------

struct RunOptions {
  // Bytes written to the child's standard input, which is then closed. Without input (and without
  // an input file) the child's standard input is the null device.
  std::optional<std::string_view> input;
  std::optional<std::filesystem::path> input_file;  // the child reads this file as its input
  std::optional<std::chrono::milliseconds> timeout;  // the child is killed when it runs longer
  std::stop_token stop;  // the child is killed when a stop is requested
  std::size_t max_output_bytes = 16 << 20;  // kept of each output stream; the rest is read and dropped
};

struct RunOutput {
  ExitStatus status;
  std::string out;  // standard output as bytes
  std::string err;  // standard error as bytes
};

enum class RunFailure {
  spawn,      // the program could not be started
  input,      // writing the input failed (the child was killed)
  timed_out,  // the time limit passed (the child was killed)
  cancelled,  // a stop was requested (the child was killed)
  wait,       // waiting for the child failed
};

struct RunError {
  RunFailure kind;
  std::string message;  // the system's error text, or what ended the run
  std::string out;      // what the child wrote before the failure
  std::string err;
};

// Runs the child to its end on the calling thread; its standard output and error are drained while
// the input is written, so a child can never stall on a full pipe.
std::expected<RunOutput, RunError> run_process(const ProcessCommand& command, const RunOptions& options = {});

// ---- long-lived children ------------------------------------------------------------------

struct ChildHandlers {
  // Each line without its line feed (and without a carriage return before it). A line longer than
  // `max_line_bytes` is cut there and the rest of it dropped.
  std::function<void(std::string_view line)> stdout_line;
  std::function<void(std::string_view line)> stderr_line;
  // Once, after both output streams ended and the child was reaped.
  std::function<void(const ExitStatus& status)> exited;
  std::size_t max_line_bytes = 16 << 20;
};

// A running child with its standard input as a pipe. The handlers run on a reader thread of the
// child's own, one call at a time.
class ChildProcess {
 public:
  static std::expected<std::unique_ptr<ChildProcess>, std::string> start(const ProcessCommand& command,
                                                                         ChildHandlers handlers);
  // Kills a child that still runs and waits for it and its reader thread.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const;
  // Writes all bytes to the child's standard input; safe from any thread. Fails once the child
  // has closed its input or ended.
  std::expected<void, std::string> write(std::string_view bytes);
  // Closes the child's standard input (end of input for the child).
  void close_input();
  void terminate();  // asks the child to end (SIGTERM)
  void kill();       // ends the child at once (SIGKILL)
  // Waits until the child has ended, both of its output streams are read and every handler has
  // run; none on timeout.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
  std::optional<ExitStatus> exit_status() const;

  struct State;

 private:
  explicit ChildProcess(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The first executable file named `name` in the folders of PATH, in order.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name);

// `run_process` for a program named without a folder and found on the search path; a program that
// is not there fails to start with the system's "No such file or directory".
std::expected<RunOutput, RunError> run_program_on_path(std::string_view name, std::vector<std::string> arguments,
                                                       const RunOptions& options = {});

}  // namespace tovrinax::platform
