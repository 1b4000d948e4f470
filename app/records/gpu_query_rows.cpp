/*
 * Reads comma-separated tool output into typed rows. The parse functions share read_lines, which
 * splits the lines and checks the number of pieces, and each passes it a lambda that converts
 * pieces by position. Those positions must follow the column order of the matching query in the
 * header. An unreadable figure either drops the line or becomes none or 0, depending on the
 * column.
 */
#include "records/gpu_query_rows.hpp"

#include "records/text_basics.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <span>

namespace tovrinax {
namespace {

using Pieces = std::span<const std::string_view>;

// A decimal number, also "inf", "infinity" and "nan" in any letter case, with an optional sign.
std::optional<float> real_number(std::string_view piece) {
  // std::from_chars accepts no plus sign, so one is removed: "+8.9" reads as 8.9. Before a second
  // sign it stays and the number is refused; otherwise "+-8" would read as -8.
  if (piece.starts_with('+') && piece.size() > 1 && piece[1] != '-' && piece[1] != '+') piece.remove_prefix(1);
  float value{};
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // The number must fill the whole piece, so "8.9x" is refused rather than read as 8.9.
  if (piece.empty() || error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// Each line split at "," with trimmed pieces; lines with fewer than `columns` pieces or that
// `read_row` refuses are skipped.
template <class Row, class ReadRow>
std::vector<Row> read_lines(std::string_view output, std::size_t columns, ReadRow read_row) {
  std::vector<Row> rows;
  std::vector<std::string_view> pieces;
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);

    // The pieces are views into the output and the vector is reused for the next line, so a row
    // must copy the text it keeps.
    pieces.clear();
    for (std::size_t start = 0;;) {
      std::size_t comma = line.find(',', start);
      // At the last piece `comma` is npos; the length is then at least what remains, and substr
      // cuts it to the end of the line.
      pieces.push_back(trim_whitespace(line.substr(start, comma - start)));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    // An empty line yields one empty piece and is dropped here, as the readers ask for three
    // columns or more. Surplus pieces do no harm to the count.
    if (pieces.size() < columns) continue;
    if (std::optional<Row> row = read_row(Pieces(pieces))) rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace

std::vector<GpuCapRow> parse_gpu_cap_rows(std::string_view output) {
  return read_lines<GpuCapRow>(output, 4, [](Pieces p) -> std::optional<GpuCapRow> {
    auto total = parse_unsigned<std::uint64_t>(p[1]);
    auto free = parse_unsigned<std::uint64_t>(p[2]);
    if (!total || !free) return std::nullopt;
    // An unreadable compute capability leaves that member none and keeps the card, unlike the two
    // memory figures.
    return GpuCapRow{std::string(p[0]), *total, *free, real_number(p[3])};
  });
}

std::vector<GpuLoadRow> parse_gpu_load_rows(std::string_view output) {
  return read_lines<GpuLoadRow>(output, 7, [](Pieces p) -> std::optional<GpuLoadRow> {
    auto index = parse_unsigned<std::uint32_t>(p[0]);
    auto used = parse_unsigned<std::uint64_t>(p[3]);
    auto total = parse_unsigned<std::uint64_t>(p[4]);
    auto free = parse_unsigned<std::uint64_t>(p[5]);
    if (!index || !used || !total || !free) return std::nullopt;
    return GpuLoadRow{*index, std::string(p[1]), std::string(p[2]), *used, *total, *free,
                      parse_unsigned<std::uint32_t>(p[6]).value_or(0)};
  });
}

std::vector<GpuListRow> parse_gpu_list_rows(std::string_view output) {
  return read_lines<GpuListRow>(output, 6, [](Pieces p) -> std::optional<GpuListRow> {
    auto index = parse_unsigned<std::uint32_t>(p[0]);
    auto total = parse_unsigned<std::uint64_t>(p[2]);
    auto free = parse_unsigned<std::uint64_t>(p[3]);
    if (!index || !total || !free) return std::nullopt;
    return GpuListRow{*index, std::string(p[1]), *total, *free, real_number(p[4]),
                      parse_unsigned<std::uint64_t>(p[5]).value_or(0)};
  });
}

std::vector<GpuPickRow> parse_gpu_pick_rows(std::string_view output) {
  return read_lines<GpuPickRow>(output, 4, [](Pieces p) -> std::optional<GpuPickRow> {
    // This query lists free memory before total, the reverse of the other card queries.
    auto index = parse_unsigned<std::uint32_t>(p[0]);
    auto free = parse_unsigned<std::uint64_t>(p[1]);
    auto total = parse_unsigned<std::uint64_t>(p[2]);
    if (!index || !free || !total) return std::nullopt;
    return GpuPickRow{*index, *free, *total, parse_unsigned<std::uint32_t>(p[3]).value_or(0)};
  });
}

std::vector<GpuAppRow> parse_gpu_app_rows(std::string_view output) {
  return read_lines<GpuAppRow>(output, 3, [](Pieces p) -> std::optional<GpuAppRow> {
    // No figure is required here, so a line with three pieces gives a row even when its memory is
    // not a number.
    return GpuAppRow{std::string(p[0]), std::string(p[1]), parse_unsigned<std::uint64_t>(p[2])};
  });
}

}  // namespace tovrinax
