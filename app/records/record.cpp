/*
 * Converts between JSON and structs described by field tables, words the read errors, and builds
 * TypeScript declarations from the same tables. The templates in the header pass a RecordView with
 * an untyped pointer; read_record and write_record walk its fields and call each one's converter,
 * which comes back here for nested values. Reading stops at the first fault by throwing
 * RecordError. TypeShapes calls each field's `shape` instead, and keeps the declarations made so
 * far and its reading or writing mode between calls.
 */
#include "records/record.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <limits>

namespace tovrinax {

std::string invalid_args_message(std::string_view arg, std::string_view command, std::string_view reader_error) {
  return fmt::format("invalid args `{}` for command `{}`: {}", arg, command, reader_error);
}

std::string describe_json_value(const Json& found) {
  switch (found.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", found.get<bool>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", found.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", found.get<std::int64_t>());
    case Json::value_t::number_float: {
      // The writer's own form ("2.0", "0.1"), so an error shows the number as it was sent.
      double number = found.get<double>();
      // JSON has no form for NaN or infinity, so fmt words those.
      return fmt::format("floating point `{}`", std::isfinite(number) ? write_json(found) : fmt::format("{}", number));
    }
    case Json::value_t::string: return "string " + write_json(found);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "nothing";
}

void fail_invalid_type(const Json& found, std::string_view expected) {
  throw RecordError(fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected));
}

void fail_invalid_value(const Json& found, std::string_view expected) {
  throw RecordError(fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected));
}

namespace record_detail {
namespace {

// A non-negative integer within range; a number with a fraction is the wrong kind, not a bad value.
template <class Int>
Int read_whole(const Json& value, std::string_view expected) {
  using Limits = std::numeric_limits<Int>;
  // This test must come first: is_number_integer is also true for unsigned values, and one above
  // the int64 maximum would not survive being fetched as int64.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(Limits::max())) fail_invalid_value(value, expected);
    return static_cast<Int>(number);
  }
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    // For an unsigned target any negative number is below range; a signed one compares with its
    // minimum. The upper check runs in uint64 and only on positive numbers, so a negative one
    // cannot wrap into a huge value.
    bool below = number < 0 && (Limits::is_signed ? number < static_cast<std::int64_t>(Limits::min()) : true);
    bool above = number > 0 && static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(Limits::max());
    if (below || above) fail_invalid_value(value, expected);
    return static_cast<Int>(number);
  }
  // Even 2.0 ends here, as "invalid type: floating point `2.0`, expected u8", while 300 for a u8
  // is an invalid value.
  fail_invalid_type(value, expected);
}

std::string variant_list(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0: return "no variants";
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    // The separator closes one backtick pair and opens the next, giving "one of `a`, `b`, `c`".
    default: return fmt::format("one of `{}`", fmt::join(names, "`, `"));
  }
}

}  // namespace

std::string read_string(const Json& value) {
  if (!value.is_string()) fail_invalid_type(value, "a string");
  return value.get<std::string>();
}

bool read_bool(const Json& value) {
  if (!value.is_boolean()) fail_invalid_type(value, "a boolean");
  return value.get<bool>();
}

std::uint8_t read_u8(const Json& value) { return read_whole<std::uint8_t>(value, "u8"); }
std::uint32_t read_u32(const Json& value) { return read_whole<std::uint32_t>(value, "u32"); }
std::uint64_t read_u64(const Json& value) { return read_whole<std::uint64_t>(value, "u64"); }
std::int64_t read_i64(const Json& value) { return read_whole<std::int64_t>(value, "i64"); }
std::int32_t read_i32(const Json& value) { return read_whole<std::int32_t>(value, "i32"); }

// Integers are accepted too; those beyond 2^53 may be rounded.
double read_f64(const Json& value) {
  if (!value.is_number()) fail_invalid_type(value, "f64");
  return value.get<double>();
}

float read_f32(const Json& value) {
  if (!value.is_number()) fail_invalid_type(value, "f32");
  return static_cast<float>(value.get<double>());
}

Json write_f32(float value) {
  if (!std::isfinite(value)) return nullptr;
  // Widening 0.7f directly would write about 0.699999988. Its shortest text is "0.7", which is
  // parsed again as a double so that the output shows 0.7.
  return std::stod(fmt::format("{}", value));
}

// The reference points into `value` and is valid only as long as that is.
const Json::array_t& read_sequence(const Json& value) {
  if (!value.is_array()) fail_invalid_type(value, "a sequence");
  return value.get_ref<const Json::array_t&>();
}

// The result is the position in `names`, which callers use as the enumerator's value or the
// variant's index, so the names must keep that order. Matching is exact, including case.
std::size_t read_variant(const Json& value, std::span<const std::string_view> names) {
  if (!value.is_string()) fail_invalid_type(value, "variant identifier");
  const auto& name = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  throw RecordError(fmt::format("unknown variant `{}`, expected {}", name, variant_list(names)));
}

namespace {

void read_object_form(RecordView layout, void* out, const Json::object_t& members) {
  std::vector<bool> seen(layout.fields.size());
  // The object may hold a key twice (parse_json keeps both), so walk the members themselves.
  for (const auto& [key, value] : members) {
    std::size_t i = 0;
    // Without the check for an empty second key, a JSON member named "" would match the first
    // field that has no second name.
    while (i < layout.fields.size() && key != layout.fields[i].key &&
           (layout.fields[i].second_key.empty() || key != layout.fields[i].second_key)) {
      ++i;
    }
    if (i == layout.fields.size()) continue;  // unknown keys are skipped with their values
    const FieldSpec& field = layout.fields[i];
    // Both spellings count as one field: an object with "time_sec" and "timeSec" fails for
    // MyNoteLine, whichever comes first.
    if (seen[i]) throw RecordError(fmt::format("duplicate field `{}`", field.key));
    seen[i] = true;
    field.read(out, value);
  }
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    const FieldSpec& field = layout.fields[i];
    // A missing field keeps what the default-constructed record holds. An explicit null is not
    // missing: it has gone to the field's reader, which refuses it for a string even if the field
    // is defaulted.
    if (!seen[i] && !field.defaulted && !field.optional_kind) {
      throw RecordError(fmt::format("missing field `{}`", field.key));
    }
  }
}

void read_array_form(RecordView layout, void* out, const Json::array_t& elements) {
  const std::size_t count = layout.fields.size();
  std::size_t i = 0;
  for (; i < count && i < elements.size(); ++i) layout.fields[i].read(out, elements[i]);
  // Checked after the known positions are read, so an unreadable element is reported before the
  // excess length.
  if (elements.size() > count) {
    throw RecordError(fmt::format("invalid length {}, expected fewer elements in array", elements.size()));
  }
  for (; i < count; ++i) {
    // optional_kind is left out on purpose of this test: position, not key, identifies a value
    // here, so ["a"] reads as a MyNoteLine only because time_sec is defaulted.
    if (!layout.fields[i].defaulted) {
      throw RecordError(fmt::format("invalid length {}, expected struct {} with {} element{}", i, layout.name, count,
                                    count == 1 ? "" : "s"));
    }
  }
}

}  // namespace

void read_record(RecordView layout, void* out, const Json& value) {
  if (value.is_object()) return read_object_form(layout, out, value.get_ref<const Json::object_t&>());
  if (value.is_array()) return read_array_form(layout, out, value.get_ref<const Json::array_t&>());
  fail_invalid_type(value, fmt::format("struct {}", layout.name));
}

Json write_record(RecordView layout, const void* in) {
  Json out = Json::object();
  for (const FieldSpec& field : layout.fields) {
    Json value = field.write(in);
    if (field.omitted_when_absent && value.is_null()) continue;
    out.emplace(field.key, std::move(value));
  }
  return out;
}

std::size_t read_union_tag(const Json& value, std::string_view name, std::string_view tag,
                           std::span<const std::string_view> tags) {
  // Unions have no array form. The caller passes the same value, tag included, to the
  // alternative's reader, which skips the tag as an unknown key.
  if (!value.is_object()) fail_invalid_type(value, fmt::format("union {}", name));
  auto found = value.find(std::string(tag));
  if (found == value.end()) throw RecordError(fmt::format("missing field `{}`", tag));
  return read_variant(*found, tags);
}

Json write_tagged(std::string_view tag, std::string_view tag_value, Json alternative) {
  Json out = Json::object();
  out.emplace(tag, tag_value);
  // `alternative` must be a JSON object, as write_record returns; its members are moved out behind
  // the tag.
  for (auto& member : alternative.get_ref<Json::object_t&>()) out.emplace(member.first, std::move(member.second));
  return out;
}

std::string array_shape(std::string element) {
  // A space stands for a union: "string | null" becomes "(string | null)[]", where plain "[]"
  // would bind to null alone. Other shapes with a space merely gain parentheses.
  if (element.find(' ') != std::string::npos) return "(" + element + ")[]";
  return element + "[]";
}

std::string optional_shape(std::string value) {
  // "unknown" already covers null, and a shape that ends in null is not given a second one.
  // TypeShapes::body relies on this exact suffix.
  if (value == "unknown" || value.ends_with(" | null")) return value;
  return value + " | null";
}

std::string property_name(std::string_view key) {
  bool plain = !key.empty() && !std::isdigit(static_cast<unsigned char>(key[0]));
  for (char c : key) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$');
  return plain ? std::string(key) : fmt::format("'{}'", key);
}

std::string variant_shape(std::span<const std::string_view> names) {
  std::string out;
  for (auto name : names) out += (out.empty() ? "'" : " | '") + std::string(name) + "'";
  return out.empty() ? "never" : out;
}

}  // namespace record_detail

std::string TypeShapes::body(RecordView layout) {
  std::string text;
  for (const FieldSpec& field : layout.fields) {
    std::string shape = field.shape(*this);
    bool may_be_missing = false;
    // In the read form the key gains "?" but keeps its null, since both are accepted.
    if (reading_) {
      may_be_missing = field.defaulted || field.optional_kind;
    } else if (field.omitted_when_absent && shape.ends_with(" | null")) {
      // An absent value writes no key, never a null.
      may_be_missing = true;
      shape.resize(shape.size() - std::string_view(" | null").size());
    }
    text += fmt::format("  {}{}: {};\n", record_detail::property_name(field.key), may_be_missing ? "?" : "", shape);
  }
  return text;
}

std::string TypeShapes::declare(const std::string& name, const FieldSpec* fields, const std::string& text) {
  auto& declared = records_[name];
  // Two records are the same only if they share one field table. On a clash the first declaration
  // stays and the name is noted for clashes().
  if (declared.fields && declared.fields != fields) {
    clashes_.push_back(name);
    return name;
  }
  declared.fields = fields;
  declared.text = fmt::format("export interface {} {{\n{}}}\n", name, text);
  return name;
}

std::string TypeShapes::record(RecordView layout) {
  std::string name(layout.name);
  const FieldSpec* fields = layout.fields.data();
  if (!reading_) {
    if (auto seen = records_.find(name); seen != records_.end()) {
      if (seen->second.fields != fields) clashes_.push_back(name);
      return name;
    }
    // Entered before its fields are, so a record that holds itself names itself.
    records_[name].fields = fields;
    return declare(name, fields, body(layout));
  }
  // Records without fields share one empty field list: their names tell them apart.
  const void* identity = layout.fields.empty() ? static_cast<const void*>(layout.name.data()) : fields;
  if (auto seen = read_names_.find(identity); seen != read_names_.end()) return seen->second;
  // The provisional name ends recursion for a record that holds itself. Its read text then names
  // NAMEArg where the written text names NAME, so such a record gets both declarations.
  read_names_[identity] = name + "Arg";
  std::string read = body(layout);
  std::string written;
  {
    // The written form is built with the mode switched off; otherwise this call would just return
    // the provisional name. The old mode must be back before the enclosing record goes on.
    bool was = std::exchange(reading_, false);
    record(layout);
    written = records_[name].text;
    reading_ = was;
  }
  // Equal texts need one declaration, so the provisional name is replaced by the plain one.
  // PriorSummary differs: its read form has "sourceTitle?: string | null", its written form
  // "sourceTitle: string | null", so PriorSummaryArg is declared. A nested Arg name makes the
  // enclosing record differ as well.
  if (written == fmt::format("export interface {} {{\n{}}}\n", name, read)) return read_names_[identity] = name;
  return declare(name + "Arg", fields, read);
}

std::string TypeShapes::tagged_union(std::string_view name, const void* identity, std::string_view tag,
                                     std::span<const std::string_view> tags,
                                     const std::vector<std::string>& alternatives) {
  std::string text;
  bool read_form = false;
  for (std::size_t i = 0; i < alternatives.size(); ++i) {
    // Tags and alternatives are paired by index, so both must follow the variant's order.
    text += fmt::format("\n  | ({{ {}: '{}' }} & {})", record_detail::property_name(tag), tags[i], alternatives[i]);
    // An alternative read in another form than it is written makes the union's read form differ too.
    read_form = read_form || (reading_ && alternatives[i].ends_with("Arg"));
  }
  std::string declared_name = std::string(name) + (read_form ? "Arg" : "");
  auto& declared = records_[declared_name];
  if (declared.fields && declared.fields != identity) {
    clashes_.push_back(declared_name);
    return declared_name;
  }
  declared.fields = identity;
  declared.text = fmt::format("export type {} ={};\n", declared_name, text.empty() ? " never" : text);
  return declared_name;
}

std::string TypeShapes::declarations() const {
  std::string out;
  // The map is sorted by name, so the output does not depend on the order in which the types were
  // first seen.
  for (const auto& [_, declared] : records_) out += (out.empty() ? "" : "\n") + declared.text;
  return out;
}

}  // namespace tovrinax
