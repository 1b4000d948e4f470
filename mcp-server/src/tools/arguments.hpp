// The argument records of the tools. Reading checks keys and JSON types only; each tool applies
// its own defaults, caps and trimming. A record that cannot be read stops the call with the
// "invalid arguments" text and the reader's message.
#pragma once

#include "server/json_text.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::mcp {

struct ListMeetingsArgs {
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> project_id;
  std::optional<bool> unassigned;
  std::optional<std::string> title_contains;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
};

struct GetMeetingArgs {
  std::string meeting_id;
  std::optional<bool> include_summary;
  std::optional<bool> include_notes;
  std::optional<bool> include_transcript;
  std::optional<double> transcript_from_seconds;
  std::optional<double> transcript_to_seconds;
  std::optional<std::uint64_t> transcript_offset;
  std::optional<std::uint64_t> max_transcript_chars;
};

struct SearchArgs {
  std::string query;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::string> project_id;
  std::vector<std::string> meeting_ids;
  std::optional<std::vector<std::string>> kinds;
  std::optional<bool> infer_dates;
  std::optional<std::uint64_t> limit;
};

struct ProjectSummaryArgs {
  std::string project_id;
  std::optional<bool> include_resolved;
  std::optional<bool> include_history;
  std::optional<bool> include_progress_updates;
  std::optional<std::uint64_t> max_updates;
};

struct OpenItemsArgs {
  std::optional<std::string> project_id;
  std::optional<std::uint64_t> limit;
};

// Each takes the call's `arguments` (an object read by key, or an array read by position).
std::expected<ListMeetingsArgs, std::string> read_list_meetings_args(const Json& arguments);
std::expected<GetMeetingArgs, std::string> read_get_meeting_args(const Json& arguments);
std::expected<SearchArgs, std::string> read_search_args(const Json& arguments);
std::expected<ProjectSummaryArgs, std::string> read_project_summary_args(const Json& arguments);
std::expected<OpenItemsArgs, std::string> read_open_items_args(const Json& arguments);

}  // namespace tovrinax::mcp
