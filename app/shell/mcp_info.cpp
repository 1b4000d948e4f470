/*
 * Works out where the MCP server program and the database should be and whether each is there. The
 * command takes the folder of the running program and the app's data folder; mcp_server_info_for
 * does the rest from these two paths alone, without the app.
 */
#include "shell/mcp_info.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/or_fail.hpp"
#include "platform/paths.hpp"
#include "text/messages.hpp"

namespace tovrinax {
namespace {
namespace fs = std::filesystem;

// Any entry at the path counts, a dangling link included.
std::string path_text(const fs::path& path) {
  // Paths are bytes here; the JSON writer replaces what is not valid UTF-8.
  return path.string();
}
}  // namespace

McpServerInfo mcp_server_info_for(const fs::path& program_dir, const fs::path& data_dir) {
  const fs::path candidates[] = {program_dir / "tovrinax-mcp", program_dir / "tovrinax-mcp-x86_64-unknown-linux-gnu"};
  // The plain name is preferred and also stands in when neither candidate exists, so the page has
  // a path to show even with binary_exists false.
  fs::path binary = candidates[0];
  bool binary_exists = false;
  for (const auto& candidate : candidates) {
    if (platform::entry_exists(candidate)) {
      binary = candidate;
      binary_exists = true;
      break;
    }
  }
  auto database = data_dir / "meeting_minutes.sqlite";
  return {.binary_path = path_text(binary),
          .binary_exists = binary_exists,
          .db_path = path_text(database),
          .db_exists = platform::entry_exists(database)};
}

void register_mcp_info_commands(CommandTable& table) {
  table.add("mcp_server_info", RunMode::task, [](CommandContext& context) {
    auto program = platform::current_exe();
    // Checked first because the server program is looked for beside this one, in its parent
    // folder.
    if (program.empty() || !program.has_parent_path()) throw CommandError(app_text(context.app(), "mcp.noProgramPath"));
    auto data = or_fail(context.app().data_dir());
    return mcp_server_info_for(program.parent_path(), data);
  });
}

}  // namespace tovrinax
