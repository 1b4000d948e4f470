/*
 * Checks the iCalendar reader and the helpers that interpret what it returns against small literal
 * texts. The reader's tests cover line folds, parameters, loose structure, refusal and the notes
 * on what was left out; the others cover expansion into occurrences and the reading of dates,
 * durations, escaped text and attendee names. Many tests are tables of cases that stream the
 * case's text or name into the assertion, so a failure tells which row broke. Tests that need a
 * calendar get it through a shared helper, while those about refusal or notes call the reader
 * directly.
 */
#include "calendar/ics.hpp"

#include <gtest/gtest.h>

namespace tovrinax::calendar {
namespace {

using namespace std::chrono;

// A refused text is recorded as a failure and the test goes on with an empty component, because a
// gtest ASSERT cannot be used in a function that returns a value. Check a size or use at() before
// relying on a child or property of the result.
IcsComponent read(std::string_view text) {
  auto calendar = read_ics_calendar(text);
  EXPECT_TRUE(calendar.has_value()) << text;
  return calendar.value_or(IcsComponent{});
}

TEST(IcsReader, ReadsLineEndingsAndFoldsAlike) {
  // A fold loses its line break and the one blank after it, so "one" and " two" give "onetwo" with
  // no space between. In the last form "o", "n", "e" and "two" are joined across a tab and an
  // empty line, and the text ends without a line break.
  std::string_view forms[] = {
      "BEGIN:VCALENDAR\r\nX-NOTE:one\r\n two\r\nEND:VCALENDAR\r\n",
      "BEGIN:VCALENDAR\nX-NOTE:one\n two\nEND:VCALENDAR\n",
      "BEGIN:VCALENDAR\nX-NOTE:one\n two\nEND:VCALENDAR",
      "BEGIN:VCALENDAR\nX-NOTE:o\n\tn\n\n e\n two\nEND:VCALENDAR",  // three pieces, an empty line between
  };
  for (std::string_view text : forms) {
    IcsComponent calendar = read(text);
    ASSERT_EQ(calendar.properties.size(), 1u) << text;
    EXPECT_EQ(calendar.properties[0].value, "onetwo") << text;
  }
}

TEST(IcsReader, JoinsFoldsThatCutACharacterInTwo) {
  // Outlook folds every 75 bytes, wherever the cut falls: in a two-, three- or four-byte
  // character, after a line feed alone or with a tab too.
  struct Case {
    std::string_view bytes;
    std::string_view summary;
  };
  // The first literal is split after \xBC because a hex escape takes in every hex digit that
  // follows, and the "f" of "fung" is one. In the fifth case the cut inside the character is
  // joined, while the fold before "x" is a plain one that the reader undoes.
  Case cases[] = {
      {"SUMMARY:Pr\xC3\r\n \xBC" "fung", "Prüfung"},
      {"SUMMARY:\xE5\xAD\xA3\xE5\r\n \xBA\xA6", "季度"},
      {"SUMMARY:a \xE2\x80\n\t\x93 b", "a – b"},
      {"SUMMARY:\xF0\x9F\r\n \x93\x85 Plan", "\xF0\x9F\x93\x85 Plan"},
      {"SUMMARY:\xF0\r\n \x9F\x93\x85\r\n x", "\xF0\x9F\x93\x85x"},
      {"SUMMARY:\xC3\xBC\r\n und", "üund"},  // a fold between whole characters stays the reader's
  };
  for (const Case& c : cases) {
    std::string text = "BEGIN:VCALENDAR\r\n" + std::string(c.bytes) + "\r\nEND:VCALENDAR\r\n";
    // The join works on the raw text and has to run before anything that looks at whole
    // characters; the file import in register.cpp keeps the same order.
    std::string joined = join_split_characters(text);
    IcsComponent calendar = read(joined);
    ASSERT_EQ(calendar.properties.size(), 1u) << c.bytes;
    EXPECT_EQ(calendar.properties[0].value, c.summary) << c.bytes;
  }
  // Bytes that are no character whole or cut are left for the decoder to replace, and a line that
  // merely begins with a stray continuation byte is not joined to the one before.
  EXPECT_EQ(join_split_characters("A:\xC3\r\nB:\xBC"), "A:\xC3\r\nB:\xBC");
  // Here "x" is already a whole character, so nothing waits for the continuation byte; in the next
  // text \xFF cannot begin a character. Both must come back byte for byte.
  EXPECT_EQ(join_split_characters("A:x\r\n \xBC"), "A:x\r\n \xBC");
  EXPECT_EQ(join_split_characters("A:\xFF\r\n \xBC"), "A:\xFF\r\n \xBC");
}

TEST(IcsReader, KeepsQuotedParametersWhole) {
  IcsComponent calendar = read(
      "BEGIN:VCALENDAR\nBEGIN:VEVENT\n"
      "ATTENDEE;CN=\"Lin, Wei\";ROLE=REQ-PARTICIPANT:mailto:wei@example.com\n"
      "X-PLACE;LABEL=\"Hall: B; east\":here\nNOEQUALS;flag;x=1:v\nno colon here\nEND:VEVENT\nEND:VCALENDAR\n");
  ASSERT_EQ(calendar.children.size(), 1u);
  const auto& props = calendar.children[0].properties;
  // Four lines stand between the event's BEGIN and END besides none of its own components, but "no
  // colon here" has no value to split off and is dropped.
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[0].parameters, (std::vector<std::pair<std::string, std::string>>{
                                     {"CN", "Lin, Wei"}, {"ROLE", "REQ-PARTICIPANT"}}));
  EXPECT_EQ(props[0].value, "mailto:wei@example.com");
  EXPECT_EQ(attendee_display_name(props[0]), "Lin, Wei");
  // The colon and the semicolon inside the quotes belong to the label; the value starts at the
  // first colon outside them.
  EXPECT_EQ(props[1].parameters.at(0).second, "Hall: B; east");
  EXPECT_EQ(props[1].value, "here");
  // The parameter "flag" has no equals sign and is left out, while the property itself stays. The
  // name "x" is stored in upper case, so lookups can use one spelling.
  EXPECT_EQ(props[2].parameters, (std::vector<std::pair<std::string, std::string>>{{"X", "1"}}));
}

TEST(IcsReader, AbsorbsLooseStructure) {
  // A lower-case begin, an END naming another component, a stray END, a missing END.
  IcsComponent calendar = read(
      "END:VEVENT\nBEGIN:VCALENDAR\nbegin:vevent\nUID:a\nEND:VTODO\nBEGIN:VEVENT\nUID:b\nBEGIN:VALARM\n");
  // END:VTODO closes the open event although the names differ. Were it ignored, event b would
  // become a child of event a and the count would be one. The end of the text closes the alarm,
  // event b and the calendar, and all three are kept.
  ASSERT_EQ(calendar.children.size(), 2u);
  EXPECT_EQ(calendar.children[0].name, "VEVENT");
  EXPECT_EQ(calendar.children[1].properties.at(0).value, "b");
  EXPECT_EQ(calendar.children[1].children.at(0).name, "VALARM");
}

TEST(IcsReader, RefusesTextsWithoutACalendar) {
  EXPECT_EQ(not_icalendar_error, "不是 iCalendar（.ics）格式");
  // An event alone is not enough, and the calendar has to stand at the top level: one wrapped in
  // another component is refused as well.
  std::string_view texts[] = {
      "",
      "BEGIN:VEVENT\nUID:x\nEND:VEVENT\n",
      "BEGIN:X-WRAPPER\nBEGIN:VCALENDAR\nEND:VCALENDAR\nEND:X-WRAPPER\n",
      "<html><body>Please sign in</body></html>",
  };
  for (std::string_view text : texts) {
    EXPECT_FALSE(read_ics_calendar(text).has_value()) << text;
  }
}

TEST(IcsReader, TakesTheFirstOfTwoCalendarsAndSkipsABom) {
  // The literal is split after the byte-order mark because the "B" and "E" of BEGIN are hex digits
  // and would be read into the \xBF escape.
  IcsComponent calendar = read("\xEF\xBB\xBF" "BEGIN:VCALENDAR\nX-N:1\nEND:VCALENDAR\nBEGIN:VCALENDAR\nX-N:2\nEND:VCALENDAR\n");
  EXPECT_EQ(calendar.properties.at(0).value, "1");
}

TEST(IcsReader, DropsComponentsNestedBeyondAnyRealCalendar) {
  std::string text = "BEGIN:VCALENDAR\nBEGIN:VEVENT\nUID:kept\nEND:VEVENT\n";
  for (int i = 0; i < 100000; ++i) text += "BEGIN:X\n";
  text += "X-DEEP:1\n";
  IcsComponent calendar = read(text);  // a tree this deep would exhaust the stack when dropped
  EXPECT_EQ(calendar.children.at(0).properties.at(0).value, "kept");
  std::size_t depth = 0;
  // Follows the last child of each level: the X components are not closed and so nest in one
  // another, while the closed event stays the first child.
  for (const IcsComponent* c = &calendar; !c->children.empty(); c = &c->children.back()) ++depth;
  EXPECT_LE(depth, 40u);
}

TEST(IcsReader, NotesWhatItLeftOut) {
  using namespace std::string_literals;
  struct Case {
    std::string_view name;
    std::string text;
    bool too_deep;
    bool over_limit;
    bool binary;
  };
  std::string deep = "BEGIN:VCALENDAR\n";
  // Forty open components below the calendar are enough to set the nesting note; the text is still
  // accepted.
  for (int i = 0; i < 40; ++i) deep += "BEGIN:VEVENT\n";
  std::string long_event = "BEGIN:VCALENDAR\nBEGIN:VEVENT\n";
  for (int i = 0; i < 10001; ++i) long_event += "X-N:1\n";
  std::string random_bytes = "BEGIN:VCALENDAR\n";
  // 7919 is odd, so each run of 256 steps passes through all 256 byte values, NUL included. The
  // bytes look random but are the same on every run.
  for (int i = 0; i < 4000; ++i) random_bytes += static_cast<char>((i * 7919) % 256);
  // A single escape character among ordinary text is not taken for binary data, but a single NUL
  // is. That case needs the s suffix: built from a plain literal, the string would end at the NUL.
  Case cases[] = {
      {"plain", "BEGIN:VCALENDAR\nX-NOTE:tab\there\r\nEND:VCALENDAR\n", false, false, false},
      {"one pasted control", "BEGIN:VCALENDAR\nX-NOTE:\x1b[1m" + std::string(200, 'a') + "\nEND:VCALENDAR\n", false,
       false, false},
      {"nested too deep", deep, true, false, false},
      {"too many lines", long_event, false, true, false},
      {"a NUL byte", "BEGIN:VCALENDAR\nX-NOTE:a\0b\nEND:VCALENDAR\n"s, false, false, true},
      {"random bytes", random_bytes, false, false, true},
  };
  for (const Case& c : cases) {
    IcsReadNotes notes;
    ASSERT_TRUE(read_ics_calendar(c.text, &notes)) << c.name;
    // The counts are compared with zero alone, so these cases pin whether something was noted and
    // not how much.
    EXPECT_EQ(notes.components_too_deep > 0, c.too_deep) << c.name;
    EXPECT_EQ(notes.lines_over_limit > 0, c.over_limit) << c.name;
    EXPECT_EQ(notes.binary_data, c.binary) << c.name;
  }
}

TEST(IcsEvents, CountsTheEventsShownOnceForTheirRule) {
  // The second event "a" has a RECURRENCE-ID and is a moved instance, so its hourly rule adds
  // nothing, and d has no rule at all. The second rule of b has no FREQ and does not save the
  // event from being counted. For e, 9 April 2024 is day 100 of a leap year, so its start fits the
  // rule and it is counted all the same.
  IcsComponent calendar = read(
      "BEGIN:VCALENDAR\n"
      "BEGIN:VEVENT\nUID:a\nDTSTART:20240101T000000Z\nRRULE:FREQ=SECONDLY\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:b\nDTSTART:20240101T000000Z\nRRULE:FREQ=HOURLY;COUNT=3\nRRULE:INTERVAL=2\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:c\nDTSTART:20240101T000000Z\nRRULE:FREQ=MINUTELY\nRRULE:FREQ=DAILY\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:a\nRECURRENCE-ID:20240101T000000Z\nDTSTART:20240101T000000Z\nRRULE:FREQ=HOURLY\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:d\nDTSTART:20240101T000000Z\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:e\nDTSTART:20240409T090000Z\nRRULE:FREQ=YEARLY;BYYEARDAY=100\nEND:VEVENT\nEND:VCALENDAR\n");
  EXPECT_EQ(events_shown_once_for_their_rule(calendar), 3u);  // a, b and e; c has a daily rule beside
}

// What a meeting's link holds on to: each occurrence's own date or wall time as written, for a
// series' instances, a listed date, a moved instance and an all-day series; none for UTC.
TEST(IcsEvents, KeepsEachStartAsTheFeedWritesIt) {
  IcsComponent calendar = read(
      "BEGIN:VCALENDAR\n"
      "BEGIN:VEVENT\nUID:utc\nDTSTART:20260302T010000Z\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:standup\nDTSTART:20260302T090000\nRRULE:FREQ=DAILY;COUNT=3\nRDATE;VALUE=DATE:20260310\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:standup\nRECURRENCE-ID:20260303T090000\nDTSTART:20260303T113000\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:holiday\nDTSTART;VALUE=DATE:20260305\nRRULE:FREQ=DAILY;COUNT=2\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:call\nDTSTART;TZID=Europe/Paris:20260306T100000\nEND:VEVENT\n"
      // Times of day in the rule of an all-day series are no times of its days.
      "BEGIN:VEVENT\nUID:leave\nDTSTART;VALUE=DATE:20260312\nRRULE:FREQ=DAILY;COUNT=2;BYHOUR=9,17\nEND:VEVENT\n"
      "END:VCALENDAR\n");
  std::vector<std::string> seen;
  // The zone places floating times and dates and so decides the order: 09:00 in Tokyo is 00:00
  // UTC, which puts the first standup an hour before the event at 01:00Z.
  for (const auto& occurrence : expand_calendar_events(calendar, sys_days{2026y / March / 1}, sys_days{2026y / April / 1},
                                                       LocalZone{"Asia/Tokyo"}))
    seen.push_back(occurrence.uid + " " + occurrence.written_start.value_or("-"));
  // The moved instance replaces 09:00 on 3 March with 11:30, and the listed date 10 March takes
  // the series' time of day. "leave" gives one entry a day, not one for each hour in its rule.
  EXPECT_EQ(seen, (std::vector<std::string>{"standup 2026-03-02T09:00:00", "utc -", "standup 2026-03-03T11:30:00",
                                            "standup 2026-03-04T09:00:00", "holiday 2026-03-05", "holiday 2026-03-06",
                                            "call 2026-03-06T10:00:00", "standup 2026-03-10T09:00:00", "leave 2026-03-12",
                                            "leave 2026-03-13"}));
}

TEST(IcsValues, ReadsDateValues) {
  struct Case {
    std::string_view text;
    // Stands for VALUE=DATE on the property: a time of day in the text is then dropped, as in the
    // fourth case.
    bool is_date;
    // Empty when the text must be refused, as for 30 February or hour 25.
    std::optional<IcsDateValue::Kind> kind;
    LocalTime time;
  };
  LocalTime day{local_days{2024y / March / 15}};
  Case cases[] = {
      {"20240315", false, IcsDateValue::Kind::date, day},
      {" 20240315T0900 ", false, IcsDateValue::Kind::local, day + 9h},
      {"20240315T090000Z", false, IcsDateValue::Kind::utc, day + 9h},
      {"20240315T090000", true, IcsDateValue::Kind::date, day},
      {"2024-03-15", false, std::nullopt, {}},
      {"20240230", false, std::nullopt, {}},
      {"20240315T250000", false, std::nullopt, {}},
      {"2024031", true, std::nullopt, {}},
      {"20240315T090000ZZ", false, std::nullopt, {}},
      // The date with a "Z" that some birthday calendars write reads as the date.
      {"20240315Z", false, IcsDateValue::Kind::date, day},
      {"2024031Z", false, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    std::optional<IcsDateValue> value = read_date_value(c.text, c.is_date);
    ASSERT_EQ(value.has_value(), c.kind.has_value()) << c.text;
    if (!value) continue;
    EXPECT_EQ(value->kind, *c.kind) << c.text;
    EXPECT_EQ(value->time, c.time) << c.text;
  }
  // The value has a time of day, so it reads as a date just because the parameter is honoured,
  // whatever its letter case.
  IcsProperty lower_case_date{.name = "DTSTART", .parameters = {{"VALUE", "date"}}, .value = "20240315T090000"};
  EXPECT_EQ(property_date_value(lower_case_date)->kind, IcsDateValue::Kind::date);
  IcsProperty other_value{.name = "DTSTART", .parameters = {{"VALUE", "DATE-TIME"}}, .value = "20240315"};
  EXPECT_EQ(property_date_value(other_value)->kind, IcsDateValue::Kind::date);  // eight digits read as a date anyway
}

TEST(IcsValues, ReadsDurations) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> seconds;
  };
  // P1W is 7 × 86400 seconds. "M" means minutes after the "T", and P1M is refused. A number
  // without a unit adds nothing, so PT15 is zero, but a unit without a number is refused, as is a
  // number too large for 64 bits.
  Case cases[] = {
      {"P1W", 604800}, {"PT1H30M", 5400}, {"-PT15M", -900}, {"P1DT12H", 129600}, {"+PT1S", 1},
      {"P", 0},        {"PT", 0},         {"PT15", 0},      {"P1M", std::nullopt}, {"PH", std::nullopt},
      {"1H", std::nullopt}, {"-", std::nullopt}, {"", std::nullopt}, {"pT1H", std::nullopt},
      {"P99999999999999999999W", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<seconds> duration = parse_ics_duration(c.text);
    ASSERT_EQ(duration.has_value(), c.seconds.has_value()) << c.text;
    if (duration) {
      EXPECT_EQ(duration->count(), *c.seconds) << c.text;
    }
  }
}

TEST(IcsValues, UnescapesText) {
  EXPECT_EQ(unescape_ics_text("Meeting\\, room 3\\nSecond line"), "Meeting, room 3\nSecond line");
  // The text ends in a lone backslash, which escapes nothing and is dropped; the capital \N is a
  // line break like the small one.
  EXPECT_EQ(unescape_ics_text("a\\;b\\\\c\\Nd\\"), "a;b\\c\nd");
}

TEST(IcsValues, NamesAttendees) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string value;
    std::optional<std::string> name;
  };
  // The scheme is removed in lower or upper case, while "Mailto:" stays in the name. An empty CN
  // falls back to the address up to its "@". An address with nothing before the "@" gives an empty
  // name, which differs from no name at all.
  Case cases[] = {
      {{}, "MAILTO:wei@example.com", "wei"},
      {{}, "Mailto:wei@example.com", "Mailto:wei"},
      {{{"CN", ""}}, "mailto:mei@example.com", "mei"},
      {{{"CN", "\" Chen Mei \""}}, "mailto:mei@example.com", "Chen Mei"},
      {{}, "mailto:@example.com", ""},
      {{}, "mailto:", std::nullopt},
      {{}, "  ", std::nullopt},
  };
  for (const Case& c : cases) {
    IcsProperty property{.name = "ATTENDEE", .parameters = c.parameters, .value = c.value};
    EXPECT_EQ(attendee_display_name(property), c.name) << c.value;
  }
}

TEST(IcsTimestamps, WritesTheZeroOffset) {
  // UTC is written as +00:00, not as "Z", and the seconds are written even when they are zero.
  EXPECT_EQ(utc_timestamp_text(sys_days{2024y / March / 5} + 1h), "2024-03-05T01:00:00+00:00");
}

}  // namespace
}  // namespace tovrinax::calendar
