// A project's rolling summary as the desktop program stores it in project_versions: the items
// (items_json) and what one meeting changed (update_json). Reading is strict about required keys
// and value types, skips keys it does not know, and is all or nothing for a whole text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::mcp {

enum class ItemKind { decision, todo, issue, info };
enum class ItemStatus { open, resolved, noted };

struct SourceRef {
  std::string meeting_id;
  std::string meeting_title;
  std::string meeting_date;
  std::optional<std::string> section;
  std::optional<std::uint64_t> section_index;
  std::optional<std::string> quote;
  std::optional<double> start_time;
};

struct ItemChange {
  std::string meeting_id;
  std::string meeting_date;
  std::string before;
  std::string after;
};

struct Item {
  std::string id;
  ItemKind kind = ItemKind::decision;
  std::string text;
  ItemStatus status = ItemStatus::open;
  std::string origin_meeting_id;
  std::string origin_meeting_title;
  std::string origin_meeting_date;
  std::vector<SourceRef> sources;
  std::vector<ItemChange> history;
  std::optional<std::string> resolved_meeting_id;
};

struct ChangedEntry {
  std::string item_id;
  std::string before;
  std::string after;
};

struct ProgressUpdate {
  std::vector<std::string> added;
  std::vector<std::string> follow_up;
  std::vector<std::string> resolved;
  std::vector<ChangedEntry> changed;
  std::vector<std::string> warnings;
};

// The error is a description of the fault, which no caller shows: a text that does not read
// counts as no items or an empty update.
std::expected<std::vector<Item>, std::string> read_project_items_mcp(std::string_view text);
std::expected<ProgressUpdate, std::string> read_progress_update_mcp(std::string_view text);

// "decision", "todo", "issue", "info".
std::string_view item_kind_name_mcp(ItemKind kind);
// The kind's name in the answers' language (Decision, To-do, Issue, Info).
std::string item_kind_label(ItemKind kind);
std::string_view item_status_name(ItemStatus status);

}  // namespace tovrinax::mcp
