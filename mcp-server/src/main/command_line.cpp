/*
 * Turns the program's arguments into a single Command value, and separately works out the default
 * database path. Parsing prints nothing and opens no file, so acting on the result is left to the
 * caller. Parsing does not fill in the default path either.
 */
#include "main/command_line.hpp"

#include "platform/paths.hpp"

namespace tovrinax::mcp {

const std::string_view help_text =
    "Mirola MCP server (read-only, stdio)\n"
    "\n"
    "Usage: tovrinax-mcp [--db <path>] [--print-db-path] [--version]\n"
    "\n"
    "  --db <path>        Database file (default: the app's meeting_minutes.sqlite;\n"
    "                     env TOVRINAX_DB also works)\n"
    "  --print-db-path    Print the database path that would be used and exit\n"
    "  --version          Print the version and exit\n"
    "\n"
    "Register it in an MCP client as a command, e.g. Claude Desktop's\n"
    "claude_desktop_config.json: {\"mcpServers\": {\"tovrinax\": {\"command\": \"<path to this exe>\"}}}";

Command parse_command_line(const std::vector<std::string>& arguments, std::optional<std::string> environment_db) {
  Serve serve;
  // Set before the loop so that a --db argument replaces it; among several, the last wins.
  if (environment_db) serve.database = std::filesystem::path(*environment_db);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const auto& argument = arguments[i];
    if (argument == "--db") {
      if (i + 1 == arguments.size()) return UsageError{"--db needs a path"};
      // The increment consumes the value, so "--db --version" takes "--version" as the path.
      serve.database = std::filesystem::path(arguments[++i]);
    } else if (argument.starts_with("--db=")) {
      serve.database = std::filesystem::path(argument.substr(5));
    } else if (argument == "--print-db-path") {
      serve.print_path = true;
    } else if (argument == "--version" || argument == "-V") {
      // Returns at once, leaving later arguments unchecked: "--version --bogus" prints the
      // version, "--bogus --version" is a usage error.
      return PrintVersion{};
    } else if (argument == "--help" || argument == "-h") {
      return PrintHelp{};
    } else {
      return UsageError{"unknown argument: " + argument};
    }
  }
  return serve;
}

// Empty when the platform gives no data folder; the file's existence is not checked.
std::optional<std::filesystem::path> default_database_path() {
  auto folder = platform::app_data_dir(TOVRINAX_IDENTIFIER);
  if (!folder) return std::nullopt;
  return *folder / "meeting_minutes.sqlite";
}

}  // namespace tovrinax::mcp
