// Writing and reading the rolling project summary's two columns of project_versions: the whole
// item list after a meeting (items_json) and what that meeting changed (update_json).
#pragma once

#include "records/project_items.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::projects {

inline bool is_actionable(ItemKind kind) { return kind == ItemKind::todo || kind == ItemKind::issue; }

// Compact JSON texts of the two columns.
std::string write_items_json(const std::vector<Item>& items);
std::string write_update_json(const ProgressUpdate& update);
// All or nothing: one unreadable item refuses the whole list; the error describes the fault.
std::expected<std::vector<Item>, std::string> read_items_json(std::string_view text);
std::expected<ProgressUpdate, std::string> read_update_json(std::string_view text);

}  // namespace tovrinax::projects
