#include "tools/dispatch.hpp"

#include "database/sqlite/sqlite.hpp"
#include "server/texts.hpp"
#include "tools/tools.hpp"

namespace tovrinax::mcp {
namespace {

template <class Reader, class Tool>
ToolResult run_with(const Json& arguments, Reader read, Tool tool, ToolContext& context) {
  auto args = read(arguments);
  if (!args) return std::unexpected(args.error());
  return tool(context, *args);
}

}  // namespace

ToolResult call_tool(ToolContext& context, std::string_view name, Json arguments) {
  if (arguments.is_null()) arguments = Json::object();
  try {
    if (name == "list_meetings") return run_with(arguments, read_list_meetings_args, list_meetings, context);
    if (name == "get_meeting") return run_with(arguments, read_get_meeting_args, get_meeting, context);
    if (name == "search_meetings") return run_with(arguments, read_search_args, search_meetings, context);
    if (name == "list_projects") return list_projects(context);
    if (name == "get_project_summary")
      return run_with(arguments, read_project_summary_args, get_project_summary, context);
    if (name == "list_open_items") return run_with(arguments, read_open_items_args, list_open_items, context);
  } catch (const ToolError& error) {
    return std::unexpected(error.text);
  } catch (const database::DatabaseError& error) {
    return std::unexpected(database_failure_text(error, "db.readFailed"));
  } catch (const std::exception& error) {
    // Not the library's failure: the tool's own.
    return std::unexpected(answer_text("tool.failed", {{"error", error.what()}}));
  }
  return std::unexpected(answer_text("dispatch.unknownTool", {{"name", std::string(name)}}));
}

}  // namespace tovrinax::mcp
