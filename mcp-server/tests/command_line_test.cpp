/*
 * Checks how the program's arguments and an optional database path from the environment become one
 * command. `outcome` flattens the parsed variant into a short string, so each case is a single
 * comparison. Two further tests cover the layout of the help text and the default path, the latter
 * by changing XDG_DATA_HOME for the whole process and putting it back.
 */
#include "main/command_line.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tovrinax::mcp {
namespace {

using Args = std::vector<std::string>;

// "serve PATH", "print PATH", "serve default", "version", "help" or "error: MESSAGE".
std::string outcome(const Args& args, std::optional<std::string> environment = std::nullopt) {
  auto command = parse_command_line(args, std::move(environment));
  if (auto* serve = std::get_if<Serve>(&command))
    return std::string(serve->print_path ? "print " : "serve ") + (serve->database ? serve->database->string() : "default");
  if (std::holds_alternative<PrintVersion>(command)) return "version";
  if (std::holds_alternative<PrintHelp>(command)) return "help";
  // std::get throws if the variant holds some other type, so a new kind of command fails here
  // until it gets its own branch.
  return "error: " + std::get<UsageError>(command).message;
}

TEST(CommandLine, chooses_the_database_from_the_last_option_then_the_environment) {
  EXPECT_EQ(outcome({}), "serve default");
  // An empty path, from the environment or from `--db=`, still counts as given and does not fall
  // back to the default.
  EXPECT_EQ(outcome({}, ""), "serve ");
  EXPECT_EQ(outcome({}, "/env.sqlite"), "serve /env.sqlite");
  EXPECT_EQ(outcome({"--db", "a.sqlite", "--db=b.sqlite"}, "/env.sqlite"), "serve b.sqlite");
  EXPECT_EQ(outcome({"--db="}), "serve ");
  // `--db` takes the next argument whatever it looks like, even another option's name.
  EXPECT_EQ(outcome({"--db", "--version"}), "serve --version");
  EXPECT_EQ(outcome({"--print-db-path", "--db", "x"}), "print x");
}

// Arguments are read from left to right, so the same pair in another order can give a different
// outcome.
TEST(CommandLine, stops_at_the_first_fault_or_request) {
  EXPECT_EQ(outcome({"--db"}), "error: --db needs a path");
  EXPECT_EQ(outcome({"--bogus", "--version"}), "error: unknown argument: --bogus");
  EXPECT_EQ(outcome({"--version", "--bogus"}), "version");
  EXPECT_EQ(outcome({"-V"}), "version");
  EXPECT_EQ(outcome({"-h", "--db"}), "help");
  EXPECT_EQ(outcome({"--help"}), "help");
  EXPECT_EQ(outcome({"--DB", "x"}), "error: unknown argument: --DB");
}

TEST(CommandLine, the_help_text_lines_up_its_options) {
  std::vector<std::string> lines;
  std::string_view text = help_text;
  for (auto at = text.find('\n'); at != std::string_view::npos; at = text.find('\n')) {
    lines.emplace_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  lines.emplace_back(text);
  ASSERT_EQ(lines.size(), 11u);
  // Column 21 holds the first letter of each description, with two spaces before it.
  for (int i : {4, 5, 6, 7}) EXPECT_NE(lines[i][21], ' ') << lines[i];
  for (int i : {4, 5, 6, 7}) EXPECT_EQ(lines[i].substr(19, 2), "  ") << lines[i];
}

TEST(CommandLine, the_default_database_is_the_desktop_programs_own) {
  auto* saved = std::getenv("XDG_DATA_HOME");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string restore = saved ? saved : "";
  setenv("XDG_DATA_HOME", "/data/home", 1);
  EXPECT_EQ(default_database_path(), std::filesystem::path("/data/home/" TOVRINAX_TEST_IDENTIFIER "/meeting_minutes.sqlite"));
  if (saved) {
    setenv("XDG_DATA_HOME", restore.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

}  // namespace
}  // namespace tovrinax::mcp
