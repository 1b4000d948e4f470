// What the library's readers accept in a column, checked before a row that comes from outside (a
// meeting package from another computer) is written. SQLite stores whatever it is given, while the
// readers decode by the column's meaning: one time stamp that does not parse ("yesterday") or a
// text where a number belongs fails every list that reads the row. So each value is checked first
// against its column (time stamps, numbers, required values, lengths) and repaired with a reason,
// or the row is refused when its key is unusable. Blocking (the shape is read from the database).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::database {

class Connection;

// A column as the local database declares it.
struct ColumnShape {
  enum class Kind { text, integer, real, blob, any };
  std::string name;
  Kind kind = Kind::any;
  bool required = false;     // NOT NULL
  bool has_default = false;  // a DEFAULT the database fills in when the column is left out
  std::string default_text;  // that default as a value (quotes taken off a text), for reports
  bool key = false;          // part of the primary key
  // What the readers take the column's text for, by its name: the rules that follow from it.
  enum class Meaning { plain, time, identifier, name };
  Meaning meaning = Meaning::plain;
};

struct TableShape {
  std::string table;
  std::vector<ColumnShape> columns;
  const ColumnShape* find(std::string_view column) const;
  std::vector<std::string> names() const;
};

// PRAGMA table_info of a table whose name comes from the program's own lists.
TableShape read_table_shape(Connection& connection, std::string_view table);

// The longest text a column takes: names and titles are cut there, identifiers refuse the row.
inline constexpr std::size_t max_name_chars = 1000;
inline constexpr std::size_t max_identifier_chars = 256;
inline constexpr std::size_t max_long_text_bytes = 16u << 20;

// What was wrong with one value, and what was done.
struct ValueRepair {
  enum class Problem {
    not_a_time,    // a time stamp column with text no reader parses
    not_a_number,  // a number column with something that is no number
    not_a_text,    // data that is neither text nor null (a column of binary data)
    too_long,      // longer than the column allows; cut
    missing,       // null or absent in a required column
    row_refused,   // the row's key is missing or unusable: the row is left out
  };
  std::string table;
  std::string column;
  Problem problem = Problem::missing;
  std::string given;                  // the value as given, at most 80 characters
  nlohmann::json now = nullptr;       // what the column holds instead (null: nothing)
  std::size_t limit = 0;              // for too_long
};

std::string_view problem_name(ValueRepair::Problem problem);

// Checks every value of `row` that names a column of `shape` against that column and repairs it in
// place; keys outside the shape are left for the writer to drop. Answers what was repaired; a
// `row_refused` repair means the row must not be written. `now` fills a required time stamp that
// has no usable value of its own or of the row's other time stamp.
std::vector<ValueRepair> check_row_values(const TableShape& shape, nlohmann::json& row,
                                          std::chrono::system_clock::time_point now);

}  // namespace tovrinax::database
