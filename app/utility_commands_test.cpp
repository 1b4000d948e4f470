/*
 * Drives the small core commands by name, with JSON arguments, on a headless App, and compares the
 * JSON or error text that comes back. Helpers that depend on the machine or the build, such as the
 * core count and the speech-model override, are also called directly with made-up input, so that
 * every branch can be reached. Prompts and the chosen meeting mode live in the App, so a test
 * builds a fresh one and the order of calls inside a test matters.
 */
#include "utility_commands.hpp"

#include "assembly.hpp"
#include "core/confirmation.hpp"
#include "core/session_mode.hpp"
#include "testing/headless_app.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax {
namespace {

namespace fs = std::filesystem;
using testing::call;

// Builds a new App on each call, so nothing stored by one test reaches another. The confirmation
// test relies on this when it holds two Apps side by side.
std::shared_ptr<App> app_with_commands() {
  auto app = testing::make_test_app();
  register_rooms(*app);
  return app;
}

TEST(UtilityCommands, fixed_answers) {
  auto app = app_with_commands();
  // Comparing the written text pins the order of the applications and of the keys too. Only the
  // browser entry takes its name from the App's texts; the other names come straight from the
  // detection list.
  EXPECT_EQ(write_json(*call(*app, "list_meeting_detect_apps")),
            R"([{"key":"teams","name":"Teams"},{"key":"zoom","name":"Zoom"},)"
            R"({"key":"browser","name":"瀏覽器通話（Meet 等）"},{"key":"webex","name":"Webex"},)"
            R"({"key":"line","name":"LINE"},{"key":"discord","name":"Discord"},{"key":"slack","name":"Slack"}])");
  EXPECT_EQ(write_json(*call(*app, "get_transcription_status")),
            R"({"chunks_in_queue":0,"is_processing":false,"last_activity_ms":0})");
  EXPECT_EQ(write_json(*call(*app, "net_mode_get")), R"({"online":false})");
  // A fresh App has no recording to resume, and the handler's empty optional arrives as JSON null.
  EXPECT_EQ(*call(*app, "recording_resume_active"), Json(nullptr));
  // The count depends on the machine, so only the lower bound holds everywhere: an empty topology
  // counts as unreadable, and the fallback never goes below 1.
  EXPECT_GE(call(*app, "cpu_physical_cores")->get<unsigned>(), 1u);
  auto system = call(*app, "operating_system_name")->get<std::string>();
  EXPECT_FALSE(system.empty());
  EXPECT_EQ(system.find("Windows"), std::string::npos) << system;
}

TEST(UtilityCommands, console_commands_answer_that_there_is_no_console) {
  auto app = app_with_commands();
  EXPECT_EQ(call(*app, "hide_console").error(), "No console window found");
  EXPECT_EQ(call(*app, "show_console").error(), "Failed to allocate console");
  EXPECT_EQ(call(*app, "toggle_console").error(), "Failed to allocate console");
}

TEST(UtilityCommands, documents_are_markdown_with_crlf_line_ends) {
  auto app = app_with_commands();
  struct Case {
    const char* command;
    std::vector<std::string> headings;
  };
  // Headings are listed in the order they must appear. The first has no leading line end because
  // the text has to start with it.
  for (const auto& [command, headings] : std::vector<Case>{
           {"privacy_policy",
            {"# Mirola Privacy Policy\r\n", "\r\n## Local-first\r\n", "\r\n## Network access\r\n",
             "\r\n## No analytics; you control updates\r\n", "\r\n## Your control\r\n"}},
           {"third_party_notices",
            {"# Third-party notices\r\n", "\r\n## Models Mirola downloads (v1.8.7)\r\n",
             "\r\n## Inside the installer\r\n", "\r\n## Component licenses (v1.7.0 review)\r\n",
             "\r\n## Apache License 2.0\r\n", "\r\n## SIL Open Font License 1.1 (Source Sans 3)\r\n"}}}) {
    SCOPED_TRACE(command);
    auto text = call(*app, command)->get<std::string>();
    EXPECT_TRUE(text.starts_with(headings.front()));
    EXPECT_TRUE(text.ends_with("\r\n"));
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
      ASSERT_EQ(text[at - 1], '\r') << "bare line feed at byte " << at;
    // The search resumes at the start of the last match, not behind it, because the line end
    // closing one heading may be the one that opens the next.
    std::size_t from = 0;
    for (const auto& heading : headings) {
      auto found = text.find(heading, from);
      ASSERT_NE(found, std::string::npos) << heading;
      from = found;
    }
  }
  auto notices = call(*app, "third_party_notices")->get<std::string>();
  for (const char* component : {"sherpa-onnx", "ONNX Runtime", "SQLite", "OpenCC", "WebKitGTK"})
    EXPECT_NE(notices.find(component), std::string::npos) << component;
}

TEST(UtilityCommands, read_audio_file) {
  auto app = app_with_commands();
  testing::TempDir folder;
  auto empty = folder / "empty.wav";
  std::ofstream(empty).close();
  auto small = folder / "small.wav";
  // The length is given because the header holds zero bytes, at which writing it as a C string
  // would stop. RIFF at byte 0 and WAVE at byte 8 are what the audio check looks for.
  std::ofstream(small, std::ios::binary).write("RIFF\x04\x00\x00\x00WAVE", 12);
  auto large = folder / "large.wav";
  std::ofstream(large).close();
  // One byte over the limit: 64 * 1024 * 1024 + 1 = 67108865, the number the refusal below must
  // name. The size is checked before any content is read.
  fs::resize_file(large, max_audio_file_bytes + 1);  // sparse: costs no disk

  // An empty file skips the check of its first bytes and gives an empty list, not an error.
  EXPECT_EQ(*call(*app, "read_audio_file", {{"filePath", empty.string()}}), Json::array());
  EXPECT_EQ(*call(*app, "read_audio_file", {{"filePath", small.string()}}),
            Json::parse("[82,73,70,70,4,0,0,0,87,65,86,69]"));
  EXPECT_EQ(call(*app, "read_audio_file", {{"filePath", (folder / "missing.wav").string()}}).error(),
            "Failed to read audio file: No such file or directory (os error 2)");
  // Opening a directory for reading succeeds on Linux, so this error comes from the later file
  // type check, which words it like a failed system call.
  EXPECT_EQ(call(*app, "read_audio_file", {{"filePath", folder.path().string()}}).error(),
            "Failed to read audio file: Is a directory (os error 21)");
  auto refused = call(*app, "read_audio_file", {{"filePath", large.string()}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to read audio file: the file is 67108865 bytes")) << refused.error();
  EXPECT_FALSE(call(*app, "read_audio_file", Json::object()));
}

TEST(UtilityCommands, testing_speech_model_reads_the_override_only_in_release_candidates) {
  struct Case {
    const char* value;
    bool release_candidate;
    const char* answer;
  };
  // The value is trimmed, then cut at the first slash, so "sherpa/a/b" gives the model "a/b".
  // Engine names must match exactly, including case, and an empty model gives nothing.
  for (auto [value, release_candidate, answer] : std::vector<Case>{
           {"  sherpa/a/b  ", true, R"({"provider":"sherpa","model":"a/b"})"},
           {"\u3000localWhisper/large-v3\n", true, R"({"provider":"localWhisper","model":"large-v3"})"},
           {"sherpa/a/b", false, "null"},
           {nullptr, true, "null"},
           {"sherpa/", true, "null"},
           {"Sherpa/a", true, "null"},
           {"whisper/a", true, "null"},
           {"sherpa", true, "null"},
       }) {
    SCOPED_TRACE(value ? value : "(unset)");
    EXPECT_EQ(write_json(to_json_value(read_test_speech_model_override(value, release_candidate))), answer);
  }
  auto app = app_with_commands();
  ::setenv("TOVRINAX_ASR_MODEL", "sherpa/a", 1);
  // The value is well formed, so null can only come from the build check. The variable belongs to
  // the whole process and is unset afterwards to keep it from later tests.
  EXPECT_EQ(*call(*app, "testing_speech_model"), Json(nullptr)) << "this build is not a release candidate";
  ::unsetenv("TOVRINAX_ASR_MODEL");
}

TEST(UtilityCommands, the_next_recordings_meeting_mode_is_taken_once) {
  auto app = app_with_commands();
  struct Case {
    Json mode;
    std::optional<MeetingMode> stored;
  };
  // Surrounding blanks are trimmed, but the word must match exactly; other text or null clears the
  // choice.
  for (const auto& [mode, stored] : std::vector<Case>{{"  in_person ", MeetingMode::in_person},
                                                      {"online", MeetingMode::online},
                                                      {"In_Person", std::nullopt},
                                                      {"in person", std::nullopt},
                                                      {nullptr, std::nullopt}}) {
    SCOPED_TRACE(write_json(mode));
    EXPECT_EQ(*call(*app, "set_recording_speaker_session", {{"meetingMode", mode}}), Json(nullptr));
    // Taking also empties the stored choice, so each case starts without the mode of the one
    // before.
    EXPECT_EQ(take_recording_session_mode(*app), stored);
  }
  call(*app, "set_recording_speaker_session", {{"meetingMode", "online"}});
  call(*app, "set_recording_speaker_session", {{"meetingMode", "in_person"}});
  EXPECT_EQ(take_recording_session_mode(*app), MeetingMode::in_person) << "the second choice wins";
  EXPECT_EQ(take_recording_session_mode(*app), std::nullopt) << "a choice serves one recording";
  EXPECT_EQ(*call(*app, "set_recording_speaker_session"), Json(nullptr)) << "the key may be missing";
}

TEST(UtilityCommands, confirm_answer_reaches_the_pending_prompt_once) {
  auto app = app_with_commands();
  const Json in_time{{"tooLate", false}};
  auto replaced = register_pending_confirmation(*app, 6);
  auto answer = register_pending_confirmation(*app, 7);
  // Registering prompt 7 drops the promise behind prompt 6, so waiting on the old future throws
  // instead of hanging.
  EXPECT_THROW(replaced.get(), std::future_error) << "a newer prompt closes the older one";

  // An id that matches nothing is still answered with tooLate false; that flag is kept for
  // questions whose wait ran out. Only the future shows whether an answer was delivered.
  EXPECT_EQ(*call(*app, "confirm_answer", {{"id", 8}, {"yes", true}}), in_time);
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "another id leaves it pending";
  EXPECT_EQ(*call(*app, "confirm_answer", {{"id", 7}, {"yes", true}}, "recbar"), in_time);
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "only the window that was asked answers";
  auto other = app_with_commands();
  EXPECT_EQ(*call(*other, "confirm_answer", {{"id", 7}, {"yes", true}}), in_time);
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "another App has prompts of its own";
  EXPECT_EQ(*call(*app, "confirm_answer", {{"id", 7}, {"yes", true}}), in_time);
  EXPECT_TRUE(answer.get());
  EXPECT_EQ(*call(*app, "confirm_answer", {{"id", 7}, {"yes", false}}), in_time) << "nothing pending any more";

  // The id must be a plain non-negative JSON integer: even 1e3, a whole number in value, is
  // refused.
  for (const char* id : {"-1", "1.5", "1e3", "\"7\""}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(call(*app, "confirm_answer", {{"id", Json::parse(id)}, {"yes", true}}));
  }
  // With neither "yes" nor "seen" the handler asks for "yes" as a required field, which makes the
  // call fail.
  EXPECT_FALSE(call(*app, "confirm_answer", {{"id", 7}}));

  // A page that shows the question while its wait runs out: its answer is told it came too late.
  std::optional<std::uint64_t> shown;
  // Plays the page: it keeps the id for the late answer and reports the question as seen, which
  // returns null and leaves the question open.
  app->events().listen("mirola-confirm", [&](const Json& asked) {
    shown = asked["id"].get<std::uint64_t>();
    EXPECT_EQ(*call(*app, "confirm_answer", {{"id", *shown}, {"seen", true}}), Json(nullptr));
  });
  // Nobody answers within the 10 ms, so the question ends as a no.
  EXPECT_FALSE(ask_user_confirmation(*app, {.body = "body", .yes = "yes", .cancel = "no"}, std::chrono::milliseconds(10)));
  ASSERT_TRUE(shown);
  EXPECT_EQ(*call(*app, "confirm_answer", {{"id", *shown}, {"yes", true}}), (Json{{"tooLate", true}}));
}

TEST(UtilityCommands, physical_cores_from_the_topology_or_half_the_processors) {
  testing::TempDir sys;
  // Two packages with two cores each, two threads per core.
  int cpu = 0;
  // Writes cpu0 to cpu7. Core ids repeat in both packages, so cores are told apart by the pair of
  // package and core: 8 threads give 4 distinct pairs.
  for (int package = 0; package < 2; ++package)
    for (int core = 0; core < 2; ++core)
      for (int thread = 0; thread < 2; ++thread) {
        auto topology = sys / ("cpu" + std::to_string(cpu++)) / "topology";
        fs::create_directories(topology);
        std::ofstream(topology / "physical_package_id") << package << "\n";
        std::ofstream(topology / "core_id") << core << "\n";
      }
  // The name starts with "cpu" but no number follows. Were it not skipped, its missing topology
  // files would make the whole count fail.
  fs::create_directories(sys / "cpufreq");  // not a processor
  EXPECT_EQ(count_physical_cores(sys.path()), 4u);
  // cpu3 is the second thread of package 0, core 1. Its sibling cpu2 still names that core, yet
  // one unreadable file is enough to drop the count.
  fs::remove(sys / "cpu3" / "topology" / "core_id");
  EXPECT_EQ(count_physical_cores(sys.path()), std::nullopt) << "a half-readable topology is not trusted";
  EXPECT_EQ(count_physical_cores(sys / "missing"), std::nullopt);

  EXPECT_EQ(physical_cores_from(6, 12), 6u);
  EXPECT_EQ(physical_cores_from(std::nullopt, 8), 4u);
  // Half of 1 rounds down to 0, which is raised to 1.
  EXPECT_EQ(physical_cores_from(std::nullopt, 1), 1u);
  EXPECT_EQ(physical_cores_from(std::nullopt, std::nullopt), 1u);
}

}  // namespace
}  // namespace tovrinax
