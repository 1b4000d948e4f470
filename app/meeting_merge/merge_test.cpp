#include "audio/combined_audio.hpp"
#include "audio/encode.hpp"
#include "audio/ffmpeg.hpp"
#include "audio/pipeline/recording_state.hpp"
#include "meeting_merge/merge_core.hpp"
#include "meeting_merge/merge_records.hpp"
#include "meeting_merge/register.hpp"
#include "meeting_merge/snapshot.hpp"
#include "meeting_parts/parts.hpp"
#include "transcript_editing/trash.hpp"
#include "testing/api_fixture.hpp"
#include "testing/audio_tools.hpp"
#include "testing/failing_folder_sync.hpp"
#include "testing/heard_events.hpp"
#include "testing/running_recording.hpp"
#include "testing/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>
#include <tuple>
#include <utility>

namespace tovrinax::meeting_merge {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

void make_tone_mp4(const fs::path& path, double seconds) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * 48000));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.2f * std::sin(static_cast<float>(i) * 0.05f);
  audio::FfmpegLocation ffmpeg;
  ASSERT_TRUE(audio::encode_samples_to_mp4(ffmpeg, samples, 48000, 1, path));
}

class MeetingMerge : public api::LibraryTest {
 protected:
  MeetingMerge() {
    register_meeting_merge(*app_);
  }

  // A recorded meeting: its folder with one part of real audio, two speakers, timed lines, a
  // summary and rows in the tables around it.
  fs::path meeting(const std::string& id, const std::string& created, double seconds, bool audio = true) {
    auto folder = dir_ / id;
    fs::create_directories(folder);
    std::ofstream(folder / "metadata.json") << R"({"version":"1.0","audio_file":"audio.mp4","status":"completed"})";
    if (audio) make_tone_mp4(folder / "audio.mp4", seconds);
    exec(fmt::format(
        "INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES ('{0}', 'Title {0}', '{1}', '{1}', "
        "'{2}');"
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, speaker) "
        "VALUES ('{0}-t1', '{0}', 'hello from {0}', '00:00', 0.5, 1.0, 'mic:1'), "
        "('{0}-t2', '{0}', 'answer in {0}', '00:01', 1.0, {3}, 'system:1');"
        "INSERT INTO speakers (meeting_id, speaker_key, display_name) VALUES ('{0}', 'mic:1', 'Ann {0}'), "
        "('{0}', 'system:1', NULL);"
        "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES ('{0}', "
        "'completed', '{1}', '{1}', '{{\"markdown\":\"summary of {0}\"}}');"
        "INSERT INTO meeting_notes (meeting_id, notes_markdown, notes_json, created_at, updated_at) VALUES ('{0}', "
        "'note of {0}', NULL, '{1}', '{1}');"
        "INSERT INTO bookmarks (id, meeting_id, start_ms, end_ms, created_at) VALUES ('{0}-b', '{0}', 500, NULL, '{1}');"
        "INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, created_at) VALUES ('{0}', 't', 'm', 'n', '{1}');",
        id, created, folder.string(), seconds));
    return folder;
  }

  // The part 1 rows a merge writes first when a meeting has none; they stay after an undo.
  void seed_parts(const std::string& a, const std::string& b) {
    for (const auto& id : {a, b}) meeting_parts::ensure_first_recording_part(ffmpeg_, pool(), id, dir_ / id);
  }

  // Meetings "A" and "B" of a second each, each with a line's translation of its own ("of A",
  // "of B") and its first part; answers A's folder.
  fs::path translated_meetings() {
    auto a = meeting("A", "2026-12-01T09:00:00+00:00", 1.0);
    meeting("B", "2026-12-01T10:00:00+00:00", 1.0);
    std::ofstream(a / "translations.jsonl") << "{\"audioStart\":0.5,\"text\":\"of A\"}\n";
    std::ofstream(dir_ / "B" / "translations.jsonl") << "{\"audioStart\":0.5,\"text\":\"of B\"}\n";
    seed_parts("A", "B");
    return a;
  }

  // Every row of both meetings in every table that holds meeting rows, row by row; the marks of
  // work for the search index are left out (the change log of lengths is no meeting table).
  std::vector<std::string> dump(const std::string& a, const std::string& b) {
    auto connection = pool().acquire();
    auto tables = meeting_tables(*connection);
    tables.emplace_back("meetings");
    std::vector<std::string> lines;
    for (const auto& table : tables) {
      if (table == "search_dirty") continue;
      auto rows = connection->query(fmt::format("SELECT * FROM {} WHERE {} IN (?, ?)", quote_identifier(table),
                                                table == "meetings" ? "id" : "meeting_id"),
                                    a, b);
      std::vector<std::string> table_lines;
      while (rows.step()) {
        std::string line = table + ":";
        for (int i = 0; i < rows.column_count(); ++i) {
          line.append(std::string(rows.column_name(i))).append("=");
          if (rows.column_type(i) == database::ValueType::null) line.append("NULL");
          else if (rows.column_type(i) == database::ValueType::blob) line.append("<blob>");
          else line.append(rows.get<std::string>(i));
          line.append(";");
        }
        table_lines.push_back(std::move(line));
      }
      std::sort(table_lines.begin(), table_lines.end());
      lines.insert(lines.end(), table_lines.begin(), table_lines.end());
    }
    return lines;
  }

  std::vector<std::string> folder_files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  tovrinax::testing::TempDir dir_;
  audio::FfmpegLocation ffmpeg_;
};

TEST_F(MeetingMerge, the_preview_gives_a_meeting_without_parts_the_length_of_its_audio_as_the_merge_counts_it) {
  // The last line ends at 1.5 s, the speech of the last 1.5 s of the 3 s recording was not heard as
  // a line; the third meeting has no audio, so its lines give its length.
  meeting("A", "2026-12-01T09:00:00+00:00", 3.0);
  exec("UPDATE transcripts SET audio_end_time = 1.5 WHERE id = 'A-t2'");
  meeting("B", "2026-12-01T10:00:00+00:00", 2.0);
  meeting("C", "2026-12-01T11:00:00+00:00", 4.0, false);

  auto preview = call("meeting_merge_preview", {{"meetingIds", {"A", "B", "C"}}});
  ASSERT_TRUE(preview) << preview.error();
  ASSERT_EQ(preview->size(), 3u);
  EXPECT_NEAR((*preview)[0]["durationSeconds"].get<double>(), 3.0, 0.1) << "its audio, not its last line";
  EXPECT_NEAR((*preview)[1]["durationSeconds"].get<double>(), 2.0, 0.1);
  EXPECT_EQ((*preview)[2]["durationSeconds"], 4.0) << "no audio: the last line's end";
  EXPECT_EQ(count("SELECT COUNT(*) FROM recording_parts"), 0) << "a preview writes nothing";

  auto merged = call("meeting_merge", {{"meetingIds", {"A", "B"}}});
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_NEAR((*merged)["offsetSeconds"].get<double>(), (*preview)[0]["durationSeconds"].get<double>(), 0.01)
      << "the second meeting goes in where the preview said the first ends";
}

TEST_F(MeetingMerge, the_later_meeting_becomes_part_2_and_an_undo_gives_both_back_exactly) {
  auto a = meeting("A", "2026-12-01T09:00:00+00:00", 3.0);
  meeting("B", "2026-12-01T10:00:00+00:00", 2.0);
  exec("CREATE TABLE \"odd\"\"name\" (meeting_id TEXT, note TEXT);"
       "INSERT INTO \"odd\"\"name\" VALUES ('A', 'kept'), ('B', 'moved');");
  seed_parts("A", "B");
  auto before = dump("A", "B");
  auto files_before = folder_files(a);

  auto preview = call("meeting_merge_preview", {{"meetingIds", {"B", "A"}}});
  ASSERT_TRUE(preview) << preview.error();
  ASSERT_EQ(preview->size(), 2u);
  EXPECT_EQ((*preview)[0]["id"], "A");
  EXPECT_EQ((*preview)[0]["hasAudio"], true);
  EXPECT_EQ((*preview)[1]["durationSeconds"], 2.0) << "no parts yet: the last line's end";

  auto merged = call("meeting_merge", {{"meetingIds", {"B", "A"}}});
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ((*merged)["primaryId"], "A");
  EXPECT_EQ((*merged)["secondaryId"], "B");
  double offset = (*merged)["offsetSeconds"];
  EXPECT_NEAR(offset, 3.0, 0.1) << "part 1 measured from its audio";
  EXPECT_THAT((*merged)["mergeId"].get<std::string>(), ::testing::MatchesRegex("merge-[0-9a-f-]{36}"));

  EXPECT_EQ(count("SELECT COUNT(*) FROM recording_parts WHERE meeting_id = 'A'"), 2);
  EXPECT_EQ(text("SELECT origin || ' ' || source_meeting_id || ' ' || audio_file FROM recording_parts WHERE "
                 "meeting_id = 'A' AND part_index = 2"),
            "merge B audio_part2.mp4");
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM transcripts WHERE id = 'B-t1' AND meeting_id = 'A' AND part_index = 2 "
                              "AND abs(audio_start_time - {}) < 1e-9",
                              offset + 0.5)),
            1);
  EXPECT_EQ(text("SELECT speaker FROM transcripts WHERE id = 'B-t1'"), "mic:2") << "numbered on behind the primary";
  EXPECT_EQ(text("SELECT display_name FROM speakers WHERE meeting_id = 'A' AND speaker_key = 'mic:2'"), "Ann B");
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE id = 'B' AND deleted_at IS NOT NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_prior_summaries WHERE meeting_id = 'A' AND reason = 'merge'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM summary_processes WHERE meeting_id = 'B'"), 0);
  EXPECT_EQ(text("SELECT notes_markdown FROM meeting_notes WHERE meeting_id = 'A'"), "note of A\n— Title B —\nnote of B");
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM bookmarks WHERE id = 'B-b' AND meeting_id = 'A' AND start_ms = {}",
                              std::llround(offset * 1000) + 500)),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM transcript_chunks"), 0) << "rebuilt from the transcript later";
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"odd\"\"name\" WHERE meeting_id = 'A'"), 2) << "an unknown table is moved";
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"mergesnap__odd\"\"name\""), 2);
  auto full = audio::find_meeting_audio_file(a);
  ASSERT_EQ(full, a / "audio_full.mp4");
  EXPECT_NEAR(audio::testing::probe(*full).duration, 5.0, 0.3);

  auto info = call("meeting_merge_info", {{"meetingId", "A"}});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["secondaryTitle"], "Title B");
  EXPECT_EQ((*info)["canUndo"], true);
  EXPECT_EQ((*info)["changedSince"], Json::array());
  EXPECT_EQ(call("meeting_merge_info", {{"meetingId", "B"}}).value(), nullptr) << "looked up by primary only";
  EXPECT_TRUE(is_undoable_merge_secondary(pool(), "B"));

  auto logged = count("SELECT MAX(seq) FROM duration_changes");
  auto undone = call("meeting_merge_undo", {{"mergeId", (*merged)["mergeId"]}});
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(dump("A", "B"), before);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM duration_changes WHERE seq > {}", logged)), 2)
      << "the lengths of both meetings are logged as changed again";
  std::vector<std::string> now = folder_files(a);
  std::erase_if(now, [](const std::string& name) { return name == "audio_full.mp4" || name == ".full.json"; });
  EXPECT_EQ(now, files_before) << "the copied part files are gone";
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"mergesnap__odd\"\"name\""), 0);
  EXPECT_EQ(call("meeting_merge_info", {{"meetingId", "A"}}).value(), nullptr);
  EXPECT_FALSE(is_undoable_merge_secondary(pool(), "B"));
  EXPECT_EQ(call("meeting_merge_undo", {{"mergeId", (*merged)["mergeId"]}}).error(), "merge.alreadyUndone");
  EXPECT_EQ(call("meeting_merge_undo", {{"mergeId", "merge-none"}}).error(), "merge.missing");
}

TEST_F(MeetingMerge, named_speakers_keep_their_own_lines_and_one_person_stays_one_speaker) {
  meeting("A", "2026-12-01T09:00:00+00:00", 1.0, false);
  meeting("B", "2026-12-01T10:00:00+00:00", 1.0, false);
  // Two calls with the same colleague on the microphone and a different person on the other side.
  exec("UPDATE speakers SET display_name = 'Ann' WHERE meeting_id = 'A' AND speaker_key = 'mic:1';"
       "UPDATE speakers SET display_name = ' ann ' WHERE meeting_id = 'B' AND speaker_key = 'mic:1';"
       "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, speaker) VALUES "
       "('A-t3', 'A', 'Bob speaks', '00:02', 2.0, 2.5, 'system'), ('B-t3', 'B', 'Cleo speaks', '00:02', 2.0, 2.5, 'system');"
       "INSERT INTO speakers (meeting_id, speaker_key, display_name) VALUES ('A', 'system', 'Bob'), ('B', 'system', 'Cleo');");
  seed_parts("A", "B");
  auto before = dump("A", "B");

  auto merged = call("meeting_merge", {{"meetingIds", {"A", "B"}}});
  ASSERT_TRUE(merged) << merged.error();
  auto name_of_line = [&](const std::string& id) {
    return text(fmt::format("SELECT t.speaker || '=' || COALESCE(s.display_name, '-') FROM transcripts t LEFT JOIN speakers s "
                            "ON s.meeting_id = t.meeting_id AND s.speaker_key = t.speaker WHERE t.id = '{}'",
                            id));
  };
  EXPECT_EQ(name_of_line("A-t3"), "system=Bob");
  EXPECT_EQ(name_of_line("B-t3"), "system:2=Cleo") << "not under Bob's name";
  EXPECT_EQ(name_of_line("B-t1"), "mic:1=Ann") << "the same person is one speaker";
  EXPECT_EQ(name_of_line("B-t2"), "system:3=-");
  EXPECT_EQ(count("SELECT COUNT(*) FROM speakers WHERE meeting_id = 'A'"), 5);
  // Cleo's line is still one of the other side's, as the speaker analysis reads the side of a line:
  // an analysis of the merged meeting takes it in with Bob's, instead of leaving it under "system:2"
  // while it numbers the side's voices anew (and gives "system:2" to one of them).
  auto side_of_line = [&](const std::string& id) {
    return text(fmt::format("SELECT COALESCE(speaker_origin, speaker) FROM transcripts WHERE id = '{}'", id));
  };
  EXPECT_EQ(side_of_line("B-t3"), "system");
  EXPECT_EQ(side_of_line("A-t3"), "system");
  EXPECT_EQ(side_of_line("B-t2"), "system:3") << "a numbered voice keeps what it had";

  auto undone = call("meeting_merge_undo", {{"mergeId", (*merged)["mergeId"]}});
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(dump("A", "B"), before);
}

TEST_F(MeetingMerge, an_undo_that_would_lose_later_work_is_refused_unless_the_loss_is_accepted) {
  meeting("A", "2026-12-01T09:00:00+00:00", 1.0, false);
  meeting("B", "2026-12-01T10:00:00+00:00", 1.0, false);
  seed_parts("A", "B");
  auto before = dump("A", "B");
  auto merged = call("meeting_merge", {{"meetingIds", {"A", "B"}}});
  ASSERT_TRUE(merged) << merged.error();
  auto merge_id = (*merged)["mergeId"];

  exec("UPDATE speakers SET display_name = 'Bob' WHERE meeting_id = 'A' AND speaker_key = 'mic:2';"
       "UPDATE transcripts SET transcript = 'edited' WHERE id = 'A-t1';");
  auto info = call("meeting_merge_info", {{"meetingId", "A"}});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["changedSince"], Json::array({"speakers", "transcript"}));
  EXPECT_EQ((*info)["canUndo"], true);

  auto refused = call("meeting_merge_undo", {{"mergeId", merge_id}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "merge.lostWork:speakers,transcript");
  EXPECT_EQ(text("SELECT display_name FROM speakers WHERE meeting_id = 'A' AND speaker_key = 'mic:2'"), "Bob")
      << "nothing was taken back";

  auto accepted = call("meeting_merge_undo", {{"mergeId", merge_id}, {"acceptLosingChanges", true}});
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(dump("A", "B"), before);
}

// A project filed with both meetings is updated after the merge: its summary chain then has one
// version for the merged meeting. The update is no work an undo takes back, and the undo leaves the
// chain as it stands, so the project's next update sees the meeting given back and works it in
// (its old version put back beside the newer ones left it out of a chain that read as up to date).
TEST_F(MeetingMerge, a_project_update_after_a_merge_is_kept_by_the_undo_and_is_no_work_it_takes_back) {
  meeting("A", "2026-12-01T09:00:00+00:00", 1.0, false);
  meeting("B", "2026-12-01T10:00:00+00:00", 1.0, false);
  seed_parts("A", "B");
  auto version = [](int seq, const std::string& meeting, const std::string& items) {
    return fmt::format(
        "INSERT INTO project_versions (project_id, seq, meeting_id, meeting_date, summary_fingerprint, items_json, "
        "update_json, created_at) VALUES ('P', {}, '{}', 'd', 'f', '{}', '{{}}', 'c');",
        seq, meeting, items);
  };
  exec("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('P', 'Apollo', 'c', 'u');"
       "INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES ('A', 'P', 'c'), ('B', 'P', 'c');" +
       version(1, "A", "[\"from A\"]") + version(2, "B", "[\"from A\",\"from B\"]"));
  auto merged = call("meeting_merge", {{"meetingIds", {"A", "B"}}});
  ASSERT_TRUE(merged) << merged.error();
  exec("UPDATE project_versions SET superseded_at = 'later' WHERE project_id = 'P';" + version(1, "A", "[\"merged\"]"));
  const auto chain = [&] {
    return text("SELECT group_concat(meeting_id || ':' || items_json || ':' || COALESCE(superseded_at, 'current'), ' ') "
                "FROM (SELECT * FROM project_versions ORDER BY id)");
  };
  const auto updated = chain();

  auto info = call("meeting_merge_info", {{"meetingId", "A"}});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["changedSince"], Json::array());
  ASSERT_TRUE(call("meeting_merge_undo", {{"mergeId", (*merged)["mergeId"]}}));
  EXPECT_EQ(chain(), updated);
  EXPECT_EQ(text("SELECT COUNT(*) FROM project_meetings WHERE project_id = 'P'"), "2");
}

// The pages of every window read the two meetings again after a merge and after its undo, whoever
// asked for them; an undo refused tells nothing.
TEST_F(MeetingMerge, a_merge_and_its_undo_tell_every_window_which_meetings_changed) {
  meeting("A", "2026-12-01T09:00:00+00:00", 1.0, false);
  meeting("B", "2026-12-01T10:00:00+00:00", 1.0, false);
  tovrinax::testing::HeardEvents changed(app_->events(), "meetings-changed");
  tovrinax::testing::HeardEvents people(app_->events(), "people-changed");
  auto taken = [&] { return changed.taken(); };

  // The appended meeting goes into the trash and comes back with the undo: a person who spoke in
  // both counts one meeting, then two again, in every window's people page.
  auto merged = call("meeting_merge", {{"meetingIds", {"A", "B"}}});
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(taken(), std::vector<Json>{Json::array({"A", "B"})});
  EXPECT_EQ(people.taken().size(), 1u);
  ASSERT_TRUE(call("meeting_merge_undo", {{"mergeId", (*merged)["mergeId"]}}));
  EXPECT_EQ(taken(), std::vector<Json>{Json::array({"A", "B"})});
  EXPECT_EQ(people.taken().size(), 1u);
  EXPECT_FALSE(call("meeting_merge_undo", {{"mergeId", (*merged)["mergeId"]}}));
  EXPECT_EQ(taken(), std::vector<Json>{});
  EXPECT_EQ(people.taken(), std::vector<Json>{});
}

// A question thread asked of one meeting names it by its scope: the merge hands the secondary's
// threads to the primary as it does its to-dos, and the undo gives back exactly those.
TEST_F(MeetingMerge, questions_asked_of_the_merged_meeting_go_with_it_and_come_back_on_undo) {
  meeting("A", "2026-12-01T09:00:00+00:00", 1.0, false);
  meeting("B", "2026-12-01T10:00:00+00:00", 1.0, false);
  exec("INSERT INTO ask_threads (id, scope, title, created_at) VALUES ('of-a', 'A', 'q', 'c'), ('of-b', 'B', 'q', 'c'), "
       "('across', 'all', 'q', 'c');"
       "INSERT INTO ask_messages (id, thread_id, role, content, created_at) VALUES ('of-b-1', 'of-b', 'user', 'q', 'c');");
  auto scopes = [&] {
    return text("SELECT group_concat(id || '=' || scope, ' ') FROM (SELECT id, scope FROM ask_threads ORDER BY id)");
  };

  auto merged = call("meeting_merge", {{"meetingIds", {"A", "B"}}});
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(scopes(), "across=all of-a=A of-b=A");
  EXPECT_EQ(count("SELECT COUNT(*) FROM ask_messages WHERE thread_id = 'of-b'"), 1);

  exec("INSERT INTO ask_threads (id, scope, title, created_at) VALUES ('later', 'A', 'q', 'c')");
  auto undone = call("meeting_merge_undo", {{"mergeId", (*merged)["mergeId"]}});
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(scopes(), "across=all later=A of-a=A of-b=B") << "a thread started on the merged meeting stays with it";
  EXPECT_EQ(count("SELECT COUNT(*) FROM ask_messages WHERE thread_id = 'of-b'"), 1);
}

TEST_F(MeetingMerge, sharing_narrowed_by_a_merge_or_its_undo_waits_for_the_online_copy_to_follow) {
  // Both meetings are online and in step; the sync pass sends only a setting whose synced_at is
  // empty, so a narrowed setting that kept its time would stay wider online than the library shows.
  meeting("A", "2026-12-01T09:00:00+00:00", 1.0, false);
  meeting("B", "2026-12-01T10:00:00+00:00", 1.0, false);
  exec("UPDATE meetings SET share_level = 3, share_emails = '[]', synced_at = '2026-12-01T12:00:00+00:00', "
       "server_meeting_id = 'srv-A', server_owner = 'ana@example.com' WHERE id = 'A';"
       "UPDATE meetings SET share_level = 5, share_emails = '[\"bo@example.com\"]', "
       "synced_at = '2026-12-01T12:00:00+00:00', server_meeting_id = 'srv-B', server_owner = 'ana@example.com', "
       "share_link = 'https://example.com/s/b' WHERE id = 'B';");
  auto sharing = [&](const char* id) {
    return text(fmt::format("SELECT share_level || ' ' || share_emails || ' ' || COALESCE(synced_at, 'waiting') || ' ' || "
                            "share_confirmed FROM meetings WHERE id = '{}'",
                            id));
  };

  auto merged = call("meeting_merge", {{"meetingIds", {"A", "B"}}});
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(sharing("A"), "2 [] waiting 0") << "the team may no longer see the merged meeting";
  EXPECT_EQ(sharing("B"), "5 [\"bo@example.com\"] 2026-12-01T12:00:00+00:00 0") << "the secondary is left as it was";

  auto undone = call("meeting_merge_undo", {{"mergeId", (*merged)["mergeId"]}});
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(sharing("B"), "2 [] waiting 0") << "narrowed to what the primary allows";
  EXPECT_EQ(sharing("A"), "2 [] waiting 0");
}

// The merge reads each meeting's invited people itself; what it cannot read or save must neither
// stop an otherwise sound merge nor reach the page as a bare key.
TEST_F(MeetingMerge, sharing_that_does_not_read_or_save_is_met_without_a_bare_key) {
  struct Case {
    const char* name;
    const char* setup;
    const char* expected;  // the merge's error in the interface language, or "" when it goes through
    const char* primary_after;
  };
  const Case cases[] = {
      {"unreadable addresses count as no one", "UPDATE meetings SET share_level = 5, share_emails = 'ana@, bo@' WHERE id = 'A';",
       "", "5 ana@, bo@"},
      {"addresses that are not all text count as no one",
       "UPDATE meetings SET share_level = 4, share_emails = '[\"ana@example.com\", 7]' WHERE id = 'A';", "", "2 []"},
      {"a narrowed setting the database refuses",
       "UPDATE meetings SET share_level = 5, share_emails = '[\"ana@example.com\"]' WHERE id = 'A';"
       "UPDATE meetings SET share_level = 3, share_emails = NULL WHERE id = 'B';"
       "CREATE TRIGGER refuse_share BEFORE UPDATE OF share_level ON meetings BEGIN SELECT RAISE(ABORT, 'refused'); END;",
       "分享等級沒有存成功。請再試一次。", "5 [\"ana@example.com\"]"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case merges its own pair; the setup names them A and B.
    auto a = fmt::format("A{}", n), b = fmt::format("B{}", n++);
    auto named = [&](std::string sql) {
      for (auto [from, to] : {std::pair{"'A'", a}, std::pair{"'B'", b}})
        for (auto at = sql.find(from); at != std::string::npos; at = sql.find(from, at))
          sql.replace(at, 3, fmt::format("'{}'", to));
      return sql;
    };
    exec("DROP TRIGGER IF EXISTS refuse_share");
    meeting(a, "2026-12-01T09:00:00+00:00", 1.0, false);
    meeting(b, "2026-12-01T10:00:00+00:00", 1.0, false);
    exec(named("UPDATE meetings SET share_level = 5, share_emails = '[\"ana@example.com\"]' WHERE id = 'B';"));
    exec(named(c.setup));
    auto merged = call("meeting_merge", {{"meetingIds", {a, b}}});
    if (*c.expected) {
      ASSERT_FALSE(merged);
      EXPECT_EQ(merged.error(), c.expected);
    } else {
      ASSERT_TRUE(merged) << merged.error();
    }
    EXPECT_EQ(text(named("SELECT share_level || ' ' || COALESCE(share_emails, '') FROM meetings WHERE id = 'A'")),
              c.primary_after);
  }
}

TEST_F(MeetingMerge, only_the_newest_merge_of_an_unchanged_primary_can_be_undone) {
  meeting("A", "2026-12-01T09:00:00+00:00", 1.0, false);
  meeting("B", "2026-12-01T10:00:00+00:00", 1.0, false);
  meeting("C", "2026-12-01T11:00:00+00:00", 1.0, false);
  auto merged = call("meeting_merge", {{"meetingIds", {"C", "B", "A"}}});
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ((*merged)["secondaryId"], "C");
  EXPECT_EQ((*merged)["offsetSeconds"], 2.0) << "C starts where B's part ends";
  EXPECT_EQ(count("SELECT COUNT(*) FROM meeting_merges WHERE primary_id = 'A' AND undone_at IS NULL"), 2);
  auto older = text("SELECT id FROM meeting_merges WHERE secondary_id = 'B'");

  struct Failure {
    Json ids;
    std::string error;
  };
  for (const auto& f : std::vector<Failure>{{{"A"}, "merge.needTwo"},
                                            {{"A", "A"}, "merge.sameMeeting"},
                                            {{"A", "B"}, "merge.trash"},
                                            {{"A", "nope"}, "merge.missing"}})
    EXPECT_EQ(call("meeting_merge", {{"meetingIds", f.ids}}).error(), f.error) << f.ids.dump();

  EXPECT_EQ(call("meeting_merge_undo", {{"mergeId", older}}).error(), "merge.notLatest");
  ASSERT_TRUE(call("meeting_merge_undo", {{"mergeId", (*merged)["mergeId"]}}));
  exec("INSERT INTO recording_parts VALUES ('A', 3, NULL, NULL, 2, 1, 's', 'resume', NULL, 'c')");
  EXPECT_EQ(call("meeting_merge_info", {{"meetingId", "A"}}).value()["canUndo"], false);
  EXPECT_EQ(call("meeting_merge_undo", {{"mergeId", older}}).error(), "merge.changedSince");
  exec("DELETE FROM recording_parts WHERE part_index = 3");

  // Past its window (a page left open since), the undo says so, not that something changed since;
  // the record is closed and its shadow rows go, and asking again says the same.
  exec(fmt::format("UPDATE meeting_merges SET expires_at = '2020-01-01T00:00:00+00:00' WHERE id = '{}'", older));
  EXPECT_EQ(call("meeting_merge_undo", {{"mergeId", older}}).error(), "merge.expired");
  EXPECT_EQ(text(fmt::format("SELECT undone_at FROM meeting_merges WHERE id = '{}'", older)), "expired");
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM mergesnap__transcripts WHERE merge_id = '{}'", older)), 0);
  EXPECT_EQ(call("meeting_merge_undo", {{"mergeId", older}}).error(), "merge.expired");

  tovrinax::testing::RunningRecording recording(*app_);
  EXPECT_EQ(call("meeting_merge", {{"meetingIds", {"A", "C"}}}).error(), "merge.recording");
}

// The preview says which meetings have a folder to take another one, so the page offers only merges
// that can run: a meeting saved without a recording (no folder, or a folder since removed) can be
// appended to another, never be the earlier meeting that receives one; the refusal tells the two
// apart, since only a removed folder could be brought back.
TEST_F(MeetingMerge, the_preview_tells_which_meeting_has_no_folder_and_such_a_primary_is_refused) {
  meeting("A", "2026-12-01T09:00:00+00:00", 1.0);
  auto b = meeting("B", "2026-12-01T10:00:00+00:00", 1.0, false);
  meeting("C", "2026-12-01T11:00:00+00:00", 1.0);
  exec("UPDATE meetings SET folder_path = NULL WHERE id = 'A'");
  fs::remove_all(dir_ / "C");
  auto preview = call("meeting_merge_preview", {{"meetingIds", {"C", "B", "A"}}});
  ASSERT_TRUE(preview) << preview.error();
  std::vector<std::tuple<std::string, bool, bool, bool>> seen;
  for (const auto& item : *preview) seen.emplace_back(item["id"], item["hasFolder"], item["hasRecording"], item["hasAudio"]);
  EXPECT_EQ(seen, (std::vector<std::tuple<std::string, bool, bool, bool>>{
                      {"A", false, false, false}, {"B", true, true, false}, {"C", false, true, false}}));

  auto refused = call("meeting_merge", {{"meetingIds", {"B", "A"}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "merge.noRecording");
  meeting("D", "2026-12-01T12:00:00+00:00", 1.0);
  auto gone = call("meeting_merge", {{"meetingIds", {"D", "C"}}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "merge.noFolder");
  auto merged = call("meeting_merge", {{"meetingIds", {"C", "B"}}});
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ((*merged)["primaryId"], "B");
  EXPECT_TRUE(fs::is_directory(b));
}

TEST_F(MeetingMerge, a_failing_merge_leaves_database_and_folder_as_they_were) {
  auto a = meeting("A", "2026-12-01T09:00:00+00:00", 1.0);
  meeting("B", "2026-12-01T10:00:00+00:00", 1.0);
  std::ofstream(a / "translations.jsonl") << "{\"sequence_id\":1}\n";
  // The database part fails at its last statement, after the files were copied.
  exec("INSERT INTO recording_parts VALUES ('A', 1, 'audio.mp4', NULL, 0, 1, 's', 'record', NULL, 'c'), "
       "('B', 1, 'audio.mp4', NULL, 0, 1, 's', 'record', NULL, 'c');"
       "CREATE TRIGGER refuse_merge BEFORE INSERT ON meeting_merges BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  std::ofstream(dir_ / "B" / "translations.jsonl") << "{\"sequence_id\":1,\"start\":0.5}\n";
  auto before = dump("A", "B");
  auto files_before = folder_files(a);
  auto failed = call("meeting_merge", {{"meetingIds", {"A", "B"}}});
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), HasSubstr("refused"));
  EXPECT_EQ(dump("A", "B"), before);
  EXPECT_EQ(folder_files(a), files_before);
  std::ifstream in(a / "translations.jsonl");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "{\"sequence_id\":1}\n");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'mergesnap%'"), 0);
}

// A merge killed while it copied left files named for part 2 that no part lists: the next merge
// is not refused over them, its copies take part 3, and the left files stay as they were.
TEST_F(MeetingMerge, files_an_earlier_merge_left_behind_do_not_block_the_next_one) {
  auto a = meeting("A", "2026-12-01T09:00:00+00:00", 1.0);
  meeting("B", "2026-12-01T10:00:00+00:00", 1.0);
  seed_parts("A", "B");
  std::ofstream(a / "audio_part2.mp4") << "half a copy";
  std::ofstream(a / "transcripts_part3.json") << "{}";

  auto merged = call("meeting_merge", {{"meetingIds", {"A", "B"}}});
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ(text("SELECT part_index || ' ' || audio_file FROM recording_parts WHERE meeting_id = 'A' AND part_index > 1"),
            "4 audio_part4.mp4");
  std::ifstream left(a / "audio_part2.mp4");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(left)), {}), "half a copy");
}

// The merge's transaction killed at a random moment: the library is as before or wholly merged.
TEST_F(MeetingMerge, a_kill_during_the_merge_leaves_the_library_as_before) {
  meeting("A", "2026-12-01T09:00:00+00:00", 1.0, false);
  meeting("B", "2026-12-01T10:00:00+00:00", 1.0, false);
  {
    auto connection = pool().acquire();
    database::Transaction transaction(*connection);
    for (int i = 0; i < 40000; ++i)
      connection->execute(
          "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, speaker) "
          "VALUES (?, ?, 'line', '00:00', 1, 1.5, 'mic:1')",
          fmt::format("x{}", i), i % 2 ? "A" : "B");
    transaction.commit();
  }
  exec("INSERT INTO recording_parts VALUES ('A', 1, NULL, NULL, 0, 1, 's', 'record', NULL, 'c'), "
       "('B', 1, NULL, NULL, 0, 1, 's', 'record', NULL, 'c')");
  auto before = dump("A", "B");
  auto path = pool().path();
  int as_before = 0;
  bool committed = false;
  for (int delay_ms : {5, 30, 80, 200, 600}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto own = database::ConnectionPool::create({.path = path});
      MergeCall merge{std::nullopt, "merge-kill", "A", "B", "Title B",
                      {audio::RecordingPartRow{.meeting_id = "B", .part_index = 1}},
                      {audio::CopiedPart{"s", std::nullopt, std::nullopt, 2, 1.0, 1.0}}, {}, 1.0, 0};
      merge_meeting_into_primary(*own, merge);
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    {
      auto connection = pool().acquire();
      auto integrity = connection->query("PRAGMA integrity_check");
      ASSERT_TRUE(integrity.step());
      EXPECT_EQ(integrity.get<std::string>(0), "ok");
    }
    if (count("SELECT COUNT(*) FROM meeting_merges") == 0) {
      ++as_before;
      EXPECT_EQ(dump("A", "B"), before) << delay_ms;
      if (!committed) {
        EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'mergesnap%'"), 0) << delay_ms;
      }
    } else {
      committed = true;
      ASSERT_TRUE(call("meeting_merge_undo", {{"mergeId", "merge-kill"}}));
      EXPECT_EQ(dump("A", "B"), before) << "a finished merge is taken back whole";
      exec("DELETE FROM meeting_merges");
    }
  }
  EXPECT_GT(as_before, 0) << "some kill landed inside the transaction";
}

// Three meetings with translations merged in one go: the second and third are appended within
// the same second, each with a backup of the first meeting's translations as they stood; undone in
// turn, each undo gives back the translations of its own moment.
TEST_F(MeetingMerge, three_meetings_with_translations_merge_in_one_go_and_undo_in_turn) {
  auto a = meeting("A", "2026-12-01T09:00:00+00:00", 1.0, false);
  meeting("B", "2026-12-01T10:00:00+00:00", 1.0, false);
  meeting("C", "2026-12-01T11:00:00+00:00", 1.0, false);
  for (const auto* id : {"A", "B", "C"})
    std::ofstream(dir_ / id / "translations.jsonl") << fmt::format("{{\"audioStart\":0.5,\"text\":\"of {}\"}}\n", id);
  seed_parts("A", "B");
  seed_parts("A", "C");
  auto before = dump("A", "B");
  auto translations = [&] { return tovrinax::testing::read_file(a / "translations.jsonl"); };
  const auto original = translations();

  auto merged = call("meeting_merge", {{"meetingIds", {"A", "B", "C"}}});
  ASSERT_TRUE(merged) << merged.error();
  EXPECT_EQ((*merged)["secondaryId"], "C");
  EXPECT_EQ(count("SELECT COUNT(*) FROM meetings WHERE id IN ('B', 'C') AND deleted_at IS NOT NULL"), 2);
  EXPECT_EQ(translations(), original + "{\"audioStart\":1.5,\"text\":\"of B\"}\n{\"audioStart\":2.5,\"text\":\"of C\"}\n");

  ASSERT_TRUE(call("meeting_merge_undo", {{"mergeId", (*merged)["mergeId"]}}));
  EXPECT_EQ(translations(), original + "{\"audioStart\":1.5,\"text\":\"of B\"}\n");
  auto older = call("meeting_merge_info", {{"meetingId", "A"}});
  ASSERT_TRUE(older && older->is_object());
  ASSERT_TRUE(call("meeting_merge_undo", {{"mergeId", (*older)["mergeId"]}}));
  EXPECT_EQ(translations(), original);
  EXPECT_EQ(dump("A", "B"), before);
  std::vector<std::string> left = folder_files(a);
  EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& name) { return name.starts_with(".translations"); }), 0);
}

// A line deleted before the merge and restored after it belongs to the part its meeting became: it
// comes back at the time it was said in the merged meeting and under its own speaker, not at its
// old time among the first meeting's lines under the first meeting's speaker of its old key; the
// undo still gives both meetings back as they were. The second line is one of a voice that only
// the trash still holds, said at the same moment as another voice's line.
TEST_F(MeetingMerge, a_line_trashed_before_the_merge_is_restored_onto_the_merged_timeline) {
  meeting("A", "2026-12-01T09:00:00+00:00", 3.0, false);
  meeting("B", "2026-12-01T10:00:00+00:00", 2.0, false);
  exec("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, speaker, "
       "part_index) VALUES ('B-t3', 'B', 'said at the same moment', '00:01', 1.0, 1.5, 'system:2', 1);");
  ASSERT_EQ(transcript_editing::trash_lines(pool(), app_->events(), {"B-t1", "B-t3"}), 2);
  seed_parts("A", "B");
  auto before = dump("A", "B");

  auto merged = call("meeting_merge", {{"meetingIds", {"A", "B"}}});
  ASSERT_TRUE(merged) << merged.error();
  double offset = (*merged)["offsetSeconds"];
  EXPECT_EQ(offset, 3.0);
  ASSERT_EQ(transcript_editing::restore_trashed(InterfaceLanguage::en, pool(), app_->events(), {}, {"B-t1", "B-t3"}), 2);
  EXPECT_EQ(text("SELECT group_concat(id || ' ' || meeting_id || ' ' || audio_start_time || '-' || audio_end_time || "
                 "' part ' || part_index || ' ' || speaker, ', ') FROM (SELECT * FROM transcripts WHERE id IN ('B-t1', "
                 "'B-t2', 'B-t3') ORDER BY id)"),
            "B-t1 A 3.5-4.0 part 2 mic:2, B-t2 A 4.0-5.0 part 2 system:2, B-t3 A 4.0-4.5 part 2 system:3");
  EXPECT_EQ(text("SELECT display_name FROM speakers WHERE meeting_id = 'A' AND speaker_key = 'mic:2'"), "Ann B");

  auto undone = call("meeting_merge_undo", {{"mergeId", (*merged)["mergeId"]}, {"acceptLosingChanges", true}});
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(dump("A", "B"), before);
}

// Runs `work` in a child process that is killed once it has noted its folder work: it then waits
// for the library, which this process holds, at the start of its database part.
void kill_when_noted(database::ConnectionPool& pool, const fs::path& notes, const std::function<void(database::ConnectionPool&)>& work) {
  auto holder = pool.acquire();
  database::Transaction held(*holder, database::Transaction::Begin::immediate);
  auto path = pool.path();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      auto own = database::ConnectionPool::create({.path = path});
      work(*own);
    } catch (...) {
    }
    _exit(0);
  }
  auto noted = [&] {
    std::error_code error;
    for (fs::directory_iterator listing(notes, error), end; !error && listing != end; listing.increment(error))
      if (listing->path().extension() == ".json") return true;
    return false;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!noted() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(noted()) << "the child never came to its database part";
}

// A merge killed after it copied the second meeting's recording and appended its translations to
// the first meeting's, before the library stored it: the next start takes the copies and the
// translations back, so a merge tried again holds the second meeting's translations once, and its
// undo gives the first meeting's own back. They were left in the first meeting's translations,
// which kept them through the retried merge and its undo.
TEST_F(MeetingMerge, a_merge_killed_before_it_was_stored_leaves_the_first_meetings_folder_as_it_was) {
  auto a = translated_meetings();
  auto before = dump("A", "B");
  auto files_before = folder_files(a);
  auto notes = app_->data_dir().value() / "merge-work";  // where the merge command notes its work

  kill_when_noted(pool(), notes, [&](database::ConnectionPool& own) {
    audio::FfmpegLocation ffmpeg;
    merge_meetings(InterfaceLanguage::en, ffmpeg, own, {"A", "B"}, [] { return false; }, notes);
  });
  EXPECT_NE(folder_files(a), files_before) << "the copies were made before the kill";
  app_->run_start_steps(StartStage::with_database);
  EXPECT_EQ(folder_files(a), files_before);
  EXPECT_EQ(tovrinax::testing::read_file(a / "translations.jsonl"), "{\"audioStart\":0.5,\"text\":\"of A\"}\n");
  EXPECT_EQ(dump("A", "B"), before);
  EXPECT_TRUE(fs::is_empty(notes));

  auto merged = call("meeting_merge", {{"meetingIds", {"A", "B"}}});
  ASSERT_TRUE(merged) << merged.error();
  auto translations = tovrinax::testing::read_file(a / "translations.jsonl");
  EXPECT_EQ(translations.find("of B"), translations.rfind("of B")) << translations;
  ASSERT_TRUE(call("meeting_merge_undo", {{"mergeId", (*merged)["mergeId"]}}));
  EXPECT_EQ(tovrinax::testing::read_file(a / "translations.jsonl"), "{\"audioStart\":0.5,\"text\":\"of A\"}\n");
}

// An undo killed before the library stored it leaves the merge in force with all its files, and the
// next start keeps them: the merge's parts still play, and it can be undone then.
TEST_F(MeetingMerge, an_undo_killed_before_it_was_stored_keeps_the_merge_whole) {
  auto a = translated_meetings();
  auto before = dump("A", "B");
  auto merged = call("meeting_merge", {{"meetingIds", {"A", "B"}}});
  ASSERT_TRUE(merged) << merged.error();
  auto merged_rows = dump("A", "B");
  auto merged_files = folder_files(a);
  auto merged_translations = tovrinax::testing::read_file(a / "translations.jsonl");
  auto notes = dir_ / "notes";
  const std::string merge_id = (*merged)["mergeId"];

  kill_when_noted(pool(), notes, [&](database::ConnectionPool& own) {
    audio::FfmpegLocation ffmpeg;
    undo_meeting_merge(ffmpeg, own, merge_id, true, notes);
  });
  EXPECT_EQ(finish_cut_off_merge_work(ffmpeg_, pool(), notes), 1u);
  EXPECT_EQ(folder_files(a), merged_files);
  EXPECT_EQ(tovrinax::testing::read_file(a / "translations.jsonl"), merged_translations);
  EXPECT_EQ(dump("A", "B"), merged_rows);
  EXPECT_EQ(audio::find_meeting_audio_file(a), a / "audio_full.mp4");

  ASSERT_TRUE(call("meeting_merge_undo", {{"mergeId", merge_id}}));
  EXPECT_EQ(dump("A", "B"), before);
  EXPECT_EQ(tovrinax::testing::read_file(a / "translations.jsonl"), "{\"audioStart\":0.5,\"text\":\"of A\"}\n");
}

// The notes of a merge and of its undo renamed whole into a folder that alone cannot be synced are
// the work's notes all the same, dropped when the work is done: none is left for the next start,
// which took back, as a cut-off undo's files, the parts a later merge had made under the same names.
TEST_F(MeetingMerge, the_notes_of_work_in_a_folder_that_alone_cannot_be_synced_go_with_the_work) {
  auto a = translated_meetings();
  auto notes = app_->data_dir().value() / "merge-work";  // where the merge command notes its work
  fs::create_directories(notes);
  {
    tovrinax::testing::FailingFolderSync failing(notes);
    ASSERT_TRUE(tovrinax::testing::FailingFolderSync::fails(notes));
    auto merged = call("meeting_merge", {{"meetingIds", {"A", "B"}}});
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_TRUE(fs::is_empty(notes));
    ASSERT_TRUE(call("meeting_merge_undo", {{"mergeId", (*merged)["mergeId"]}}));
    EXPECT_TRUE(fs::is_empty(notes));
  }
  auto again = call("meeting_merge", {{"meetingIds", {"A", "B"}}});
  ASSERT_TRUE(again) << again.error();
  auto merged_rows = dump("A", "B");
  auto merged_files = folder_files(a);
  app_->run_start_steps(StartStage::with_database);
  EXPECT_EQ(folder_files(a), merged_files);
  EXPECT_EQ(dump("A", "B"), merged_rows);
}

}  // namespace
}  // namespace tovrinax::meeting_merge
