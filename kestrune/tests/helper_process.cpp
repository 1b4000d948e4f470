#include "helper_process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>

extern char** environ;

namespace kestrune::testing {
namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::filesystem::path fixtures() { return KESTRUNE_FIXTURES_DIR; }
std::string fixture(const std::string& name) { return (fixtures() / name).string(); }

HelperProcess::HelperProcess(std::vector<std::string> args, std::vector<std::string> env) {
  std::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2];
  EXPECT_EQ(::pipe2(in_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  char error_name[] = "/tmp/kestrune-test-stderr-XXXXXX";
  int error_fd = ::mkstemp(error_name);
  error_file_ = error_name;

  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text = *entry;
    auto name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& change : env) {
      if (std::string_view(change).substr(0, change.find('=')) == name) replaced = true;
    }
    if (!replaced) environment.emplace_back(text);
  }
  for (const auto& change : env)
    if (change.find('=') != std::string::npos) environment.push_back(change);

  std::vector<std::string> argv_text{KESTRUNE_BINARY};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
  EXPECT_EQ(::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(error_fd);
  in_ = in_pipe[1];
  out_ = out_pipe[0];
}

HelperProcess::~HelperProcess() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  std::error_code ignored;
  std::filesystem::remove(error_file_, ignored);
}

void HelperProcess::send(const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t written = ::write(in_, rest.data(), rest.size());
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

void HelperProcess::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

std::optional<std::string> HelperProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{out_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[65536];
    ssize_t got = ::read(out_, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

Json HelperProcess::read_json(std::chrono::milliseconds timeout) {
  auto line = read_line(timeout);
  if (!line) {
    ADD_FAILURE() << "no line from kestrune; its standard error:\n" << read_all(error_file_);
    return nullptr;
  }
  return tovrinax::parse_json(*line);
}

Json HelperProcess::read_reply(const std::string& id, std::vector<Json>* progress) {
  while (true) {
    Json line;
    auto stashed = std::find_if(others_.begin(), others_.end(), [&](const Json& l) { return l.value("id", "") == id; });
    if (stashed != others_.end()) {
      line = std::move(*stashed);
      others_.erase(stashed);
    } else {
      line = read_json();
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

int HelperProcess::wait() {
  if (status_) return *status_;
  int raw = 0;
  ::waitpid(pid_, &raw, 0);
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return *status_;
}

std::string HelperProcess::standard_error() {
  wait();
  return read_all(error_file_);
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
  std::string out;
  while (auto line = process.read_line(std::chrono::seconds(60))) out += *line + "\n";
  int status = process.wait();
  return {status, out, process.standard_error()};
}

}  // namespace kestrune::testing
