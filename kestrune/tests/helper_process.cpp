/*
 * Starts the program under test and turns its line-based streams into JSON values or a finished
 * run's results. Replies may arrive interleaved: read_reply takes the lines of one id and leaves
 * the rest in others_ for later calls. run_cli_process instead closes the input, reads to the end
 * and then waits.
 */
#include "helper_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrune::testing {

std::filesystem::path fixtures() { return KESTRUNE_FIXTURES_DIR; }
std::string fixture(const std::string& name) { return (fixtures() / name).string(); }

HelperProcess::HelperProcess(std::vector<std::string> args, std::vector<std::string> env)
    : PipedProcess(KESTRUNE_BINARY, std::move(args), std::move(env)) {}

Json HelperProcess::read_json(std::chrono::milliseconds timeout) {
  auto line = read_line(timeout);
  if (!line) {
    ADD_FAILURE() << "no line from kestrune; its standard error:\n" << PipedProcess::standard_error();
    // The failure is only recorded, so callers get null and must check for it.
    return nullptr;
  }
  return tovrinax::parse_json(*line);
}

Json HelperProcess::read_reply(const std::string& id, std::vector<Json>* progress) {
  while (true) {
    Json line;
    // Kept lines go first, oldest first, so events and reply keep their order of arrival.
    auto stashed = std::find_if(others_.begin(), others_.end(), [&](const Json& l) { return l.value("id", "") == id; });
    if (stashed != others_.end()) {
      line = std::move(*stashed);
      others_.erase(stashed);
    } else {
      line = read_json();
      // Without this return a silent process would keep the loop waiting again and again.
      if (line.is_null()) return line;
      if (line.value("id", "") != id) {
        others_.push_back(std::move(line));
        continue;
      }
    }
    if (line.contains("event")) {
      if (progress) progress->push_back(line);
      continue;
    }
    return line;
  }
}

std::string HelperProcess::standard_error() {
  wait();
  return PipedProcess::standard_error();
}

std::string request(const std::string& id, const std::string& method, const Json& params) {
  Json line = Json::object();
  line["id"] = id;
  line["method"] = method;
  line["params"] = params;
  line["v"] = 1;
  return write_sorted_json(line) + "\n";
}

CliRun run_cli_process(std::vector<std::string> args) {
  args.insert(args.begin(), "cli");
  HelperProcess process(args);
  process.close_input();
  // A minute without a line ends this loop too, just like the end of output.
  std::string out;
  while (auto line = process.read_line(std::chrono::seconds(60))) out += *line + "\n";
  int status = process.wait();
  return {status, out, process.standard_error()};
}

}  // namespace kestrune::testing
