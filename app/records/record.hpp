// Reading and writing records as JSON: every record that crosses the command boundary, lives in a
// settings file or a JSON column, or comes from an online service goes through these rules.
//
// A record is a plain struct plus one declaration of its fields, found by argument-dependent lookup:
//
//   struct MyNoteLine {
//     std::string text;
//     std::optional<double> time_sec;
//   };
//   constexpr auto record_layout(std::type_identity<MyNoteLine>) {
//     return record<MyNoteLine>("MyNoteLine",
//                               field<&MyNoteLine::text>("text").defaulted(),
//                               field<&MyNoteLine::time_sec>("timeSec").also("time_sec").defaulted());
//   }
//
// The order of the fields is the order of the keys written and of the positional (array) form.
// A defaulted field takes its member initializer when its key or trailing position is missing.
// An optional field that is not defaulted may be missing from the object form (it is then absent)
// but its position is required in the array form (where it may be null). An optional field marked
// `omitted_when_absent()` writes no key when it is absent, instead of null.
//
// A value that is one of several records, told apart by a tag, is a std::variant of them with one
// declaration of the tag's key and of each alternative's tag, in the variant's order:
//
//   using LearnResult = std::variant<Learned, NotLearned, Reset>;
//   constexpr auto union_layout(std::type_identity<LearnResult>) {
//     return tagged_union<LearnResult>("LearnResult", "kind", {"learned", "notLearned", "reset"});
//   }
//
// It is written as its alternative's record with the tag first ({"kind":"learned","personId":...})
// and read by its tag; the pages see a discriminated union of the alternatives' records.
//
// An enumeration without data is written and read by its variant names, in declaration order:
//
//   enum class ExportFormat { pdf, docx, markdown, obsidian };
//   constexpr std::array<std::string_view, 4> variant_names(std::type_identity<ExportFormat>) {
//     return {"pdf", "docx", "markdown", "obsidian"};
//   }
//
// The reading loops live in record.cpp; each field only instantiates its two small converters.
#pragma once

#include "records/json.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace tovrinax {

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// "invalid args `arg` for command `command`: reader_error": a command argument that cannot be read.
std::string invalid_args_message(std::string_view arg, std::string_view command, std::string_view reader_error);

// The "{found}" part of a read error: "integer `-5`", "floating point `2.5`", "string \"x\"",
// "boolean `true`", "null", "sequence", "map".
std::string describe_json_value(const Json& found);

// "invalid type: {found}, expected {expected}"
[[noreturn]] void fail_invalid_type(const Json& found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
[[noreturn]] void fail_invalid_value(const Json& found, std::string_view expected);

template <class T>
struct JsonKind;  // how one kind of field value is read and written; specialised below

// Reads one value by the rules of its kind; throws RecordError with the reader's text.
template <class T>
T read_value(const Json& value) {
  return JsonKind<T>::read(value);
}

template <class T>
Json to_json_value(const T& value) {
  return JsonKind<T>::write(value);
}

// Parses JSON text (a file, a column) and reads it as T; parse errors are RecordErrors too.
template <class T>
T read_json(std::string_view text) {
  return read_value<T>(parse_json(text));
}

// ---- the pages' view of the JSON ---------------------------------------------------------------
// The TypeScript type of the JSON each kind writes, for the pages' names module, which the app's
// tests make from the command table: a page that reads a command's answer is type-checked against
// the record that wrote it. Each kind of value has its TypeShape beside its JsonKind.

class TypeShapes;
template <class T>
struct TypeShape;

template <class T>
std::string type_shape(TypeShapes& shapes) {
  return TypeShape<T>::write(shapes);
}

namespace record_detail {
// "T[]", with T in parentheses when it is a union.
std::string array_shape(std::string element);
std::string optional_shape(std::string value);  // "T | null"
std::string variant_shape(std::span<const std::string_view> names);  // "'a' | 'b'"
std::string property_name(std::string_view key);  // the key, quoted when it is no identifier
}  // namespace record_detail

// ---- primitive kinds -------------------------------------------------------------------------

namespace record_detail {
std::string read_string(const Json& value);
bool read_bool(const Json& value);
std::uint8_t read_u8(const Json& value);
std::uint32_t read_u32(const Json& value);
std::uint64_t read_u64(const Json& value);
std::int64_t read_i64(const Json& value);
std::int32_t read_i32(const Json& value);
double read_f64(const Json& value);
float read_f32(const Json& value);
// The shortest decimal that reads back as the same float: 0.7f is written 0.7.
Json write_f32(float value);
const Json::array_t& read_sequence(const Json& value);
std::size_t read_variant(const Json& value, std::span<const std::string_view> names);
}  // namespace record_detail

template <>
struct JsonKind<std::string> {
  static std::string read(const Json& value) { return record_detail::read_string(value); }
  static Json write(const std::string& value) { return value; }
};
template <>
struct JsonKind<bool> {
  static bool read(const Json& value) { return record_detail::read_bool(value); }
  static Json write(bool value) { return value; }
};
template <>
struct JsonKind<std::uint8_t> {
  static std::uint8_t read(const Json& value) { return record_detail::read_u8(value); }
  static Json write(std::uint8_t value) { return value; }
};
template <>
struct JsonKind<std::uint32_t> {
  static std::uint32_t read(const Json& value) { return record_detail::read_u32(value); }
  static Json write(std::uint32_t value) { return value; }
};
template <>
struct JsonKind<std::uint64_t> {
  static std::uint64_t read(const Json& value) { return record_detail::read_u64(value); }
  static Json write(std::uint64_t value) { return value; }
};
template <>
struct JsonKind<std::int64_t> {
  static std::int64_t read(const Json& value) { return record_detail::read_i64(value); }
  static Json write(std::int64_t value) { return value; }
};
template <>
struct JsonKind<std::int32_t> {
  static std::int32_t read(const Json& value) { return record_detail::read_i32(value); }
  static Json write(std::int32_t value) { return value; }
};
template <>
struct JsonKind<float> {
  static float read(const Json& value) { return record_detail::read_f32(value); }
  static Json write(float value) { return record_detail::write_f32(value); }
};
template <>
struct JsonKind<double> {
  static double read(const Json& value) { return record_detail::read_f64(value); }
  static Json write(double value) { return value; }
};
// Any JSON value passes: for fields whose content another module reads.
template <>
struct JsonKind<Json> {
  static Json read(const Json& value) { return value; }
  static Json write(const Json& value) { return value; }
};

template <class T>
  requires std::same_as<T, std::string> || std::same_as<T, bool> || std::integral<T> || std::floating_point<T> ||
           std::same_as<T, Json>
struct TypeShape<T> {
  static std::string write(TypeShapes&) {
    if constexpr (std::same_as<T, std::string>) return "string";
    else if constexpr (std::same_as<T, bool>) return "boolean";
    else if constexpr (std::same_as<T, Json>) return "unknown";
    else return "number";
  }
};

template <class T>
struct JsonKind<std::optional<T>> {
  static std::optional<T> read(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return read_value<T>(value);
  }
  static Json write(const std::optional<T>& value) { return value ? to_json_value(*value) : Json(nullptr); }
};
template <class T>
struct TypeShape<std::optional<T>> {
  static std::string write(TypeShapes& shapes) { return record_detail::optional_shape(type_shape<T>(shapes)); }
};

// The first element that cannot be read fails the whole list.
template <class T>
struct JsonKind<std::vector<T>> {
  static std::vector<T> read(const Json& value) {
    const auto& elements = record_detail::read_sequence(value);
    std::vector<T> out;
    out.reserve(elements.size());
    for (const Json& element : elements) out.push_back(read_value<T>(element));
    return out;
  }
  static Json write(const std::vector<T>& values) {
    Json out = Json::array();
    for (const T& value : values) out.push_back(to_json_value(value));
    return out;
  }
};
template <class T>
struct TypeShape<std::vector<T>> {
  static std::string write(TypeShapes& shapes) { return record_detail::array_shape(type_shape<T>(shapes)); }
};

// A JSON object of values by their keys; the first value that cannot be read fails the whole map.
template <class T>
struct JsonKind<std::map<std::string, T>> {
  static std::map<std::string, T> read(const Json& value) {
    if (!value.is_object()) fail_invalid_type(value, "a map");
    std::map<std::string, T> out;
    for (const auto& [key, item] : value.items()) out.emplace(key, read_value<T>(item));
    return out;
  }
  static Json write(const std::map<std::string, T>& values) {
    Json out = Json::object();
    for (const auto& [key, value] : values) out[key] = to_json_value(value);
    return out;
  }
};
template <class T>
struct TypeShape<std::map<std::string, T>> {
  static std::string write(TypeShapes& shapes) { return "Record<string, " + type_shape<T>(shapes) + ">"; }
};

// A pair as a list of its two values: ["lost", {...}].
template <class A, class B>
struct JsonKind<std::pair<A, B>> {
  static std::pair<A, B> read(const Json& value) {
    const auto& elements = record_detail::read_sequence(value);
    if (elements.size() != 2) fail_invalid_value(value, "a list of two values");
    return {read_value<A>(elements[0]), read_value<B>(elements[1])};
  }
  static Json write(const std::pair<A, B>& value) {
    return Json::array({to_json_value(value.first), to_json_value(value.second)});
  }
};
template <class A, class B>
struct TypeShape<std::pair<A, B>> {
  static std::string write(TypeShapes& shapes) {
    return "[" + type_shape<A>(shapes) + ", " + type_shape<B>(shapes) + "]";
  }
};

// ---- enumerations ----------------------------------------------------------------------------

template <class E>
concept Enumeration = std::is_enum_v<E> && requires { variant_names(std::type_identity<E>{}); };

template <Enumeration E>
inline constexpr auto variant_names_of = variant_names(std::type_identity<E>{});

template <Enumeration E>
constexpr std::string_view variant_name(E value) {
  return variant_names_of<E>[static_cast<std::size_t>(value)];
}

template <Enumeration E>
struct JsonKind<E> {
  static E read(const Json& value) { return static_cast<E>(record_detail::read_variant(value, variant_names_of<E>)); }
  static Json write(E value) { return variant_name(value); }
};
template <Enumeration E>
struct TypeShape<E> {
  static std::string write(TypeShapes&) { return record_detail::variant_shape(variant_names_of<E>); }
};

// ---- records ---------------------------------------------------------------------------------

// One field, type-erased so that the reading loops are compiled once.
struct FieldSpec {
  std::string_view key;
  std::string_view second_key;  // also accepted when reading; empty when none
  bool defaulted = false;
  bool optional_kind = false;
  bool omitted_when_absent = false;  // an absent optional value writes no key at all
  void (*read)(void* record, const Json& value) = nullptr;
  Json (*write)(const void* record) = nullptr;
  std::string (*shape)(TypeShapes& shapes) = nullptr;
};

template <class R>
struct Field {
  FieldSpec spec;

  constexpr Field also(std::string_view second_key) const {
    Field out = *this;
    out.spec.second_key = second_key;
    return out;
  }
  constexpr Field defaulted() const {
    Field out = *this;
    out.spec.defaulted = true;
    return out;
  }
  constexpr Field omitted_when_absent() const {
    Field out = *this;
    out.spec.omitted_when_absent = true;
    return out;
  }
};

namespace record_detail {
template <class M>
struct MemberOf;
template <class R, class V>
struct MemberOf<V R::*> {
  using Record = R;
  using Value = V;
};
}  // namespace record_detail

template <auto Member>
constexpr Field<typename record_detail::MemberOf<decltype(Member)>::Record> field(std::string_view key) {
  using R = typename record_detail::MemberOf<decltype(Member)>::Record;
  using V = typename record_detail::MemberOf<decltype(Member)>::Value;
  return {FieldSpec{
      .key = key,
      .optional_kind = is_optional_v<V>,
      .read = [](void* record, const Json& value) { static_cast<R*>(record)->*Member = read_value<V>(value); },
      .write = [](const void* record) { return to_json_value(static_cast<const R*>(record)->*Member); },
      .shape = [](TypeShapes& shapes) { return type_shape<V>(shapes); },
  }};
}

template <class R, std::size_t N>
struct RecordLayout {
  std::string_view name;  // as error texts name it: "struct {name}"
  std::array<FieldSpec, N> fields;
};

// A key named twice (first or second names) stops the build: the reader could not tell the
// fields apart and the writer would drop one.
template <class R, std::same_as<Field<R>>... F>
constexpr RecordLayout<R, sizeof...(F)> record(std::string_view name, F... fields) {
  RecordLayout<R, sizeof...(F)> layout{name, {fields.spec...}};
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    for (std::size_t j = 0; j < layout.fields.size(); ++j) {
      const FieldSpec& a = layout.fields[i];
      const FieldSpec& b = layout.fields[j];
      bool clash = (i != j && a.key == b.key) || (!b.second_key.empty() && (a.key == b.second_key ||
                                                                           (i != j && a.second_key == b.second_key)));
      if (clash) throw "a record names the same key twice";
    }
  }
  return layout;
}

template <class T>
concept Record = requires { record_layout(std::type_identity<T>{}); };

template <Record T>
inline constexpr auto record_layout_of = record_layout(std::type_identity<T>{});

struct RecordView {
  std::string_view name;
  std::span<const FieldSpec> fields;
};

namespace record_detail {
// Reads the object or array form into `out`, a default-constructed record.
void read_record(RecordView layout, void* out, const Json& value);
Json write_record(RecordView layout, const void* in);
}  // namespace record_detail

template <Record T>
struct JsonKind<T> {
  static constexpr RecordView layout{record_layout_of<T>.name, record_layout_of<T>.fields};

  // Reads into a fresh record, so a failed read leaves nothing behind.
  static T read(const Json& value) {
    T out{};
    record_detail::read_record(layout, &out, value);
    return out;
  }
  static Json write(const T& value) { return record_detail::write_record(layout, &value); }
};

// A record that its own reader reads (a settings file's rules, which name their faults their own
// way) and the record rules write:
//
//   template <>
//   struct JsonKind<TranslatorSettings> : ReaderRecordKind<TranslatorSettings, read_translator_settings> {};
template <Record T, auto Reader>
struct ReaderRecordKind {
  static constexpr RecordView layout{record_layout_of<T>.name, record_layout_of<T>.fields};
  static T read(const Json& value) {
    auto read = Reader(value);
    if (!read) throw RecordError(read.error());
    return *read;
  }
  static Json write(const T& value) { return record_detail::write_record(layout, &value); }
};

// The records' declarations for the pages, each once under its name, and the types that name them.
// A record is declared as it is written; where it is read (a command's argument) a key with a
// default or an optional value may be left out, and where that makes a difference the record's
// read form is declared too, as NAMEArg.
class TypeShapes {
 public:
  // The record's name, its declaration added on first sight (its fields' records with it).
  std::string record(RecordView layout);
  // The tagged union's name, declared as the union of its alternatives' shapes with their tags
  // ("{ kind: 'learned' } & Learned"); `identity` tells two unions of one name apart.
  std::string tagged_union(std::string_view name, const void* identity, std::string_view tag,
                           std::span<const std::string_view> tags, const std::vector<std::string>& alternatives);
  // "export interface NAME {...}" (or "export type NAME = ...") for every record and union seen, by name.
  std::string declarations() const;
  // Records that go by a name another record has already taken: the module can hold only one.
  const std::vector<std::string>& clashes() const { return clashes_; }

  // While a `Reading` lives, the records named are those of what is read.
  class Reading {
   public:
    explicit Reading(TypeShapes& shapes) : shapes_(shapes), was_(std::exchange(shapes.reading_, true)) {}
    ~Reading() { shapes_.reading_ = was_; }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   private:
    TypeShapes& shapes_;
    bool was_;
  };

 private:
  struct Declared {
    const void* fields = nullptr;  // tells two records (or unions) of one name apart
    std::string text;
  };
  std::string body(RecordView layout);
  std::string declare(const std::string& name, const FieldSpec* fields, const std::string& body);

  std::map<std::string, Declared, std::less<>> records_;
  std::map<const void*, std::string> read_names_;
  std::vector<std::string> clashes_;
  bool reading_ = false;
};

template <Record T>
struct TypeShape<T> {
  static std::string write(TypeShapes& shapes) { return shapes.record(JsonKind<T>::layout); }
};

// ---- tagged unions ---------------------------------------------------------------------------

template <class V>
struct UnionLayout;
template <Record... A>
struct UnionLayout<std::variant<A...>> {
  std::string_view name;
  std::string_view tag;  // the key that holds the alternative's tag
  std::array<std::string_view, sizeof...(A)> tags;
};

namespace record_detail {
template <Record R>
constexpr bool has_key(std::string_view key) {
  for (const FieldSpec& field : record_layout_of<R>.fields)
    if (field.key == key || field.second_key == key) return true;
  return false;
}
}  // namespace record_detail

// A tag named twice, or a tag key that an alternative also has as a field, stops the build: the
// reader could not tell the alternatives apart.
template <class V, std::size_t N>
constexpr UnionLayout<V> tagged_union(std::string_view name, std::string_view tag, const std::string_view (&tags)[N]) {
  static_assert(N == std::variant_size_v<V>, "a tagged union names one tag per alternative");
  UnionLayout<V> layout{name, tag, {}};
  for (std::size_t i = 0; i < N; ++i) {
    layout.tags[i] = tags[i];
    for (std::size_t j = 0; j < i; ++j)
      if (tags[i] == tags[j]) throw "a tagged union names the same tag twice";
  }
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    if ((record_detail::has_key<std::variant_alternative_t<I, V>>(tag) || ...))
      throw "an alternative of a tagged union has a field under the tag's key";
  }(std::make_index_sequence<N>{});
  return layout;
}

template <class T>
concept TaggedUnion = requires { union_layout(std::type_identity<T>{}); };

template <TaggedUnion T>
inline constexpr auto union_layout_of = union_layout(std::type_identity<T>{});

namespace record_detail {
// The alternative's place by the value's tag; "missing field `kind`", or the variant reader's text.
std::size_t read_union_tag(const Json& value, std::string_view name, std::string_view tag,
                           std::span<const std::string_view> tags);
// {tag: tag_value, ...the alternative's keys}.
Json write_tagged(std::string_view tag, std::string_view tag_value, Json alternative);
}  // namespace record_detail

template <TaggedUnion U>
struct JsonKind<U> {
  static U read(const Json& value) {
    constexpr auto& layout = union_layout_of<U>;
    return read_at(record_detail::read_union_tag(value, layout.name, layout.tag, layout.tags), value,
                   std::make_index_sequence<std::variant_size_v<U>>{});
  }
  static Json write(const U& value) {
    constexpr auto& layout = union_layout_of<U>;
    return std::visit(
        [&](const auto& alternative) {
          return record_detail::write_tagged(layout.tag, layout.tags[value.index()], to_json_value(alternative));
        },
        value);
  }

 private:
  template <std::size_t... I>
  static U read_at(std::size_t index, const Json& value, std::index_sequence<I...>) {
    using Reader = U (*)(const Json&);
    static constexpr Reader readers[] = {
        +[](const Json& v) { return U(std::in_place_index<I>, read_value<std::variant_alternative_t<I, U>>(v)); }...};
    return readers[index](value);
  }
};

template <TaggedUnion U>
struct TypeShape<U> {
  static std::string write(TypeShapes& shapes) {
    constexpr auto& layout = union_layout_of<U>;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      std::vector<std::string> alternatives{type_shape<std::variant_alternative_t<I, U>>(shapes)...};
      return shapes.tagged_union(layout.name, &layout, layout.tag, layout.tags, alternatives);
    }(std::make_index_sequence<std::variant_size_v<U>>{});
  }
};

}  // namespace tovrinax
