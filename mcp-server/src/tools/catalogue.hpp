// The tool catalogue that tools/list answers and tools/call checks names against.
#pragma once

#include "server/json_text.hpp"

namespace tovrinax::mcp {

// The six tools in their order: list_meetings, get_meeting, search_meetings, list_projects,
// get_project_summary, list_open_items.
Json build_tools_list();

}  // namespace tovrinax::mcp
