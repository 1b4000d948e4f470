// Test support: runs the kestrune program with piped standard streams, to talk to it line by line
// as the desktop program does, and the fixtures folder made by scripts/fixtures/make_speech_fixtures.
#pragma once

#include "protocol.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::testing {

std::filesystem::path fixtures();
std::string fixture(const std::string& name);

class HelperProcess {
 public:
  // Runs kestrune with `args`; `env` entries ("NAME=value") are added to (or replace in) the
  // environment, and "NAME" alone removes NAME.
  explicit HelperProcess(std::vector<std::string> args = {}, std::vector<std::string> env = {});
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  void send(const std::string& text);  // written as it is (add "\n" yourself)
  void close_input();

  // The next line of standard output; nothing when the output ended or nothing came in time.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The next line parsed as JSON (fails the test on a timeout).
  Json read_json(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Lines until the reply (a line with "ok") for `id`; progress events for it are collected, and
  // lines for other ids are kept for their own read_reply.
  Json read_reply(const std::string& id, std::vector<Json>* progress = nullptr);

  // Waits for the end of the process: its exit status, or 128 + signal.
  int wait();
  std::string standard_error();  // all of it, once the process has ended
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::filesystem::path error_file_;
  std::string pending_;
  std::vector<Json> others_;
  std::optional<int> status_;
};

// One request line.
std::string request(const std::string& id, const std::string& method, const Json& params = Json::object());

// Runs `kestrune cli ARGS...`: exit status, standard output, standard error.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};
CliRun run_cli_process(std::vector<std::string> args);

}  // namespace kestrune::testing
