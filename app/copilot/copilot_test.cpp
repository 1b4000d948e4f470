/*
 * Tests the parts of the live assistant that need no running app: its stored record and settings,
 * the reading of model replies into notes and suggestions, the scheduler and the database rows.
 * Replies go in as raw text and must come out as limited, cleaned lists or as a refusal, which
 * leaves the earlier state as it was. The scheduler is driven by hand: work is queued, next_task
 * moves it to the running list, and cancelled work is put back. The store tests join these parts,
 * since a record is written to a row, read back, and taken from the session file where no readable
 * row exists.
 */
#include "copilot/notes.hpp"
#include "copilot/records.hpp"
#include "copilot/scheduler.hpp"
#include "copilot/settings.hpp"
#include "copilot/store.hpp"
#include "copilot/suggest.hpp"
#include "copilot/text.hpp"
#include "testing/migrated_library.hpp"
#include "testing/temp_dir.hpp"
#include "testing/write_between.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::copilot {
namespace {

// ---- the stored form ---------------------------------------------------------------------------------

TEST(CopilotRecords, an_empty_document_reads_with_defaults_and_writes_every_member_in_order) {
  // The whole text is compared, so the names of the members, their order and the nulls written for
  // missing values are all fixed. A change to any of them changes the stored form.
  auto data = read_copilot_data("{}");
  ASSERT_TRUE(data);
  EXPECT_EQ(copilot_data_compact(*data),
            R"({"version":1,"sessionId":"","startedAt":null,"meetingId":null,"projectId":null,)"
            R"("notes":{"keyPoints":[],"decisions":[],"numbers":[],"todos":[],"coveredUntil":0.0,"revision":0,)"
            R"("updatedAt":null},"suggestions":[],"qa":[],"myNotes":[]})");
}

TEST(CopilotRecords, one_unreadable_member_hides_the_whole_record) {
  // One fault makes the whole text unreadable instead of being replaced by a default. time_sec and
  // timeSec are two spellings of one member, so having both counts as a repeated key. The last two
  // texts have something after the document and an array in place of the object.
  for (const char* text : {
           R"({"suggestions":[{"id":"s1","kind":"follow_up","text":"x","createdAt":"c"}]})",  // unknown kind
           R"({"suggestions":[{"id":"s1","kind":"risk","createdAt":"c"}]})",                 // text required
           R"({"notes":{"coveredUntil":null}})",                                             // never null
           R"({"notes":{"revision":1.5}})",                                                  // whole numbers only
           R"({"myNotes":[{"text":"a","time_sec":1,"timeSec":2}]})",                          // repeated key
           R"({"version":1,"version":1})",
           R"({} x)",
           R"([])",
       })
    EXPECT_FALSE(read_copilot_data(text)) << text;
}

TEST(CopilotRecords, unknown_keys_are_skipped_and_the_note_time_reads_in_both_spellings) {
  // The unknown key holds nested values, so skipping it means passing over a whole subtree.
  auto data = read_copilot_data(
      R"({"extra":{"deep":[1,2]},"myNotes":[{"text":"a","timeSec":65},{"text":"b","time_sec":null}],)"
      R"("qa":[{"id":"q1-2","question":"?","status":"pending","createdAt":"c"}]})");
  ASSERT_TRUE(data);
  // Either spelling is read but time_sec is written, and the whole number 65 comes back as 65.0.
  auto text = copilot_data_compact(*data);
  EXPECT_NE(text.find(R"("myNotes":[{"text":"a","time_sec":65.0},{"text":"b","time_sec":null}])"), std::string::npos)
      << text;
  // Members the question didn't have are written with their defaults, so a record grows complete
  // the first time it is saved.
  EXPECT_NE(text.find(R"("qa":[{"id":"q1-2","question":"?","answer":null,"error":null,"status":"pending",)"
                      R"("includePast":false,"t":null,"sources":[],"createdAt":"c"}])"),
            std::string::npos)
      << text;
}

TEST(CopilotRecords, the_session_file_is_the_indented_form_and_reads_back) {
  testing::TempDir folder;
  CopilotData data;
  data.session_id = "20261218-101500-1";
  data.notes.key_points.push_back({"報價 100 元", 5.0});
  auto path = folder / "copilot.json";
  {
    // The block closes the file, which writes out its buffer before the record is read below.
    std::ofstream file(path, std::ios::binary);
    file << copilot_data_indented(data);
  }
  auto back = read_copilot_json(path);
  ASSERT_TRUE(back);
  // Comparing the compact texts compares every written member at once.
  EXPECT_EQ(copilot_data_compact(*back), copilot_data_compact(data));
  // A missing file gives no record, as an unreadable one does.
  EXPECT_FALSE(read_copilot_json(folder / "missing.json"));
  {
    std::ofstream file(path, std::ios::binary);
    // The byte 0xff can't occur in UTF-8, so the JSON around it doesn't save the file.
    file << "{\"sessionId\":\"\xff\"}";
  }
  EXPECT_FALSE(read_copilot_json(path));
}

TEST(CopilotRecords, transcript_events_need_every_required_member) {
  // The end time is the whole number 2, which must do as well as a fraction. The speaker is
  // missing and stays empty, because it isn't a required member.
  auto good = parse_json(
      R"({"text":"嗨","sequence_id":3,"is_partial":false,"audio_start_time":1.5,"audio_end_time":2,"timestamp":9})");
  auto event = read_transcript_event(good);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->sequence_id, 3u);
  EXPECT_FALSE(event->speaker_key);
  // Works on a copy, so that one member at a time is broken.
  auto no_end = good;
  no_end.erase("audio_end_time");
  EXPECT_FALSE(read_transcript_event(no_end));
  auto null_end = good;
  // Null counts as missing for a required member.
  null_end["audio_end_time"] = nullptr;
  EXPECT_FALSE(read_transcript_event(null_end));
}

// ---- settings -------------------------------------------------------------------------------------------

TEST(CopilotSettingsFile, loads_defaults_migrates_old_ones_and_cleans) {
  testing::TempDir folder;
  // Replaces the same file each time; the stream is closed at the end of the call, before the
  // settings are loaded.
  auto write = [&](const std::string& text) {
    std::ofstream file(folder / "live_copilot.json", std::ios::binary);
    file << text;
  };
  // Must be loaded before the first write, while there is no file. The broken files at the end are
  // compared with these defaults.
  auto missing = load_copilot_settings(folder.path());
  EXPECT_EQ(missing.defaults_version, 2u);
  EXPECT_EQ(missing.notes_interval_sec, 300u);
  EXPECT_EQ(missing.provider, "summary");

  struct Case {
    std::string file;
    std::uint32_t notes, suggest;
    bool kinds;
  };
  // In version 1 an interval still at its old default moves on, 120 to 300 and 60 to 180, while a
  // chosen 90 stays. The kinds are switched off only in the first row, with all four on and the
  // interval at 60; one missing kind or another interval leaves them on. Version 2 is taken as it
  // stands, even with the old numbers.
  const std::vector<Case> cases = {
      {R"({"defaultsVersion":1,"notesIntervalSec":120,"suggestIntervalSec":60,"followUp":true,"risk":true,"lookup":true,"actions":true})",
       300, 180, false},
      {R"({"defaultsVersion":1,"notesIntervalSec":120,"suggestIntervalSec":60,"followUp":true,"risk":true,"lookup":true})",
       300, 180, true},
      {R"({"defaultsVersion":1,"notesIntervalSec":120,"suggestIntervalSec":90,"followUp":true,"risk":true,"lookup":true,"actions":true})",
       300, 90, true},
      {R"({"defaultsVersion":2,"notesIntervalSec":120,"suggestIntervalSec":60,"followUp":true,"risk":true,"lookup":true,"actions":true})",
       120, 60, true},
  };
  for (const auto& c : cases) {
    write(c.file);
    auto loaded = load_copilot_settings(folder.path());
    EXPECT_EQ(loaded.notes_interval_sec, c.notes) << c.file;
    EXPECT_EQ(loaded.suggest_interval_sec, c.suggest) << c.file;
    EXPECT_EQ(loaded.follow_up, c.kinds) << c.file;
    // The loaded settings carry the new version, so once saved they don't go through the change
    // again.
    EXPECT_EQ(loaded.defaults_version, 2u);
  }
  // A negative number, a fraction and a null each give up the whole file, not just the member.
  for (const char* broken : {R"({"notesIntervalSec":-1})", R"({"notesIntervalSec":1.5})", R"({"enabled":null})"}) {
    write(broken);
    EXPECT_EQ(write_json(to_json_value(load_copilot_settings(folder.path()))), write_json(to_json_value(missing))) << broken;
  }
}

TEST(CopilotSettingsFile, cleaning_clamps_numbers_and_names_the_provider) {
  CopilotSettings raw;
  // Each number lies outside its range: 5 rises to 30, 601 falls to 600 and 9 falls to 4.
  raw.notes_interval_sec = 5;
  raw.suggest_interval_sec = 601;
  raw.max_concurrent = 9;
  // The provider is trimmed and put in lower case before it is judged. It stays here only because
  // the user has agreed to an online service.
  raw.provider = " Groq ";
  raw.model = "llama";
  raw.online_ack = true;
  auto clean = normalize_copilot_settings(raw);
  EXPECT_EQ(clean.notes_interval_sec, 30u);
  EXPECT_EQ(clean.suggest_interval_sec, 600u);
  EXPECT_EQ(clean.max_concurrent, 4u);
  EXPECT_EQ(clean.provider, "groq");
  EXPECT_EQ(clean.model, "llama");
  // Without that consent the provider goes back to the summary's. The model is cleared with it,
  // since its name belonged to the provider given up.
  raw.online_ack = false;
  EXPECT_EQ(normalize_copilot_settings(raw).provider, "summary");
  EXPECT_EQ(normalize_copilot_settings(raw).model, "");
  // The built-in AI is not kept as a provider of its own but becomes "summary".
  raw.provider = "BUILTIN-AI";
  EXPECT_EQ(normalize_copilot_settings(raw).provider, "summary");
  // Ollama needs no consent and keeps its model, even though online_ack is still false.
  raw.provider = "Ollama";
  // The lower end of the range: at least one task may run.
  raw.max_concurrent = 0;
  EXPECT_EQ(normalize_copilot_settings(raw).provider, "ollama");
  EXPECT_EQ(normalize_copilot_settings(raw).model, "llama");
  EXPECT_EQ(normalize_copilot_settings(raw).max_concurrent, 1u);
  // Cleaning settings that are clean already changes nothing, so it may be done again on every
  // load and save.
  EXPECT_EQ(write_json(to_json_value(normalize_copilot_settings(clean))), write_json(to_json_value(clean)));
}

TEST(CopilotSettingsFile, saving_writes_the_indented_record_that_loads_again) {
  testing::TempDir folder;
  auto settings = default_copilot_settings();
  settings.enabled = true;
  // The folder doesn't exist yet; saving has to create it.
  ASSERT_TRUE(save_copilot_settings(folder / "nested", settings));
  EXPECT_TRUE(load_copilot_settings(folder / "nested").enabled);
  // No temporary file may stay behind next to the saved one.
  EXPECT_FALSE(std::filesystem::exists(folder / "nested" / ".live_copilot.json.tmp"));
}

// ---- text tools ----------------------------------------------------------------------------------------

TEST(CopilotText, clock_times_read_and_write) {
  // 307 is 5 × 60 + 7 and 3723 is 3600 + 2 × 60 + 3. Hours show only when there are some, and
  // without a leading zero.
  EXPECT_EQ(clock_text(307), "05:07");
  EXPECT_EQ(clock_text(3723), "1:02:03");
  // Negative and undefined times are shown as zero, so a bad number can't reach the text.
  EXPECT_EQ(clock_text(-3), "00:00");
  EXPECT_EQ(clock_text(std::nan("")), "00:00");
  struct Case {
    const char* text;
    std::optional<double> seconds;
  };
  // Brackets and colons may be full-width, as in 【12：05】, which is 12 × 60 + 5 = 725, but
  // full-width digits are refused. A bare number means seconds. Sixty or more in the seconds, and
  // more than three parts, give no time.
  for (auto c : std::vector<Case>{{"05:30", 330}, {"[1:02:03]", 3723}, {"【12：05】", 725}, {"90", 90},
                                   {"5:60", std::nullopt}, {"1:75", std::nullopt}, {"１２:００", std::nullopt},
                                   {"", std::nullopt}, {"1:2:3:4", std::nullopt}})
    EXPECT_EQ(parse_clock_time(c.text), c.seconds) << c.text;
  // The ellipsis comes on top of the limit, and a text exactly as long as the limit isn't touched.
  EXPECT_EQ(truncate_with_ellipsis("abcdef", 3), "abc…");
  EXPECT_EQ(truncate_with_ellipsis("abc", 3), "abc");
  // Counts characters, not bytes; each of these takes three bytes in UTF-8, so a cut by bytes
  // would split one.
  EXPECT_EQ(tail_chars("價格一百", 2), "一百");
  // 502 characters with line breaks come out as 161 on a single line, short enough for a status
  // text.
  auto long_error = std::string(300, 'x') + "\n\n" + std::string(200, 'y');
  auto shown = format_task_error(long_error);
  EXPECT_EQ(char_count(shown), 161u);
  EXPECT_EQ(shown.find('\n'), std::string::npos);
}

TEST(CopilotText, speaker_labels_appear_only_when_the_lines_mix_speakers) {
  // Both lines come from the microphone. Two speakers on the same side aren't a mix, so no label
  // appears although the keys differ.
  std::vector<TranscriptLine> one = {{"甲", std::string("mic:0"), 1, 3, 4}, {"乙", std::string("mic:1"), 2, 65, 66}};
  EXPECT_EQ(format_transcript_lines(one), "[00:03] 甲\n[01:05] 乙\n");
  // Now the sides differ and both lines are labelled. The part before the colon decides: mic is 我方
  // and system is 對方.
  one[1].speaker_key = "system:0";
  EXPECT_EQ(format_transcript_lines(one), "[00:03] 我方：甲\n[01:05] 對方：乙\n");
}

// ---- live notes ----------------------------------------------------------------------------------------

TEST(LiveNotesReading, reads_the_heading_and_list_styles_models_use) {
  // One reply with many styles at once: words and a code fence before the first heading, bold and
  // plain headings, numbered, dotted and starred items, and times in several brackets or none. The
  // time 03:12 is 192 seconds.
  auto notes = parse_live_notes(
      "好的，以下是記錄。\n```\n**決議：**\n1. [03:12] 內容一\n### 要點\n• (03:12) 內容二\n* 【03:12】 - 內容三\n"
      "- 03:12 內容四\n1234. 內容五\n備註：\n## 其他\n- 丟掉\n數據：\n- （無）\n## TODO\n- [00:05] 寄報價\n");
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->decisions.size(), 1u);
  EXPECT_EQ(notes->decisions[0].text, "內容一");
  EXPECT_EQ(notes->decisions[0].t, 192);
  // The last two of the five look like markup but are kept as items. "1234." is too long for a
  // list number, and 備註： is no heading without its marks. The marked heading 其他, though unknown,
  // ends the section, so 丟掉 is lost.
  ASSERT_EQ(notes->key_points.size(), 5u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(notes->key_points[i].t, 192) << i;
  EXPECT_EQ(notes->key_points[2].text, "內容四");
  EXPECT_EQ(notes->key_points[3].text, "1234. 內容五");
  EXPECT_FALSE(notes->key_points[3].t);
  EXPECT_EQ(notes->key_points[4].text, "備註：");
  // 數據 is read as the numbers section, and its only item is a placeholder for nothing.
  EXPECT_TRUE(notes->numbers.empty());
  ASSERT_EQ(notes->todos.size(), 1u);
  EXPECT_EQ(notes->todos[0].text, "寄報價");

  auto english = parse_live_notes("## Key points\n- [00:01] a\n## Decisions\n- (none)\n## Numbers\n- (none)\n## Action items\n- (none)");
  ASSERT_TRUE(english);
  EXPECT_EQ(english->key_points.size(), 1u);
  EXPECT_TRUE(english->decisions.empty());
  // The model's thinking is removed before headings are looked for. The one heading here goes with
  // it, and the rest can't be read as notes.
  EXPECT_FALSE(parse_live_notes("<think>## 重點</think>沒有標題的回答"));
}

// A model asked for the notes in another language writes the headings and "none" in it too.
TEST(LiveNotesReading, reads_notes_written_in_the_output_language) {
  struct Case {
    const char* language;
    const char* reply;
  };
  // All replies have four sections in the same order: points, decisions, numbers and to-dos. The
  // decisions hold only the word for "none" in that language, so the list must come out empty.
  for (auto c : std::vector<Case>{
           {"zh-CN", "## 重点\n- [00:05] 报价 100 元\n## 决定\n- （无）\n## 数字\n- [00:05] 100 元\n## 待办\n- [00:07] 寄出报价"},
           {"de", "Hier sind die Notizen:\n## Wichtige Punkte\n- [00:05] Angebot 100 Euro\n## Entscheidungen\n- (keine)\n"
                  "## Zahlen\n- [00:05] 100 Euro\n## Aufgaben\n- [00:07] Angebot schicken"},
           {"fr", "**Points clés**\n- [00:05] Devis de 100 euros\n**Décisions**\n- (aucune)\n**Chiffres**\n- [00:05] 100 euros\n"
                  "**Tâches**\n- [00:07] Envoyer le devis"},
           {"ja", "## 要旨\n- [00:05] 見積もり 100 ユーロ\n## 決めたこと\n- （なし）\n## 金額\n- [00:05] 100 ユーロ\n## やること\n- [00:07] 見積もりを送る"},
       }) {
    auto notes = parse_live_notes(c.reply);
    ASSERT_TRUE(notes) << c.language;
    EXPECT_EQ(notes->key_points.size(), 1u) << c.language;
    EXPECT_EQ(notes->key_points[0].t, 5) << c.language;
    EXPECT_TRUE(notes->decisions.empty()) << c.language << ": " << (notes->decisions.empty() ? "" : notes->decisions[0].text);
    EXPECT_EQ(notes->numbers.size(), 1u) << c.language;
    ASSERT_EQ(notes->todos.size(), 1u) << c.language;
    EXPECT_EQ(notes->todos[0].t, 7) << c.language;
  }
  // Headings of two languages in one reply still fill the right lists.
  auto mixed = parse_live_notes("## Key points\n- a\n## Entscheidungen\n- b\n## Figures\n- c\n## Action items\n- d");
  ASSERT_TRUE(mixed);
  // at() throws on an empty list, so a section that wasn't read fails the test instead of reading
  // past the end.
  EXPECT_EQ(mixed->numbers.at(0).text, "c");
  EXPECT_EQ(mixed->decisions.at(0).text, "b");
  // Headings that are not four, none of them named, still say nothing readable.
  EXPECT_FALSE(parse_live_notes("## Wichtige Punkte\n- a\n## Entscheidungen\n- b\n## Zahlen\n- c"));
}

TEST(LiveNotesReading, keeps_fifteen_items_of_two_hundred_characters) {
  std::string reply = "## 重點\n";
  // Sixteen items, one more than is kept; the surplus is dropped without refusing the reply.
  for (int i = 0; i < 16; ++i) reply += "- item " + std::to_string(i) + "\n";
  reply += "## 決定\n- " + std::string(250, 'x') + "\n";
  auto notes = parse_live_notes(reply);
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->key_points.size(), 15u);
  // The limit of 200 doesn't count the ellipsis.
  EXPECT_EQ(notes->decisions[0].text, std::string(200, 'x') + "…");
}

TEST(LiveNotesUpdate, refuses_unreadable_and_emptying_replies_and_drops_invented_times) {
  LiveNotes previous;
  // The earlier version needs an item, because only then can a reply empty it.
  previous.key_points.push_back({"舊", 1.0});
  previous.covered_until = 300;
  previous.revision = 4;
  // Leaves out the language, which is the same in all the calls below.
  auto apply = [](const LiveNotes& before, std::string_view reply, double covered_until, const std::string& at) {
    return apply_copilot_notes_reply(InterfaceLanguage::zh_tw, before, reply, covered_until, at);
  };
  EXPECT_EQ(apply(previous, "沒有格式", 600, "t").error(), "模型回傳的記錄格式無法辨識");
  // An empty reply is refused once there are notes, so a weak answer can't wipe out what was
  // gathered before.
  EXPECT_EQ(apply(previous, "## 重點\n- （無）", 600, "t").error(), "模型回傳空白記錄，保留上一版");
  // The same reply is fine when there was nothing to lose. It counts as a version, so the revision
  // goes from 0 to 1.
  auto accepted = apply({}, "## 重點\n- （無）", 600, "t");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->revision, 1u);

  // The talk covered so far ends at 600 seconds. 15:00 is 900 and can't have been heard yet, so
  // the item stays but loses its time. 10:00 is exactly 600 and is kept.
  auto updated = apply(previous, "## 重點\n- [15:00] 太晚\n- [10:00.5] x\n- [10:00] 剛好", 600, "2026-12-18T10:00:00Z");
  ASSERT_TRUE(updated);
  EXPECT_FALSE(updated->key_points[0].t);
  EXPECT_EQ(updated->key_points.back().t, 600);
  EXPECT_EQ(updated->covered_until, 600);
  EXPECT_EQ(updated->revision, 5u);
  EXPECT_EQ(updated->updated_at, "2026-12-18T10:00:00Z");
  // The covered time doesn't go back: of 300 and 100 the larger stays, so talk already noted isn't
  // taken in again.
  auto earlier = apply(previous, "## 重點\n- a", 100, "t");
  EXPECT_EQ(earlier->covered_until, 300);
}

TEST(LiveNotesUpdate, renders_the_four_sections) {
  LiveNotes notes;
  notes.key_points.push_back({"交期改到 12 月底", 192.0});
  // Empty sections are written with their heading and a placeholder, which the reader above takes
  // for an empty list. A rendered version can therefore be read back.
  EXPECT_EQ(render_live_notes_markdown(notes),
            "## 重點\n- [03:12] 交期改到 12 月底\n\n## 決定\n- （無）\n\n## 數字\n- （無）\n\n## 待辦\n- （無）");
}

TEST(LiveNotesUpdate, a_batch_takes_new_lines_up_to_six_thousand_characters) {
  std::vector<TranscriptLine> lines;
  // Line i lasts from 10 × i to 10 × i + 5 seconds, so the last one runs from 90 to 95.
  for (int i = 0; i < 10; ++i)
    lines.push_back({std::string(1000, 'a'), std::nullopt, static_cast<std::uint64_t>(i), i * 10.0, i * 10.0 + 5});
  // Six lines of 1000 characters fill the batch. The flag tells that four more are waiting for
  // another update.
  auto window = select_notes_window(lines, 0);
  EXPECT_EQ(window.lines.size(), 6u);
  EXPECT_TRUE(window.more);
  // The last line ends just 0.005 seconds after the covered time. Such a small difference counts
  // as covered, so rounding doesn't bring a line back.
  EXPECT_TRUE(select_notes_window(lines, 95 - 0.005).lines.empty());
  // The end of a line decides whether it is new: this one starts at 90, before the covered 94, but
  // ends after it.
  auto last = select_notes_window(lines, 94);
  EXPECT_EQ(last.lines.size(), 1u);
  EXPECT_FALSE(last.more);
}

TEST(LiveNotesUpdate, time_prefixes_and_placeholders) {
  // The dash between time and text goes away together with the time.
  EXPECT_EQ(split_note_time_prefix("（1:02:03）- 報價"), std::make_pair(std::optional<double>(3723), std::string("報價")));
  // Brackets without a time in them belong to the text, which stays whole.
  EXPECT_EQ(split_note_time_prefix("[備註] 文字"), std::make_pair(std::optional<double>(), std::string("[備註] 文字")));
  // Brackets and a closing full stop don't matter, and an empty item counts as nothing too.
  for (const char* empty : {"（無）", "N/A", "none.", "目前沒有。", "", "（无）", "(keine)", "Aucune.", "（なし）", "없음"})
    EXPECT_TRUE(is_empty_note_item(empty)) << empty;
  // A sentence that merely begins with such a word is a real item. So is NONE in capitals, unlike
  // "none." above.
  for (const char* real : {"NONE", "無人負責", "无人负责", "keine Einwände"}) EXPECT_FALSE(is_empty_note_item(real)) << real;
}

// ---- suggestions --------------------------------------------------------------------------------------

TEST(SuggestionReplies, one_task_replies_in_their_shapes) {
  struct Case {
    const char* reply;
    std::size_t items;  // 99: refused
  };
  // An empty array is a valid answer, while plain words are refused. The array in the thinking
  // part isn't counted, and a wrapped list or a single object will do as well. At most three items
  // are kept, and the one without text is dropped before the counting, so "b", "c" and "d" all
  // remain in the last case.
  for (auto c : std::vector<Case>{{"[]", 0},
                                   {"沒有建議", 99},
                                   {"<think>[{\"text\":\"x\"}]</think>[{\"text\":\"含稅嗎？\"}]", 1},
                                   {R"({"items":[{"text":"a"},{"text":"b"}]})", 2},
                                   {R"({"results":[{"text":"a"}]})", 1},
                                   {R"({"text":"only one"})", 1},
                                   {R"([{"text":"a"},{"text":"b"},{"text":"c"},{"text":"d"}])", 3},
                                   {R"([{"text":""},{"text":"b"},{"text":"c"},{"text":"d"}])", 3}}) {
    auto items = merge_copilot_suggestions(InterfaceLanguage::zh_tw, SuggestionKind::followUp, c.reply, 0);
    if (c.items == 99) {
      EXPECT_EQ(items.error(), "模型回傳的建議格式無法辨識，下一次檢查會再問一次") << c.reply;
    } else {
      ASSERT_TRUE(items) << c.reply;
      EXPECT_EQ(items->size(), c.items) << c.reply;
    }
  }
}

// The status shows the refusal to a user of any interface language in it.
TEST(SuggestionReplies, an_unreadable_reply_is_refused_in_the_interface_language) {
  EXPECT_EQ(merge_copilot_suggestions(InterfaceLanguage::en, SuggestionKind::followUp, "Nothing to add.", 0).error(),
            "The suggestions the model returned could not be read; the next check asks again");
  // The reader for several kinds takes the language in the same way as the one for a single kind.
  EXPECT_EQ(parse_copilot_suggestions(InterfaceLanguage::de, {SuggestionKind::followUp, SuggestionKind::risk},
                                      "Keine Vorschläge.", 0)
                .error(),
            "Die vom Modell gelieferten Vorschläge konnten nicht gelesen werden; die nächste Prüfung fragt erneut");
}

// A model that names a time before its array (SmolLM2 and others write "Here is [00:05]: [...]").
TEST(SuggestionReplies, an_array_after_words_with_time_marks_is_read) {
  // [00:05] and [01:10] open with a bracket but aren't JSON, and [1] at the end is an array
  // without suggestions. The brackets inside the second text belong to its string and must not end
  // the array.
  auto items = merge_copilot_suggestions(InterfaceLanguage::en, SuggestionKind::followUp,
                                         R"(Looking at [00:05] and [01:10]:
[{"text":"Tax included?","t":"00:05"}, {"text":"Who signs [the contract]?"}]
Hope this helps {see [1]}.)", 0);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].t, 5);
  EXPECT_EQ((*items)[1].text, "Who signs [the contract]?");
  // [1] alone is valid JSON, yet it holds no suggestion, so the reply is refused instead of read
  // as an empty list.
  EXPECT_FALSE(merge_copilot_suggestions(InterfaceLanguage::en, SuggestionKind::followUp, "At [00:05] nothing [1].", 0));
}

// A reply that ran into its answer budget keeps the items it wrote in full.
TEST(SuggestionReplies, a_reply_cut_off_keeps_its_complete_items) {
  // The third item breaks off inside its text and is dropped; the two before it were closed.
  auto one = merge_copilot_suggestions(InterfaceLanguage::en, SuggestionKind::followUp,
                                       R"(At [00:05]: [{"text":"Tax included?","score":9},{"text":"Who signs?"},{"text":"Deliv)", 0);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 2u);
  EXPECT_EQ((*one)[1].text, "Who signs?");
  // Here the cut falls inside the second list. The escaped quotes in the risk must be skipped when
  // looking for the end of the item, or its text would end at "Date".
  auto both = parse_copilot_suggestions(InterfaceLanguage::en, {SuggestionKind::followUp, SuggestionKind::risk},
                                        R"({"follow_up":[{"text":"Tax included?"}],"risk":[{"text":"Date \"11\" vs 12"},{"te)", 0);
  ASSERT_TRUE(both);
  EXPECT_EQ((*both)[0].second.size(), 1u);
  ASSERT_EQ((*both)[1].second.size(), 1u);
  EXPECT_EQ((*both)[1].second[0].text, R"(Date "11" vs 12)");
  // Complete JSON around prose is not such a reply.
  EXPECT_FALSE(merge_copilot_suggestions(InterfaceLanguage::en, SuggestionKind::followUp, "At [00:05]: {\"text\":\"a\"} {\"text\":\"b\"}", 0));
}

TEST(SuggestionReplies, scores_sources_times_and_owners) {
  // Items under 7 are dropped: "6/10" is read as 6, and 6.9 isn't rounded up. Exactly 7 is enough,
  // and an item without a score is kept. "time" is taken for "t".
  auto items = merge_copilot_suggestions(
      InterfaceLanguage::zh_tw, SuggestionKind::followUp,
      R"([{"text":"a","score":"6/10"},{"text":"b","score":6.9},{"text":"c","score":7,"time":"90"},{"text":"d","t":"【12：05】"}])",
      0);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].text, "c");
  EXPECT_EQ((*items)[0].t, 90);
  EXPECT_EQ((*items)[1].t, 725);

  // The 3 at the end is the number of excerpts in the prompt, so sources run from 1 to 3. Numbers
  // 0 and 4 point to nothing, and a lookup left without a source is dropped. In the last item
  // "[2]" and 2 are the same source and stand once.
  auto lookups = merge_copilot_suggestions(
      InterfaceLanguage::zh_tw, SuggestionKind::lookup,
      R"([{"text":"a","sources":[0]},{"text":"b","sources":[4]},{"text":"c"},{"text":"d","sources":["[2]",2,3]}])", 3);
  ASSERT_TRUE(lookups);
  ASSERT_EQ(lookups->size(), 1u);
  EXPECT_EQ((*lookups)[0].sources, (std::vector<std::uint32_t>{2, 3}));

  // The score of 1 doesn't drop an action. 未定 means that nobody is settled, so no owner is kept.
  // "assignee" is read as the owner, and the negative time is dropped without losing the item.
  auto actions = merge_copilot_suggestions(
      InterfaceLanguage::zh_tw, SuggestionKind::action,
      R"([{"text":"寄報價","score":1,"owner":"未定","due":"週五 "},{"text":"x","assignee":"王小明","t":-3}])", 0);
  ASSERT_TRUE(actions);
  ASSERT_EQ(actions->size(), 2u);
  EXPECT_FALSE((*actions)[0].owner);
  EXPECT_EQ((*actions)[0].due, "週五");
  EXPECT_EQ((*actions)[1].owner, "王小明");
  EXPECT_FALSE((*actions)[1].t);
}

TEST(SuggestionReplies, combined_replies_give_one_list_per_requested_kind) {
  std::vector<SuggestionKind> both = {SuggestionKind::followUp, SuggestionKind::risk};
  // The lists come in the order of the request. A requested kind missing from the reply gets an
  // empty list, and one not asked for is ignored.
  auto only_risk = parse_copilot_suggestions(InterfaceLanguage::zh_tw, both, R"({"risk":[{"text":"交期不一致"}],"lookup":[{"text":"x"}]})", 0);
  ASSERT_TRUE(only_risk);
  ASSERT_EQ(only_risk->size(), 2u);
  EXPECT_TRUE((*only_risk)[0].second.empty());
  EXPECT_EQ((*only_risk)[1].second.size(), 1u);
  // An empty object is a valid answer meaning no suggestion of either kind.
  auto empty = parse_copilot_suggestions(InterfaceLanguage::zh_tw, both, "{}", 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 2u);
  // With two kinds asked, a bare array doesn't tell which one its items belong to.
  EXPECT_FALSE(parse_copilot_suggestions(InterfaceLanguage::zh_tw, both, R"([{"text":"a"}])", 0));
  // Two objects one after the other are refused, even though together they name both kinds.
  EXPECT_FALSE(parse_copilot_suggestions(InterfaceLanguage::zh_tw, both, R"({"risk":[]} {"follow_up":[]})", 0));
  // With a single kind asked there is no doubt, so the bare array is read.
  auto single = parse_copilot_suggestions(InterfaceLanguage::zh_tw, {SuggestionKind::risk}, R"([{"text":"a"}])", 0);
  ASSERT_TRUE(single);
  EXPECT_EQ((*single)[0].second.size(), 1u);
}

TEST(SuggestionPrompts, the_user_message_sections) {
  SuggestPromptInput input;
  // The line and the excerpt both start at 3725 seconds, 3600 + 2 × 60 + 5, shown as 1:02:05.
  input.recent_lines = {{"下週五前寄報價", std::nullopt, 1, 3725, 3730}};
  input.notes = "## 重點\n- [00:05] 報價";
  input.excerpts = {{"m1", "週會", "2024-05-01T09:00:00Z", "transcript", 3725.0, "  上次說過  "}};
  input.mentioned = {"舊建議"};
  // Fixes the order of the sections. Excerpts are numbered from 1, which are the numbers a reply
  // cites in "sources"; only the day of the date is shown, and the text is trimmed.
  auto text = build_copilot_suggest_prompt(SuggestionKind::risk, input);
  EXPECT_EQ(text,
            "# 這場會議到目前為止的記錄\n## 重點\n- [00:05] 報價\n\n"
            "# 過去會議／專案的摘錄\n[1] 週會（2024-05-01 1:02:05）：上次說過\n\n"
            "# 已經提過的（不要重複）\n- 舊建議\n\n"
            "# 最近的對話\n[1:02:05] 下週五前寄報價\n");
  // A lookup gets no notes of the running meeting.
  EXPECT_EQ(build_copilot_suggest_prompt(SuggestionKind::lookup, input).find("# 這場會議"), std::string::npos);
  auto system = build_copilot_suggest_system_prompt(std::vector<SuggestionKind>{SuggestionKind::followUp, SuggestionKind::risk}, "zh-TW");
  // The system prompt shows the model an object with one key for each kind asked, under the names
  // the reply reader looks for.
  EXPECT_NE(system.find(R"({"follow_up":[...],"risk":[...]})"), std::string::npos);
  // The case of the letters doesn't matter when a promise is looked for.
  EXPECT_TRUE(detect_commitment_phrases("OK, I'LL send it"));
  EXPECT_FALSE(detect_commitment_phrases("Let's wait"));
}

// A suggestion as the list holds it, neither pinned nor dismissed until a test says so.
Suggestion held(std::string id, SuggestionKind kind, std::string text) {
  Suggestion s;
  s.id = std::move(id);
  s.kind = kind;
  s.text = std::move(text);
  s.created_at = "c";
  return s;
}

TEST(SuggestionList, similarity_and_merging_into_the_best_match) {
  // A text contained in the other gives 0.9. Case and punctuation don't count, so "Budget?" and
  // "budget" are equal.
  EXPECT_DOUBLE_EQ(suggestion_similarity("交期是十一月", "交期是十一月嗎？"), 0.9);
  EXPECT_DOUBLE_EQ(suggestion_similarity("Budget?", "budget"), 1.0);
  EXPECT_DOUBLE_EQ(suggestion_similarity("abc", "xyz"), 0.0);

  std::vector<Suggestion> list = {held("s1", SuggestionKind::risk, "交期是十一月"),
                                  held("s2", SuggestionKind::followUp, "報價有沒有含稅")};
  // The second entry is one the user has put away; the repeat of it further down depends on this.
  list[1].dismissed = true;
  ParsedSuggestion repeat{.t = 30.0, .text = "交期是十一月嗎？", .detail = std::string("d")};
  // The new item is similar to s1 and of the same kind, so no entry is added. s1 keeps its id and
  // text, takes over the time it lacked and is counted as seen twice.
  auto merged = upsert_copilot_suggestion(list, {.kind = SuggestionKind::risk,
                                                 .item = repeat,
                                                 .new_id = "s9",
                                                 .now = "now"});
  EXPECT_EQ(merged.result, UpsertResult::Merged);
  EXPECT_EQ(list[0].seen_count, 2u);
  EXPECT_EQ(list[0].text, "交期是十一月");
  EXPECT_EQ(list[0].t, 30);
  EXPECT_EQ(list[0].updated_at, "now");
  ParsedSuggestion dismissed{.text = "報價有沒有含稅？"};
  // A repeat of a dismissed suggestion is dropped, so what the user put away doesn't come back in
  // slightly different words.
  EXPECT_EQ(upsert_copilot_suggestion(list, {.kind = SuggestionKind::followUp,
                                             .item = dismissed,
                                             .new_id = "s10",
                                             .now = "now"}).result,
            UpsertResult::Dropped);
  // Only entries of the same kind are compared, so the same text is new as an action.
  EXPECT_EQ(upsert_copilot_suggestion(list, {.kind = SuggestionKind::action,
                                             .item = dismissed,
                                             .new_id = "s11",
                                             .now = "now"}).result,
            UpsertResult::Added);
  EXPECT_EQ(list.size(), 3u);

  std::vector<SourceRef> many;
  for (int i = 0; i < 8; ++i) many.push_back({"m" + std::to_string(i), "", "", "k", std::nullopt, ""});
  // Merges into s1 once more. Of the eight sources cited six stay, so repeats can't make the list
  // grow without end.
  upsert_copilot_suggestion(list, {.kind = SuggestionKind::risk,
                                   .item = repeat,
                                   .cited = many,
                                   .new_id = "s12",
                                   .now = "now"});
  EXPECT_EQ(list[0].sources.size(), 6u);
}

TEST(SuggestionList, caps_keep_pinned_suggestions) {
  std::vector<Suggestion> list;
  // The pinned entry is the oldest, so it would be the first to go if age alone decided.
  list.push_back(held("p", SuggestionKind::followUp, "pinned one"));
  list[0].pinned = true;
  for (int i = 0; i < 30; ++i) list.push_back(held("a" + std::to_string(i), SuggestionKind::action, "zz" + std::to_string(i) + "qq" + std::string(i, 'k')));
  // Shares nothing with the other texts, so it is added, not merged.
  ParsedSuggestion next{.text = "完全不同的一項"};
  upsert_copilot_suggestion(list, {.kind = SuggestionKind::action, .item = next, .new_id = "new", .now = "now"});
  // There were 31 entries before as well: a0, the oldest one not pinned, made room for the new
  // one.
  EXPECT_EQ(list.size(), 31u);
  EXPECT_EQ(list[0].id, "p");
  EXPECT_EQ(list[1].id, "a1");
  EXPECT_EQ(list.back().id, "new");
}

TEST(SuggestionList, user_actions_report_whether_they_changed_anything) {
  std::vector<Suggestion> list = {held("s1", SuggestionKind::risk, "x")};
  // Starts as dismissed, to show that pinning also brings a suggestion back.
  list[0].dismissed = true;
  EXPECT_EQ(apply_suggestion_action(InterfaceLanguage::zh_tw, list, "s1", "pin"), true);
  EXPECT_TRUE(list[0].pinned);
  EXPECT_FALSE(list[0].dismissed);
  // The pin has already restored it, so nothing changes, and false says so.
  EXPECT_EQ(apply_suggestion_action(InterfaceLanguage::zh_tw, list, "s1", "restore"), false);
  EXPECT_EQ(apply_suggestion_action(InterfaceLanguage::zh_tw, list, "s1", "dismiss"), true);
  EXPECT_EQ(apply_suggestion_action(InterfaceLanguage::zh_tw, list, "s1", "dismiss"), false);
  // The id is looked up before the action is judged: both are wrong here and the error is about
  // the suggestion.
  EXPECT_EQ(apply_suggestion_action(InterfaceLanguage::zh_tw, list, "s2", "shout").error(), "找不到這則建議");
  EXPECT_EQ(apply_suggestion_action(InterfaceLanguage::zh_tw, list, "s1", "shout").error(), "未知的動作：shout");
}

// ---- scheduler ------------------------------------------------------------------------------------------

TEST(LiveScheduler, capacity_leaves_a_slot_to_live_translation) {
  struct Case {
    std::size_t limit;
    bool running, busy;
    std::size_t started;
  };
  // With the first flag set, one slot less than the limit is used: 3 starts 2. A limit of 1 would
  // leave nothing, so its only slot is given up just while the second flag is set too. With the
  // first flag off, the limit is used in full.
  for (auto c : std::vector<Case>{{1, true, true, 0}, {1, true, false, 1}, {1, false, false, 1}, {3, true, false, 2},
                                   {4, false, false, 4}}) {
    CopilotScheduler scheduler;
    scheduler.limit = c.limit;
    // Four checks and one question make five pieces of work, more than the highest limit, so the
    // count shows the capacity and not an empty queue.
    for (std::uint8_t slot = 0; slot < 4; ++slot) queue_suggestion_check(scheduler, slot, 0, 10);
    enqueue_question(scheduler, "q1");
    std::size_t started = 0;
    while (next_task(scheduler, c.running, c.busy)) ++started;
    EXPECT_EQ(started, c.started) << c.limit << c.running << c.busy;
  }
}

TEST(LiveScheduler, notes_first_then_questions_then_suggestions_in_their_order) {
  CopilotScheduler scheduler;
  scheduler.limit = 4;
  // A notes update is running while the next one is already due; only one may run at a time.
  scheduler.running.push_back({99, NotesTask{}});
  scheduler.notes_state = NotesState::Due;
  enqueue_question(scheduler, "q1");
  queue_suggestion_check(scheduler, 2, 0, 10);
  // The due update can't start, so the question goes ahead. The check must wait although two of
  // the four slots are free, because suggestions come after the due notes.
  auto first = next_task(scheduler, false, false);
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<QuestionTask>(first->task));
  EXPECT_FALSE(next_task(scheduler, false, false));  // the due notes update has not started yet
  // Takes away the notes task put in first, as if it had finished. Now the due update may start,
  // and the check follows it.
  scheduler.running.erase(scheduler.running.begin());
  EXPECT_TRUE(std::holds_alternative<NotesTask>(next_task(scheduler, false, false)->task));
  EXPECT_TRUE(std::holds_alternative<SuggestTask>(next_task(scheduler, false, false)->task));

  CopilotScheduler order;
  order.limit = 4;
  // The two entries differ only in the third number, the place in the queue. The lower one goes
  // first, so slot 3 comes before slot 2.
  order.pending[2] = {0, 10, 7, 1};
  order.pending[3] = {0, 10, 5, 1};
  EXPECT_EQ(std::get<SuggestTask>(next_task(order, false, false)->task).slot, 3);
  EXPECT_EQ(std::get<SuggestTask>(next_task(order, false, false)->task).slot, 2);
}

TEST(LiveScheduler, checks_fold_and_cancelled_work_comes_back) {
  CopilotScheduler scheduler;
  // A second check of a waiting slot is folded into the first: 10 to 50 and 40 to 120 become 10 to
  // 120. It keeps its place in the queue, so frequent checks don't push it back.
  queue_suggestion_check(scheduler, 1, 10, 50);
  queue_suggestion_check(scheduler, 1, 40, 120);
  EXPECT_EQ(scheduler.pending[1].from, 10);
  EXPECT_EQ(scheduler.pending[1].to, 120);
  EXPECT_EQ(scheduler.pending[1].merges, 2u);
  EXPECT_EQ(scheduler.pending[1].sequence, 1u);
  // The span would now be 0 to 500. Only its last 360 seconds are kept, hence the start at 140,
  // which limits how much talk one request carries.
  queue_suggestion_check(scheduler, 1, 0, 500);
  EXPECT_EQ(scheduler.pending[1].from, 140);

  enqueue_question(scheduler, "q2");
  enqueue_question(scheduler, "q3");
  // A cancelled question goes back to the front, since it was taken before the others.
  requeue_task(scheduler, QuestionTask{"q1"});
  EXPECT_EQ(scheduler.questions.front(), "q1");

  // A cancelled check keeps its count of merges, the 3, but gets a new place behind slot 1.
  requeue_task(scheduler, SuggestTask{0, 0, 10, 3});
  EXPECT_EQ(scheduler.pending[0].merges, 3u);
  EXPECT_GT(scheduler.pending[0].sequence, scheduler.pending[1].sequence);
  queue_suggestion_check(scheduler, 2, 0, 10);
  // The slot already has a waiting check. The larger count is kept, 3 and not 1 + 3, so a check
  // that comes back isn't counted twice.
  requeue_task(scheduler, SuggestTask{2, 0, 10, 3});
  EXPECT_EQ(scheduler.pending[2].merges, 3u);

  // The counter stops at its highest value; one more step would wrap it to 0.
  scheduler.notes_cancels = UINT32_MAX;
  // A final update comes back as a final one, not as an ordinary due update.
  requeue_task(scheduler, NotesTask{true});
  EXPECT_EQ(scheduler.notes_cancels, UINT32_MAX);
  EXPECT_EQ(scheduler.notes_state, NotesState::FinalDue);
}

// ---- the stored rows ------------------------------------------------------------------------------------

TEST(CopilotStore, saves_the_row_the_own_notes_and_the_search_mark_and_reads_them_back) {
  testing::MigratedLibrary library;
  library.run("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'M', 'c', 'u')");
  CopilotData data;
  data.session_id = "s";
  data.notes.key_points.push_back({"報價 100 元", 5.0});
  // The first save has no own notes, so it shows what a record alone writes: its row and the mark
  // for the search, but no notes row.
  ASSERT_TRUE(save_copilot_data(InterfaceLanguage::zh_tw, library.pool, "m1", data));
  EXPECT_EQ(library.rows("SELECT count(*) FROM meeting_notes"), "0");  // blank own notes and no row yet
  EXPECT_EQ(library.rows("SELECT meeting_id FROM search_dirty WHERE meeting_id = 'm1'"), "m1");

  // One note ends in spaces and the other is blank. The markdown is tidied and skips the blank
  // one, while the JSON keeps both as typed, so the editor gets back exactly what was there.
  data.my_notes = {{"記得問交期  ", 12.0}, {"", std::nullopt}};
  ASSERT_TRUE(save_copilot_data(InterfaceLanguage::zh_tw, library.pool, "m1", data));
  EXPECT_EQ(library.rows("SELECT notes_markdown FROM meeting_notes"), "記得問交期");
  EXPECT_EQ(library.rows("SELECT notes_json FROM meeting_notes"),
            R"([{"text":"記得問交期  ","time_sec":12.0},{"text":"","time_sec":null}])");
  auto back = load_copilot_data(library.pool, "m1");
  // Two layers: the outer one says whether reading worked, the inner one whether there is a
  // record.
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(copilot_data_compact(**back), copilot_data_compact(data));

  // A meeting without a record is no error, just an empty inner value.
  EXPECT_FALSE(*load_copilot_data(library.pool, "none"));
  // Notes saved on their own go before those saved with the record, so the later change is the one
  // loaded.
  ASSERT_TRUE(save_meeting_notes(InterfaceLanguage::zh_tw, library.pool, "m1", {{"另一行", std::nullopt}}));
  EXPECT_EQ((*load_copilot_data(library.pool, "m1"))->my_notes[0].text, "另一行");
}

TEST(CopilotStore, falls_back_to_the_session_file_and_keeps_what_it_read) {
  testing::MigratedLibrary library;
  testing::TempDir folder;
  // m2 knows its recording folder, where the session file lies; m3 has none and can't fall back to
  // a file.
  library.run("INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES ('m2', 'M', 'c', 'u', '" +
              folder.path().string() + "')");
  library.run("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m3', 'M', 'c', 'u')");
  CopilotData data;
  data.session_id = "from-file";
  {
    std::ofstream file(folder / "copilot.json", std::ios::binary);
    file << copilot_data_indented(data);
  }
  auto read = load_copilot_data(library.pool, "m2");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->session_id, "from-file");
  // Loading has also stored the record in its row, so the next load doesn't depend on the file.
  EXPECT_NE(library.rows("SELECT data_json FROM meeting_copilot WHERE meeting_id = 'm2'").find("from-file"),
            std::string::npos);
  // m3 has neither row nor file. Its own notes are enough for a record, which is made around them
  // with the meeting's id.
  ASSERT_TRUE(save_meeting_notes(InterfaceLanguage::zh_tw, library.pool, "m3", {{"只有筆記", 3.0}}));
  auto own_only = load_copilot_data(library.pool, "m3");
  ASSERT_TRUE(own_only && *own_only);
  EXPECT_EQ((*own_only)->meeting_id, "m3");
  EXPECT_EQ((*own_only)->my_notes.size(), 1u);
}

// A stored row that cannot be read gives way to the session file, whose data replaces it even when
// another connection writes after the row was read.
TEST(CopilotStore, an_unreadable_row_is_replaced_from_the_session_file_despite_a_write_in_between) {
  testing::MigratedLibrary library;
  testing::TempDir folder;
  // The stored row isn't JSON, so loading has to give it up and turn to the file.
  library.run("INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES ('m2', 'M', 'c', 'u', '" +
              folder.path().string() + "'); INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m3', 'M', 'c', 'u');"
              "INSERT INTO meeting_copilot (meeting_id, data_json, updated_at) VALUES ('m2', 'not a record', 'u')");
  CopilotData data;
  data.session_id = "from-file";
  {
    std::ofstream file(folder / "copilot.json", std::ios::binary);
    file << copilot_data_indented(data);
  }
  // Set up before the load, so that its write to another meeting falls between the reading of the
  // row and the replacing of it.
  testing::WriteBetweenReadAndWrite other(library.pool, "UPDATE meetings SET title = 'Renamed' WHERE id = 'm3'");
  auto read = load_copilot_data(library.pool, "m2");
  // Proves that the other write really came in between; without it the test would pass and show
  // nothing.
  ASSERT_TRUE(other.came());
  EXPECT_EQ(other.failure(), "");
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(*read);
  EXPECT_EQ((*read)->session_id, "from-file");
  other.finish();
  // Both writes must have lasted: the row now holds the file's data, and the other connection's
  // new title is still there.
  EXPECT_NE(library.rows("SELECT data_json FROM meeting_copilot WHERE meeting_id = 'm2'").find("from-file"),
            std::string::npos);
  EXPECT_EQ(library.rows("SELECT title FROM meetings WHERE id = 'm3'"), "Renamed");
}

}  // namespace
}  // namespace tovrinax::copilot
