// The rows into which the items of a project summary are turned for export.
#pragma once

#include "records/record.hpp"
#include "records/text_basics.hpp"

namespace tovrinax {

enum class ItemKind { decision, todo, issue, info };
constexpr std::array<std::string_view, 4> variant_names(std::type_identity<ItemKind>) {
  return {"decision", "todo", "issue", "info"};
}

enum class ItemStatus { open, resolved, noted };
constexpr std::array<std::string_view, 3> variant_names(std::type_identity<ItemStatus>) {
  return {"open", "resolved", "noted"};
}

// "決定", "待辦", "問題" or "資訊": the key of the export label table for the kind.
std::string_view item_kind_label(ItemKind kind);

struct ExportItemRow {
  std::string id;
  std::string kind_label;
  std::string text;  // trimmed
  std::string meeting_title;
  bool is_decision = false;
  bool is_open_kind = false;  // a todo or an issue
  bool is_resolved = false;
};

// `Item` is the project summary's item record: id, kind, text, status, origin_meeting_title.
template <class Item>
ExportItemRow export_item_row(const Item& item) {
  return {.id = item.id,
          .kind_label = std::string(item_kind_label(item.kind)),
          .text = std::string(trim_whitespace(item.text)),
          .meeting_title = item.origin_meeting_title,
          .is_decision = item.kind == ItemKind::decision,
          .is_open_kind = item.kind == ItemKind::todo || item.kind == ItemKind::issue,
          .is_resolved = item.status == ItemStatus::resolved};
}

template <class Item>
std::vector<ExportItemRow> build_export_item_rows(const std::vector<Item>& items) {
  std::vector<ExportItemRow> rows;
  rows.reserve(items.size());
  for (const Item& item : items) rows.push_back(export_item_row(item));
  return rows;
}

}  // namespace tovrinax
