// tovrinax-mcp: the read-only MCP server an AI assistant starts to read the user's meetings.
#include "db/database.hpp"
#include "main/command_line.hpp"
#include "server/stdio.hpp"

#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>

namespace {

using namespace tovrinax::mcp;

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "tovrinax-mcp: " << message << "\n\n" << help_text << "\n";
  std::cerr.flush();
  std::exit(2);
}

// The signals that end the server (a client's or the system's SIGTERM, Ctrl-C, a closed
// terminal): taken from a descriptor the loop watches, so the server closes the database as it
// does at the end of its input. Blocked before any thread starts, so none of them takes one.
struct EndSignals {
  sigset_t set{};
  int fd = -1;

  EndSignals() {
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return;
    fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    // Without the descriptor the signals keep their default: they end the process at once.
    if (fd < 0) ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  }

  // After the server has closed: the signal that ended it, if one did, ends the process as it
  // would have at once, so that the one who sent it sees it.
  void pass_on() {
    signalfd_siginfo received{};
    if (fd < 0 || ::read(fd, &received, sizeof received) != static_cast<ssize_t>(sizeof received)) return;
    std::signal(static_cast<int>(received.ssi_signo), SIG_DFL);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(static_cast<int>(received.ssi_signo));
  }
};

}  // namespace

int main(int argc, char** argv) {
  // A client that closes its end must give a write error to report, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  tzset();

  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::optional<std::string> environment_db;
  if (const char* value = std::getenv("TOVRINAX_DB")) environment_db = value;

  auto command = parse_command_line(arguments, environment_db);
  if (auto* error = std::get_if<UsageError>(&command)) usage_error(error->message);
  if (std::holds_alternative<PrintVersion>(command)) {
    std::cout << version_line << "\n";
    return 0;
  }
  if (std::holds_alternative<PrintHelp>(command)) {
    std::cout << help_text << "\n";
    return 0;
  }
  auto serve = std::get<Serve>(command);
  auto path = serve.database ? *serve.database : default_database_path().value_or(std::filesystem::path());
  if (!serve.database && path.empty()) usage_error("cannot determine the app data folder; pass --db <path>");
  if (serve.print_path) {
    std::cout << display_path(path) << "\n";
    return 0;
  }
  std::cerr << version_line << ": read-only database " << display_path(path) << "\n";
  std::cerr.flush();
  EndSignals end_signals;
  serve_stdio(path, {.stop = end_signals.fd});
  end_signals.pass_on();
  return 0;
}
