// How the DOCX and PDF writers lay out a table of the document model: how many columns it has
// (its widest row, the header included) and what share of the text width each column gets, by
// the length of what its cells hold. Header-only: the PDF writer's library uses it too.
#pragma once

#include "export/doc.hpp"
#include "records/utf8.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tovrinax::export_docs {

inline std::size_t table_column_count(const Table& table) {
  std::size_t columns = table.header.size();
  for (const auto& row : table.rows) columns = std::max(columns, row.size());
  return std::max<std::size_t>(columns, 1);
}

// The length of a cell as it reads on a line: an East Asian wide character counts twice; the
// longest of its lines counts.
inline double cell_text_length(const Runs& cell) {
  double longest = 0, line = 0;
  for (const auto& run : cell) {
    for (std::size_t at = 0; at < run.text.size();) {
      auto c = next_code_point(run.text, at);
      if (!c) continue;
      if (*c == U'\n') {
        longest = std::max(longest, line);
        line = 0;
        continue;
      }
      bool wide = (*c >= 0x1100 && *c <= 0x115F) || (*c >= 0x2E80 && *c <= 0xA4CF) || (*c >= 0xAC00 && *c <= 0xD7A3) ||
                  (*c >= 0xF900 && *c <= 0xFAFF) || (*c >= 0xFE30 && *c <= 0xFE4F) || (*c >= 0xFF00 && *c <= 0xFF60) ||
                  (*c >= 0xFFE0 && *c <= 0xFFE6) || (*c >= 0x1F300 && *c <= 0x1FAFF) || (*c >= 0x20000 && *c <= 0x3FFFD);
      line += wide ? 2 : 1;
    }
    if (run.link) line += static_cast<double>(run.link->size()) + 2;
  }
  return std::max(longest, line);
}

// Shares of the text width, one per column, adding up to 1: a column's share follows the length
// of its longest cell, counted between 4 and 40 so that short columns stay readable and one long
// cell does not squeeze the others to nothing.
inline std::vector<double> table_column_shares(const Table& table) {
  std::size_t columns = table_column_count(table);
  std::vector<double> weights(columns, 4.0);
  auto measure = [&](const std::vector<Runs>& cells) {
    for (std::size_t k = 0; k < cells.size(); ++k) weights[k] = std::max(weights[k], std::min(cell_text_length(cells[k]), 40.0));
  };
  measure(table.header);
  for (const auto& row : table.rows) measure(row);
  double total = 0;
  for (double weight : weights) total += weight;
  for (double& weight : weights) weight /= total;
  return weights;
}

// The share of the label column of a facts table.
inline constexpr double meta_label_share = 0.22;

}  // namespace tovrinax::export_docs
