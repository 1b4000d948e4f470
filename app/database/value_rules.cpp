/*
 * Checks one JSON row against the columns of its table, mends in place what can be mended and
 * reports the repairs. read_table_shape builds a TableShape from SQLite's table_info, taking a
 * column's kind from its declared type and its meaning from its name. check_row_values hands that
 * shape and the row to a RowChecker, which walks the columns in declared order until the row is
 * refused. For a missing or unusable value, fill picks null, a time, the default or an empty
 * value. Later columns see the row as already repaired, so a mended time can serve its sibling.
 */
#include "database/value_rules.hpp"

#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "records/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

namespace tovrinax::database {

namespace {

using nlohmann::json;
using Problem = ValueRepair::Problem;
using Kind = ColumnShape::Kind;
using Meaning = ColumnShape::Meaning;

constexpr std::string_view time_columns[] = {"created_at", "updated_at", "deleted_at", "added_at", "started_at",
                                             "start_time", "end_time",   "result_backup_timestamp"};
constexpr std::string_view identifier_columns[] = {
    "id",           "meeting_id",         "project_id",   "speaker_key",        "voiceprint_id", "suggested_voiceprint_id",
    "split_from",   "source_meeting_id",  "workspace_id", "trashed_project_id", "summary_server_id"};
// "timestamp" stands here and not among the time columns, so a text such as "0" passes there and
// only its length is checked.
constexpr std::string_view name_columns[] = {
    "title",  "name",        "display_name", "term",         "source_title", "email",          "speaker",
    "language", "status",    "origin",       "source",       "category",     "reason",         "meeting_mode",
    "title_source", "visibility", "speaker_origin", "match_state", "embedding_model", "audio_file", "sources_file",
    "timestamp"};

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The match is exact and case-sensitive. A column in none of the lists is plain: it is checked by
// its kind alone, and its text only against the long-text limit.
ColumnShape::Meaning meaning_of(std::string_view column) {
  if (listed(time_columns, column)) return ColumnShape::Meaning::time;
  if (listed(identifier_columns, column)) return ColumnShape::Meaning::identifier;
  if (listed(name_columns, column)) return ColumnShape::Meaning::name;
  return ColumnShape::Meaning::plain;
}

// Follows the order of SQLite's affinity rules, and the order matters: "INT" is looked for first,
// so "FLOATING POINT" counts as integer. A type that matches nothing, such as NUMERIC or an empty
// one, gives Kind::any, whose values are not checked unless the column is a time column.
Kind kind_of_declared(std::string type) {
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (type.find("INT") != std::string::npos) return Kind::integer;
  if (type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
      type.find("TEXT") != std::string::npos)
    return Kind::text;
  if (type.find("BLOB") != std::string::npos) return Kind::blob;
  if (type.find("REAL") != std::string::npos || type.find("FLOA") != std::string::npos ||
      type.find("DOUB") != std::string::npos)
    return Kind::real;
  return Kind::any;
}

// The first `chars` characters of UTF-8 text, counted as the limits count them (utf8_char_count),
// so that a cut text is within the limit it was cut for.
std::string first_chars(std::string_view text, std::size_t chars) { return std::string(first_utf8_chars(text, chars)); }

// The value as a repair shows it: at most 80 characters.
std::string shown(const json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) {
    std::string_view text = value.get_ref<const std::string&>();
    // 80 characters of UTF-8 take at most 320 bytes, so the first 400 bytes are enough to decide
    // and a huge text is not counted whole. A longer text keeps 79 characters, which leaves room
    // for the ellipsis.
    return utf8_char_count(text.substr(0, 400)) > 80 || text.size() > 400 ? first_chars(text.substr(0, 400), 79) + "…"
                                                                    : std::string(text);
  }
  // The replace handler keeps dump from throwing when a nested string holds invalid UTF-8.
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  return utf8_char_count(text) > 80 ? first_chars(text, 79) + "…" : text;
}

// True only when the number uses up the whole text: for an integer "3" passes, while "2.6" stops
// at the point and "3 " at the space. A number too large for T comes back as an error from
// from_chars.
template <class T>
bool whole_text_number(std::string_view text, T& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// What the readers make of a value in a time stamp column; none when they could not read it.
std::optional<std::string> readable_time(const json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (parse_time_stamp(text)) return text;
    return std::nullopt;
  }
  // A number would be stored as text by the column's affinity, which no reader parses: it is
  // written as the time stamp it stands for (Unix seconds).
  if (value.is_number_integer() || value.is_number_unsigned()) {
    // Such a value would turn negative in the signed conversion below and stand for a wrong date.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    if (auto time = time_from_unix_seconds(value.get<std::int64_t>())) return format_time_stamp(*time);
  }
  return std::nullopt;
}

// Checks a single row in a single run: it keeps references to the shape and the row, which must
// outlive it, and run moves the list of repairs out at the end.
class RowChecker {
 public:
  RowChecker(const TableShape& shape, json& row, std::chrono::system_clock::time_point now)
      : shape_(shape), row_(row), now_(now) {}

  std::vector<ValueRepair> run() {
    for (const auto& column : shape_.columns) {
      check(column);
      // Once the row is refused the remaining columns stay unchecked, but repairs made before that
      // remain in the row and in the list.
      if (refused_) break;
    }
    return std::move(repairs_);
  }

 private:
  void note(const ColumnShape& column, Problem problem, std::string given, json now, std::size_t limit = 0) {
    repairs_.push_back({shape_.table, column.name, problem, std::move(given), std::move(now), limit});
    if (problem == Problem::row_refused) refused_ = true;
  }

  // A required column without a usable value: its default, or the empty value of its kind.
  void fill(const ColumnShape& column, std::string given, Problem problem) {
    // A key gets no substitute, since an invented one could collide with another row or break the
    // link to it. The tests below run from here in order, so a required time column takes a time
    // even if it has a default.
    if (column.key) return note(column, Problem::row_refused, given, nullptr);
    if (!column.required) {
      row_[column.name] = nullptr;
      return note(column, problem, given, nullptr);
    }
    if (column.meaning == Meaning::time) {
      auto time = sibling_time(column.name).value_or(now_text());
      row_[column.name] = time;
      return note(column, problem, given, time);
    }
    if (column.has_default) {
      // The column is removed so that the database fills in its default; a null left in place
      // would be written as null. This destroys the value that the check methods hold by
      // reference, so they must return right after fill.
      row_.erase(column.name);
      return note(column, problem, given, column.default_text);
    }
    json empty = column.kind == Kind::integer ? json(0) : column.kind == Kind::real ? json(0.0) : json("");
    row_[column.name] = empty;
    note(column, problem, given, empty);
  }

  // A broken creation or change time takes the row's other one when that one reads.
  std::optional<std::string> sibling_time(std::string_view column) {
    // Only these two columns stand in for each other. If both are broken, the one declared first
    // finds no sibling and takes the current time, and the second then copies that repaired value.
    std::string_view other = column == "created_at" ? "updated_at" : column == "updated_at" ? "created_at" : "";
    if (other.empty()) return std::nullopt;
    auto found = row_.find(std::string(other));
    if (found == row_.end()) return std::nullopt;
    return readable_time(*found);
  }

  void check(const ColumnShape& column) {
    auto found = row_.find(column.name);
    if (found == row_.end()) {
      // Left out: the database fills a default; a required column without one would fail the write.
      if (column.key || (column.required && !column.has_default)) fill(column, "", Problem::missing);
      return;
    }
    json& value = *found;
    // An explicit null differs from a column left out: the database would not replace it with the
    // default, so a required column needs fill even when it has one.
    if (value.is_null()) {
      if (column.required || column.key) fill(column, "", Problem::missing);
      return;
    }
    // The meaning goes before the kind, because a time column declared as text would otherwise
    // accept "yesterday".
    if (column.meaning == Meaning::time) return check_time(column, value);
    switch (column.kind) {
      case Kind::integer: return check_integer(column, value);
      case Kind::real: return check_real(column, value);
      // JSON text cannot carry the bytes of a blob, so whatever non-null value is given here is
      // dropped.
      case Kind::blob: return fill(column, shown(value), Problem::not_a_text);
      case Kind::text: return check_text(column, value);
      case Kind::any: return;
    }
  }

  void check_time(const ColumnShape& column, json& value) {
    auto readable = readable_time(value);
    // A text that parses stays exactly as written, older forms included, and is not reported.
    if (readable && value.is_string()) return;
    auto given = shown(value);
    if (readable) {
      value = *readable;
      return note(column, Problem::not_a_time, given, *readable);
    }
    // A broken deletion time still says the row was deleted: it stays in the trash from now.
    if (column.name == "deleted_at") {
      // fill would put null into an optional column, and with it the mark of deletion would be
      // lost.
      value = now_text();
      return note(column, Problem::not_a_time, given, now_text());
    }
    fill(column, given, Problem::not_a_time);
  }

  void check_integer(const ColumnShape& column, json& value) {
    if (value.is_boolean() || value.is_number_integer() || value.is_number_unsigned()) {
      // SQLite integers are signed 64-bit, so a larger unsigned value has no place in the column.
      if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        fill(column, shown(value), Problem::not_a_number);
      return;
    }
    std::int64_t whole = 0;
    if (value.is_string() && whole_text_number(value.get_ref<const std::string&>(), whole)) {
      // "3" becomes 3 without a report, since nothing is lost.
      value = whole;
      return;
    }
    if (value.is_number_float()) {
      double real = value.get<double>();
      // The bound lies just under 2^63, about 9.223e18, so llround cannot overflow. NaN, infinity
      // and larger values go on to fill.
      if (std::isfinite(real) && std::abs(real) < 9.2e18) {
        auto given = shown(value);
        value = static_cast<std::int64_t>(std::llround(real));
        // Only a lost fraction is reported: 2.6 is stored as 3 with a note, 2.0 as 2 without one.
        // Halves round away from zero, so 2.5 also gives 3.
        if (std::nearbyint(real) != real) note(column, Problem::not_a_number, given, value);
        return;
      }
    }
    fill(column, shown(value), Problem::not_a_number);
  }

  void check_real(const ColumnShape& column, json& value) {
    if (value.is_number()) return;
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      double real = 0;
      // from_chars also reads "inf" and "nan" as doubles, hence the test for a finite number.
      if (whole_text_number(text, real) && std::isfinite(real)) {
        value = real;
        return;
      }
    }
    fill(column, shown(value), Problem::not_a_number);
  }

  void check_text(const ColumnShape& column, json& value) {
    const bool identifier = column.meaning == Meaning::identifier;
    const bool name = column.meaning == Meaning::name;
    if (value.is_boolean()) {
      value = value.get<bool>() ? "1" : "0";
    } else if (value.is_number()) {
      // What the column's affinity would store; made here so that the length rules see it.
      value = value.dump();
    } else if (value.is_structured()) {
      // Written as its JSON text, which a long text column may hold; a name or a key may not.
      if (identifier || name) fill(column, shown(value), Problem::not_a_text);
      return;
    }
    const auto& text = value.get_ref<const std::string&>();
    // An identifier is not cut: two long ones with the same first 256 characters would become the
    // same. At 257 characters a key or required identifier refuses the row, and an optional one
    // becomes null.
    if (identifier) {
      if (utf8_char_count(text) > max_identifier_chars) {
        auto given = shown(value);
        if (column.key || column.required) return note(column, Problem::row_refused, given, nullptr);
        value = nullptr;
        return note(column, Problem::too_long, given, nullptr, max_identifier_chars);
      }
    } else if (name && utf8_char_count(text) > max_name_chars) {
      auto given = shown(value);
      // `text` points into `value`, so the cut is made as a separate string before it replaces the
      // original; `given` is taken earlier for the same reason.
      value = first_chars(text, max_name_chars);
      note(column, Problem::too_long, given, nullptr, max_name_chars);
    } else if (text.size() > max_long_text_bytes) {
      auto given = shown(value);
      value = std::string(utf8_head_bytes(text, max_long_text_bytes));
      note(column, Problem::too_long, given, nullptr, max_long_text_bytes);
    }
  }

  // The time stamp of `now`, written only for a row that needs it.
  const std::string& now_text() {
    // An empty string means not formatted yet. The cast is there because the tick of system_clock
    // differs between platforms.
    if (now_text_.empty()) now_text_ = format_time_stamp(std::chrono::time_point_cast<std::chrono::nanoseconds>(now_));
    return now_text_;
  }

  const TableShape& shape_;
  json& row_;
  std::chrono::system_clock::time_point now_;
  std::string now_text_;
  std::vector<ValueRepair> repairs_;
  bool refused_ = false;
};

}  // namespace

// The pointer leads into `columns` and holds only while that vector is unchanged; null means there
// is no such column.
const ColumnShape* TableShape::find(std::string_view column) const {
  for (const auto& shape : columns)
    if (shape.name == column) return &shape;
  return nullptr;
}

std::vector<std::string> TableShape::names() const {
  std::vector<std::string> list;
  for (const auto& column : columns) list.push_back(column.name);
  return list;
}

TableShape read_table_shape(Connection& connection, std::string_view table) {
  TableShape shape{std::string(table), {}};
  auto info = connection.query(fmt::format("PRAGMA table_info({})", table));
  while (info.step()) {
    ColumnShape column;
    column.name = info.get<std::string>("name");
    column.kind = kind_of_declared(info.get<std::optional<std::string>>("type").value_or(""));
    column.required = info.get<std::int64_t>("notnull") != 0;
    auto default_sql = info.get<std::optional<std::string>>("dflt_value");
    column.has_default = default_sql.has_value();
    if (default_sql) {
      // dflt_value is SQL source, so a text default arrives as 'other' with its quotes, which come
      // off here. An expression or a number stays as written.
      column.default_text = *default_sql;
      if (column.default_text.size() >= 2 && column.default_text.front() == '\'' && column.default_text.back() == '\'')
        column.default_text = column.default_text.substr(1, column.default_text.size() - 2);
    }
    // pk is the column's position in the primary key, counted from 1, and 0 outside it. It is read
    // apart from notnull because SQLite can report a key column as nullable.
    column.key = info.get<std::int64_t>("pk") != 0;
    column.meaning = meaning_of(column.name);
    shape.columns.push_back(std::move(column));
  }
  return shape;
}

std::string_view problem_name(ValueRepair::Problem problem) {
  switch (problem) {
    case Problem::not_a_time: return "not_a_time";
    case Problem::not_a_number: return "not_a_number";
    case Problem::not_a_text: return "not_a_text";
    case Problem::too_long: return "too_long";
    case Problem::missing: return "missing";
    case Problem::row_refused: return "row_refused";
  }
  // Reached only by a value outside the enumeration.
  return "missing";
}

std::vector<ValueRepair> check_row_values(const TableShape& shape, json& row, std::chrono::system_clock::time_point now) {
  return RowChecker(shape, row, now).run();
}

}  // namespace tovrinax::database
