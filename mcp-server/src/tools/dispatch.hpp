// The one entry through which tools/call reaches the six tools, and what every tool is handed.
#pragma once

#include "db/database.hpp"
#include "meeting_search/date_time.hpp"
#include "server/json_text.hpp"

#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tovrinax::mcp {

struct ToolContext {
  Pool& pool;
  meeting_search::Date today;  // local, taken when the request was handled
};

// A tool's answer object, or the one error text the assistant receives.
using ToolResult = std::expected<Json, std::string>;

// Thrown inside a tool for a failure whose text is final (a lead-in before the database's text,
// a not-found message); a database error escaping a tool answers with its own text. The text is
// kept whole in `text`: what() ends at a NUL character that an argument quoted in it may hold.
struct ToolError : std::runtime_error {
  explicit ToolError(std::string message) : std::runtime_error(message), text(std::move(message)) {}
  std::string text;
};

ToolResult call_tool(ToolContext& context, std::string_view name, Json arguments);

}  // namespace tovrinax::mcp
