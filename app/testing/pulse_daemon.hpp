// Test fixture: a private PulseAudio daemon (tests/support/pulse-daemon) with a null sink "spk"
// ("Test Speakers") standing in for the speakers and a FIFO-fed source "mic" ("Test Microphone").
// The daemon ends with the fixture, and with the test process should that die first.
#pragma once

#include "testing/slowdown.hpp"
#include "testing/temp_dir.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tovrinax::testing {

inline std::filesystem::path source_dir() {
#ifdef TOVRINAX_SOURCE_DIR
  return TOVRINAX_SOURCE_DIR;
#else
  const char* dir = std::getenv("TOVRINAX_SOURCE_DIR");
  if (!dir) throw std::runtime_error("TOVRINAX_SOURCE_DIR is not set");
  return dir;
#endif
}

// Runs a program to its end with `environment` added, its output discarded; answers its exit
// status (-1: not started).
inline int run_program(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
  std::vector<std::string> env_strings;
  for (char** entry = environ; *entry; ++entry) env_strings.emplace_back(*entry);
  env_strings.insert(env_strings.end(), environment.begin(), environment.end());
  std::vector<char*> env;
  for (auto& entry : env_strings) env.push_back(entry.data());
  env.push_back(nullptr);
  std::vector<std::string> owned = arguments;
  std::vector<char*> argv;
  for (auto& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A mono float tone as 16-bit samples.
inline std::vector<std::int16_t> tone_s16(double frequency, double amplitude, unsigned rate, std::size_t samples,
                                          std::size_t start = 0) {
  std::vector<std::int16_t> out(samples);
  for (std::size_t i = 0; i < samples; ++i)
    out[i] = static_cast<std::int16_t>(
        std::lround(amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * frequency * (start + i) / rate)));
  return out;
}

class PulseDaemon {
 public:
  explicit PulseDaemon(unsigned speaker_rate = 48000) {
    std::string script = (source_dir() / "tests/support/pulse-daemon").string();
    std::string folder = dir_.path().string();
    std::string rate = std::to_string(speaker_rate);
    // The script stretches its wait for the daemon by the same factor as the test's own limits.
    ::setenv("TOVRINAX_TEST_SLOWDOWN", std::to_string(slowdown()).c_str(), 0);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // The daemon must not outlive the test process.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(script.c_str(), script.c_str(), folder.c_str(), rate.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (!line.starts_with("ready ")) {
      stop();
      throw std::runtime_error("the test PulseAudio daemon did not start: " + line);
    }
    server_ = line.substr(6);
  }
  ~PulseDaemon() {
    stop_feeding();
    stop();
  }
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  // "unix:<folder>/native"
  const std::string& server() const { return server_; }
  const std::filesystem::path& folder() const { return dir_.path(); }

  // `pactl ARGS…` against this daemon; answers its exit status.
  int pactl(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"pactl", "--server=" + server_});
    return run_program(arguments);
  }

  // Plays mono 16-bit samples at `rate` into the speakers and waits until they have been played.
  int play(const std::vector<std::int16_t>& samples, unsigned rate) const {
    auto file = dir_.path() / ("play-" + std::to_string(++played_) + ".raw");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    return run_program({"pacat", "--server=" + server_, "--playback", "--device=spk", "--format=s16le",
                        "--rate=" + std::to_string(rate), "--channels=1", "--latency-msec=50", "--raw", file.string()});
  }

  // Writes to the microphone's FIFO in real time, 20 ms at a time, until stopped: a tone of
  // `frequency` Hz at `amplitude` (0 gives digital silence).
  void feed_microphone(double frequency, double amplitude) {
    stop_feeding();
    feeding_ = true;
    feeder_ = std::thread([this, frequency, amplitude] {
      // Non-blocking, so a daemon that stopped reading cannot hang the fixture.
      int fifo = ::open((dir_.path() / "mic.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fifo < 0) return;
      constexpr unsigned rate = 16000;
      constexpr std::size_t block = rate / 50;
      auto next = std::chrono::steady_clock::now();
      for (std::size_t written = 0; feeding_; written += block) {
        auto samples = tone_s16(frequency, amplitude, rate, block, written);
        if (::write(fifo, samples.data(), samples.size() * 2) < 0 && errno != EAGAIN) break;
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
      }
      ::close(fifo);
    });
  }
  void stop_feeding() {
    feeding_ = false;
    if (feeder_.joinable()) feeder_.join();
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  TempDir dir_;
  pid_t pid_ = -1;
  std::string server_;
  std::atomic<bool> feeding_{false};
  std::thread feeder_;
  mutable int played_ = 0;
};

}  // namespace tovrinax::testing
