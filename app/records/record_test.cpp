/*
 * Feeds JSON text to the record readers and compares the exact result, so both the written form
 * and the wording of each error are pinned. The types declared between the tests describe
 * themselves through constexpr overloads that take a std::type_identity tag: record_layout for
 * structs, variant_names for enums and union_layout for variants. Most cases go through
 * read_outcome, which turns a success into the value written back as JSON and a failure into its
 * error text, so one string comparison covers reading and writing. The later tests also check the
 * type declarations that a TypeShapes object gathers while type_shape runs.
 */
#include "records/record.hpp"

#include "testing/record_outcome.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace tovrinax {
namespace {

using testing::read_outcome;

// Required fields at positions 0 and 2, defaults at 1 and 3.
struct Quad {
  std::string first;
  // The initializer is what a missing value falls back to: defaulted() takes no argument, and a
  // Quad read without this field comes back with 7.
  std::uint32_t second = 7;
  std::string third;
  double fourth = 1.5;
};
// The order of the fields is part of the format: it sets the positions in the array form, the
// order of written keys and which missing field is named first. The name string appears in error
// texts and in the generated declarations.
constexpr auto record_layout(std::type_identity<Quad>) {
  return record<Quad>("Quad", field<&Quad::first>("first"), field<&Quad::second>("second").defaulted(),
                      field<&Quad::third>("third"), field<&Quad::fourth>("fourth").defaulted());
}

// An optional field without a default: may be missing from an object, but not from an array.
struct Span {
  std::string id;
  std::optional<double> start;
  std::optional<std::string> label;
};
constexpr auto record_layout(std::type_identity<Span>) {
  // The two optionals differ only in defaulted(). An array may stop before label but not before
  // start, so ["a",null] reads while ["a"] fails. also() adds a second accepted key; output and
  // errors still use start.
  return record<Span>("Span", field<&Span::id>("id"), field<&Span::start>("start").also("begin"),
                      field<&Span::label>("label").defaulted());
}

// Nests a list of records and an optional record, to show how inner failures surface. Neither
// field is defaulted, but span may still be left out of an object because it is optional.
struct Outer {
  std::vector<Quad> quads;
  std::optional<Span> span;
};
constexpr auto record_layout(std::type_identity<Outer>) {
  return record<Outer>("Outer", field<&Outer::quads>("quads"), field<&Outer::span>("span"));
}

// Both members are views, so the text must outlive the case; the tables here use string literals,
// which last for the whole program.
struct Case {
  std::string_view input;
  std::string_view outcome;  // the record written back, or the error text
};

// EXPECT_EQ does not stop the test, so a mismatch in one case still lets the rest run; the input
// is printed to tell them apart. The span only borrows the cases, and a vector built in the call
// itself lives until the call returns.
void expect_outcomes(const std::function<std::string(std::string_view)>& read, std::span<const Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(read(c.input), c.outcome) << "input: " << c.input;
}

TEST(RecordRead, array_form_fills_trailing_defaults_and_names_the_first_missing_required_position) {
  // The reported length is not always the number of elements given. For ["x"], position 1 takes
  // its default and position 2 is the first required one with nothing to read, so the text says 2
  // although one element was present. Too many elements are reported by their full count, 5 or 6
  // here.
  const Case cases[] = {
      {R"(["x"])", "invalid length 2, expected struct Quad with 4 elements"},
      {R"([])", "invalid length 0, expected struct Quad with 4 elements"},
      {R"(["x",1,"z"])", R"({"first":"x","second":1,"third":"z","fourth":1.5})"},
      {R"(["x",1,"z",3])", R"({"first":"x","second":1,"third":"z","fourth":3.0})"},
      {R"(["x",1,"z",2,9])", "invalid length 5, expected fewer elements in array"},
      // Elements are read in order, so a bad element is reported before the length.
      {R"([1])", "invalid type: integer `1`, expected a string"},
      {R"(["x",1,"z",2,"bad",9])", "invalid length 6, expected fewer elements in array"},
  };
  expect_outcomes(read_outcome<Quad>, cases);
}

TEST(RecordRead, object_form_applies_defaults_skips_unknown_keys_and_refuses_repeats) {
  // With several required fields missing, the first in declaration order is named, so {} reports
  // first and not third. A repeated known key is refused even when both values are equal, and a
  // null for a required string is a type error, not a missing field.
  const Case cases[] = {
      {R"({"first":"x","third":"z"})", R"({"first":"x","second":7,"third":"z","fourth":1.5})"},
      {R"({"third":"z","extra":[1,{"a":2}],"first":"x"})", R"({"first":"x","second":7,"third":"z","fourth":1.5})"},
      {R"({})", "missing field `first`"},
      {R"({"first":"x"})", "missing field `third`"},
      {R"({"first":"x","third":"z","first":"x"})", "duplicate field `first`"},
      {R"({"first":"x","third":"z","second":1,"second":2})", "duplicate field `second`"},
      // An unknown key may repeat; it is never looked at.
      {R"({"first":"x","third":"z","n":1,"n":2})", R"({"first":"x","second":7,"third":"z","fourth":1.5})"},
      {R"({"first":null,"third":"z"})", "invalid type: null, expected a string"},
      {R"({"first":"x","third":"z","second":-1})", "invalid value: integer `-1`, expected u32"},
      {R"("x")", "invalid type: string \"x\", expected struct Quad"},
      {R"(null)", "invalid type: null, expected struct Quad"},
      {R"(4)", "invalid type: integer `4`, expected struct Quad"},
  };
  expect_outcomes(read_outcome<Quad>, cases);
}

TEST(RecordRead, optional_fields_are_absent_when_missing_or_null_and_accept_a_second_name) {
  // start and begin fill the same field, so giving both counts as a duplicate and is reported
  // under the main name. The array cases show the split between the optionals: ["a"] stops at
  // position 1 because start has no default, while label at position 2 may be left off.
  const Case cases[] = {
      {R"({"id":"a"})", R"({"id":"a","start":null,"label":null})"},
      {R"({"id":"a","start":null,"label":"L"})", R"({"id":"a","start":null,"label":"L"})"},
      {R"({"id":"a","begin":2})", R"({"id":"a","start":2.0,"label":null})"},
      {R"({"id":"a","begin":2,"start":3})", "duplicate field `start`"},
      {R"({"id":"a","start":3,"start":3})", "duplicate field `start`"},
      {R"(["a"])", "invalid length 1, expected struct Span with 3 elements"},
      {R"(["a",null])", R"({"id":"a","start":null,"label":null})"},
      {R"(["a",1,"L"])", R"({"id":"a","start":1.0,"label":"L"})"},
      {R"({"id":"a","start":"soon"})", "invalid type: string \"soon\", expected f64"},
  };
  expect_outcomes(read_outcome<Span>, cases);
}

TEST(RecordRead, nested_records_and_lists_fail_with_the_inner_reader_text) {
  // Inner errors come out unchanged, with no path or index added. The list element ["c"] gives the
  // same length 2 as it would alone, and the outer record can itself be written as an array.
  const Case cases[] = {
      {R"({"quads":[["a",1,"b"],{"first":"c","third":"d"}],"span":["s",null]})",
       R"({"quads":[{"first":"a","second":1,"third":"b","fourth":1.5},{"first":"c","second":7,"third":"d","fourth":1.5}],)"
       R"("span":{"id":"s","start":null,"label":null}})"},
      {R"({"quads":[]})", R"({"quads":[],"span":null})"},
      {R"({"quads":[5]})", "invalid type: integer `5`, expected struct Quad"},
      {R"({"quads":[["a",1,"b"],["c"]]})", "invalid length 2, expected struct Quad with 4 elements"},
      {R"({"quads":{}})", "invalid type: map, expected a sequence"},
      {R"([[],{"id":true}])", "invalid type: boolean `true`, expected a string"},
  };
  expect_outcomes(read_outcome<Outer>, cases);
}

TEST(RecordRead, a_failed_read_of_one_list_element_fails_the_whole_list) {
  // The first element is valid, but -2 in the second does not fit its unsigned field, so no
  // partial list is returned. This calls read_json directly, where failure is an exception and not
  // text.
  EXPECT_THROW(read_json<std::vector<Quad>>(R"([["a",1,"b"],["c",-2,"d"]])"), RecordError);
}

TEST(ValueRead, each_kind_accepts_only_its_json_and_names_what_was_found) {
  // An integer out of range is an invalid value, since its kind is right; 4294967296 is one above
  // the u32 maximum. A number written with a fraction is an invalid type even when whole, so 3.0
  // is refused.
  const Case u32[] = {
      {"0", "0"},
      {"4294967295", "4294967295"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"2.5", "invalid type: floating point `2.5`, expected u32"},
      {"3.0", "invalid type: floating point `3.0`, expected u32"},
      {"\"5\"", "invalid type: string \"5\", expected u32"},
      {"true", "invalid type: boolean `true`, expected u32"},
      {"null", "invalid type: null, expected u32"},
  };
  expect_outcomes(read_outcome<std::uint32_t>, u32);

  // 18446744073709551616 is 2 to the power 64, one more than 64 bits can hold. It is therefore
  // seen as a floating point number and fails by type, unlike -5, which is still an integer and
  // fails by value.
  const Case u64[] = {
      {"18446744073709551615", "18446744073709551615"},
      {"-5", "invalid value: integer `-5`, expected u64"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
  };
  expect_outcomes(read_outcome<std::uint64_t>, u64);

  // 9223372036854775808 is one past the i64 maximum but still fits an unsigned 64-bit integer, so
  // it is reported as an integer of the wrong value. 1e3 counts as floating point because of its
  // exponent and is echoed as 1000.0.
  const Case i64[] = {
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"1e3", "invalid type: floating point `1000.0`, expected i64"},
  };
  expect_outcomes(read_outcome<std::int64_t>, i64);

  // Integers are accepted for a double, but not the other way round. Written back, a whole double
  // keeps its .0, so 3 returns as 3.0.
  const Case f64[] = {
      {"3", "3.0"},
      {"-7", "-7.0"},
      {"0.25", "0.25"},
      {"\"3\"", "invalid type: string \"3\", expected f64"},
      {"[]", "invalid type: sequence, expected f64"},
  };
  expect_outcomes(read_outcome<double>, f64);

  const Case text_and_flags[] = {
      {"\"a\\\"b\"", R"("a\"b")"},
      {"{}", "invalid type: map, expected a string"},
      {"1", "invalid type: integer `1`, expected a string"},
  };
  expect_outcomes(read_outcome<std::string>, text_and_flags);
  EXPECT_EQ(read_outcome<bool>("1"), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_outcome<bool>("false"), "false");
  EXPECT_EQ(read_outcome<std::optional<std::string>>("null"), "null");
  // Only null makes the optional empty; for other input the inner type's reader decides, and its
  // text names a string, not an optional.
  EXPECT_EQ(read_outcome<std::optional<std::string>>("2"), "invalid type: integer `2`, expected a string");
  EXPECT_EQ(read_outcome<std::vector<std::string>>(R"(["a",1])"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_outcome<std::vector<std::string>>(R"("a")"), "invalid type: string \"a\", expected a sequence");
  using Counts = std::map<std::string, std::uint32_t>;
  // The alias is needed because the comma between the map's template arguments would split the
  // macro's arguments. std::map sorts its keys, so b before a in the input is written back as a
  // before b.
  EXPECT_EQ(read_outcome<Counts>(R"({"b":2,"a":1})"), R"({"a":1,"b":2})");
  EXPECT_EQ(read_outcome<Counts>(R"({"a":1,"b":-1})"), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_outcome<Counts>("[1]"), "invalid type: sequence, expected a map");
  EXPECT_EQ(read_outcome<Json>(R"({"any":[1,"x",null]})"), R"({"any":[1,"x",null]})");
}

// The three enums have one, two and three names because the error wording changes with the count:
// a single name, two joined by or, and a list after one of.
enum class Single { only };
constexpr std::array<std::string_view, 1> variant_names(std::type_identity<Single>) { return {"only"}; }
enum class Pair { left, right };
constexpr std::array<std::string_view, 2> variant_names(std::type_identity<Pair>) { return {"left", "right"}; }
enum class Size { small, medium, large };
// Names must follow the order of the enumerators: Size::large has value 2 and is expected to yield
// the third name.
constexpr std::array<std::string_view, 3> variant_names(std::type_identity<Size>) {
  return {"small", "medium", "large"};
}

TEST(EnumRead, matches_variant_names_exactly_and_lists_them_when_none_matches) {
  // Matching is case sensitive, so Medium is an unknown variant. A number is refused as a type
  // error and is not taken as the enumerator's value.
  EXPECT_EQ(read_outcome<Size>(R"("medium")"), R"("medium")");
  EXPECT_EQ(read_outcome<Size>(R"("Medium")"),
            "unknown variant `Medium`, expected one of `small`, `medium`, `large`");
  EXPECT_EQ(read_outcome<Pair>(R"("up")"), "unknown variant `up`, expected `left` or `right`");
  EXPECT_EQ(read_outcome<Single>(R"("")"), "unknown variant ``, expected `only`");
  EXPECT_EQ(read_outcome<Size>("1"), "invalid type: integer `1`, expected variant identifier");
  EXPECT_EQ(variant_name(Size::large), "large");
}

TEST(RecordWrite, writes_every_key_in_declaration_order_with_absent_optionals_as_null) {
  // JSON has no NaN, so a start holding one is written as null, just like the empty label. The two
  // cannot be told apart in the output, and reading it back gives an absent start.
  Span span{.id = "a", .start = std::numeric_limits<double>::quiet_NaN(), .label = std::nullopt};
  EXPECT_EQ(write_json(to_json_value(span)), R"({"id":"a","start":null,"label":null})");
  // Writing does not leave out fields that have a default: second and fourth both appear, and 0 is
  // kept as it is, not replaced by the default 7.
  Quad quad{.first = "f", .second = 0, .third = "", .fourth = 3};
  EXPECT_EQ(write_json(to_json_value(quad)), R"({"first":"f","second":0,"third":"","fourth":3.0})");
}

TEST(PairKind, is_a_list_of_exactly_two_values_and_a_tuple_for_the_pages) {
  using Notice = std::pair<std::string, Span>;
  // A list of the wrong length gets the pair's own message, whether it is short or long. With two
  // elements present, a failure inside the second one shows the inner record's text.
  expect_outcomes(read_outcome<Notice>, std::vector<Case>{
                                            {R"(["lost",{"id":"a"}])", R"(["lost",{"id":"a","start":null,"label":null}])"},
                                            {R"(["lost"])", "invalid value: sequence, expected a list of two values"},
                                            {R"(["lost",{"id":"a"},3])", "invalid value: sequence, expected a list of two values"},
                                            {R"(["lost",{}])", "missing field `id`"},
                                            {R"({"first":"lost"})", "invalid type: map, expected a sequence"},
                                        });
  TypeShapes shapes;
  // The pair is spelled out in place as a tuple, while the record inside it is referred to by
  // name.
  EXPECT_EQ(type_shape<Notice>(shapes), "[string, Span]");
}

using Shape = std::variant<Quad, Span>;
// The tags pair up with the variant's alternatives by position, quad with Quad and span with Span,
// so reordering one list means reordering the other.
constexpr auto union_layout(std::type_identity<Shape>) { return tagged_union<Shape>("Shape", "kind", {"quad", "span"}); }

TEST(TaggedUnion, reads_by_the_tag_writes_it_first_and_is_a_discriminated_union_for_the_pages) {
  // The tag may stand anywhere in the input object but is written first. It is needed to pick an
  // alternative, so an object without it fails even if its other keys fit Span. An array is
  // refused here, although Quad and Span each accept one when read alone.
  expect_outcomes(read_outcome<Shape>,
                  std::vector<Case>{
                      {R"({"id":"a","kind":"span"})", R"({"kind":"span","id":"a","start":null,"label":null})"},
                      {R"({"kind":"quad","first":"f","third":"t"})",
                       R"({"kind":"quad","first":"f","second":7,"third":"t","fourth":1.5})"},
                      // The alternative's own reader decides, under the tag's choice.
                      {R"({"kind":"quad","id":"a"})", "missing field `first`"},
                      {R"({"id":"a"})", "missing field `kind`"},
                      {R"({"kind":"circle"})", "unknown variant `circle`, expected `quad` or `span`"},
                      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
                      {R"(["span","a"])", "invalid type: sequence, expected union Shape"},
                  });
  TypeShapes shapes;
  // type_shape returns only the short reference and records the named types in shapes as it goes,
  // so it has to run before declarations(). Span is never asked for directly; its interface is
  // there because the union refers to it.
  EXPECT_EQ(type_shape<std::vector<Shape>>(shapes), "Shape[]");
  auto declared = shapes.declarations();
  EXPECT_NE(declared.find("export type Shape =\n  | ({ kind: 'quad' } & Quad)\n  | ({ kind: 'span' } & Span);\n"),
            std::string::npos)
      << declared;
  EXPECT_NE(declared.find("export interface Span {"), std::string::npos) << declared;
}

// Records without fields: their field lists are alike, their names are not.
struct Started {};
struct Stopped {};
constexpr auto record_layout(std::type_identity<Started>) { return record<Started>("Started"); }
constexpr auto record_layout(std::type_identity<Stopped>) { return record<Stopped>("Stopped"); }
using Switch = std::variant<Started, Stopped>;
constexpr auto union_layout(std::type_identity<Switch>) { return tagged_union<Switch>("Switch", "kind", {"started", "stopped"}); }

TEST(TaggedUnion, alternatives_without_fields_keep_their_own_names_as_written_and_as_read) {
  // Runs the same checks with and without a Reading object built from shapes; the expected text is
  // the same both ways. It is created before type_shape is called, and being declared after shapes
  // it is destroyed first at the end of each pass.
  for (bool reading : {false, true}) {
    TypeShapes shapes;
    std::optional<TypeShapes::Reading> read;
    if (reading) read.emplace(shapes);
    EXPECT_EQ(type_shape<Switch>(shapes), "Switch");
    auto declared = shapes.declarations();
    EXPECT_NE(declared.find("export type Switch =\n  | ({ kind: 'started' } & Started)\n  | ({ kind: 'stopped' } & Stopped);\n"),
              std::string::npos)
        << (reading ? "read: " : "written: ") << declared;
  }
}

TEST(CommandArguments, names_the_argument_and_the_command_before_the_reader_text) {
  EXPECT_EQ(invalid_args_message("settings", "copilot_set_settings", "missing field `x`"),
            "invalid args `settings` for command `copilot_set_settings`: missing field `x`");
  // Checked at compile time, so a wrong answer breaks the build and not just this test.
  static_assert(is_optional_v<std::optional<int>> && !is_optional_v<int>);
}

TEST(ReadJson, reports_a_parse_error_as_a_record_error) {
  // The text ends before a value, so it is not valid JSON at all. Callers of read_json can catch
  // the one RecordError type for both broken syntax and content that does not match the record.
  EXPECT_THROW(read_json<Quad>(R"({"first":)"), RecordError);
}

}  // namespace
}  // namespace tovrinax
