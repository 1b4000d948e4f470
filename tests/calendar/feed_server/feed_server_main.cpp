// The feed server stand-in as a program, for the program-level tests:
//
//   calendar-feed-server FOLDER
//
// serves every file of FOLDER at "/<file name>" (read afresh on each request, so a test changes a
// feed by rewriting its file; a file "<name>.status" holding a number answers that status instead)
// and prints "ready http://127.0.0.1:PORT" once it listens. It runs until it is stopped.
#include "feed_server.hpp"

#include <pthread.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: calendar-feed-server FOLDER\n";
    return 2;
  }
  std::filesystem::path folder = argv[1];
  tovrinax::testing::CalendarFeedServer server([folder](const std::string& path) -> std::pair<int, std::string> {
    auto name = std::filesystem::path(path).filename();
    auto read = [](const std::filesystem::path& file) -> std::optional<std::string> {
      std::ifstream in(file, std::ios::binary);
      if (!in) return std::nullopt;
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    };
    if (auto status = read(folder / (name.string() + ".status"))) return {std::stoi(*status), "refused"};
    if (auto feed = read(folder / name)) return {200, *feed};
    return {404, ""};
  });
  std::cout << "ready " << server.url("") << std::endl;
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
