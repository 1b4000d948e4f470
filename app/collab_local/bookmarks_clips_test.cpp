#include "audio/encode.hpp"
#include "audio/ffmpeg.hpp"
#include "collab_local/bookmarks.hpp"
#include "collab_local/clips.hpp"
#include "platform/desktop/dialogs.hpp"
#include "testing/audio_tools.hpp"
#include "testing/captured_log.hpp"
#include "testing/failing_folder_sync.hpp"
#include "testing/migrated_library.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace tovrinax::collab_local {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class MeetingMarks : public ::testing::Test {
 protected:
  MeetingMarks() {
    fs::create_directories(folder_);
    library_.run("INSERT INTO meetings (id, title, created_at, updated_at, folder_path) VALUES "
                 "('m1', 'Weekly', 'c', 'u', '" + folder_.string() + "'), ('bare', 'No folder', 'c', 'u', NULL);"
                 "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) VALUES "
                 "('t1', 'm1', '  hello  ', '00:00', 65.7, 68), ('t2', 'm1', 'at the start', '00:00', 0.5, 1.0),"
                 "('t3', 'm1', 'open end', '00:00', 3725, NULL), ('t4', 'm1', 'ends where the clip starts', '00:00', 2, 5)");
  }
  std::string text_of(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
  }
  // `seconds` of a tone at 48 kHz, encoded as the meeting's audio is.
  static void write_tone(audio::FfmpegLocation& ffmpeg_at, double seconds, const fs::path& file) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 48000));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.2f * std::sin(static_cast<float>(i) * 0.05f);
    ASSERT_TRUE(audio::encode_samples_to_mp4(ffmpeg_at, samples, 48000, 1, file));
  }
  tovrinax::testing::MigratedLibrary library_;
  fs::path folder_ = library_.folder / "meeting";
};

TEST_F(MeetingMarks, bookmarks_keep_a_valid_span_a_known_kind_and_a_trimmed_label) {
  struct Case {
    std::int64_t start;
    std::optional<std::int64_t> end;
    std::string kind;
    std::string label;
    std::string stored;  // "kind|label|end", or the refusal
  };
  const Case cases[] = {
      {0, std::nullopt, "note", "  idea ", "note|idea|null"},
      {5000, 5000, "Note", "", "highlight||5000"},
      {10, std::nullopt, "", "   ", "highlight||null"},
      {10, std::nullopt, "question", std::string(301, 'l'), "question|" + std::string(300, 'l') + "|null"},
      {-1, std::nullopt, "note", "", bad_bookmark_time_text(InterfaceLanguage::zh_tw)},
      {5000, 4999, "note", "", bad_bookmark_time_text(InterfaceLanguage::zh_tw)},
  };
  for (const auto& c : cases) {
    auto added = add_bookmark(InterfaceLanguage::zh_tw, library_.pool, {"m1", c.start, c.end, c.kind, c.label});
    auto shown = added ? fmt::format("{}|{}|{}", added->kind, added->label, to_json_value(*added)["endMs"].dump())
                       : added.error();
    EXPECT_EQ(shown, c.stored) << c.start << " " << c.kind;
  }
  auto listed = list_bookmarks(InterfaceLanguage::zh_tw, library_.pool, "m1").value();
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0].start_ms, 0);
  EXPECT_EQ(listed[3].start_ms, 5000);
  EXPECT_TRUE(add_bookmark(InterfaceLanguage::zh_tw, library_.pool, {"nope", 0, {}, "note", ""}).error().starts_with("資料庫錯誤："));
  ASSERT_TRUE(delete_bookmark(InterfaceLanguage::zh_tw, library_.pool, listed[0].id));
  EXPECT_TRUE(delete_bookmark(InterfaceLanguage::zh_tw, library_.pool, "unknown"));
  EXPECT_EQ(list_bookmarks(InterfaceLanguage::zh_tw, library_.pool, "m1").value().size(), 3u);
}

TEST_F(MeetingMarks, clip_spans_titles_and_file_stems_follow_their_rules) {
  audio::FfmpegLocation ffmpeg_at;
  for (auto [start, end] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 999}, {0, 1'800'001}, {-1, 5000}, {6000, 1000}})
    EXPECT_EQ(create_clip(InterfaceLanguage::zh_tw, ffmpeg_at, library_.pool, {"bare", start, end, "t"}).error(), "片段長度要在 1 秒到 30 分鐘之間");
  EXPECT_EQ(create_clip(InterfaceLanguage::zh_tw, ffmpeg_at, library_.pool, {"bare", 0, 1000, " \u3000 "}).error(), empty_clip_title_text(InterfaceLanguage::zh_tw));
  auto longest = create_clip(InterfaceLanguage::zh_tw, ffmpeg_at, library_.pool, {"bare", 0, 1'800'000, "  " + std::string(150, 't')});
  ASSERT_TRUE(longest) << longest.error();
  EXPECT_EQ(longest->title, std::string(120, 't'));
  EXPECT_EQ(longest->status, "text_only");
  EXPECT_EQ(longest->audio_path, std::nullopt);

  EXPECT_EQ(clip_file_stem("Q3 預算/計畫?"), "Q3_預算_計畫");
  EXPECT_EQ(clip_file_stem("!!!"), "clip");
  EXPECT_EQ(clip_file_stem("a__b-c Ⅻ ٣"), "a__b-c_Ⅻ_٣");
  EXPECT_EQ(clip_file_stem(std::string(50, 'x')), std::string(40, 'x'));
}

// A virama, a tone mark or an accent typed after its letter is no letter itself, yet the word is
// broken without it: "क्ष" written "क_ष" is no longer the conjunct.
TEST(ClipFileStem, keeps_the_combining_marks_of_its_letters) {
  struct Case {
    std::string title;
    std::string stem;
  };
  const Case cases[] = {
      {"क्षेत्रीय बैठक", "क्षेत्रीय_बैठक"},
      {"தமிழ் கூட்டம்", "தமிழ்_கூட்டம்"},
      {"ผู้จัดการ น้ำ", "ผู้จัดการ_น้ำ"},
      {"Cafe\u0301 plan", "Cafe\u0301_plan"},
      // A mark after a replaced character goes with it: no name starts with a lone accent.
      {"?\u0301\u0301ok \U0001F44D\uFE0F", "ok"},
      // A joiner between two kept letters shapes them; beside a replaced one it goes too.
      {"می\u200Cخواهم", "می\u200Cخواهم"},
      {"a\u200C b \U0001F468\u200D\U0001F469", "a__b"},
      // Cut at forty characters, a letter goes whole with its marks, or not at all.
      {std::string(39, 'x') + "e\u0301\u0301y", std::string(39, 'x')},
      // A virama or a stacker before the next letter joins them into one: the cut goes before both.
      {std::string(38, 'x') + "\u0915\u094D\u0937", std::string(38, 'x')},
      {std::string(36, 'x') + "\u0938\u094D\u0924\u094D\u0930", std::string(36, 'x')},
      {std::string(38, 'x') + "\u0995\u09CD\u09B7", std::string(38, 'x')},
      {std::string(38, 'x') + "\u1780\u17D2\u179F", std::string(38, 'x')},
      {std::string(38, 'x') + "\u1019\u1039\u1018", std::string(38, 'x')},
      {std::string(38, 'x') + "\u0D9A\u0DCA\u200D\u0DBA", std::string(38, 'x')},
      {std::string(38, 'x') + "\u0915\u094D\u200D\u0937", std::string(38, 'x')},
      {std::string(35, 'x') + "தமிழ் கூட்டம்", std::string(35, 'x') + "தமிழ்"},
      // Hangul spelt letter by letter ("각" as ᄀ, ᅡ, ᆨ) keeps each syllable whole.
      {std::string(39, 'x') + "\u1100\u1161\u11A8", std::string(39, 'x')},
      {std::string(38, 'x') + "\u1100\u1161\u11A8", std::string(38, 'x')},
      {std::string(37, 'x') + "\u1100\u1161\u11A8\u1102\u1161", std::string(37, 'x') + "\u1100\u1161\u11A8"},
      {std::string(39, 'x') + "\u0915\u094D", std::string(39, 'x')},
      {std::string(39, 'x') + "\u200C\u0628", std::string(39, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_file_stem(c.title), c.stem) << c.title;
}

TEST_F(MeetingMarks, clip_text_holds_the_lines_that_overlap_the_span) {
  EXPECT_EQ(gather_clip_text(InterfaceLanguage::zh_tw, library_.pool, "m1", 5000, 66000).value(), "[01:05] hello\n");
  EXPECT_EQ(gather_clip_text(InterfaceLanguage::zh_tw, library_.pool, "m1", 0, 3000).value(), "[00:00] at the start\n[00:02] ends where the clip starts\n");
  EXPECT_EQ(gather_clip_text(InterfaceLanguage::zh_tw, library_.pool, "m1", 3724000, 3726000).value(), "[62:05] open end\n");
  EXPECT_EQ(gather_clip_text(InterfaceLanguage::zh_tw, library_.pool, "m1", 100000, 200000).value(), "");
}

TEST_F(MeetingMarks, a_clip_of_a_meeting_with_audio_is_cut_listed_revealed_and_deleted_with_its_files) {
  audio::FfmpegLocation ffmpeg_at;
  EXPECT_EQ(create_clip(InterfaceLanguage::zh_tw, ffmpeg_at, library_.pool, {"m1", 1000, 6000, "No audio yet"}).value().status, "text_only");

  std::vector<float> samples(8 * 48000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.2f * std::sin(static_cast<float>(i) * 0.05f);
  ASSERT_TRUE(audio::encode_samples_to_mp4(ffmpeg_at, samples, 48000, 1, folder_ / "audio.mp4"));
  auto clip = create_clip(InterfaceLanguage::zh_tw, ffmpeg_at, library_.pool, {"m1", 1000, 6000, "  Q3 預算/計畫?  "});
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(clip->status, "ready");
  EXPECT_EQ(clip->title, "Q3 預算/計畫?");
  ASSERT_TRUE(clip->audio_path);
  fs::path audio_file(*clip->audio_path);
  EXPECT_EQ(audio_file, folder_ / "clips" / fmt::format("Q3_預算_計畫_{}.m4a", clip->id.substr(0, 8)));
  auto probed = audio::testing::probe(audio_file);
  EXPECT_EQ(probed.codec, "aac");
  EXPECT_NEAR(probed.duration, 5.0, 0.1);
  EXPECT_EQ(text_of(fs::path(audio_file).replace_extension(".txt")), "Q3 預算/計畫?\n\n[00:02] ends where the clip starts\n");

  auto listed = list_clips(InterfaceLanguage::zh_tw, library_.pool, "m1").value();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(to_json_value(listed[1]), to_json_value(*clip));

  platform::RecordingOpener opener;
  EXPECT_EQ(reveal_clip(InterfaceLanguage::zh_tw, library_.pool, listed[0].id, opener).error(), no_clip_audio_text(InterfaceLanguage::zh_tw));
  EXPECT_EQ(reveal_clip(InterfaceLanguage::zh_tw, library_.pool, "unknown", opener).error(), no_clip_audio_text(InterfaceLanguage::zh_tw));
  ASSERT_TRUE(reveal_clip(InterfaceLanguage::zh_tw, library_.pool, clip->id, opener));
  // No file manager answers on the test bus (gdbus is not on the test PATH): the folder is opened.
  EXPECT_EQ(opener.opened(), std::vector<fs::path>{folder_ / "clips"});
  {
    // Nor any program to show folders with: the folder is named in the interface language with the
    // way round it, not the launcher's English.
    tovrinax::testing::TempDir no_programs;
    tovrinax::testing::ScopedEnv path("PATH", no_programs.path().string());
    platform::XdgOpener desktop;
    EXPECT_EQ(reveal_clip(InterfaceLanguage::hi, library_.pool, clip->id, desktop).error(),
              "फ़ोल्डर “" + (folder_ / "clips").string() + "” फ़ाइल मैनेजर में नहीं खोला जा सका। इसे खुद खोलें।");
  }

  ASSERT_TRUE(delete_clip(InterfaceLanguage::zh_tw, library_.pool, clip->id));
  EXPECT_FALSE(fs::exists(audio_file));
  EXPECT_FALSE(fs::exists(fs::path(audio_file).replace_extension(".txt")));
  EXPECT_TRUE(delete_clip(InterfaceLanguage::zh_tw, library_.pool, "unknown"));
  EXPECT_EQ(list_clips(InterfaceLanguage::zh_tw, library_.pool, "m1").value().size(), 1u);
}

// A meeting continued twice whose combined audio is not there yet (it is rebuilt after each part):
// a clip is cut from the parts it crosses, at their places on the meeting's time line, with a
// part recorded without audio as silence, and keeps the length asked for.
TEST_F(MeetingMarks, a_clip_of_a_meeting_whose_combined_audio_is_being_rebuilt_keeps_its_length) {
  audio::FfmpegLocation ffmpeg_at;
  write_tone(ffmpeg_at, 4, folder_ / "audio.mp4");
  write_tone(ffmpeg_at, 3, folder_ / "audio_part3.mp4");
  library_.run("INSERT INTO recording_parts (meeting_id, part_index, audio_file, offset_seconds, duration_seconds, "
               "started_at, origin, created_at) VALUES ('m1', 1, 'audio.mp4', 0, 4, 's', 'record', 'c'), "
               "('m1', 2, NULL, 4, 2, 's', 'resume', 'c'), ('m1', 3, 'audio_part3.mp4', 6, 3, 's', 'resume', 'c')");
  struct Case {
    std::int64_t start_ms, end_ms;
    double seconds;
  };
  for (auto c : {Case{1000, 3000, 2.0}, {2000, 8000, 6.0}, {6500, 8500, 2.0}, {4500, 5500, 0}, {9500, 11000, 0}}) {
    auto clip = create_clip(InterfaceLanguage::en, ffmpeg_at, library_.pool, {"m1", c.start_ms, c.end_ms, "Part"});
    ASSERT_TRUE(clip) << clip.error();
    if (c.seconds == 0) {
      EXPECT_EQ(clip->status, "failed") << c.start_ms << " lies in silence or past the end";
      continue;
    }
    ASSERT_EQ(clip->status, "ready") << c.start_ms;
    EXPECT_NEAR(audio::testing::probe(*clip->audio_path).duration, c.seconds, 0.1) << c.start_ms;
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder_ / "clips"))
    if (entry.path().extension() == ".m4a") left.push_back(entry.path().filename().string());
  EXPECT_EQ(left.size(), 3u) << "no piece left beside the clips";
}

// A meeting whose first part has no audio of its own (its recording kept nothing, or it was
// written by hand) and was continued with a recording: while its combined audio is rebuilt, a clip
// of the recorded part is cut from that part, and one in the silent part fails as lying in silence.
TEST_F(MeetingMarks, a_clip_of_a_continued_meeting_whose_first_part_has_no_audio_is_cut_from_the_later_part) {
  audio::FfmpegLocation ffmpeg_at;
  std::vector<float> samples(3 * 48000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.2f * std::sin(static_cast<float>(i) * 0.05f);
  ASSERT_TRUE(audio::encode_samples_to_mp4(ffmpeg_at, samples, 48000, 1, folder_ / "audio_part2.mp4"));
  library_.run("INSERT INTO recording_parts (meeting_id, part_index, audio_file, offset_seconds, duration_seconds, "
               "started_at, origin, created_at) VALUES ('m1', 1, NULL, 0, 4, 's', 'record', 'c'), "
               "('m1', 2, 'audio_part2.mp4', 4, 3, 's', 'resume', 'c')");
  auto heard = create_clip(InterfaceLanguage::en, ffmpeg_at, library_.pool, {"m1", 4500, 6500, "Second part"});
  ASSERT_TRUE(heard) << heard.error();
  ASSERT_EQ(heard->status, "ready");
  EXPECT_NEAR(audio::testing::probe(*heard->audio_path).duration, 2.0, 0.1);
  EXPECT_EQ(fs::path(*heard->audio_path).parent_path(), folder_ / "clips");
  auto silent = create_clip(InterfaceLanguage::en, ffmpeg_at, library_.pool, {"m1", 1000, 3000, "First part"});
  ASSERT_TRUE(silent) << silent.error();
  EXPECT_EQ(silent->status, "failed");
}

// A clip renamed into the clips folder is whole there even when the folder itself cannot be synced
// after it: it is ready, not stored as failed beside its own file, and its text beside it is
// written, not logged as missing. One the disk cannot flush fails and leaves nothing in the
// folder. Cut from the meeting's audio, from one part, across two parts.
TEST_F(MeetingMarks, a_clip_in_place_is_ready_when_only_its_folder_cannot_be_synced) {
  audio::FfmpegLocation ffmpeg_at;
  write_tone(ffmpeg_at, 4, folder_ / "audio.mp4");
  write_tone(ffmpeg_at, 3, folder_ / "audio_part2.mp4");
  const auto clips = folder_ / "clips";
  fs::create_directories(clips);
  auto files_in_clips = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(clips)) names.push_back(entry.path().extension().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  struct Case {
    const char* what;
    std::int64_t start_ms, end_ms;
    double seconds;
  };
  for (auto c : {Case{"the meeting's audio", 1000, 3000, 2.0}, Case{"one part", 1000, 3000, 2.0},
                 Case{"two parts", 3000, 6000, 3.0}}) {
    SCOPED_TRACE(c.what);
    if (std::string_view(c.what) == "one part")
      library_.run("INSERT INTO recording_parts (meeting_id, part_index, audio_file, offset_seconds, duration_seconds, "
                   "started_at, origin, created_at) VALUES ('m1', 1, 'audio.mp4', 0, 4, 's', 'record', 'c'), "
                   "('m1', 2, 'audio_part2.mp4', 4, 3, 's', 'resume', 'c')");
    {
      tovrinax::testing::ScopedEnv failing_files("FAILING_SYNC_FOLDER", fs::canonical(clips).string());
      auto refused = create_clip(InterfaceLanguage::en, ffmpeg_at, library_.pool, {"m1", c.start_ms, c.end_ms, "Unflushed"});
      ASSERT_TRUE(refused) << refused.error();
      EXPECT_EQ(refused->status, "failed");
      EXPECT_EQ(files_in_clips(), std::vector<std::string>{});
    }
    tovrinax::testing::FailingFolderSync failing(clips);
    ASSERT_TRUE(tovrinax::testing::FailingFolderSync::fails(clips));
    tovrinax::testing::CapturedLog log;
    auto clip = create_clip(InterfaceLanguage::en, ffmpeg_at, library_.pool, {"m1", c.start_ms, c.end_ms, "Placed"});
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_EQ(log.count("WARN", "app_lib::collab_local", "clip text not written"), 0u) << log.text();
    EXPECT_EQ(log.count("WARN", "app_lib::files", "the file is kept"), 1u) << log.text();
    EXPECT_EQ(clip->status, "ready");
    ASSERT_TRUE(clip->audio_path);
    EXPECT_NEAR(audio::testing::probe(*clip->audio_path).duration, c.seconds, 0.1);
    EXPECT_EQ(files_in_clips(), (std::vector<std::string>{".m4a", ".txt"}));
    EXPECT_EQ(text_of(fs::path(*clip->audio_path).replace_extension(".txt")).substr(0, 8), "Placed\n\n");
    ASSERT_TRUE(delete_clip(InterfaceLanguage::en, library_.pool, clip->id));
  }
}

TEST_F(MeetingMarks, without_ffmpeg_a_clip_is_stored_as_failed) {
  audio::FfmpegLocation ffmpeg_at;
  std::vector<float> samples(3 * 48000, 0.1f);
  ASSERT_TRUE(audio::encode_samples_to_mp4(ffmpeg_at, samples, 48000, 1, folder_ / "audio.mp4"));
  tovrinax::testing::CapturedLog log;
  audio::testing::FfmpegRemoved removed;
  auto clip = create_clip(InterfaceLanguage::zh_tw, ffmpeg_at, library_.pool, {"m1", 0, 2000, "Gone"});
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(clip->status, "failed");
  EXPECT_EQ(clip->audio_path, std::nullopt);
  EXPECT_THAT(log.text(), HasSubstr("clip cut failed: FFmpeg was not found"));
}

}  // namespace
}  // namespace tovrinax::collab_local
