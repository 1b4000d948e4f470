/*
 * Exercises the cleanup check end to end against a real temporary database and real meeting
 * folders. A fixture writes a meeting's row, its transcript line and its "metadata.json", then
 * runs the check and hands back the verdict. The cases cover short and silent meetings, the signs
 * that keep a meeting, recordings made without live transcription, measuring by a fake probe, and
 * the error text when a table is gone. The last test needs no database and covers only how the
 * settings file is loaded.
 */
#include "cleanup/cleanup_check.hpp"
#include "testing/headless_app.hpp"
#include "records/json.hpp"
#include "database/database.hpp"
#include "database/sqlite/sqlite.hpp"
#include "testing/temp_dir.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace tovrinax {
namespace {

namespace fs = std::filesystem;

// Members are initialised in this order and destroyed in reverse, which the fixture relies on: the
// database lives inside the temporary folder, and `pool` refers to something the manager owns, so
// the folder must come first and the manager before the pool.
struct CleanupLibrary {
  tovrinax::testing::TempDir folder;
  std::shared_ptr<database::DatabaseManager> manager =
      database::create_database_manager(folder / "meeting_minutes.sqlite", folder / "none.db");
  database::ConnectionPool& pool = *manager->pool();
  std::shared_ptr<App> app = tovrinax::testing::make_test_app();

  // Runs with the fixture's own app, so a probe placed in that app's state is used for folders
  // without a recorded length.
  std::optional<CleanupCheckOutcome> check(std::string_view id, const CleanupSettings& rule) {
    return check_meeting_cleanup(*app, pool, id, rule);
  }

  // A meeting whose folder records `length` seconds, with one transcript line of `speech` seconds.
  void meeting(const std::string& id, double length, double speech, const std::string& text,
               const std::string& metadata_extra = "") {
    fs::path meeting_folder = folder / id;
    fs::create_directories(meeting_folder);
    // `metadata_extra` is spliced in just before the closing brace, so it has to begin with a
    // comma: length 2 with `, "status": "recording"` gives {"duration_seconds": 2, "status":
    // "recording"}. The stream is a temporary, so the file is closed and complete when the
    // statement ends.
    std::ofstream(meeting_folder / "metadata.json") << fmt::format(R"({{"duration_seconds": {}{}}})", length,
                                                                   metadata_extra);
    auto connection = pool.acquire();
    connection->execute(
        "INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES (?, 't', 'c', 'u', ?)", id,
        meeting_folder.string());
    // The line runs from 0 to `speech`, so its end is also its spoken length. With `speech` 0 the
    // end is not after the start and the line adds no speech.
    connection->execute(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) VALUES "
        "(?, ?, ?, '00:00', 0, ?)",
        id + "-line", id, text, speech);
  }
};

// Each meeting differs from a plain short or silent one in a single respect, so a wrong result
// points to one rule.
TEST(CleanupCheck, short_and_silent_meetings_are_found_unless_the_user_kept_them) {
  CleanupLibrary library;
  const std::string words(60, 'w');
  library.meeting("short", 2, 2, words);
  // Ten seconds of speech are too few even with 60 characters; "few-words" below is the reverse,
  // 300 seconds of speech but only three characters once white space is left out. Either lack
  // alone makes a long meeting "silent".
  library.meeting("silent", 600, 10, words);
  library.meeting("few-words", 600, 300, "  a b c  ");
  library.meeting("fine", 600, 300, words);
  library.meeting("kept", 2, 2, words);
  library.meeting("filed", 2, 2, words);
  // The status makes the folder count as open, which withholds the verdict although 2 seconds
  // would be "short".
  library.meeting("recording", 2, 2, words, R"(, "status": "recording")");
  {
    auto connection = library.pool.acquire();
    connection->execute("UPDATE meetings SET keep_short = 1 WHERE id = 'kept'");
    connection->execute("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p', 'P', 'c', 'u')");
    connection->execute("INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES ('filed', 'p', 'a')");
    // Without a folder path there is no recorded length, so the length stays 0 and the meeting is
    // not judged. The id "missing" in the cases below has no row at all, which also gives no
    // verdict.
    connection->execute(
        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('no-folder', 't', 'c', 'u')");
  }
  const CleanupSettings rule{.min_minutes = 2, .trash_days = 30, .enabled = true};
  struct Case {
    const char* id;
    std::optional<std::string> reason;
  } cases[] = {{"short", "short"}, {"silent", "silent"}, {"few-words", "silent"}, {"fine", std::nullopt},
               {"kept", std::nullopt}, {"filed", std::nullopt}, {"recording", std::nullopt},
               {"no-folder", std::nullopt}, {"missing", std::nullopt}};
  for (const auto& c : cases) {
    auto verdict = library.check(c.id, rule);
    EXPECT_EQ(verdict ? std::optional<std::string>(verdict->reason) : std::nullopt, c.reason) << c.id;
  }
  EXPECT_EQ(library.check("short", rule)->seconds, 2);
  // The meeting that was just "short" gets no verdict once the cleanup is switched off.
  EXPECT_FALSE(library.check("short", CleanupSettings{.min_minutes = 2, .enabled = false}));
}

// All six recordings last an hour, so none can be "short"; what decides between "silent" and no
// verdict is whether `live_transcription_skipped` is true.
TEST(CleanupCheck, a_recording_not_transcribed_live_is_not_judged_by_its_lines_until_transcribed) {
  CleanupLibrary library;
  const std::string skipped = R"(, "live_transcription_skipped": true)";
  // Record-only from the start: an hour of audio and no line at all.
  library.meeting("record-only", 3600, 0, "", skipped);
  // Switched to record-only after two minutes: a few lines for its first part only.
  library.meeting("switched", 3600, 20, "hello there", skipped);
  // The same hour once transcribed (the key taken away or false), and a meeting from before the key.
  library.meeting("transcribed", 3600, 0, "", R"(, "live_transcription_skipped": false)");
  // A missing key reads the same as false, so this meeting is judged by its lines.
  library.meeting("older", 3600, 0, "");
  {
    // These two meetings have no transcript row, unlike those made by the fixture, which have at
    // least an empty line. They differ from each other only in the key.
    fs::path folder = library.folder / "no-lines";
    fs::create_directories(folder);
    std::ofstream(folder / "metadata.json") << R"({"duration_seconds": 3600, "live_transcription_skipped": true})";
    auto connection = library.pool.acquire();
    connection->execute(
        "INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES ('no-lines', 't', 'c', 'u', ?)",
        folder.string());
    fs::path heard = library.folder / "heard-nothing";
    fs::create_directories(heard);
    std::ofstream(heard / "metadata.json") << R"({"duration_seconds": 3600})";
    connection->execute(
        "INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES ('heard-nothing', 't', 'c', "
        "'u', ?)",
        heard.string());
  }
  const CleanupSettings rule{.min_minutes = 2, .trash_days = 30, .enabled = true};
  struct Case {
    const char* id;
    std::optional<std::string> reason;
  } cases[] = {{"record-only", std::nullopt}, {"switched", std::nullopt},  {"no-lines", std::nullopt},
               {"transcribed", "silent"},     {"older", "silent"},         {"heard-nothing", "silent"}};
  for (const auto& c : cases) {
    auto verdict = library.check(c.id, rule);
    EXPECT_EQ(verdict ? std::optional<std::string>(verdict->reason) : std::nullopt, c.reason) << c.id;
  }
}

// A length equal to the minimum is not short: 120 seconds against 2 minutes gives "silent", but
// against 3 minutes (180 seconds) "short", which wins over "silent" when both fit. Enough talk
// comes before either, so 108 seconds with 90 of speech is kept.
TEST(CleanupCheck, verdicts_carry_speech_and_characters_and_follow_the_minimum_length) {
  CleanupLibrary library;
  library.meeting("two-minutes", 120, 20, std::string(60, 'w'));
  library.meeting("silent", 150, 20, std::string(400, 'w'));
  // Under two minutes, but a conversation: 90 s of speech.
  library.meeting("a-short-call", 108, 90, std::string(900, 'w'));
  auto silent = library.check("silent", CleanupSettings{});
  ASSERT_TRUE(silent);
  // Comparing the whole JSON value also pins the key names and shows that no other key is written.
  EXPECT_EQ(to_json_value(*silent), Json::parse(R"({"reason":"silent","seconds":150.0,"speechSeconds":20.0,"chars":400})"));
  EXPECT_EQ(library.check("two-minutes", CleanupSettings{})->reason, "silent");
  EXPECT_EQ(library.check("two-minutes", CleanupSettings{.min_minutes = 3})->reason, "short");
  EXPECT_FALSE(library.check("a-short-call", CleanupSettings{}));
}

// The length must come from the audio files alone here, and the list of probed names shows which
// files the check opened.
TEST(CleanupCheck, a_folder_without_a_recorded_length_is_measured_from_its_own_audio_files) {
  CleanupLibrary library;
  const std::string words(60, 'w');
  library.meeting("measured", 0, 2, words);
  library.meeting("unmeasurable", 0, 2, words);
  const fs::path measured = library.folder / "measured";
  fs::remove(measured / "metadata.json");
  // Only the first two names count as the meeting's audio: "audio_part.mp4" lacks a part number
  // and the other two are no audio parts by name.
  for (const char* name : {"audio.wav", "audio_part2.MP4", "sources.m4a", "audio_part.mp4", "notes.txt"})
    std::ofstream(measured / name) << "x";
  // The directory and the link below have matching names but are not plain files. The fake probe
  // gives no length for them, so the sum would not betray them; the list of probed names would.
  fs::create_directory(measured / "audio_part3.wav");
  fs::create_symlink(measured / "audio.wav", measured / "audio_part4.wav");
  std::ofstream(library.folder / "unmeasurable" / "audio.mp4") << "x";
  // People talked in this one: whatever its audio's length, it is kept, so its audio is not measured.
  library.meeting("talked", 0, 40, words);
  fs::remove(library.folder / "talked" / "metadata.json");
  std::ofstream(library.folder / "talked" / "audio.wav") << "x";

  std::vector<std::string> probed;
  library.app->state().manage(std::make_shared<AudioLengthProbe>(
      AudioLengthProbe{[&](const fs::path& file) -> std::optional<double> {
        probed.push_back(file.filename().string());
        if (file.filename() == "audio.wav") return 40.0;
        if (file.filename() == "audio_part2.MP4") return 35.5;
        return std::nullopt;
      }}));
  const CleanupSettings rule{.min_minutes = 2, .trash_days = 30, .enabled = true};
  auto verdict = library.check("measured", rule);
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->reason, "short");
  // 40 + 35.5 seconds, which is under the 120 of the rule.
  EXPECT_EQ(verdict->seconds, 75.5);
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(probed.begin(), probed.end());
  EXPECT_EQ(probed, (std::vector<std::string>{"audio.wav", "audio_part2.MP4"}));
  // A "metadata.json" whose length is 0 does not count as a length either; nothing measurable is none.
  EXPECT_FALSE(library.check("unmeasurable", rule));
  // Drops the names left by the checks above, so that an empty list proves no file of "talked" was
  // measured.
  probed.clear();
  EXPECT_FALSE(library.check("talked", rule));
  EXPECT_EQ(probed, std::vector<std::string>{});

  // A program without the probe has nothing to measure with.
  auto without_probe = tovrinax::testing::make_test_app();
  // The same meeting was "short" with the probe; without one its length is unknown and it is not
  // judged.
  EXPECT_FALSE(check_meeting_cleanup(*without_probe, library.pool, "measured", rule));
}

// A library that cannot be read (a damaged page, a table gone) is said in the interface language:
// the scan of the settings and the auto-filing dialog show the text as it comes.
TEST(CleanupCheck, a_library_that_cannot_be_read_is_said_in_the_interface_language) {
  CleanupLibrary library;
  library.meeting("short", 2, 2, "yes");
  {
    auto connection = library.pool.acquire();
    // The meeting's row can still be read, so the failure comes from the second query of the
    // check.
    connection->execute("DROP TABLE transcripts");
  }
  for (auto language : {InterfaceLanguage::de, InterfaceLanguage::ja, InterfaceLanguage::en, InterfaceLanguage::zh_tw}) {
    set_interface_language(*library.app, language);
    // With an empty cause this is the translated text alone, which the real message must begin
    // with.
    const std::string sentence = lookup_message(language, "meeting.storageFailed", {{"cause", ""}});
    try {
      (void)library.check("short", CleanupSettings{});
      // Without this line a check that returned normally would let the test pass.
      ADD_FAILURE() << "the check read a library without its transcripts";
    } catch (const std::exception& error) {
      EXPECT_TRUE(std::string_view(error.what()).starts_with(sentence)) << error.what();
      // SQLite's own message names the missing table, so this shows that the cause was passed on.
      EXPECT_TRUE(std::string_view(error.what()).find("transcripts") != std::string_view::npos) << error.what();
    }
  }
}

TEST(CleanupCheck, settings_file_is_read_whole_or_not_at_all_and_held_to_its_bounds) {
  tovrinax::testing::TempDir folder;
  // Numbers that fit the type are clamped (0 becomes 1, 9999 becomes 3650), but a value the type
  // cannot hold, such as -1, 2.5 or 4294967296 (one above the 32-bit maximum), drops the whole
  // file, including a valid `trashDays` beside it. An array is read in the order of the record
  // layout, so [false, 5] sets `enabled` and then `minMinutes`.
  struct Case {
    const char* text;
    CleanupSettings expected;
  } cases[] = {
      {R"({"minMinutes": 0})", {.min_minutes = 1, .trash_days = 30, .enabled = true}},
      {R"({"minMinutes": 500, "trashDays": 9999, "other": [1]})", {.min_minutes = 60, .trash_days = 3650, .enabled = true}},
      {R"({"enabled": false, "trashDays": 7})", {.min_minutes = 2, .trash_days = 7, .enabled = false}},
      {R"([false, 5])", {.min_minutes = 5, .trash_days = 30, .enabled = false}},
      {R"({"minMinutes": -1})", {}},
      {R"({"minMinutes": 2.5})", {}},
      {R"({"minMinutes": 4294967296})", {}},
      {R"({"enabled": "yes", "trashDays": 7})", {}},
      {R"({"trashDays": 7, "trashDays": 8})", {}},
      {R"([true, 5, 7, 1])", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) {
    std::ofstream(folder / "cleanup_settings.json", std::ios::trunc) << c.text;
    auto loaded = load_cleanup_settings(folder.path());
    // `CleanupSettings` has no equality operator, so the JSON forms are compared, which covers all
    // three fields.
    EXPECT_EQ(to_json_value(loaded), to_json_value(c.expected)) << c.text;
  }
  EXPECT_EQ(to_json_value(load_cleanup_settings(std::nullopt)), to_json_value(CleanupSettings{}));
}

}  // namespace
}  // namespace tovrinax
