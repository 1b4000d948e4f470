// Where the MCP server program and the database are, so the settings page can show the user how
// to register the server with an AI assistant.
#pragma once

#include "records/record.hpp"

#include <filesystem>
#include <string>

namespace tovrinax {

class App;
class CommandTable;

struct McpServerInfo {
  std::string binary_path;
  bool binary_exists = false;
  std::string db_path;
  bool db_exists = false;
  std::string platform = "linux";
};
constexpr auto record_layout(std::type_identity<McpServerInfo>) {
  using I = McpServerInfo;
  return record<I>("McpInfo", field<&I::binary_path>("binaryPath"), field<&I::binary_exists>("binaryExists"),
                   field<&I::db_path>("dbPath"), field<&I::db_exists>("dbExists"), field<&I::platform>("platform"));
}

// The server program in `program_dir` and the database in `data_dir`.
McpServerInfo mcp_server_info_for(const std::filesystem::path& program_dir, const std::filesystem::path& data_dir);

void register_mcp_info_commands(CommandTable& table);

}  // namespace tovrinax
