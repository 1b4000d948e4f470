// Test support: a helper program run with piped standard streams, to talk to it line by line as
// the desktop program does. Its standard error goes to a file, read once it has ended.
//
//   PipedProcess helper(BRINDLE_BINARY, {}, {"LLAMA_IDLE_TIMEOUT=1"});
//   helper.send("{\"type\":\"ping\"}\n");
//   auto line = helper.read_line(5s);   // none: the output ended or nothing came in time
#pragma once

#include "testing/slowdown.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tovrinax::testing {

class PipedProcess {
 public:
  // Runs `program` with `args`; `env` entries ("NAME=value") are added to (or replace in) the
  // environment, and "NAME" alone removes NAME.
  explicit PipedProcess(std::string program, std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
    std::signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    char error_name[] = "/tmp/tovrinax-test-stderr-XXXXXX";
    int error_fd = ::mkstemp(error_name);
    error_file_ = error_name;

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      std::string_view text = *entry;
      auto name = text.substr(0, text.find('='));
      bool replaced = false;
      for (const auto& change : env)
        if (std::string_view(change).substr(0, change.find('=')) == name) replaced = true;
      if (!replaced) environment.emplace_back(text);
    }
    for (const auto& change : env)
      if (change.find('=') != std::string::npos) environment.push_back(change);

    std::vector<std::string> argv_text{std::move(program)};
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
    int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(error_fd);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    if (spawned != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv_text[0]);
    }
  }
  ~PipedProcess() {
    if (!status_ && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    std::error_code ignored;
    std::filesystem::remove(error_file_, ignored);
  }
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;

  // Written as it is (add "\n" yourself); false once the program no longer reads.
  bool send(std::string_view text) {
    while (!text.empty()) {
      ssize_t written = ::write(in_, text.data(), text.size());
      if (written <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The next line of standard output; nothing when the output ended or nothing came in time
  // (`timeout` on an idle machine, stretched by the run's slowdown).
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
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

  // Waits for the end of the process: its exit status, or 128 + signal.
  int wait() {
    if (status_) return *status_;
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return *status_;
  }
  // The exit status once the process has ended within `limit` (stretched as above); none while it
  // still runs.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + scaled(limit);
    while (!status_) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      ::usleep(10000);
    }
    return status_;
  }
  // What the program wrote to its standard error so far.
  std::string standard_error() const {
    std::ifstream in(error_file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::filesystem::path error_file_;
  std::string pending_;
  std::optional<int> status_;
};

}  // namespace tovrinax::testing
