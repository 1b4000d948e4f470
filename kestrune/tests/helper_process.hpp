// Test support: runs the kestrune program with piped standard streams, to talk to it line by line
// as the desktop program does, and the fixtures folder made by scripts/fixtures/make_speech_fixtures.
#pragma once

#include "protocol.hpp"
#include "testing/piped_process.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::testing {

std::filesystem::path fixtures();
std::string fixture(const std::string& name);

class HelperProcess : public tovrinax::testing::PipedProcess {
 public:
  // Runs kestrune with `args`; `env` entries ("NAME=value") are added to (or replace in) the
  // environment, and "NAME" alone removes NAME.
  explicit HelperProcess(std::vector<std::string> args = {}, std::vector<std::string> env = {});

  // The next line parsed as JSON (fails the test on a timeout).
  Json read_json(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Lines until the reply (a line with "ok") for `id`; progress events for it are collected, and
  // lines for other ids are kept for their own read_reply.
  Json read_reply(const std::string& id, std::vector<Json>* progress = nullptr);

  std::string standard_error();  // all of it, once the process has ended

 private:
  std::vector<Json> others_;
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
