// The meeting commands on a fresh library: saving with its reuse rule and its all-or-nothing write,
// paging order, the error texts of missing and blank ids, the trash, speakers and folders.
#include "api/api.hpp"
#include "api/external_url.hpp"
#include "api/meeting_list.hpp"
#include "cloud/sharing.hpp"
#include "database/commands.hpp"
#include "database/transcript_search.hpp"
#include "net/net_mode.hpp"
#include "api/command_support.hpp"
#include "testing/api_fixture.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "text/chinese.hpp"
#include "text/failure.hpp"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

namespace tovrinax::api {
namespace {

namespace fs = std::filesystem;

Json segment(std::string text, std::optional<double> start = std::nullopt) {
  Json value{{"id", "x"}, {"text", std::move(text)}, {"timestamp", "00:00"}};
  if (start) value["audio_start_time"] = *start;
  return value;
}

Json segments(int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back(segment("line " + std::to_string(i), i));
  return list;
}

class Meetings : public LibraryTest {};

TEST_F(Meetings, a_folder_with_enough_segments_is_reused_a_trashed_one_never) {
  auto folder = (data_ / "rec").string();
  fs::create_directories(folder);
  auto first = save({{"meetingTitle", "a"}, {"transcripts", segments(10)}, {"folderPath", folder}});
  EXPECT_EQ(save({{"meetingTitle", "b"}, {"transcripts", segments(10)}, {"folderPath", folder}}), first);
  EXPECT_EQ(save({{"meetingTitle", "c"}, {"transcripts", Json::array()}, {"folderPath", folder}}), first);
  auto second = save({{"meetingTitle", "d"}, {"transcripts", segments(11)}, {"folderPath", folder}});
  EXPECT_NE(second, first) << "more segments than the stored meeting: a new meeting beside it";
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 2);

  ASSERT_TRUE(call("api_delete_meeting", {{"meetingId", second}}));
  auto third = save({{"meetingTitle", "e"}, {"transcripts", segments(11)}, {"folderPath", folder}});
  EXPECT_NE(third, second);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 3);
}

TEST_F(Meetings, the_start_time_comes_from_the_folders_metadata_and_an_empty_path_names_no_folder) {
  auto folder = data_ / "rec";
  fs::create_directories(folder);
  std::ofstream(folder / "metadata.json") << R"({"created_at":"2026-01-02T10:00:00+01:00"})";
  auto id = save({{"meetingTitle", "t"}, {"transcripts", Json::array()}, {"folderPath", folder.string()}});
  EXPECT_EQ(text("SELECT created_at FROM meetings WHERE id = '" + id + "'"), "2026-01-02T09:00:00+00:00");

  auto previous = fs::current_path();
  fs::current_path(folder);
  auto empty = save({{"meetingTitle", "t"}, {"transcripts", Json::array()}, {"folderPath", ""}});
  fs::current_path(previous);
  EXPECT_NE(text("SELECT created_at FROM meetings WHERE id = '" + empty + "'"), "2026-01-02T09:00:00+00:00");
  EXPECT_EQ(text("SELECT folder_path FROM meetings WHERE id = '" + empty + "'"), "");
}

TEST_F(Meetings, a_failing_segment_leaves_nothing_and_bad_input_writes_nothing) {
  exec("CREATE TRIGGER refuse BEFORE INSERT ON transcripts WHEN NEW.transcript = 'boom' "
       "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  Json list = segments(3);
  list.push_back(segment("boom"));
  auto failed = call("api_save_transcript", {{"meetingTitle", "t"}, {"transcripts", list}});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to save transcript: ")) << failed.error();
  EXPECT_NE(failed.error().find("disk full"), std::string::npos);

  auto malformed = call("api_save_transcript", {{"meetingTitle", "t"}, {"transcripts", Json::array({Json{{"id", "x"}, {"text", "y"}}})}});
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().starts_with("Invalid transcript data format: ")) << malformed.error();
  EXPECT_TRUE(malformed.error().ends_with(". Please check the data structure.")) << malformed.error();
  EXPECT_NE(malformed.error().find("timestamp"), std::string::npos) << malformed.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcripts"), 0);
}

TEST_F(Meetings, speaker_settings_that_fail_the_check_are_dropped_and_the_meeting_saved) {
  struct Case {
    Json args;
    std::string stored;
  };
  for (const auto& c : std::vector<Case>{
           {{{"meetingMode", " in_person "}, {"expectedSpeakersMin", 2}}, "in_person|2|2"},
           {{{"meetingMode", "Online"}, {"expectedSpeakersMax", 4}}, "||"},
           {{{"expectedSpeakersMin", 5}, {"expectedSpeakersMax", 3}}, "||"},
           {{{"expectedSpeakersMax", 21}}, "||"},
       }) {
    Json args = c.args;
    args["meetingTitle"] = "t";
    args["transcripts"] = Json::array();
    auto id = save(args);
    EXPECT_EQ(text("SELECT ifnull(meeting_mode, '') || '|' || ifnull(expected_speakers_min, '') || '|' || "
                   "ifnull(expected_speakers_max, '') FROM meetings WHERE id = '" + id + "'"),
              c.stored)
        << c.args.dump();
  }
  EXPECT_FALSE(call("api_save_transcript", {{"meetingTitle", "t"}, {"transcripts", Json::array()}, {"expectedSpeakersMin", 2.5}}));
}

TEST_F(Meetings, pages_come_in_playback_order_then_save_order) {
  Json list = Json::array({segment("b1", 5.0), segment("no time"), segment("a", 1.0), segment("b2", 5.0)});
  auto id = save({{"meetingTitle", "t"}, {"transcripts", list}});
  // Each answer reads as its record and is the text that record gives: the same keys in the same
  // order, an absent time left out.
  auto written_by_record = [](auto record, const Json& answer) {
    EXPECT_EQ(write_json(to_json_value(read_value<decltype(record)>(answer))), write_json(answer));
  };
  auto texts = [&](std::int64_t limit, std::int64_t offset) {
    auto page = call("api_get_meeting_transcripts", {{"meetingId", id}, {"limit", limit}, {"offset", offset}}).value();
    written_by_record(database::MeetingTranscriptPage{}, page);
    std::vector<std::string> out;
    for (const auto& entry : page["transcripts"]) out.push_back(entry["text"]);
    out.push_back(page["has_more"].get<bool>() ? "more" : "end");
    return out;
  };
  EXPECT_EQ(texts(10, 0), (std::vector<std::string>{"no time", "a", "b1", "b2", "end"}));
  EXPECT_EQ(texts(1, 3), (std::vector<std::string>{"b2", "end"}));
  EXPECT_EQ(texts(-1, 2), (std::vector<std::string>{"b1", "b2", "end"}));
  EXPECT_EQ(texts(5, 4), (std::vector<std::string>{"end"}));
  auto meeting = call("api_get_meeting", {{"meetingId", id}}).value();
  written_by_record(database::MeetingDetails{}, meeting);
  EXPECT_EQ(meeting["transcripts"][0]["text"], "no time");
  EXPECT_FALSE(meeting["transcripts"][0].contains("audio_start_time"));
  EXPECT_EQ(meeting["transcripts"][3]["text"], "b2");

  auto unknown = call("api_get_meeting_transcripts", {{"meetingId", "nope"}, {"limit", 5}, {"offset", 0}}).value();
  EXPECT_EQ(unknown, (Json{{"transcripts", Json::array()}, {"total_count", 0}, {"has_more", false}}));
}

TEST_F(Meetings, the_list_is_newest_first_by_instant_whatever_form_the_time_was_stored_in) {
  // Stored text order and instant order differ once older forms and other offsets are mixed in.
  exec(
      "INSERT INTO meetings (id, title, created_at, updated_at, deleted_at) VALUES "
      "('z-late', 'Late', '2026-12-01T09:00:00.500+00:00', 'u', NULL),"
      "('offset', 'Offset', '2026-12-01T10:30:00+02:00', 'u', NULL),"
      "('plain', 'Plain', '2026-12-01 09:00:00', 'u', NULL),"
      "('same-a', 'Same a', '2026-11-30T08:00:00+00:00', 'u', NULL),"
      "('same-b', 'Same b', '2026-11-30T10:00:00+02:00', 'u', NULL),"
      "('trashed', 'Gone', '2026-12-02T00:00:00+00:00', 'u', '2026-12-03T00:00:00+00:00')");
  auto list = call("api_get_meetings").value();
  std::vector<std::string> seen;
  for (const auto& row : list) seen.push_back(row["id"].get<std::string>() + " " + row["created_at"].get<std::string>());
  EXPECT_EQ(seen, (std::vector<std::string>{"z-late 2026-12-01T09:00:00.500+00:00", "plain 2026-12-01T09:00:00+00:00",
                                            "offset 2026-12-01T08:30:00+00:00", "same-b 2026-11-30T08:00:00+00:00",
                                            "same-a 2026-11-30T08:00:00+00:00"}));
}

// With every creation time in the stored form the rows go out as they are read, a batch at a time:
// the answer is the one the reading in order of the instants gives, ties and all.
TEST_F(Meetings, a_long_list_read_in_stored_order_is_the_list_in_order_of_the_instants) {
  // 10,000 meetings: several batches, fractions of every length, equal instants and a trashed
  // meeting with an older form that must not matter.
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
       "INSERT INTO meetings (id, title, created_at, updated_at, share_level, synced_at, server_meeting_id, share_issue) "
       "SELECT printf('m-%04d', i), printf('Meeting \"%d\" 會議', i), "
       "printf('2026-%02d-%02dT%02d:%02d:%02d', 1 + i % 12, 1 + i % 28, i % 24, i % 7, i % 5) || "
       "CASE i % 4 WHEN 0 THEN '' WHEN 1 THEN '.250' WHEN 2 THEN '.000001' ELSE '.123456789' END || '+00:00', "
       "'u', 1 + i % 5, CASE WHEN i % 3 = 0 THEN '2026-12-01T00:00:00+00:00' END, "
       "CASE WHEN i % 2 = 0 THEN printf('srv-%d', i) END, CASE WHEN i % 7 = 0 THEN 'quota' END FROM n;"
       "INSERT INTO meetings (id, title, created_at, updated_at, deleted_at) VALUES "
       "('gone', 'Gone', '2026-12-31 09:00:00', 'u', '2026-12-31T10:00:00+00:00')");
  MeetingListText reference;
  {
    auto connection = pool().acquire();
    ASSERT_TRUE(database::meeting_times_in_stored_form(*connection));
    reference = read_meeting_list(*connection, meeting_uploads(*app_));
  }
  std::string expected = "[";
  for (const auto& row : reference.rows) {
    if (expected.size() > 1) expected += ',';
    expected.append(reference.text, row.begin, row.size);
  }
  auto list = call("api_get_meetings").value();
  ASSERT_EQ(list.size(), 10000u);
  EXPECT_EQ(list, parse_json(expected + "]"));

  // A row that cannot be read, in the last batch, is left out; the others all go out.
  exec("UPDATE meetings SET title = CAST('x' AS BLOB) WHERE id = 'm-9999'");
  auto without = call("api_get_meetings");
  ASSERT_TRUE(without) << without.error();
  ASSERT_EQ(without->size(), 9999u);
  for (const auto& row : *without) EXPECT_NE(row["id"], "m-9999");
}

// The hits are read on one thread and written on another, a batch at a time: the answer is the
// one the search gives read in one go, every hit in order with its context.
TEST_F(Meetings, a_search_with_many_hits_answers_each_in_order_with_its_context) {
  exec("INSERT INTO meetings (id, title, created_at, updated_at) VALUES "
       "('m-1', 'Budget \"one\"', '2026-12-01T09:00:00+00:00', 'u'), ('m-2', '預算會議', '2026-12-02T09:00:00+00:00', 'u');"
       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
       "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, speaker) "
       "SELECT printf('t-%04d', i), CASE WHEN i % 2 = 0 THEN 'm-1' ELSE 'm-2' END, "
       "printf('%s 第%d行 台中的預算 %s', substr('我們討論了一下明年的計畫和客戶的需求', 1 + i % 10), i, "
       "substr('xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx', 1 + i % 70)), "
       "printf('00:%02d', i % 60), CASE WHEN i % 3 = 0 THEN 'mic' ELSE 'system' END FROM n");
  std::vector<database::TranscriptSearchResult> reference;
  {
    auto connection = pool().acquire();
    reference = database::search_transcripts(*connection, "臺中的預算", convert_to_traditional_chinese);
  }
  ASSERT_EQ(reference.size(), 3000u);
  std::string expected = "[";
  for (const auto& hit : reference) {
    if (expected.size() > 1) expected += ',';
    database::append_json(expected, hit);
  }
  auto answer = call("api_search_transcripts", {{"query", "臺中的預算"}}).value();
  EXPECT_EQ(answer, parse_json(expected + "]"));
  // The hits written in pieces are the text their record gives.
  EXPECT_EQ(write_json(to_json_value(read_value<std::vector<database::TranscriptSearchResult>>(answer))), write_json(answer));
  EXPECT_EQ(call("api_search_transcripts", {{"query", "nowhere"}}).value(), Json::array());
}

TEST_F(Meetings, missing_and_blank_ids_give_each_command_its_own_text) {
  constexpr std::string_view blank = "encountered unexpected or invalid data: meeting_id cannot be empty";
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"api_get_meeting", {{"meetingId", "   "}}, "Failed to retrieve meeting: " + std::string(blank)},
           {"api_get_meeting", {{"meetingId", "m-x"}}, failure_text(InterfaceLanguage::zh_tw, FailureKind::meeting_missing)},
           {"api_get_meeting_metadata", {{"meetingId", " "}}, "Failed to retrieve meeting metadata: " + std::string(blank)},
           {"api_get_meeting_metadata", {{"meetingId", "m-x"}}, failure_text(InterfaceLanguage::zh_tw, FailureKind::meeting_missing)},
           {"api_get_meeting_transcripts", {{"meetingId", " "}, {"limit", 1}, {"offset", 0}},
            "Failed to retrieve transcripts: " + std::string(blank)},
           {"api_save_meeting_title", {{"meetingId", " "}, {"title", "x"}}, "無法更新會議：" + std::string(blank)},
           // A meeting deleted for good meanwhile (from another window) is named by no id: the
           // user is told it is gone and what to do, as the meeting's page tells it.
           {"api_save_meeting_title", {{"meetingId", "m-x"}, {"title", "x"}}, failure_text(InterfaceLanguage::zh_tw, FailureKind::meeting_missing)},
           {"api_delete_meeting", {{"meetingId", ""}}, "找不到這場會議（可能已經在垃圾桶裡）。請到垃圾桶查看，或在會議清單中選擇其他會議。"},
           {"api_delete_meeting", {{"meetingId", "m-x"}}, "找不到這場會議（可能已經在垃圾桶裡）。請到垃圾桶查看，或在會議清單中選擇其他會議。"},
           // A speaker renamed on the page of a meeting deleted for good meanwhile: told as the rest are.
           {"api_rename_speaker", {{"meetingId", "m-x"}, {"speakerKey", "mic"}, {"displayName", "Ann"}},
            failure_text(InterfaceLanguage::zh_tw, FailureKind::meeting_missing)},
           {"api_set_meeting_speaker_settings", {{"meetingId", "m-x"}}, "找不到會議"},
           {"open_meeting_folder", {{"meetingId", "m-x"}}, "找不到會議"},
       }) {
    auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.error(), c.error) << c.command << " " << c.args.dump();
  }
}

TEST_F(Meetings, deleting_a_meeting_of_a_project_moves_it_out_of_the_project) {
  auto id = save({{"meetingTitle", "t"}, {"transcripts", segments(1)}});
  exec("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p1', 'P', '2026-01-01', '2026-01-01');"
       "INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES ('" + id + "', 'p1', '2026-01-01')");
  ASSERT_TRUE(call("api_delete_meeting", {{"meetingId", id}}));
  EXPECT_EQ(text("SELECT trashed_project_id FROM meetings WHERE id = '" + id + "'"), "p1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_meetings"), 0);
  EXPECT_TRUE(text("SELECT deleted_at FROM meetings").ends_with("+00:00"));
  // Still renamed in the trash, and still paged.
  EXPECT_TRUE(call("api_save_meeting_title", {{"meetingId", id}, {"title", "In the trash"}}));
  EXPECT_EQ(call("api_get_meeting_transcripts", {{"meetingId", id}, {"limit", 5}, {"offset", 0}}).value()["total_count"], 1);
}

// Another window, a conversation that cites the meeting, the meeting's own page: each learns of a
// rename or a move to the trash from the back end, whoever asked for it; a refused one tells nothing.
TEST_F(Meetings, a_rename_and_a_move_to_the_trash_tell_every_window_and_a_refused_one_nothing) {
  auto id = save({{"meetingTitle", "Budget"}, {"transcripts", segments(1)}});
  std::mutex lock;
  std::vector<std::pair<std::string, Json>> sent;
  for (EventName name : {EventName("meeting-title-updated"), EventName("meetings-changed"), EventName("people-changed")})
    app_->events().listen(name, [&, name](const Json& payload) {
      std::lock_guard held(lock);
      sent.emplace_back(name.str(), payload);
    });
  auto taken = [&] {
    std::lock_guard held(lock);
    return std::exchange(sent, {});
  };
  using Sent = std::vector<std::pair<std::string, Json>>;

  ASSERT_TRUE(call("api_save_meeting_title", {{"meetingId", id}, {"title", " Q3 plan "}}));
  EXPECT_EQ(taken(), (Sent{{"meeting-title-updated", Json{{"meetingId", id}, {"title", " Q3 plan "}}}}));
  for (const auto& refused : {Json{{"meetingId", id}, {"title", " "}}, Json{{"meetingId", "m-x"}, {"title", "x"}}}) {
    EXPECT_FALSE(call("api_save_meeting_title", refused));
    EXPECT_EQ(taken(), Sent{}) << refused.dump();
  }

  // The people count the meetings out of the trash only: every window reads them again.
  ASSERT_TRUE(call("api_delete_meeting", {{"meetingId", id}}));
  EXPECT_EQ(taken(), (Sent{{"meetings-changed", Json::array({id})}, {"people-changed", Json{{"moved", Json::array()}}}}));
  EXPECT_FALSE(call("api_delete_meeting", {{"meetingId", id}}));
  EXPECT_EQ(taken(), Sent{}) << "already in the trash";

  // The meeting went into the trash, then its search entry could not be queued: the refusal is
  // said, and the lists still leave it out.
  auto queued = save({{"meetingTitle", "Vendor call"}, {"transcripts", segments(1)}});
  taken();
  exec("DELETE FROM search_dirty; CREATE TRIGGER full_queue BEFORE INSERT ON search_dirty "
       "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  EXPECT_FALSE(call("api_delete_meeting", {{"meetingId", queued}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE id = '" + queued + "' AND deleted_at IS NOT NULL"), 1);
  EXPECT_EQ(taken(), (Sent{{"meetings-changed", Json::array({queued})}, {"people-changed", Json{{"moved", Json::array()}}}}));
}

TEST_F(Meetings, a_blank_title_is_refused_in_the_interface_language_and_the_stored_one_stays) {
  auto id = save({{"meetingTitle", "Budget"}, {"transcripts", segments(1)}});
  auto title = [&] { return text("SELECT title FROM meetings WHERE id = '" + id + "'"); };
  for (std::string blank : {"", "   ", "\u3000\t"}) {
    EXPECT_EQ(error_of(call("api_save_meeting_title", {{"meetingId", id}, {"title", blank}})), "badValue|會議名稱不能空白");
    EXPECT_EQ(title(), "Budget");
  }
  set_interface_language(*app_, InterfaceLanguage::ja);
  EXPECT_EQ(error_of(call("api_save_meeting_title", {{"meetingId", id}, {"title", " "}})), "badValue|タイトルを空にはできません");
  // A title with text is stored as given, its surrounding spaces too.
  EXPECT_TRUE(call("api_save_meeting_title", {{"meetingId", id}, {"title", " Q3 "}}));
  EXPECT_EQ(title(), " Q3 ");
}

TEST_F(Meetings, speaker_names_and_settings_are_checked_before_anything_is_written) {
  auto id = save({{"meetingTitle", "t"}, {"transcripts", segments(1)}});
  auto rename = [&](std::string key, std::string name) {
    return call("api_rename_speaker", {{"meetingId", id}, {"speakerKey", key}, {"displayName", name}});
  };
  EXPECT_EQ(error_of(rename("mic", std::string(51, 'a'))), "Speaker name is too long (max 50 characters)");
  std::string fifty_chinese;
  for (int i = 0; i < 50; ++i) fifty_chinese += "張";
  EXPECT_TRUE(rename("mic", fifty_chinese));
  EXPECT_EQ(error_of(rename("  ", "Ann")), "speaker_key cannot be empty");
  EXPECT_TRUE(rename("mic", "   ")) << "a blank name clears it";
  EXPECT_EQ(count("SELECT COUNT(*) FROM speakers"), 0);

  auto settings = [&](Json args) {
    args["meetingId"] = id;
    return call("api_set_meeting_speaker_settings", args);
  };
  EXPECT_EQ(error_of(settings({{"meetingMode", "Remote"}})), "badValue|不明的會議模式：Remote");
  EXPECT_EQ(error_of(settings({{"expectedSpeakersMin", 0}})), "badValue|預計的說話者人數必須介於 1 到 20 之間（最少人數不能多於最多人數）");
  EXPECT_TRUE(settings({{"meetingMode", "in_person"}, {"expectedSpeakersMin", 3}}));
  auto read = call("api_get_meeting_speakers", {{"meetingId", id}}).value();
  EXPECT_EQ(read["settings"], (Json{{"meeting_mode", "in_person"}, {"expected_speakers_min", 3}, {"expected_speakers_max", 3}}));
  EXPECT_EQ(read["expected_speakers_max"], 3);
  auto none = call("api_get_meeting_speakers", {{"meetingId", "m-x"}}).value();
  EXPECT_EQ(write_json(none), R"({"speakers":[],"meeting_mode":null,"expected_speakers_min":null,)"
                              R"("expected_speakers_max":null,"settings":{"meeting_mode":null,)"
                              R"("expected_speakers_min":null,"expected_speakers_max":null}})");
}

TEST_F(Meetings, only_an_existing_folder_is_handed_to_the_opener) {
  auto folder = data_ / "recording";
  fs::create_directories(folder);
  std::ofstream(data_ / "audio.wav") << "x";
  auto with_folder = [&](std::optional<std::string> path) {
    Json args{{"meetingTitle", "t"}, {"transcripts", Json::array()}};
    if (path) args["folderPath"] = *path;
    return call("open_meeting_folder", {{"meetingId", save(args)}});
  };
  EXPECT_EQ(error_of(with_folder(std::nullopt)), "這場會議沒有錄音資料夾的路徑");
  EXPECT_EQ(error_of(with_folder((data_ / "gone").string())), "找不到錄音資料夾：" + (data_ / "gone").string());
  EXPECT_EQ(error_of(with_folder((data_ / "audio.wav").string())),
            "找不到錄音資料夾：" + (data_ / "audio.wav").string());
  EXPECT_TRUE(opener_->opened().empty());
  EXPECT_TRUE(with_folder(folder.string()));
  EXPECT_EQ(opener_->opened(), std::vector<fs::path>{folder});
}

TEST_F(Meetings, outside_links_are_checked_before_the_offline_rule_and_opened_in_normal_form) {
  ASSERT_FALSE(net::is_network_online(*app_));
  EXPECT_EQ(error_of(call("open_external_url", {{"url", "https://example.org"}})), net::net_offline_text(*app_));
  EXPECT_EQ(error_of(call("open_external_url", {{"url", "example.org"}})), "Invalid external URL");
  net::set_online(*app_, true);
  EXPECT_TRUE(opener_->opened_urls().empty());
  EXPECT_TRUE(call("open_external_url", {{"url", "HTTPS://Example.org:443"}}));
  EXPECT_EQ(opener_->opened_urls(), std::vector<std::string>{"https://example.org/"});
}

// A desktop with no program to open things with (no xdg-open on its PATH): the user reads which
// address or folder could not be opened and how to reach it all the same, not the launcher's English.
TEST(OutsideLinks, what_no_program_can_open_is_told_with_the_way_round_it) {
  tovrinax::testing::TempDir no_programs, data_home;
  tovrinax::testing::ScopedEnv path("PATH", no_programs.path().string());
  tovrinax::testing::ScopedEnv data("XDG_DATA_HOME", data_home.path().string());
  auto app = tovrinax::testing::make_test_app();
  app->state().manage<platform::Opener>(std::make_shared<platform::XdgOpener>());
  register_open_commands(app->commands());
  database::register_database_commands(app->commands());
  net::set_online(*app, true);
  const std::string folder = app->data_dir().value().string();
  struct Case {
    InterfaceLanguage language;
    std::string command;
    Json args;
    std::string told;
  };
  const Case cases[] = {
      {InterfaceLanguage::zh_tw, "open_external_url", {{"url", "https://example.org"}},
       "無法在瀏覽器中開啟「https://example.org/」，請自行把網址複製到瀏覽器。"},
      {InterfaceLanguage::de, "open_external_url", {{"url", "https://example.org"}},
       "„https://example.org/“ konnte nicht im Browser geöffnet werden. Kopieren Sie die Adresse selbst in den Browser."},
      {InterfaceLanguage::ja, "open_database_folder", Json::object(),
       "フォルダー「" + folder + "」をファイルマネージャーで開けませんでした。ご自分で開いてください。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    set_interface_language(*app, c.language);
    auto opened = tovrinax::testing::call(*app, c.command, c.args);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.told);
  }
  app->runtime().stop();
}

TEST(MeetingList, share_pending_folds_the_stored_sharing_state_with_a_running_upload) {
  auto row = [](std::string id, std::int64_t level, std::optional<std::string> server_id,
                std::optional<std::string> synced, std::optional<std::string> issue) {
    database::MeetingRow r;
    r.id = std::move(id);
    r.title = "t";
    r.created_at.time = database::UtcTime(std::chrono::milliseconds(1'767'225'600'250));
    r.share_level = level;
    r.server_meeting_id = std::move(server_id);
    r.synced_at = std::move(synced);
    r.share_issue = std::move(issue);
    return r;
  };
  MeetingUploads uploads;
  MeetingUploadGuard uploading(uploads, "up");
  MeetingUploadGuard uploading_other(uploads, "up-other");
  auto list_of = [&uploads](const std::vector<database::MeetingRow>& rows) {
    auto view = [](const std::optional<std::string>& s) { return s ? std::optional<std::string_view>(*s) : std::nullopt; };
    std::string text = "[";
    for (const auto& r : rows) {
      if (text.size() > 1) text += ',';
      append_meeting_list_row(text, uploads,
                              {.id = r.id,
                               .title = r.title,
                               .created_at = r.created_at.time,
                               .share_level = r.share_level,
                               .synced_at = view(r.synced_at),
                               .server_meeting_id = view(r.server_meeting_id),
                               .share_issue = view(r.share_issue)});
    }
    text += "]";
    // The text is the one the list's record gives, null for every absent text.
    EXPECT_EQ(write_json(to_json_value(read_json<std::vector<MeetingListItem>>(text))), text);
    return parse_json(text);
  };
  auto list = list_of({
      row("local", 1, std::nullopt, std::nullopt, std::nullopt),
      row("unshared", 1, "srv-1", std::nullopt, std::nullopt),  // still on the server: the removal is pending
      row("synced", 3, "srv-2", "2026-01-01T00:00:00+00:00", "quota"),
      row("unsynced", 3, std::nullopt, std::nullopt, std::nullopt),
      row("up", 3, std::nullopt, "2026-01-01T00:00:00+00:00", "upload_unknown"),
      row("up-other", 3, std::nullopt, std::nullopt, "quota"),
  });
  std::vector<std::string> seen;
  for (const auto& item : list)
    seen.push_back(item["id"].get<std::string>() + " " + item["share_pending"].dump() + " " + item["share_issue"].dump());
  EXPECT_EQ(seen, (std::vector<std::string>{"local false null", "unshared true null", "synced false \"quota\"",
                                            "unsynced true null", "up true null", "up-other true \"quota\""}));
  EXPECT_EQ(list[2], (Json{{"id", "synced"},
                           {"title", "t"},
                           {"created_at", "2026-01-01T00:00:00.250+00:00"},
                           {"share_level", 3},
                           {"share_pending", false},
                           {"share_issue", "quota"},
                           {"share_synced_at", "2026-01-01T00:00:00+00:00"}}));
}

// Addresses are read as the browser reads them, and the browser is handed the form it would make.
TEST(ExternalUrl, only_https_pages_with_a_host_pass_in_the_form_a_browser_makes_of_them) {
  struct Case {
    std::string url;
    std::string result;  // the address handed on, or the refusal
  };
  for (const auto& c : std::vector<Case>{
           {"https://example.org", "https://example.org/"},
           {"HTTPS://Example.org:443/a?b=1#c", "https://example.org/a?b=1#c"},
           {" https://example.org/x\n", "https://example.org/x"},
           {"https://例え.jp/", "https://xn--r8jz45g.jp/"},
           {"https://Bücher.example/ä?q=ü#ö", "https://xn--bcher-kva.example/%C3%A4?q=%C3%BC#%C3%B6"},
           {"https://☃.net/", "https://xn--n3h.net/"},
           {"https://ex%41mple.org/", "https://example.org/"},
           {"https://example.org/a b", "https://example.org/a%20b"},
           {"https://example.org/?q='a b'#x y", "https://example.org/?q=%27a%20b%27#x%20y"},
           {"https:example.org", "https://example.org/"},
           {"https:\\\\example.org\\a\\b", "https://example.org/a/b"},
           {"https://example.org/a/../b/./c/%2e%2E/d", "https://example.org/b/d"},
           {"https://user:pa ss@example.org:8443/", "https://user:pa%20ss@example.org:8443/"},
           {"https://0x7f.1/", "https://127.0.0.1/"},
           {"https://[0:0::1]/", "https://[::1]/"},
           {"example.org", "Invalid external URL"},
           {"https://exa mple.org", "Invalid external URL"},
           {"https://exa%20mple.org", "Invalid external URL"},
           {"http://exa mple.org", "Invalid external URL"},
           {"https://", "Invalid external URL"},
           {"https://example.org:99999/", "Invalid external URL"},
           {"https://256.1.1.1/", "Invalid external URL"},
           {"https://[::1/", "Invalid external URL"},
           {"http://example.org:8080/x", "Only HTTPS external URLs are allowed"},
           {"mailto:ann@example.org", "Only HTTPS external URLs are allowed"},
           {"file:///etc/passwd", "Only HTTPS external URLs are allowed"},
           {"FILE://host/share", "Only HTTPS external URLs are allowed"},
           {"javascript:alert(1)", "Only HTTPS external URLs are allowed"},
           {"data:text/html,<script>alert(1)</script>", "Only HTTPS external URLs are allowed"},
           {"smb://server/share", "Only HTTPS external URLs are allowed"},
       }) {
    auto checked = validate_external_url(c.url);
    EXPECT_EQ(checked ? *checked : checked.error(), c.result) << c.url;
  }
}

}  // namespace
}  // namespace tovrinax::api
