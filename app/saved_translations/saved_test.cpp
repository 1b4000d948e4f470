/*
 * Exercises the steps from saved text to matched rows one at a time, with texts, times and rows
 * written in place, so a failure points at one step. The first test turns lines into records, the
 * second finds transcript files in a temporary folder and reads segment times from JSON text, and
 * the third gives hand-made records, a table of times and rows to the matcher. The tests share
 * only the small record builder.
 */
#include "saved_translations/saved.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace tovrinax::saved_translations {
namespace {

// Leaves the source text empty. The default target matters to the last check of the matching test,
// where "zero" is expected to come out with "zh-TW".
SavedRecord record(std::vector<std::uint64_t> ids, double start, double end, std::string translation,
                   std::string target = "zh-TW") {
  return SavedRecord{std::move(ids), start, end, "", std::move(target), std::move(translation)};
}

TEST(SavedTranslationLines, only_strict_lines_with_a_translation_are_read) {
  // Two lines are good: the first ends in a carriage return, the second has blanks around the
  // object. Each later line breaks one rule: blank or absent translation, repeated key, fractional
  // or negative id, null target, text after the object, and a line cut off in the middle.
  std::string text =
      "{\"sequenceIds\":[1,2],\"audioStart\":1.5,\"audioEnd\":3,\"speakerKey\":null,\"target\":\"en\","
      "\"source\":\"s\",\"translation\":\" hi \",\"model\":\"m\"}\r\n"
      "\n   {\"translation\":\"padded\"}   \n"
      "{\"translation\":\"   \"}\n"
      "{\"source\":\"no translation\"}\n"
      "{\"translation\":\"a\",\"translation\":\"b\"}\n"
      "{\"translation\":\"x\",\"sequenceIds\":[1.5]}\n"
      "{\"translation\":\"x\",\"sequenceIds\":[-1]}\n"
      "{\"translation\":\"x\",\"target\":null}\n"
      "{\"translation\":\"x\"} trailing\n"
      "{\"translation\":\"half";
  auto records = read_saved_records(text);
  // An assertion that stops the test here, because the checks below index both records.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].sequence_ids, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(records[0].audio_start, 1.5);
  EXPECT_EQ(records[0].target, "en");
  EXPECT_EQ(records[1].translation, "padded");
  EXPECT_TRUE(read_saved_records("").empty());
}

TEST(SavedTranslationFiles, transcript_files_are_listed_by_part_and_read_strictly) {
  auto folder = std::filesystem::temp_directory_path() / fmt::format("saved-translations-{}", ::getpid());
  std::filesystem::create_directories(folder);
  // Created out of order, so the expected list shows sorting by part number. "+2" counts as 2,
  // while "-2", no number, a capital "T" and 4294967296, one more than 32 unsigned bits hold, are
  // left out.
  for (const char* name : {"transcripts_part3.json", "transcripts_part+2.json", "transcripts.json",
                           "transcripts_part.json", "transcripts_part-2.json", "Transcripts.json",
                           "transcripts_part1.json", "transcripts_part4294967296.json", "notes.json"})
    std::ofstream(folder / name) << "{}";
  std::vector<std::string> names;
  for (const auto& path : list_transcript_json_files(folder)) names.push_back(path.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"transcripts.json", "transcripts_part1.json", "transcripts_part+2.json",
                                             "transcripts_part3.json"}));
  std::filesystem::remove_all(folder);
  // A folder that no longer exists gives an empty list, not an exception.
  EXPECT_TRUE(list_transcript_json_files(folder).empty());

  // Number 4 occurs twice and the later times, 5 to 6, win. The extra "text" and "other" fields do
  // no harm.
  auto times = read_folder_transcript_segments(
      R"({"segments":[{"sequence_id":4,"audio_start_time":1,"audio_end_time":2,"text":"x"},
                      {"sequence_id":4,"audio_start_time":5,"audio_end_time":6}],"other":1})");
  ASSERT_EQ(times.size(), 1u);
  EXPECT_EQ(times.at(4), (std::pair<double, double>{5, 6}));
  // The null end of segment 2 discards the good segment 1 as well.
  EXPECT_TRUE(read_folder_transcript_segments(
                  R"({"segments":[{"sequence_id":1,"audio_start_time":1,"audio_end_time":2},
                                  {"sequence_id":2,"audio_start_time":3,"audio_end_time":null}]})")
                  .empty());
  EXPECT_TRUE(read_folder_transcript_segments(R"({"rows":[]})").empty());
}

TEST(SavedTranslationMatching, each_line_goes_to_one_row_by_the_three_tiers) {
  // The zero-length r2 and the gap from 8 to 20 are there for the edge cases. For example, 1.5 to
  // 7 covers 2.5 of the 4 seconds of r0 and 3 of the 4 of r1, so both reach half and r1 is taken.
  std::vector<TranscriptRowTime> rows{{"r0", 0, 4}, {"r1", 4, 8}, {"r2", 8, 8}, {"r3", 20, 40}};
  SequenceTimes table{{7, {4.5, 7.5}}, {8, {0.5, 1}}};
  struct Case {
    const char* what;
    SavedRecord line;
    std::optional<std::string> row;
  } cases[] = {
      {"ids found: their times, not the line's", record({7}, 30, 31, "t"), "r1"},
      {"one id missing: the line's own times", record({7, 99}, 21, 39, "t"), "r3"},
      {"covers half of two rows: the later", record({}, 1.5, 7, "t"), "r1"},
      {"a small part of a long row", record({}, 25, 26, "t"), "r3"},
      {"ends 0.2 s before a row", record({}, 19.5, 19.8, "t"), "r3"},
      {"zero-length row in tier 2 with overlap 0", record({}, 8, 8, "t"), "r2"},
      {"0.5 s before, start within 2 s", record({}, 18.5, 19.5, "t"), "r3"},
      {"over 2 s from every row start", record({}, 11, 11.5, "t"), std::nullopt},
      {"infinite end without ids", record({}, 1, std::numeric_limits<double>::infinity(), "t"), std::nullopt},
      {"end before start is a point at the start", record({}, 25, 10, "t"), "r3"},
  };
  for (const auto& c : cases) {
    auto matched = match_saved_translations({c.line}, table, rows);
    if (!c.row) {
      EXPECT_TRUE(matched.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(matched.size(), 1u) << c.what;
    EXPECT_EQ(matched[0].segment_id, *c.row) << c.what;
  }
  // The result follows the order of the rows, not of the records: id 8 has times 0.5 to 1, so
  // "zero" comes first in r0. The two records in r3 are trimmed and joined with a space, and the
  // first one's "en" is kept over "ja".
  auto joined = match_saved_translations({record({}, 25, 26, " second ", "en"), record({8}, 0, 0, "zero"),
                                          record({}, 30, 31, "third", "ja")},
                                         table, rows);
  EXPECT_EQ(joined, (std::vector<SegmentTranslation>{{"r0", "zero", "zh-TW"}, {"r3", "second third", "en"}}));
}

}  // namespace
}  // namespace tovrinax::saved_translations
