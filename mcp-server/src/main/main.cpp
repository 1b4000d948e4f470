// tovrinax-mcp: the read-only MCP server an AI assistant starts to read the user's meetings.
#include "db/database.hpp"
#include "main/command_line.hpp"
#include "server/stdio.hpp"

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
  serve_stdio(path);
  return 0;
}
