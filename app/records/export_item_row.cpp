/*
 * Turns an item's kind into the Traditional Chinese text under which export_label finds its
 * translations.
 */
#include "records/export_item_row.hpp"

namespace tovrinax {

std::string_view item_kind_label(ItemKind kind) {
  switch (kind) {
    case ItemKind::decision: return "決定";
    case ItemKind::todo: return "待辦";
    case ItemKind::issue: return "問題";
    case ItemKind::info: break;
  }
  return "資訊";
}

}  // namespace tovrinax
