// Reading a meeting for export from a real library: the speakers of the lines are named as the
// pages name them, never by their keys.
#include "export/build.hpp"
#include "export/gather.hpp"
#include "export/writers.hpp"
#include "testing/migrated_library.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tovrinax::export_docs {
namespace {

class GatherLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    lib.run("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m', 'Kickoff', '2026-03-01T09:00:00', 'u')");
  }
  void line(const std::string& key, double start, const std::string& text) {
    lib.run(fmt::format("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, "
                        "audio_end_time, speaker) VALUES ('l{}', 'm', '{}', '0', {}, {}, {})",
                        ++lines, text, start, start + 2, key.empty() ? "NULL" : "'" + key + "'"));
  }
  void speaker(const std::string& key, const std::string& name) {
    lib.run("INSERT INTO speakers (meeting_id, speaker_key, display_name) VALUES ('m', '" + key + "', " + name + ")");
  }
  MeetingExportData gather(Language language, const std::optional<std::string>& my_name = std::nullopt) {
    auto data = gather_meeting_export(lib.pool, "m", {.my_name = my_name, .language = language});
    EXPECT_TRUE(data.has_value()) << data.error();
    return data ? *data : MeetingExportData{};
  }
  static std::vector<std::string> line_speakers(const MeetingExportData& data) {
    std::vector<std::string> out;
    for (const auto& line : data.lines) out.push_back(line.speaker.value_or("<none>"));
    return out;
  }
  static std::vector<std::string> participants(const MeetingExportData& data) {
    std::vector<std::string> out;
    for (const auto& p : data.participants) out.push_back(p.name + (p.named ? " (named)" : ""));
    return out;
  }
  ::tovrinax::testing::MigratedLibrary lib;
  int lines = 0;
};

TEST_F(GatherLibrary, an_in_person_recording_names_its_one_voice_speaker_in_the_interface_language) {
  line("mic:unknown", 0, "Welcome everyone");
  line("mic:unknown", 3, "Let us start");
  auto english = gather(1);
  EXPECT_EQ(line_speakers(english), (std::vector<std::string>{"Speaker", "Speaker"}));
  EXPECT_EQ(participants(english), (std::vector<std::string>{"Speaker"}));
  EXPECT_EQ(line_speakers(gather(3)), (std::vector<std::string>{"说话者", "说话者"}));
  EXPECT_EQ(line_speakers(gather(0)), (std::vector<std::string>{"說話者", "說話者"}));

  auto markdown = render_document_markdown({english.title, build_meeting_blocks(english, ContentOptions{}, false, 1)});
  EXPECT_NE(markdown.find("[00:00] **Speaker:"), std::string::npos) << markdown;
  EXPECT_EQ(markdown.find("mic:"), std::string::npos) << markdown;
}

TEST_F(GatherLibrary, names_given_mine_numbered_and_unknown_voices_counted_from_the_lines_too) {
  // Two voices that would both read "Speaker": one has a speakers row, the other only its lines,
  // and the pages number them among themselves all the same.
  speaker("system:1", "' Ana '");
  speaker("unknown", "NULL");
  line("mic", 0, "Hello");
  line("system:1", 2, "Hi");
  line("mic:3", 4, "Morning");
  line("unknown", 6, "Who is this");
  line("mic:unknown", 8, "Someone in the room");
  line("system", 10, "The other side");
  line("", 12, "No speaker known");
  auto english = gather(1);
  EXPECT_EQ(line_speakers(english), (std::vector<std::string>{"Me", "Ana", "Speaker 3", "Speaker 2", "Speaker 1",
                                                              "Others", "<none>"}));
  EXPECT_EQ(participants(english),
            (std::vector<std::string>{"Me", "Ana (named)", "Speaker 3", "Speaker 2", "Speaker 1", "Others"}));

  auto mine = gather(2, std::string("  Dana "));
  EXPECT_EQ(mine.lines[0].speaker, "Dana");
  EXPECT_EQ(mine.participants[0].name + (mine.participants[0].named ? "+" : "-"), "Dana+");
  EXPECT_EQ(mine.lines[4].speaker, "Locuteur 1");
  for (const auto& line : line_speakers(mine)) {
    EXPECT_EQ(line.find("mic"), std::string::npos) << line;
    EXPECT_EQ(line.find("system"), std::string::npos) << line;
  }
}

// Two people talking at once, and a line of no length, start at the same moment: the lines keep
// the order they were saved in, as the meeting page shows them, whatever their speakers' keys.
TEST_F(GatherLibrary, lines_that_start_together_keep_the_order_they_were_saved_in) {
  line("system:2", 30, "overlap first");
  line("mic:1", 30, "overlap second");
  line("system:2", 30, "same moment again");
  line("mic:1", 10, "earlier");
  std::vector<std::string> texts;
  for (const auto& each : gather(1).lines) texts.push_back(each.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"earlier", "overlap first", "overlap second", "same moment again"}));
}

TEST_F(GatherLibrary, saved_live_translations_come_with_their_lines_only_when_they_are_printed) {
  // The meeting folder as a recording leaves it: the live lines with their numbers, and the
  // translations saved against those numbers.
  auto folder = lib.folder / "meeting";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "transcripts.json")
      << R"({"segments":[{"sequence_id":1,"audio_start_time":0,"audio_end_time":2},)"
      << R"({"sequence_id":2,"audio_start_time":3,"audio_end_time":5}]})";
  std::ofstream(folder / "translations.jsonl")
      << R"({"sequenceIds":[1],"audioStart":0,"audioEnd":2,"target":"zh-TW","translation":"大家好"})" << "\n"
      << R"({"sequenceIds":[2],"audioStart":3,"audioEnd":5,"target":"zh-TW","translation":"我們開始吧"})" << "\n";
  lib.run(fmt::format("UPDATE meetings SET folder_path = '{}' WHERE id = 'm'", folder.string()));
  line("mic", 0, "Hello everyone");
  line("mic", 3, "Let us start");

  ContentOptions options;
  auto without = gather_meeting_export(lib.pool, "m", {.options = options, .language = 1});
  ASSERT_TRUE(without.has_value()) << without.error();
  EXPECT_FALSE(without->lines[0].translation);

  options.translation = true;
  auto with = gather_meeting_export(lib.pool, "m", {.options = options, .language = 1});
  ASSERT_TRUE(with.has_value()) << with.error();
  ASSERT_EQ(with->lines.size(), 2u);
  EXPECT_EQ(with->lines[0].translation, "大家好");
  EXPECT_EQ(with->lines[1].translation, "我們開始吧");
  auto markdown = render_document_markdown({with->title, build_meeting_blocks(*with, options, false, 1)});
  EXPECT_NE(markdown.find("Let us start"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("→ 我們開始吧"), std::string::npos) << markdown;

  // Without the transcript nothing of it is read, translations included.
  options.transcript = false;
  auto no_transcript = gather_meeting_export(lib.pool, "m", {.options = options, .language = 1});
  ASSERT_TRUE(no_transcript.has_value());
  EXPECT_FALSE(no_transcript->lines[0].translation);
}

// The document says what the list and the player say: a recorded meeting is as long as its audio
// (92 s: "2 min"), not as its last line (69 s would read "1 min").
TEST_F(GatherLibrary, the_length_is_the_recorded_audio_when_there_is_one) {
  line("mic", 67, "Last words");
  EXPECT_EQ(gather(1).length_seconds, 69.0);
  auto folder = lib.folder / "recorded";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "metadata.json") << R"({"duration_seconds":92.0,"status":"completed"})";
  lib.run(fmt::format("UPDATE meetings SET folder_path = '{}' WHERE id = 'm'", folder.string()));
  auto recorded = gather(1);
  EXPECT_EQ(recorded.length_seconds, 92.0);
  auto markdown = render_document_markdown({recorded.title, build_meeting_blocks(recorded, ContentOptions{}, false, 1)});
  EXPECT_NE(markdown.find("2 min"), std::string::npos) << markdown;
}

// Each interface language writes a length in its own words, in one shape: minutes alone under an
// hour, else hours and minutes, the minutes written even when they are 0. Hindi says one hour in
// the singular ("1 घंटा") and more in the plural ("2 घंटे"). Minutes are rounded, so 30 s make
// "1 min", and a meeting shorter than that is said to be under a minute, never one minute long.
TEST(MeetingLength, is_written_in_the_words_of_each_interface_language) {
  struct Case {
    Language language;
    double seconds;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, 60, "1 分鐘"},           {0, 3600, "1 小時 0 分鐘"},     {1, 59 * 60, "59 min"},  {1, 125 * 60, "2 h 5 min"},
      {2, 45 * 60, "45 min"},      {3, 61 * 60, "1 小时 1 分钟"},  {6, 30 * 60, "30 分"},   {6, 90 * 60, "1 時間 30 分"},
      {8, 5 * 60, "5분"},          {8, 120 * 60, "2시간 0분"},     {9, 60, "1 मिनट"},      {9, 59 * 60, "59 मिनट"},
      {9, 3600, "1 घंटा 0 मिनट"}, {9, 119 * 60, "1 घंटा 59 मिनट"}, {9, 135 * 60, "2 घंटे 15 मिनट"},
      {8, 30, "1분"},              {1, 89.4, "1 min"},              {1, 90, "2 min"},
      {8, 17.5, "1분 미만"},       {0, 29.4, "不到 1 分鐘"},        {3, 1, "不到 1 分钟"},   {6, 17.5, "1 分未満"},
      {9, 17.5, "1 मिनट से कम"},   {1, 17.5, "under 1 min"},        {2, 17.5, "moins d’1 min"}, {4, 17.5, "menos de 1 min"},
      {5, 17.5, "menos de 1 min"}, {7, 17.5, "unter 1 min"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_meeting_length(c.language, c.seconds), c.expected) << c.language << " " << c.seconds;
}

// A meeting of 17 s is under a minute in the document too, where it read "1분" (one minute).
TEST_F(GatherLibrary, a_meeting_shorter_than_half_a_minute_is_under_a_minute_long) {
  line("mic", 15, "Quick word");
  auto short_one = gather(8);
  ASSERT_EQ(short_one.length_seconds, 17.0);
  auto markdown = render_document_markdown({short_one.title, build_meeting_blocks(short_one, ContentOptions{}, false, 8)});
  EXPECT_NE(markdown.find("1분 미만"), std::string::npos) << markdown;
}

TEST_F(GatherLibrary, enriched_notes_stand_for_the_own_notes_only_while_they_were_made_from_them) {
  lib.run("INSERT INTO meeting_notes (meeting_id, notes_markdown, notes_json, created_at, updated_at) VALUES ('m', "
          "'Price\nDelivery', '[{\"text\":\"Price\",\"time_sec\":10},{\"text\":\"Delivery\",\"time_sec\":null}]', 'c', 'u');"
          "INSERT INTO meeting_notes_enrichment (meeting_id, status, data_json, markdown, updated_at) VALUES ('m', "
          "'completed', '{\"version\":1,\"notes_fingerprint\":\"x\",\"items\":[{\"text\":\"Price\",\"timeSec\":10,"
          "\"heading\":false,\"additions\":[],\"status\":\"ok\"},{\"text\":\"Delivery\",\"timeSec\":null,"
          "\"heading\":false,\"additions\":[],\"status\":\"ok\"}]}', "
          "'## My notes + AI details\n- [00:10] Price\n  - (AI) 100 a piece\n- Delivery', 'u')");
  EXPECT_EQ(gather(1).enrichment_markdown.value_or("<none>").substr(0, 24), "## My notes + AI details");

  // The user rewrote a line after the enrichment: the document shows what they wrote now.
  lib.run("UPDATE meeting_notes SET notes_markdown = 'Price with tax\nDelivery', notes_json = "
          "'[{\"text\":\"Price with tax\",\"time_sec\":10},{\"text\":\"Delivery\",\"time_sec\":null}]'");
  auto edited = gather(1);
  EXPECT_EQ(edited.enrichment_markdown, std::nullopt);
  auto markdown = render_document_markdown({edited.title, build_meeting_blocks(edited, ContentOptions{}, false, 1)});
  EXPECT_NE(markdown.find("Price with tax"), std::string::npos) << markdown;
  EXPECT_EQ(markdown.find("100 a piece"), std::string::npos) << markdown;
}

}  // namespace
}  // namespace tovrinax::export_docs
