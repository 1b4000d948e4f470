// A project's rolling summary as the desktop program stores it in project_versions: the items
// (items_json) and what one meeting changed (update_json). Reading is strict about required keys
// and value types, skips keys it does not know, and is all or nothing for a whole text.
#pragma once

#include "records/project_items.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::mcp {

// The records are the desktop program's own; only the reading rules are the server's.
using projects::ChangedEntry;
using projects::Item;
using projects::ItemChange;
using projects::ProgressUpdate;
using projects::SourceRef;
using tovrinax::ItemKind;
using tovrinax::ItemStatus;

// The error is a description of the fault, which no caller shows: a text that does not read
// counts as no items or an empty update.
std::expected<std::vector<Item>, std::string> read_project_items_mcp(std::string_view text);
std::expected<ProgressUpdate, std::string> read_progress_update_mcp(std::string_view text);

// "decision", "todo", "issue", "info".
std::string_view item_kind_name_mcp(ItemKind kind);
// The kind's name in the answers' language (Decision, To-do, Issue, Info).
std::string item_kind_answer_label(ItemKind kind);
std::string_view item_status_name(ItemStatus status);

}  // namespace tovrinax::mcp
