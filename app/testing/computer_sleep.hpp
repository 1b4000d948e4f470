// For tests: the computer's sleep as the clocks of one process see it, without suspending the
// machine. A time namespace of the child's own runs its boot-time clock ahead, as a suspend would.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <expected>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#ifndef CLONE_NEWTIME
#define CLONE_NEWTIME 0x00000080
#endif

namespace tovrinax::testing {

namespace computer_sleep_detail {

// Moves this (single-threaded) process into a time namespace whose CLOCK_BOOTTIME is `length`
// ahead of its parent's; CLOCK_MONOTONIC and the wall clock stay. Why not, when it cannot.
inline std::optional<std::string> clock_ahead(std::chrono::seconds length) {
  // A new user namespace gives an unprivileged test the right to make a time namespace.
  if (::unshare(CLONE_NEWUSER | CLONE_NEWTIME) != 0 && ::unshare(CLONE_NEWTIME) != 0)
    return std::string("no time namespace can be made here: ") + std::strerror(errno);
  {
    std::ofstream offsets("/proc/self/timens_offsets");
    offsets << "boottime " << length.count() << " 0";
    offsets.close();
    if (!offsets) return std::string("the offset of the boot-time clock was refused");
  }
  int entry = ::open("/proc/self/ns/time_for_children", O_RDONLY | O_CLOEXEC);
  if (entry < 0) return std::string("the new time namespace cannot be opened: ") + std::strerror(errno);
  int entered = ::setns(entry, CLONE_NEWTIME);
  int why = errno;
  ::close(entry);
  if (entered != 0) return std::string("the new time namespace cannot be entered: ") + std::strerror(why);
  return std::nullopt;
}

inline void write_all(int fd, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    auto wrote = ::write(fd, text.data() + at, text.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    at += static_cast<std::size_t>(wrote);
  }
}

}  // namespace computer_sleep_detail

// Runs `work` in a child process and answers the text it returned (or what went wrong in the
// child). The `sleep` it is handed is the computer sleeping for `length`: afterwards the child's
// boot-time clock is that much further on, while steady_clock (CLOCK_MONOTONIC) and the wall
// clock are not. `work` reports through its text only (an assertion in the child is not seen)
// and runs alone in its process: no threads of the parent are there. The error is why this system
// cannot make the clocks jump (user or time namespaces not allowed): the test skips then.
inline std::expected<std::string, std::string> run_across_sleep(
    std::chrono::seconds length, const std::function<std::string(const std::function<void()>& sleep)>& work) {
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) return "no pipe to the child: " + std::string(std::strerror(errno));
  pid_t child = ::fork();
  if (child < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return "no child process: " + std::string(std::strerror(errno));
  }
  if (child == 0) {
    ::close(channel[0]);
    std::string answer;
    auto sleep = [&] {
      if (auto why = computer_sleep_detail::clock_ahead(length)) {
        computer_sleep_detail::write_all(channel[1], "unavailable:" + *why);
        ::_exit(0);
      }
    };
    try {
      answer = "answer:" + work(sleep);
    } catch (const std::exception& error) {
      answer = std::string("answer:the child threw: ") + error.what();
    }
    computer_sleep_detail::write_all(channel[1], answer);
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string said;
  char buffer[4096];
  for (;;) {
    auto got = ::read(channel[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    said.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (said.starts_with("unavailable:")) return std::unexpected(said.substr(12));
  if (said.starts_with("answer:")) return said.substr(7);
  return "the child ended without an answer (wait status " + std::to_string(status) + ")";
}

}  // namespace tovrinax::testing
