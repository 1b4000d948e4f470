/*
 * Settings and note records are read from JSON and compared, as text, with the record written back
 * or with the exact error message. Both results come from read_outcome as one string, so a changed
 * default, field order or error wording fails a comparison. Objects fill fields by key, arrays by
 * position.
 */
#include "records/copilot_settings.hpp"
#include "records/detect_settings.hpp"
#include "records/my_note_line.hpp"

#include "testing/record_outcome.hpp"

#include <gtest/gtest.h>

namespace tovrinax {
namespace {

using testing::read_outcome;

// The order of the keys counts twice: the record is written in it, and an array's elements fill
// the fields in it.
constexpr std::string_view copilot_defaults =
    R"({"enabled":false,"notesEnabled":true,"notesIntervalSec":300,"followUp":false,"risk":false,"lookup":false,)"
    R"("actions":false,"suggestIntervalSec":180,"maxConcurrent":1,"showInCaption":false,"qaIncludePast":false,)"
    R"("provider":"summary","onlineAck":false,"model":"","mergeSuggestions":true,"defaultsVersion":0})";

TEST(CopilotSettingsRead, takes_the_defaults_for_every_missing_field) {
  EXPECT_EQ(read_outcome<CopilotSettings>("{}"), copilot_defaults);
  EXPECT_EQ(read_outcome<CopilotSettings>("[]"), copilot_defaults);
  // The first "false" in the text is the value of "enabled", the one field that a single element
  // sets.
  std::string enabled(copilot_defaults);
  enabled.replace(enabled.find("false"), 5, "true");
  EXPECT_EQ(read_outcome<CopilotSettings>("[true]"), enabled);
}

// A bad value is an error and does not fall back to the default, which is for missing fields. Zero
// is a valid u32 and is read as it stands.
TEST(CopilotSettingsRead, refuses_intervals_that_are_not_unsigned_whole_numbers) {
  EXPECT_EQ(read_outcome<CopilotSettings>(R"({"notesIntervalSec":-5})"),
            "invalid value: integer `-5`, expected u32");
  EXPECT_EQ(read_outcome<CopilotSettings>(R"({"notesIntervalSec":2.5})"),
            "invalid type: floating point `2.5`, expected u32");
  EXPECT_EQ(read_json<CopilotSettings>(R"({"notesIntervalSec":0})").notes_interval_sec, 0u);
  // One element more than the record's sixteen fields. A shorter array is filled up with defaults,
  // but a longer one is refused.
  std::string seventeen = "[false,true,300,false,false,false,false,180,1,false,false,\"summary\",false,\"\",true,0,1]";
  EXPECT_EQ(read_outcome<CopilotSettings>(seventeen), "invalid length 17, expected fewer elements in array");
}

// Both keys fill one field, written back as "time_sec" and as null when absent. Giving both is
// refused even where their values agree.
TEST(MyNoteLineRead, accepts_either_time_key_but_not_both) {
  struct Case {
    std::string_view input, outcome;
  } cases[] = {
      {R"({"time_sec":12})", R"({"text":"","time_sec":12.0})"},
      {R"({"text":"a","timeSec":1.5})", R"({"text":"a","time_sec":1.5})"},
      {R"({"text":"a"})", R"({"text":"a","time_sec":null})"},
      {R"({"timeSec":1,"time_sec":1})", "duplicate field `time_sec`"},
      {R"(["b",3])", R"({"text":"b","time_sec":3.0})"},
      {R"([])", R"({"text":"","time_sec":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome<MyNoteLine>(c.input), c.outcome) << c.input;
  // One element of the wrong kind fails the whole list, although the first note is readable.
  EXPECT_EQ(read_outcome<std::vector<MyNoteLine>>(R"([{"text":"a"},"b"])"),
            "invalid type: string \"b\", expected struct MyNoteLine");
}

TEST(DetectSettingsRead, defaults_and_element_kinds) {
  constexpr std::string_view defaults =
      R"({"enabled":true,"disabled_apps":[],"ignore_list":[],"stop_suggestion":false,"popup":true,"any_app":true})";
  EXPECT_EQ(read_outcome<DetectSettings>("{}"), defaults);
  EXPECT_EQ(read_outcome<DetectSettings>("[false]"),
            R"({"enabled":false,"disabled_apps":[],"ignore_list":[],"stop_suggestion":false,"popup":true,"any_app":true})");
  EXPECT_EQ(read_outcome<DetectSettings>(R"({"disabled_apps":["zoom",3]})"),
            "invalid type: integer `3`, expected a string");
}

// The order of the programs is checked too. The browser entry needs the x delimiter, because its
// text holds a closing parenthesis followed by a quote, which would end a plain raw string.
TEST(MeetingDetectApps, is_the_fixed_list_of_seven_programs) {
  EXPECT_EQ(write_json(to_json_value(meeting_detect_apps())),
            R"([{"key":"teams","name":"Teams"},{"key":"zoom","name":"Zoom"},)"
            R"x({"key":"browser","name":"Browser call (Meet, etc.)"},{"key":"webex","name":"Webex"},)x"
            R"({"key":"line","name":"LINE"},{"key":"discord","name":"Discord"},{"key":"slack","name":"Slack"}])");
}

}  // namespace
}  // namespace tovrinax
