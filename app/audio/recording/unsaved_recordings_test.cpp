#include "audio/recording/unsaved_recordings.hpp"

#include "audio/encode.hpp"
#include "audio/ffmpeg.hpp"
#include "audio/meeting_files.hpp"
#include "audio/recording/checkpoint_recovery.hpp"
#include "audio/recording/incremental_saver.hpp"
#include "audio/recording/recording_lock.hpp"
#include "audio/recording/recording_session.hpp"
#include "audio/recording_parts.hpp"
#include "audio/recordings_folder.hpp"
#include "core/app.hpp"
#include "core/uuid.hpp"
#include "platform/paths.hpp"
#include "testing/failing_folder_sync.hpp"
#include "testing/library_app.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;
using tovrinax::testing::read_file;
using tovrinax::testing::TempDir;

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A library, the recordings folder of a temporary folder, and the folders recordings leave in it.
class UnsavedRecordings : public database::testing::AppWithDataFolder {
 protected:
  UnsavedRecordings() {
    register_unsaved_recording_commands(app_->commands());
    check_recording_lock_at_startup(*app_);
    saved_recordings_folder(*app_)->set(root_.path());
    EXPECT_TRUE(call("initialize_fresh_database"));
  }

  // A folder as a recording leaves it once stopped: its metadata, its audio and its saved lines.
  fs::path recording(const fs::path& folder, const std::string& name) {
    MeetingMetadata metadata{.meeting_name = name, .created_at = "2026-12-01T09:00:00+00:00", .duration_seconds = 1.0,
                             .audio_file = "audio.mp4", .status = "completed"};
    write_file(folder / "metadata.json", meeting_metadata_text(metadata));
    auto encoded = encode_samples_to_mp4(*ffmpeg_location(*app_), std::vector<float>(48000, 0.1f), 48000, 1, folder / "audio.mp4");
    EXPECT_TRUE(encoded) << encoded.error();
    TranscriptSegment line{"seg_1", "Hello there", 0.5, 1.0, 0.5, "09:00:01", 0.75f, 1, "mic", std::nullopt};
    write_file(folder / transcript_file_name(1), transcript_file_text({line}, "2026-12-01T09:00:02+00:00"));
    return folder;
  }
  void meeting(const std::string& id, const fs::path& folder, bool trashed = false) {
    auto pool = app_->state().try_get<database::AppState>()->db_manager->pool();
    auto connection = pool->acquire();
    connection->execute(
        "INSERT INTO meetings (id, title, created_at, updated_at, folder_path, deleted_at) VALUES (?, 't', 'c', 'u', ?, ?)", id,
        folder.string(), trashed ? std::optional<std::string>("2026-12-02T00:00:00+00:00") : std::nullopt);
  }
  std::vector<std::string> offered() {
    std::vector<std::string> names;
    for (const auto& found : find_unsaved_recordings(*app_)) names.push_back(fs::path(found.folder).filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Every entry of the recordings folder, hidden ones too.
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir home_;
  // The default recordings folder lies in the home folder: the test's own, never the user's.
  tovrinax::testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  TempDir root_;
  TempDir elsewhere_;
};

// Offered: a recording's folder with audio that no meeting names, also one outside the recording
// roots that the recording lock names. Not offered: a folder a meeting names (in the trash too),
// one the user let go, a folder of other audio, a recording's folder without audio, the folder an
// import is still filling.
TEST_F(UnsavedRecordings, offers_every_recording_folder_with_audio_that_no_meeting_names) {
  recording(root_ / "Left over", "Left over");
  meeting("m-saved", recording(root_ / "Saved", "Saved"));
  meeting("m-trashed", recording(root_ / "Trashed", "Trashed"), true);
  write_file(recording(root_ / "Let go", "Let go") / std::string(let_go_file_name), "");
  write_file(root_ / "Music" / "song.mp3", "not a recording");
  write_file(root_ / "No audio" / "metadata.json", R"({"status":"completed"})");
  // Audio whose metadata is gone: a part's audio file, or any audio in a folder named as the
  // recorder names its folders; a watched folder's destination of other audio has neither.
  auto gone = recording(root_ / "Metadata gone", "Metadata gone");
  fs::remove(gone / "metadata.json");
  fs::create_directories(root_ / "Team sync_2026-03-14_09-30-2");
  fs::copy_file(gone / "audio.mp4", root_ / "Team sync_2026-03-14_09-30-2" / "recording.wav");
  write_file(root_ / "Imported" / "interview.m4a", "a recording imported from a watched folder");
  // An import still filling its meeting folder, named as the recorder names its folders.
  fs::create_directories(root_ / "Quarterly review_2026-12-01_09-00");
  fs::copy_file(gone / "audio.mp4", root_ / "Quarterly review_2026-12-01_09-00" / "audio.m4a");
  write_file(root_ / "Quarterly review_2026-12-01_09-00" / std::string(importing_file_name),
             importing_mark(app_->config().identifier, "Quarterly review"));
  auto outside = recording(elsewhere_ / "Moved away", "Moved away");
  RecordingLock lock{.pid = 1, .app_version = "1", .started_at = "2026-12-01T09:00:00+00:00",
                     .last_alive = "2026-12-01T09:00:00+00:00", .stopped_at = "2026-12-01T09:00:02+00:00",
                     .folder = outside.string()};
  ASSERT_TRUE(write_recording_lock(*recording_lock_path(*app_), lock));
  EXPECT_EQ(offered(), (std::vector<std::string>{"Left over", "Metadata gone", "Moved away", "Team sync_2026-03-14_09-30-2"}));
  auto listed = call("recording_folders_unsaved");
  ASSERT_TRUE(listed) << listed.error();
  auto left = std::find_if(listed->begin(), listed->end(), [](const Json& r) { return r["title"] == "Left over"; });
  ASSERT_NE(left, listed->end());
  EXPECT_EQ((*left)["startedAt"], "2026-12-01T09:00:00+00:00");
  EXPECT_TRUE((*left)["lastUpdated"].get<std::string>().ends_with("+00:00"));
}

// The saved lines come in the pages' form with the meeting that holds the folder, once one does;
// letting a recording go keeps its audio and offers it no more, and names only offered folders.
TEST_F(UnsavedRecordings, the_saved_lines_and_letting_a_recording_go) {
  auto folder = recording(root_ / "Left over", "Left over");
  auto lines = call("recording_folder_lines", {{"meetingFolder", folder.string()}});
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ((*lines)["meetingId"], nullptr);
  ASSERT_EQ((*lines)["lines"].size(), 1u);
  const auto& line = (*lines)["lines"][0];
  EXPECT_EQ(line["text"], "Hello there");
  EXPECT_EQ(line["sequence_id"], 1);
  EXPECT_EQ(line["timestamp"], "09:00:01");
  EXPECT_EQ(line["audio_end_time"], 1.0);
  EXPECT_EQ(line["speaker_key"], "mic");

  EXPECT_EQ(call("recording_folder_let_go", {{"meetingFolder", elsewhere_.path().string()}}).value(), false);
  EXPECT_FALSE(fs::exists(elsewhere_.path() / std::string(let_go_file_name)));
  EXPECT_EQ(call("recording_folder_let_go", {{"meetingFolder", folder.string()}}).value(), true);
  EXPECT_TRUE(offered().empty());
  EXPECT_TRUE(fs::exists(folder / "audio.mp4"));
  EXPECT_TRUE(fs::exists(folder / std::string(let_go_file_name)));

  auto saved = recording(root_ / "Saved later", "Saved later");
  meeting("m-later", saved);
  EXPECT_EQ(call("recording_folder_lines", {{"meetingFolder", saved.string()}}).value()["meetingId"], "m-later");
}

// A folder whose own sync fails after its mark is renamed into it holds the mark whole: the
// recording is let go and no longer offered, where the user was told it could not be. A mark the
// disk cannot flush is refused, and the recording is still offered.
TEST_F(UnsavedRecordings, a_recording_is_let_go_when_only_its_folder_cannot_be_synced_after_the_mark) {
  auto folder = recording(root_ / "Left over", "Left over");
  {
    tovrinax::testing::ScopedEnv unflushed("FAILING_SYNC_FOLDER", fs::canonical(folder).string());
    EXPECT_FALSE(call("recording_folder_let_go", {{"meetingFolder", folder.string()}}));
    EXPECT_EQ(offered(), std::vector<std::string>{"Left over"});
    EXPECT_FALSE(fs::exists(folder / std::string(let_go_file_name)));
  }
  tovrinax::testing::FailingFolderSync failing(folder);
  ASSERT_TRUE(tovrinax::testing::FailingFolderSync::fails(folder));
  auto let_go = call("recording_folder_let_go", {{"meetingFolder", folder.string()}});
  ASSERT_TRUE(let_go) << let_go.error();
  EXPECT_EQ(*let_go, true);
  EXPECT_TRUE(offered().empty());
  EXPECT_TRUE(fs::exists(folder / std::string(let_go_file_name)));
}

// A meeting's folder whose recording continued the meeting and was cut off (its checkpoints name
// the part) or stopped with no page to append it (its lock names the part) is offered again, with
// the lines of that part, not of the first; once the part is appended, the folder is the meeting's.
TEST_F(UnsavedRecordings, a_meetings_folder_with_a_part_not_yet_appended_is_offered_with_that_parts_lines) {
  struct Case {
    std::string name;
    bool by_lock;
  };
  for (const auto& [name, by_lock] : {Case{"Cut off", false}, Case{"Stopped unseen", true}}) {
    SCOPED_TRACE(name);
    auto folder = recording(root_ / name, name);
    const std::string id = "m-" + name;
    meeting(id, folder);
    TranscriptSegment later{"seg_9", "Said in the second part", 70.5, 71.5, 1.0, "09:10:01", 0.75f, 9, "mic", std::nullopt};
    write_file(folder / transcript_file_name(2), transcript_file_text({later}, "2026-12-01T09:10:02+00:00"));
    if (by_lock) {
      RecordingLock lock{.pid = 1, .app_version = "1", .started_at = "2026-12-01T09:10:00+00:00",
                         .last_alive = "2026-12-01T09:10:03+00:00", .stopped_at = "2026-12-01T09:10:03+00:00",
                         .folder = folder.string(), .part_index = 2, .resume_meeting_id = id};
      ASSERT_TRUE(write_recording_lock(*recording_lock_path(*app_), lock));
    } else {
      fs::create_directories(folder / ".checkpoints");
      CheckpointPartInfo part{.part_index = 2, .output_file = part_audio_file_name(2), .offset_seconds = 70.0,
                              .resume_meeting_id = id, .origin = "resume", .started_at = "2026-12-01T09:10:00+00:00"};
      ASSERT_TRUE(write_part_info(folder / ".checkpoints", part));
      auto encoded = encode_samples_to_mp4(*ffmpeg_location(*app_), std::vector<float>(48000, 0.1f), 48000, 1,
                                           folder / ".checkpoints" / checkpoint_file_name(0));
      ASSERT_TRUE(encoded) << encoded.error();
    }
    auto listed = find_unsaved_recordings(*app_);
    auto offered = std::find_if(listed.begin(), listed.end(), [&](const auto& r) { return r.folder == folder.string(); });
    ASSERT_NE(offered, listed.end());
    EXPECT_EQ(offered->started_at, "2026-12-01T09:10:00+00:00");  // the part's start, not the meeting's
    auto lines = call("recording_folder_lines", {{"meetingFolder", folder.string()}});
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ((*lines)["meetingId"], nullptr);
    ASSERT_EQ((*lines)["lines"].size(), 1u);
    EXPECT_EQ((*lines)["lines"][0]["text"], "Said in the second part");
    auto pool = app_->state().try_get<database::AppState>()->db_manager->pool();
    // Let go in the recovery dialog, it holds the meeting back no more.
    write_file(folder / std::string(let_go_file_name), "");
    EXPECT_EQ(unsaved_continued_part(*pool, folder, recording_lock_path(*app_)), std::nullopt);
    fs::remove(folder / std::string(let_go_file_name));

    auto connection = pool->acquire();
    connection->execute(
        "INSERT INTO recording_parts (meeting_id, part_index, offset_seconds, duration_seconds, started_at, origin, "
        "created_at) VALUES (?, 2, 70, 2, 's', 'resume', 'c')",
        id);
    listed = find_unsaved_recordings(*app_);
    EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [&](const auto& r) { return r.folder == folder.string(); }));
    lines = call("recording_folder_lines", {{"meetingFolder", folder.string()}});
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ((*lines)["meetingId"], id);
  }
}

// A meeting continued on a slow machine: its start has registered part 2 and written the part's
// checkpoint record into the meeting's folder, and its streams are still being opened (the folder's
// metadata still reads as the first part's). That folder is the recording being started, not a part
// cut off: it is not offered until the start is over, when a part left unappended would be.
TEST_F(UnsavedRecordings, a_continuation_being_started_is_not_offered_as_a_part_cut_off) {
  auto folder = recording(root_ / "Weekly", "Weekly");
  meeting("m-weekly", folder);
  auto& session = recording_session(*app_);
  const ResumeSession part2{.origin = "resume", .meeting_id = "m-weekly", .offset_seconds = 1.0, .part_index = 2};
  {
    RecordingSession::StartMark starting(session);
    recording_parts(*app_).activate_resume_session(part2, folder);
    fs::create_directories(folder / ".checkpoints");
    ASSERT_TRUE(write_part_info(folder / ".checkpoints", part_output_file_names(part2, 48000)));
    EXPECT_EQ(offered(), std::vector<std::string>{});
  }
  recording_parts(*app_).clear_resume_session();
  EXPECT_EQ(offered(), std::vector<std::string>{"Weekly"});
}

// The pages' folder commands work only on the program's own folders: inside a recordings root, or
// the one the recording lock names. Any other folder is refused with a sentence, and nothing in it
// is read or removed.
TEST_F(UnsavedRecordings, folder_commands_refuse_folders_outside_the_recordings_roots) {
  register_checkpoint_commands(app_->commands());
  auto inside = recording(root_ / "Inside", "Inside");
  write_file(inside / ".checkpoints" / "part.json", "{}");
  auto stranger = elsewhere_ / "Stranger";
  write_file(stranger / ".checkpoints" / "audio_chunk_000.mp4", "someone else's");
  write_file(stranger / "metadata.json", R"({"status": "recording"})");
  fs::create_directory_symlink(stranger, root_ / "Link");
  auto named = recording(elsewhere_ / "Named by the lock", "Named by the lock");
  RecordingLock lock{.pid = 1, .app_version = "1", .started_at = "2026-12-01T09:00:00+00:00",
                     .last_alive = "2026-12-01T09:00:00+00:00", .stopped_at = "2026-12-01T09:00:02+00:00",
                     .folder = named.string()};
  ASSERT_TRUE(write_recording_lock(*recording_lock_path(*app_), lock));

  struct Case {
    fs::path folder;
    bool allowed;
  };
  const std::vector<Case> cases{
      {inside, true},
      {named, true},
      {stranger, false},
      {root_ / "Link", false},                      // a link inside the root to a folder outside
      {root_ / ".." / elsewhere_.path().filename() / "Stranger", false},
      {root_.path(), false},                        // the root itself
      {"relative/folder", false},
      {root_ / "Not there", false},
  };
  const std::vector<std::pair<std::string, Json>> commands{
      {"has_audio_checkpoints", Json::object()},
      {"recover_audio_from_checkpoints", Json{{"sampleRate", 48000}}},
      {"cleanup_checkpoints", Json::object()},
      {"recording_folder_lines", Json::object()},
  };
  for (const auto& [folder, allowed] : cases)
    for (const auto& [command, extra] : commands) {
      SCOPED_TRACE(command + " " + folder.string());
      Json args = extra;
      args["meetingFolder"] = folder.string();
      auto answer = call(command, args);
      if (allowed) {
        EXPECT_TRUE(answer) << answer.error();
        continue;
      }
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), app_text(*app_, "recording.folderRefused", {{"path", folder.string()}}));
      EXPECT_NE(answer.error().find(folder.string()), std::string::npos) << answer.error();
    }
  EXPECT_TRUE(fs::exists(stranger / ".checkpoints" / "audio_chunk_000.mp4")) << "a refused cleanup removed nothing";
  EXPECT_EQ(read_file(stranger / "metadata.json"), R"({"status": "recording"})");
}

// The folders of imports a kill ended go at the next start, and the pages are told once which
// imports to run again: an audio file's by its meeting's title, a package's (its mark names no
// title) not. Another program's folder and one whose meeting was saved stay.
TEST_F(UnsavedRecordings, the_imports_a_kill_ended_are_removed_and_told_once) {
  const std::string program = app_->config().identifier;
  write_file(root_ / "Budget review" / "audio.wav", "the copy");
  write_file(root_ / "Budget review" / std::string(importing_file_name), importing_mark(program, "Budget review\nplanned"));
  write_file(root_ / "Package" / std::string(importing_file_name), importing_mark(program, ""));
  write_file(root_ / "Other program" / std::string(importing_file_name), "com.example.other\nTheirs");
  write_file(root_ / "Saved" / std::string(importing_file_name), importing_mark(program, "Saved"));
  meeting("m-saved", root_ / "Saved");

  remove_unfinished_imports(*app_);
  EXPECT_FALSE(fs::exists(root_ / "Budget review"));
  EXPECT_FALSE(fs::exists(root_ / "Package"));
  EXPECT_TRUE(fs::exists(root_ / "Other program" / std::string(importing_file_name)));
  EXPECT_TRUE(fs::exists(root_ / "Saved"));
  EXPECT_FALSE(fs::exists(root_ / "Saved" / std::string(importing_file_name)));
  EXPECT_EQ(call("unfinished_imports_take").value(),
            Json::array({{{"kind", "audio"}, {"title", "Budget review planned"}, {"path", nullptr}, {"policy", nullptr},
                          {"imported", nullptr}, {"total", nullptr}}}));
  EXPECT_EQ(call("unfinished_imports_take").value(), Json::array());
}

std::string imported_name(int attempt) { return attempt == 1 ? std::string("Imported") : fmt::format("Imported_{}", attempt); }

// A kill at any point while an import makes its meeting folder, fills it, and until its meeting is
// saved: the next start leaves nothing of it. The folder of a meeting that was saved keeps its name
// and loses its mark; what the imports of another program (a release candidate beside the release)
// leave is not this program's to remove.
TEST_F(UnsavedRecordings, a_kill_at_any_step_of_an_imports_folder_leaves_nothing_after_the_next_start) {
  const std::string program = app_->config().identifier;
  auto begun = [&] {
    auto folder = begin_import_folder(root_.path(), program);
    EXPECT_TRUE(folder) << (folder ? "" : folder.error().what);
    return folder.value_or(root_ / "not made");
  };
  auto marked = [&] {
    auto folder = begun();
    EXPECT_TRUE(mark_import_folder(folder, program));
    return folder;
  };
  auto placed = [&] {
    auto folder = place_import_folder(marked(), root_.path(), imported_name);
    EXPECT_TRUE(folder);
    return folder.value_or(root_ / "not placed");
  };
  const std::vector<std::pair<std::string, std::function<void()>>> kills{
      {"the folder is made", [&] { begun(); }},
      {"the mark is being written", [&] { write_file(begun() / ".tmp-4194304-1", program); }},
      {"the mark is written", [&] { marked(); }},
      {"the folder has its name", [&] { placed(); }},
      {"the audio is in", [&] { write_file(placed() / "audio.wav", "RIFF"); }},
      {"a second import took the next name", [&] {
         placed();
         write_file(placed() / "audio.wav", "RIFF");
       }},
  };
  for (const auto& [after, steps] : kills) {
    steps();
    ASSERT_FALSE(entries().empty()) << after;
    remove_unfinished_imports(*app_);
    EXPECT_EQ(entries(), std::vector<std::string>{}) << "killed once " << after;
    fs::remove_all(root_.path());
    fs::create_directory(root_.path());
  }

  auto saved = make_import_folder(root_.path(), program, program, imported_name);
  ASSERT_TRUE(saved);
  meeting("m-saved", *saved);
  const std::string others_hidden = fmt::format(".importing-{}.rc-{}", program, new_uuid_v4());
  write_file(root_ / others_hidden / "audio.wav", "its copy");
  write_file(root_ / "Imported by the other program" / std::string(importing_file_name), "com.example.other");
  remove_unfinished_imports(*app_);
  EXPECT_EQ(entries(), (std::vector<std::string>{others_hidden, "Imported", "Imported by the other program"}));
  EXPECT_FALSE(fs::exists(*saved / std::string(importing_file_name)));
}

// The mark of an import's folder is there to be found after a crash: renamed whole into the folder,
// it is, even when the folder itself cannot be synced after it, so the import goes on (as its audio
// and its metadata, kept in place on such a disk, do) and a kill afterwards still leaves nothing.
// A mark the disk cannot flush is refused, and nothing of the folder stays.
TEST_F(UnsavedRecordings, an_imports_folder_is_made_when_only_its_folders_cannot_be_synced_after_the_mark) {
  const std::string program = app_->config().identifier;
  {
    tovrinax::testing::FailingFolderSync failing(root_.path());
    ASSERT_TRUE(tovrinax::testing::FailingFolderSync::fails(root_.path()));
    auto made = make_import_folder(root_.path(), program, importing_mark(program, "Budget review"), imported_name);
    ASSERT_TRUE(made) << made.error().what;
    EXPECT_EQ(*made, root_ / "Imported");
    EXPECT_EQ(platform::read_whole_file(*made / std::string(importing_file_name)), program + "\nBudget review");
    write_file(*made / "audio.wav", "RIFF");
  }
  remove_unfinished_imports(*app_);
  EXPECT_EQ(entries(), std::vector<std::string>{}) << "a kill after the mark leaves nothing";

  tovrinax::testing::ScopedEnv unflushed("FAILING_SYNC_FOLDER", fs::canonical(root_.path()).string());
  auto refused = make_import_folder(root_.path(), program, importing_mark(program, "Budget review"), imported_name);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().what, "cannot mark");
  EXPECT_EQ(refused.error().error, EIO);
  EXPECT_EQ(entries(), std::vector<std::string>{});
}

// An import's folder takes the first name at which nothing is, a dangling link and an empty folder
// included, and replaces nothing; when every name is taken, nothing of it stays.
TEST_F(UnsavedRecordings, an_imports_folder_takes_the_first_free_name_and_replaces_nothing) {
  const std::string program = app_->config().identifier;
  write_file(root_ / "Imported" / "audio.wav", "theirs");
  fs::create_directory(root_ / "Imported_2");
  fs::create_symlink(root_ / "gone", root_ / "Imported_3");
  auto made = make_import_folder(root_.path(), program, program, imported_name);
  ASSERT_TRUE(made) << made.error().what;
  EXPECT_EQ(made->filename(), "Imported_4");
  EXPECT_EQ(tovrinax::testing::read_file(*made / std::string(importing_file_name)), program);
  EXPECT_EQ(tovrinax::testing::read_file(root_ / "Imported" / "audio.wav"), "theirs");
  EXPECT_TRUE(fs::is_empty(root_ / "Imported_2"));
  EXPECT_TRUE(fs::is_symlink(root_ / "Imported_3"));

  auto full = make_import_folder(root_.path(), program, program, [](int) { return std::string("Imported"); });
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().error, EEXIST);
  EXPECT_EQ(entries(), (std::vector<std::string>{"Imported", "Imported_2", "Imported_3", "Imported_4"}));
}

// Why an import's folder could not be made reaches the page as a sentence in the interface
// language with what to do, never in the system's words ("File exists", "Not a directory").
TEST_F(UnsavedRecordings, an_imports_folder_that_cannot_be_made_is_told_in_the_interface_language) {
  const std::string program = app_->config().identifier;
  auto taken = make_import_folder(root_.path(), program, program, [](int) { return std::string("Imported"); });
  ASSERT_TRUE(taken);
  auto every_name_taken = make_import_folder(root_.path(), program, program, [](int) { return std::string("Imported"); });
  write_file(root_ / "a file", "in the way");
  auto file_in_the_way = make_import_folder(root_ / "a file", program, program, imported_name);
  ASSERT_FALSE(every_name_taken);
  ASSERT_FALSE(file_in_the_way);
  const auto de = InterfaceLanguage::de;
  EXPECT_EQ(import_folder_failure_text(de, root_.path(), every_name_taken.error()),
            lookup_message(de, "import.noFreeFolderName", {{"path", root_.path().string()}}));
  EXPECT_EQ(import_folder_failure_text(de, root_ / "a file", file_in_the_way.error()),
            failure_text(de, FailureKind::not_a_folder));
}

}  // namespace
}  // namespace tovrinax::audio
