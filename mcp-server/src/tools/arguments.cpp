#include "tools/arguments.hpp"
#include "server/texts.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <span>

namespace tovrinax::mcp {
namespace {

enum class Kind {
  optional_text,
  text_or_empty,
  optional_bool,
  optional_i64,
  optional_u64,
  optional_double,
  text_list_or_empty,
  optional_text_list,
};

struct Field {
  std::string_view key;
  Kind kind;
};

struct ArgumentError {
  std::string message;
};

// Strings as the messages quote them: in double quotes, with backslash escapes for the quote,
// the backslash and control characters.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", format_float(value.get<double>()));
    case Json::value_t::string: return "string " + quoted(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "null";
  }
}

[[noreturn]] void invalid_type(const Json& value, std::string_view expected) {
  throw ArgumentError{"invalid type: " + found(value) + ", expected " + std::string(expected)};
}

[[noreturn]] void invalid_value(const Json& value, std::string_view expected) {
  throw ArgumentError{"invalid value: " + found(value) + ", expected " + std::string(expected)};
}

std::string string_of(const Json& value) {
  if (!value.is_string()) invalid_type(value, "a string");
  return value.get<std::string>();
}

std::vector<std::string> text_list_of(const Json& value) {
  if (!value.is_array()) invalid_type(value, "a sequence");
  std::vector<std::string> list;
  for (const auto& element : value) list.push_back(string_of(element));
  return list;
}

// One read field: absent, or the value in its kind's C++ form.
using Slot = std::optional<Json>;

// The JSON value a field of `kind` accepts, checked; null answers "no value" for the optional kinds.
Slot read_field(Kind kind, const Json& value) {
  bool nullable = kind != Kind::text_or_empty && kind != Kind::text_list_or_empty;
  if (value.is_null() && nullable) return std::nullopt;
  switch (kind) {
    case Kind::optional_text:
    case Kind::text_or_empty:
      return Json(string_of(value));
    case Kind::optional_bool:
      if (!value.is_boolean()) invalid_type(value, "a boolean");
      return value;
    case Kind::optional_i64:
      if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          invalid_value(value, "i64");
        return Json(static_cast<std::int64_t>(value.get<std::uint64_t>()));
      }
      if (!value.is_number_integer()) invalid_type(value, "i64");
      return value;
    case Kind::optional_u64:
      if (value.is_number_unsigned()) return value;
      if (value.is_number_integer()) {
        if (value.get<std::int64_t>() < 0) invalid_value(value, "u64");
        return Json(value.get<std::uint64_t>());
      }
      invalid_type(value, "u64");
    case Kind::optional_double:
      if (!value.is_number()) invalid_type(value, "f64");
      return Json(value.get<double>());
    case Kind::text_list_or_empty:
    case Kind::optional_text_list:
      return Json(text_list_of(value));
  }
  return std::nullopt;
}

std::string key_list(std::span<const Field> fields) {
  if (fields.size() == 2) return fmt::format("`{}` or `{}`", fields[0].key, fields[1].key);
  std::string list = "one of ";
  for (std::size_t i = 0; i < fields.size(); ++i) list += fmt::format("{}`{}`", i ? ", " : "", fields[i].key);
  return list;
}

std::vector<Slot> read_record(std::string_view record, std::span<const Field> fields, const Json& arguments) {
  std::vector<Slot> slots(fields.size());
  if (arguments.is_object()) {
    // The parsed object holds its keys in ascending byte order, so the first fault by key decides.
    for (const auto& [key, value] : arguments.items()) {
      std::size_t i = 0;
      while (i < fields.size() && fields[i].key != key) ++i;
      if (i == fields.size())
        throw ArgumentError{"unknown field `" + key + "`, expected " + key_list(fields)};
      slots[i] = read_field(fields[i].kind, value);
    }
  } else if (arguments.is_array()) {
    for (std::size_t i = 0; i < fields.size() && i < arguments.size(); ++i) slots[i] = read_field(fields[i].kind, arguments[i]);
    if (arguments.size() > fields.size())
      throw ArgumentError{fmt::format("invalid length {}, expected fewer elements in array", arguments.size())};
  } else {
    invalid_type(arguments, "struct " + std::string(record));
  }
  return slots;
}

template <class T>
std::optional<T> take(const Slot& slot) {
  if (!slot) return std::nullopt;
  return slot->get<T>();
}

template <class Record, class Fill>
std::expected<Record, std::string> read_with(std::string_view name, std::span<const Field> fields, const Json& arguments,
                                             Fill fill) {
  try {
    auto slots = read_record(name, fields, arguments);
    Record record;
    fill(record, slots);
    return record;
  } catch (const ArgumentError& error) {
    return std::unexpected(answer_text("arguments.invalid", {{"error", error.message}}));
  }
}

constexpr Field list_meetings_fields[] = {
    {"date_from", Kind::optional_text},      {"date_to", Kind::optional_text}, {"project_id", Kind::optional_text},
    {"unassigned", Kind::optional_bool},     {"title_contains", Kind::optional_text},
    {"limit", Kind::optional_i64},           {"offset", Kind::optional_i64}};

constexpr Field get_meeting_fields[] = {{"meeting_id", Kind::text_or_empty},
                                        {"include_summary", Kind::optional_bool},
                                        {"include_notes", Kind::optional_bool},
                                        {"include_transcript", Kind::optional_bool},
                                        {"transcript_from_seconds", Kind::optional_double},
                                        {"transcript_to_seconds", Kind::optional_double},
                                        {"transcript_offset", Kind::optional_u64},
                                        {"max_transcript_chars", Kind::optional_u64}};

constexpr Field search_fields[] = {{"query", Kind::text_or_empty},          {"date_from", Kind::optional_text},
                                   {"date_to", Kind::optional_text},        {"project_id", Kind::optional_text},
                                   {"meeting_ids", Kind::text_list_or_empty}, {"kinds", Kind::optional_text_list},
                                   {"infer_dates", Kind::optional_bool},    {"limit", Kind::optional_u64}};

constexpr Field project_summary_fields[] = {{"project_id", Kind::text_or_empty},
                                            {"include_resolved", Kind::optional_bool},
                                            {"include_history", Kind::optional_bool},
                                            {"include_progress_updates", Kind::optional_bool},
                                            {"max_updates", Kind::optional_u64}};

constexpr Field open_items_fields[] = {{"project_id", Kind::optional_text}, {"limit", Kind::optional_u64}};

}  // namespace

std::expected<ListMeetingsArgs, std::string> read_list_meetings_args(const Json& arguments) {
  return read_with<ListMeetingsArgs>("ListMeetingsArgs", list_meetings_fields, arguments, [](auto& r, const auto& s) {
    r.date_from = take<std::string>(s[0]);
    r.date_to = take<std::string>(s[1]);
    r.project_id = take<std::string>(s[2]);
    r.unassigned = take<bool>(s[3]);
    r.title_contains = take<std::string>(s[4]);
    r.limit = take<std::int64_t>(s[5]);
    r.offset = take<std::int64_t>(s[6]);
  });
}

std::expected<GetMeetingArgs, std::string> read_get_meeting_args(const Json& arguments) {
  return read_with<GetMeetingArgs>("GetMeetingArgs", get_meeting_fields, arguments, [](auto& r, const auto& s) {
    r.meeting_id = take<std::string>(s[0]).value_or("");
    r.include_summary = take<bool>(s[1]);
    r.include_notes = take<bool>(s[2]);
    r.include_transcript = take<bool>(s[3]);
    r.transcript_from_seconds = take<double>(s[4]);
    r.transcript_to_seconds = take<double>(s[5]);
    r.transcript_offset = take<std::uint64_t>(s[6]);
    r.max_transcript_chars = take<std::uint64_t>(s[7]);
  });
}

std::expected<SearchArgs, std::string> read_search_args(const Json& arguments) {
  return read_with<SearchArgs>("SearchArgs", search_fields, arguments, [](auto& r, const auto& s) {
    r.query = take<std::string>(s[0]).value_or("");
    r.date_from = take<std::string>(s[1]);
    r.date_to = take<std::string>(s[2]);
    r.project_id = take<std::string>(s[3]);
    r.meeting_ids = take<std::vector<std::string>>(s[4]).value_or(std::vector<std::string>{});
    r.kinds = take<std::vector<std::string>>(s[5]);
    r.infer_dates = take<bool>(s[6]);
    r.limit = take<std::uint64_t>(s[7]);
  });
}

std::expected<ProjectSummaryArgs, std::string> read_project_summary_args(const Json& arguments) {
  return read_with<ProjectSummaryArgs>("ProjectSummaryArgs", project_summary_fields, arguments,
                                       [](auto& r, const auto& s) {
                                         r.project_id = take<std::string>(s[0]).value_or("");
                                         r.include_resolved = take<bool>(s[1]);
                                         r.include_history = take<bool>(s[2]);
                                         r.include_progress_updates = take<bool>(s[3]);
                                         r.max_updates = take<std::uint64_t>(s[4]);
                                       });
}

std::expected<OpenItemsArgs, std::string> read_open_items_args(const Json& arguments) {
  return read_with<OpenItemsArgs>("OpenItemsArgs", open_items_fields, arguments, [](auto& r, const auto& s) {
    r.project_id = take<std::string>(s[0]);
    r.limit = take<std::uint64_t>(s[1]);
  });
}

}  // namespace tovrinax::mcp
