// The command line of tovrinax-mcp and where its database lies.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovrinax::mcp {

inline constexpr std::string_view version_line = "tovrinax-mcp 0.1.0";
extern const std::string_view help_text;

// What the arguments ask for.
struct Serve {
  std::optional<std::filesystem::path> database;  // from --db, else from TOVRINAX_DB
  bool print_path = false;
};
struct PrintVersion {};
struct PrintHelp {};
struct UsageError {
  std::string message;  // shown after "tovrinax-mcp: "
};
using Command = std::variant<Serve, PrintVersion, PrintHelp, UsageError>;

// `arguments` without the program name; `environment_db` is TOVRINAX_DB when set (even empty).
Command parse_command_line(const std::vector<std::string>& arguments, std::optional<std::string> environment_db);

// The database file of the desktop program in its data folder; none without a folder.
std::optional<std::filesystem::path> default_database_path();

}  // namespace tovrinax::mcp
