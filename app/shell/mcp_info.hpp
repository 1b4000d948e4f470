// Where the MCP server program and the database are, so the settings page can show the user how
// to register the server with an AI assistant.
#pragma once

#include "records/json.hpp"

#include <filesystem>

namespace tovrinax {

class App;
class CommandTable;

// {"binaryPath", "binaryExists", "dbPath", "dbExists", "platform"} for a program in
// `program_dir` and a database in `data_dir`.
Json mcp_server_info_for(const std::filesystem::path& program_dir, const std::filesystem::path& data_dir);

void register_mcp_info_commands(CommandTable& table);

}  // namespace tovrinax
