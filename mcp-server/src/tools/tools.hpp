// The six read-only tools of tovrinax-mcp. Each answers one JSON object or fails with one text
// (thrown as ToolError, or a database error whose text is passed on).
#pragma once

#include "tools/arguments.hpp"
#include "tools/dispatch.hpp"

namespace tovrinax::mcp {

Json list_meetings(ToolContext& context, const ListMeetingsArgs& args);
Json list_projects(ToolContext& context);
Json get_meeting(ToolContext& context, const GetMeetingArgs& args);
Json search_meetings(ToolContext& context, const SearchArgs& args);
Json list_open_items(ToolContext& context, const OpenItemsArgs& args);
Json get_project_summary(ToolContext& context, const ProjectSummaryArgs& args);

}  // namespace tovrinax::mcp
