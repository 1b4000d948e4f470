// Recording sessions through the commands of the pages: a record-only recording on the private
// test PulseAudio daemon from its start to its finished meeting folder, and the starts that fail.
#include "testing/audio_tools.hpp"
#include "audio/import_flags.hpp"
#include "audio/meeting_files.hpp"
#include "audio/recording/record_only.hpp"
#include "audio/recording/recording_devices.hpp"
#include "audio/recording/recording_lock.hpp"
#include "audio/recording/recording_manager.hpp"
#include "audio/recording_parts.hpp"
#include "audio/recording/recording_session.hpp"
#include "audio/pipeline/recording_state.hpp"
#include "core/onnx_runtime.hpp"
#include "database/meeting_metadata.hpp"
#include "testing/headless_app.hpp"
#include "testing/captured_log.hpp"
#include "testing/fake_audio_host.hpp"
#include "testing/pulse_daemon.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/whisper_model_file.hpp"
#include "testing/slowdown.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "whisper_engine/engine_start.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovrinax::testing::call;

struct Event {
  std::string name;
  Json payload;
};

struct SessionFixture {
  tovrinax::testing::TempDir data;
  tovrinax::testing::ScopedEnv data_home{"XDG_DATA_HOME", data.path().string()};
  tovrinax::testing::TempDir recordings;
  std::shared_ptr<App> app = tovrinax::testing::make_test_app();
  std::mutex mutex;
  std::vector<Event> events;

  SessionFixture(std::shared_ptr<platform::AudioHost> host, Json preferences) {
    check_recording_lock_at_startup(*app);
    app->state().manage<platform::AudioHost>(std::move(host));
    auto services = std::make_shared<RecordingServices>();
    preferences["save_folder"] = recordings.path().string();
    services->load_recording_preferences = [preferences](App&) -> std::expected<RecordingPreferences, std::string> {
      auto record = recording_preferences_to_value(default_recording_preferences(false)).value();
      record.update(preferences);
      return read_value<RecordingPreferences>(record);
    };
    app->state().manage(std::move(services));
    register_recording_commands(app->commands());
    for (EventName name : std::initializer_list<EventName>{
             "recording-starting", "recording-started", "record-only-changed", "transcription-error",
             "recording-shutdown-progress", "recording-saved", "recording-stopped", "recording-paused",
             "recording-resumed", "transcript-update", "mic-unavailable", "mic-device-switched", "mic-swap-failed",
             "mic-recovery-exhausted"})
      app->events().listen(name, [this, name](const Json& payload) {
        std::lock_guard lock(mutex);
        events.push_back({name.str(), payload});
      });
  }
  ~SessionFixture() {
    if (is_recording(*app)) (void)stop_recording_session(*app);
    recording_parts(*app).clear_resume_session();
  }
  // A transcription that ends only when the test sets the answered promise, and a stop that waits
  // `wait` for it.
  std::shared_ptr<std::promise<bool>> hold_transcription(std::chrono::seconds wait = std::chrono::seconds{600}) {
    auto transcribed = std::make_shared<std::promise<bool>>();
    auto services = app->state().try_get<RecordingServices>();
    services->start_transcription_task = [transcribed](App&, Receiver<SpeechChunk>) {
      return TranscriptionTask{transcribed->get_future().share()};
    };
    services->transcription_wait = wait;
    return transcribed;
  }
  std::vector<Event> take_events() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
  static std::vector<std::string> names(const std::vector<Event>& list) {
    std::vector<std::string> out;
    for (const auto& event : list)
      if (event.name != "recording-shutdown-progress" || !event.payload.contains("detailed")) out.push_back(event.name);
    return out;
  }
  Json state() { return call(*app, "get_recording_state").value(); }
  // Waits until `name` has come `count` times; answers the events so far.
  std::vector<Event> wait_for(const std::string& name, std::size_t count, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + tovrinax::testing::scaled(limit);
    for (;;) {
      {
        std::lock_guard lock(mutex);
        std::size_t seen = 0;
        for (const auto& event : events) seen += event.name == name;
        if (seen >= count || std::chrono::steady_clock::now() > until) return events;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
};

TEST(RecordingSession, a_record_only_recording_from_its_start_to_its_finished_meeting_folder) {
  auto runtime = initialize_onnx_runtime(TEST_ONNX_RUNTIME);
  ASSERT_TRUE(runtime) << runtime.error();
  tovrinax::testing::PulseDaemon daemon{48000};
  ASSERT_EQ(daemon.pactl({"set-default-source", "mic"}), 0);
  ASSERT_EQ(daemon.pactl({"set-default-sink", "spk"}), 0);
  SessionFixture fixture(platform::make_pulse_audio_host({.server = daemon.server()}),
                         Json{{"record_only", true}, {"auto_save", false}});
  auto& app = *fixture.app;
  daemon.feed_microphone(440, 0.3);

  // Neither a device nor a speech engine: the saved (here: default) devices, no model check.
  using Clock = std::chrono::steady_clock;
  auto seconds_since = [](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };
  auto before_start = Clock::now();
  ASSERT_TRUE(call(app, "start_recording_with_devices_and_meeting", Json{{"meetingName", "T1"}}));
  auto started = fixture.take_events();
  ASSERT_EQ(SessionFixture::names(started),
            (std::vector<std::string>{"recording-starting", "record-only-changed", "recording-started"}));
  EXPECT_EQ(write_json(started[1].payload), R"({"active":true,"canSwitch":false})");
  EXPECT_EQ(write_json(started[2].payload),
            R"({"message":"Recording started successfully with parallel processing",)"
            R"("devices":["Default Microphone","Default System Audio"],"workers":3})");
  auto lock = read_recording_lock(recording_lock_path(app).value());
  ASSERT_TRUE(lock);
  EXPECT_EQ(lock->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_FALSE(lock->stopped_at);

  // A second start is refused in the interface language, its kind beside the sentence for the
  // page, which shows the running recording on that kind whatever the language.
  set_interface_language(app, InterfaceLanguage::de);
  auto before_second = std::chrono::steady_clock::now();
  auto second = call(app, "start_recording_with_devices_and_meeting", Json{{"meetingName", "T2"}});
  ASSERT_FALSE(second);
  EXPECT_EQ(write_json(call_answer(second)),
            R"({"ok":false,"error":"Es läuft bereits eine Aufnahme. Beenden Sie sie zuerst und starten Sie dann die neue.",)"
            R"("kind":"alreadyRecording"})");
  EXPECT_LT(std::chrono::steady_clock::now() - before_second, tovrinax::testing::scaled(1s));
  EXPECT_EQ(call(app, "start_recording").error(), second.error());
  set_interface_language(app, InterfaceLanguage::zh_tw);
  EXPECT_TRUE(fixture.take_events().empty());

  EXPECT_EQ(call(app, "get_recording_meeting_name").value(), "T1");
  auto folder = fs::path(call(app, "get_meeting_folder_path").value().get<std::string>());
  EXPECT_EQ(folder.parent_path(), fixture.recordings.path());
  EXPECT_TRUE(call(app, "is_recording").value().get<bool>());

  std::this_thread::sleep_for(2s);
  auto running = fixture.state();
  // The upper limits allow for a busy machine oversleeping: never less than what the test itself waited.
  double recording_at_most = seconds_since(before_start);
  std::vector<std::string> keys;
  for (const auto& [key, value] : running.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"active_duration", "current_pause_duration", "is_active", "is_paused",
                                            "is_recording", "recording_duration", "total_pause_duration"}));
  EXPECT_TRUE(running["is_recording"].get<bool>());
  EXPECT_TRUE(running["is_active"].get<bool>());
  EXPECT_FALSE(running["is_paused"].get<bool>());
  EXPECT_GE(running["active_duration"].get<double>(), 1.9);
  EXPECT_LT(running["active_duration"].get<double>(), std::max(3.5, recording_at_most + 0.01));
  EXPECT_TRUE(running["current_pause_duration"].is_null());
  EXPECT_EQ(running["total_pause_duration"].get<double>(), 0.0);

  // Pause for two seconds: the recorded time stands still while the wall clock goes on.
  auto before_pause = Clock::now();
  ASSERT_TRUE(call(app, "pause_recording"));
  EXPECT_EQ(call(app, "pause_recording").error(), "Recording is already paused");
  EXPECT_TRUE(call(app, "is_recording_paused").value().get<bool>());
  auto paused_at = fixture.state();
  std::this_thread::sleep_for(2s);
  auto paused = fixture.state();
  double paused_at_most = seconds_since(before_pause);
  EXPECT_TRUE(paused["is_paused"].get<bool>());
  EXPECT_FALSE(paused["is_active"].get<bool>());
  EXPECT_NEAR(paused["active_duration"].get<double>(), paused_at["active_duration"].get<double>(), 0.05);
  EXPECT_GE(paused["current_pause_duration"].get<double>(), 1.7);
  EXPECT_LE(paused["current_pause_duration"].get<double>(), std::max(2.3, paused_at_most + 0.01));
  EXPECT_GT(paused["recording_duration"].get<double>(), paused_at["recording_duration"].get<double>() + 1.5);

  // A marker added while paused sits where the pause began.
  ASSERT_TRUE(call(app, "recording_add_marker", Json{{"text", "  ★ Budget  "}}));
  ASSERT_TRUE(call(app, "resume_recording"));
  paused_at_most = seconds_since(before_pause);
  EXPECT_EQ(call(app, "resume_recording").error(), "Recording is not paused");
  auto resumed = fixture.state();
  EXPECT_TRUE(resumed["current_pause_duration"].is_null());
  EXPECT_GE(resumed["total_pause_duration"].get<double>(), 1.7);
  EXPECT_LE(resumed["total_pause_duration"].get<double>(), std::max(2.3, paused_at_most + 0.01));
  auto events = fixture.take_events();
  ASSERT_EQ(SessionFixture::names(events),
            (std::vector<std::string>{"recording-paused", "transcript-update", "recording-resumed"}));
  EXPECT_EQ(write_json(events[0].payload), R"({"message":"Recording paused"})");
  EXPECT_EQ(write_json(events[2].payload), R"({"message":"Recording resumed"})");
  const Json& marker = events[1].payload;
  EXPECT_EQ(marker["text"], "★ Budget");
  EXPECT_EQ(marker["source"], "Marker");
  EXPECT_TRUE(marker["speaker_key"].is_null());
  EXPECT_NEAR(marker["audio_start_time"].get<double>(), paused_at["active_duration"].get<double>(), 0.1);
  EXPECT_EQ(marker["audio_end_time"], marker["audio_start_time"]);
  EXPECT_EQ(marker["duration"], 0.0);

  // The saver keeps the marker like a spoken line, and its text can be corrected.
  auto sequence = marker["sequence_id"].get<std::uint64_t>();
  EXPECT_EQ(call(app, "recording_add_marker", Json{{"text", "★"}}).error(), "not a recording marker");
  ASSERT_TRUE(call(app, "recording_edit_transcript", Json{{"sequenceId", sequence}, {"text", " ★ Budget cut "}}));
  EXPECT_EQ(call(app, "recording_edit_transcript", Json{{"sequenceId", sequence}, {"text", "   "}}).error(),
            "文字不能是空的；要拿掉這一句請用「刪除」");
  EXPECT_EQ(call(app, "recording_edit_transcript", Json{{"sequenceId", sequence + 1000}, {"text", "x"}}).error(),
            "Unknown transcript segment");
  auto history = call(app, "get_transcript_history").value();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["text"], "★ Budget cut");
  EXPECT_EQ(history[0]["original_text"], "★ Budget");

  std::this_thread::sleep_for(2s);
  double recorded = fixture.state()["active_duration"].get<double>();
  auto stop_called = std::chrono::steady_clock::now();
  auto stopped = call(app, "stop_recording", Json{{"args", {{"save_path", (fixture.recordings.path() / "a/b/x.txt").string()}}}});
  // The capture goes on until the stop reaches it: longer on a busy machine.
  std::chrono::duration<double> stop_took = std::chrono::steady_clock::now() - stop_called;
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(stopped.value(), "stopped");
  daemon.stop_feeding();
  EXPECT_TRUE(fs::is_directory(fixture.recordings.path() / "a/b"));

  auto stopping = fixture.take_events();
  std::vector<std::string> stages;
  for (const auto& event : stopping)
    if (event.name == "recording-shutdown-progress" && !event.payload.contains("detailed"))
      stages.push_back(event.payload["stage"].get<std::string>());
  EXPECT_EQ(stages, (std::vector<std::string>{"stopping_audio", "processing_transcripts", "unloading_model",
                                              "finalizing", "complete"}));
  auto order = SessionFixture::names(stopping);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[order.size() - 3], "recording-saved");
  EXPECT_EQ(order.back(), "recording-stopped");
  const Json& ended = stopping.back().payload;
  EXPECT_EQ(ended["folder_path"], folder.string());
  EXPECT_EQ(ended["meeting_name"], "T1");
  EXPECT_EQ(ended["part_index"], 1);
  EXPECT_EQ(ended["part_origin"], "record");
  EXPECT_TRUE(ended["resume_meeting_id"].is_null());
  EXPECT_EQ(ended["record_only"], true) << "no speech model heard it";

  double saved = testing::probe(folder / "audio.mp4").duration;
  EXPECT_GE(saved, recorded - 0.6);
  EXPECT_LE(saved, recorded + stop_took.count() + 0.6) << "neither the pause nor the wait";
  auto metadata = read_meeting_metadata_file(folder);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->status, "completed");
  std::ifstream transcripts(folder / "transcripts.json");
  std::string transcript_text((std::istreambuf_iterator<char>(transcripts)), std::istreambuf_iterator<char>());
  EXPECT_NE(transcript_text.find("★ Budget cut"), std::string::npos);
  lock = read_recording_lock(recording_lock_path(app).value());
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->stopped_at);

  EXPECT_EQ(write_json(fixture.state()),
            R"({"active_duration":null,"current_pause_duration":null,"is_active":false,"is_paused":false,)"
            R"("is_recording":false,"recording_duration":null,"total_pause_duration":0.0})");
  EXPECT_EQ(call(app, "stop_recording", Json{{"args", Json::array({""})}}).value(), "not_active");
  EXPECT_FALSE(call(app, "is_recording_paused").value().get<bool>());
  EXPECT_TRUE(call(app, "get_meeting_folder_path").value().is_null());
  // Refused in the interface language, whoever calls (the pages guard these; other callers and races don't).
  EXPECT_EQ(call(app, "pause_recording").error(), "目前沒有進行中的錄音");
  set_interface_language(app, InterfaceLanguage::de);
  EXPECT_EQ(call(app, "recording_add_marker", Json{{"text", "● Note"}}).error(), "Gerade läuft keine Aufnahme");
  EXPECT_EQ(call(app, "resume_recording").error(), "Gerade läuft keine Aufnahme");
  EXPECT_EQ(call(app, "get_transcript_history").value(), Json::array());
}

TEST(RecordingSession, failed_starts_leave_nothing_behind) {
  auto runtime = initialize_onnx_runtime(TEST_ONNX_RUNTIME);
  ASSERT_TRUE(runtime) << runtime.error();
  // No speech engine and record-only off: refused before anything is announced.
  {
    SessionFixture fixture(std::make_shared<tovrinax::testing::FakeAudioHost>(), Json::object());
    auto refused = call(*fixture.app, "start_recording_with_devices_and_meeting", Json::object());
    ASSERT_FALSE(refused);
    // In the interface language, the product's first one unless the user chose another.
    EXPECT_EQ(refused.error(), "語音引擎尚未初始化");
    auto events = fixture.take_events();
    ASSERT_EQ(SessionFixture::names(events), std::vector<std::string>{"transcription-error"});
    EXPECT_EQ(events[0].payload["userMessage"], "無法開始錄音：語音引擎尚未初始化");
    EXPECT_EQ(events[0].payload["phase"], "startup");
    set_interface_language(*fixture.app, InterfaceLanguage::ko);
    EXPECT_EQ(call(*fixture.app, "start_recording_with_devices_and_meeting", Json::object()).error(),
              "음성 엔진이 초기화되지 않았습니다");
    EXPECT_EQ(fixture.take_events().at(0).payload["userMessage"], "녹음을 시작할 수 없습니다: 음성 엔진이 초기화되지 않았습니다");
  }
  // No device at all: the manager cannot start, and the meeting folder it had created goes.
  {
    SessionFixture fixture(std::make_shared<tovrinax::testing::FakeAudioHost>(), Json{{"record_only", true}});
    auto refused = call(*fixture.app, "start_recording_with_devices_and_meeting", Json{{"meetingName", "Empty"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "microphoneFailed|錄音啟動失敗：無法開啟麥克風。請檢查它已連接且未被其他程式占用。");
    EXPECT_EQ(SessionFixture::names(fixture.take_events()),
              (std::vector<std::string>{"recording-starting", "mic-unavailable"}));
    EXPECT_TRUE(fs::is_empty(fixture.recordings.path()));
    EXPECT_FALSE(is_recording(*fixture.app));
    EXPECT_FALSE(fs::exists(recording_lock_path(*fixture.app).value()));
    // Through both commands, in the interface language from the first word to the last, with the
    // kind the start page heads its panel by ("Microphone problem"), where a page in another
    // language read "Failed to start recording: No audio streams could be created" and headed it
    // "Recording did not start".
    const std::pair<InterfaceLanguage, std::string> said[] = {
        {InterfaceLanguage::zh_tw, "錄音啟動失敗：無法開啟麥克風。請檢查它已連接且未被其他程式占用。"},
        {InterfaceLanguage::ko, "녹음을 시작하지 못했습니다: 마이크를 열 수 없습니다. 연결되어 있고 다른 프로그램이 사용 중이지 않은지 확인하세요."},
        {InterfaceLanguage::en,
         "Failed to start recording: The microphone could not be opened. Check that it is connected and not used by another program."},
    };
    for (const auto& [language, text] : said) {
      set_interface_language(*fixture.app, language);
      const std::string answer = write_json(Json{{"ok", false}, {"error", text}, {"kind", "microphoneFailed"}});
      EXPECT_EQ(write_json(call_answer(call(*fixture.app, "start_recording", Json{{"micDeviceName", "Nope"}}))), answer);
      EXPECT_EQ(write_json(call_answer(call(*fixture.app, "start_recording_with_devices_and_meeting", Json::object()))), answer);
    }
    EXPECT_TRUE(fs::is_empty(fixture.recordings.path()));
  }
}

std::shared_ptr<tovrinax::testing::FakeAudioHost> desk_host(bool with_input = true) {
  auto host = std::make_shared<tovrinax::testing::FakeAudioHost>();
  platform::AudioHostDevices devices;
  if (with_input) {
    devices.inputs.push_back(tovrinax::testing::fake_device("Desk Mic", false));
    devices.default_input = devices.inputs.back();
  }
  devices.outputs.push_back(tovrinax::testing::fake_device("Speakers", true));
  devices.default_output = devices.outputs.back();
  host->set_devices(devices);
  return host;
}

// Streams that cannot be opened: the refusal names the microphone, or the computer's sound where
// that was the one source, by its kind, so the start page heads its panel so in any language.
TEST(RecordingSession, a_start_whose_streams_cannot_be_opened_says_which_source_failed) {
  const struct {
    bool with_input;
    std::string_view kind;
  } cases[] = {{true, "microphoneFailed"}, {false, "systemAudioFailed"}};
  for (const auto& one : cases) {
    auto host = desk_host(one.with_input);
    host->fail_build("Device or resource busy");
    SessionFixture fixture(host, Json{{"record_only", true}});
    set_interface_language(*fixture.app, InterfaceLanguage::de);
    auto answer = call_answer(call(*fixture.app, "start_recording_with_devices_and_meeting", Json{{"meetingName", "Busy"}}));
    EXPECT_EQ(answer["kind"], one.kind) << write_json(answer);
    const std::string sentence = failure_sentence(InterfaceLanguage::de, *failure_kind_of_code(one.kind));
    EXPECT_EQ(answer["error"], "Die Aufnahme konnte nicht gestartet werden: " + sentence);
    EXPECT_FALSE(is_recording(*fixture.app));
    EXPECT_TRUE(fs::is_empty(fixture.recordings.path()));
  }
}

TEST(RecordingDevices, requested_names_are_reconciled_with_the_saved_choices) {
  auto host = desk_host();
  struct Case {
    std::string label;
    std::function<void(RecordingChoices&)> saved;
    ChosenDevices requested, expected;
  } cases[] = {
      {"plain names stay", [](RecordingChoices&) {}, {"Desk Mic", "Speakers"}, {"Desk Mic", "Speakers"}},
      {"older suffix of a checked choice",
       [](RecordingChoices& c) {
         c.preferred_mic_device = "Desk Mic";
         c.preferred_system_device = "Speakers";
       },
       {"Desk Mic (input)", "Speakers (output)"},
       {"Desk Mic", "Speakers"}},
      {"older suffix of an unchecked choice",
       [](RecordingChoices& c) {
         c.preferred_mic_device = "Desk Mic";
         c.mic_selection_version = 0;
       },
       {"Desk Mic (input)", std::nullopt},
       {"Desk Mic (input)", std::nullopt}},
      {"suffixed names of absent devices", [](RecordingChoices&) {}, {"Gone (input)", "Gone (output)"},
       {"Gone (input)", std::nullopt}},
      {"the name before migration means the migrated one",
       [](RecordingChoices& c) {
         c.legacy_mic_device = "Old Mic (input)";
         c.preferred_mic_device = "Desk Mic";
       },
       {"Old Mic (input)", std::nullopt},
       {"Desk Mic", std::nullopt}},
      {"an unresolved saved system choice is dropped",
       [](RecordingChoices& c) {
         c.preferred_system_device = "Old Speakers (output)";
         c.system_choice_unresolved = true;
       },
       {std::nullopt, "Old Speakers (output)"},
       {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    RecordingChoices choices;
    c.saved(choices);
    auto got = check_saved_device_choices(choices, reconcile_requested_devices(host.get(), choices, c.requested));
    EXPECT_EQ(got.microphone, c.expected.microphone) << c.label;
    EXPECT_EQ(got.system_audio, c.expected.system_audio) << c.label;
  }
}

TEST(RecordingDevices, names_resolve_to_devices_with_the_system_defaults_behind_them) {
  auto app = tovrinax::testing::make_test_app();
  std::vector<std::string> events;
  for (EventName name : std::initializer_list<EventName>{"mic-device-switched", "mic-unavailable"})
    app->events().listen(name, [&events, name](const Json& payload) { events.push_back(name.str() + write_json(payload)); });
  auto host = desk_host();
  auto switched = R"(mic-device-switched{"device_name":"Desk Mic","device_label":"Desk Mic"})";
  struct Case {
    std::optional<std::string> requested;
    std::string device;
    std::vector<std::string> events;
  } cases[] = {
      {std::nullopt, "Desk Mic", {}},
      {"Desk Mic", "Desk Mic", {}},
      {"   ", "Desk Mic", {switched}},
      {"Ghost", "Desk Mic", {switched}},
  };
  for (const auto& c : cases) {
    events.clear();
    auto device = resolve_recording_microphone(*app, host.get(), c.requested);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name, c.device);
    EXPECT_EQ(events, c.events) << c.requested.value_or("(none)");
  }
  events.clear();
  EXPECT_FALSE(resolve_recording_microphone(*app, desk_host(false).get(), "Ghost"));
  EXPECT_EQ(events, std::vector<std::string>{"mic-unavailable{}"});

  // System audio is taken by its name unchecked; a blank name means the default output.
  EXPECT_EQ(resolve_recording_system_audio(host.get(), "Elsewhere")->name, "Elsewhere");
  EXPECT_EQ(resolve_recording_system_audio(host.get(), " ")->name, "Speakers");
  EXPECT_EQ(resolve_recording_system_audio(host.get(), std::nullopt)->name, "Speakers");
  EXPECT_FALSE(resolve_recording_system_audio(nullptr, std::nullopt));
}

TEST(RecordingSession, a_start_with_requested_devices_lists_the_names_it_was_asked_for) {
  auto runtime = initialize_onnx_runtime(TEST_ONNX_RUNTIME);
  ASSERT_TRUE(runtime) << runtime.error();
  SessionFixture fixture(desk_host(), Json{{"record_only", true}});
  ASSERT_TRUE(call(*fixture.app, "start_recording_with_devices", Json{{"micDeviceName", "Ghost"}}));
  auto events = fixture.take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(write_json(events.back().payload),
            R"({"message":"Recording started with custom devices and parallel processing",)"
            R"("devices":["Ghost","Default System Audio"],"workers":3})");
  // Without a meeting name the title is the local start time's.
  auto title = call(*fixture.app, "get_recording_meeting_name").value().get<std::string>();
  EXPECT_TRUE(title.ends_with("am") || title.ends_with("pm")) << title;
  EXPECT_EQ(call(*fixture.app, "stop_recording", Json{{"args", {{"save_path", "x.txt"}}}}).value(), "stopped");
  EXPECT_FALSE(is_recording(*fixture.app));
}

TEST(RecordingSession, a_save_folder_that_cannot_be_made_is_told_in_the_interface_language_after_the_recording_is_saved) {
  auto runtime = initialize_onnx_runtime(TEST_ONNX_RUNTIME);
  ASSERT_TRUE(runtime) << runtime.error();
  SessionFixture fixture(desk_host(), Json{{"record_only", true}});
  auto& app = *fixture.app;
  // A file where the save folder's parent should be: the folder cannot be made under it.
  const auto blocker = fixture.recordings.path() / "notes";
  std::ofstream(blocker) << "x";
  const auto save_path = (blocker / "out" / "x.txt").string();
  const std::pair<InterfaceLanguage, std::string> cases[] = {
      {InterfaceLanguage::zh_tw, "notAFolder|錄音已停止並儲存，但無法建立存檔資料夾"},
      {InterfaceLanguage::de, "notAFolder|Die Aufnahme wurde beendet und gespeichert, aber der Speicherordner"}};
  for (const auto& [language, start] : cases) {
    SCOPED_TRACE(std::string(interface_language_code(language)));
    set_interface_language(app, language);
    ASSERT_TRUE(call(app, "start_recording_with_devices_and_meeting", Json{{"meetingName", "Kept"}}));
    fixture.take_events();
    auto stopped = call(app, "stop_recording", Json{{"args", {{"save_path", save_path}}}});
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().starts_with(start)) << stopped.error();
    EXPECT_NE(stopped.error().find((blocker / "out").string()), std::string::npos) << stopped.error();
    EXPECT_FALSE(is_recording(app));
    auto names = SessionFixture::names(fixture.take_events());
    EXPECT_NE(std::find(names.begin(), names.end(), "recording-saved"), names.end());
  }
}

TEST(RecordingSession, a_start_asked_for_record_only_needs_no_speech_engine_and_keeps_the_preference) {
  auto runtime = initialize_onnx_runtime(TEST_ONNX_RUNTIME);
  ASSERT_TRUE(runtime) << runtime.error();
  // Record-only and saving both off in the preferences, and no speech engine at all.
  SessionFixture fixture(desk_host(), Json{{"record_only", false}, {"auto_save", false}});
  auto& app = *fixture.app;
  ASSERT_TRUE(call(app, "start_recording_with_devices_and_meeting", Json{{"meetingName", "Anyway"}, {"recordOnly", true}}));
  auto events = fixture.take_events();
  ASSERT_EQ(SessionFixture::names(events),
            (std::vector<std::string>{"recording-starting", "record-only-changed", "recording-started"}));
  // The audio is kept, as it is the only record of the meeting.
  EXPECT_EQ(write_json(events[1].payload), R"({"active":true,"canSwitch":false})");
  EXPECT_EQ(call(app, "stop_recording", Json{{"args", {{"save_path", ""}}}}).value(), "stopped");
  // The next start reads the preference again: without a speech engine it is refused.
  EXPECT_EQ(call(app, "start_recording_with_devices_and_meeting", Json{{"meetingName", "Again"}}).error(),
            "語音引擎尚未初始化");
}

TEST(RecordingSession, line_numbers_rise_over_recordings_and_a_continued_part_numbers_on_from_its_base) {
  auto runtime = initialize_onnx_runtime(TEST_ONNX_RUNTIME);
  ASSERT_TRUE(runtime) << runtime.error();
  SessionFixture fixture(desk_host(), Json{{"record_only", true}});
  auto& app = *fixture.app;
  // Records one part and answers the sequence number of its marker and its "recording-stopped".
  auto record_part = [&](const char* name) -> std::pair<std::uint64_t, Json> {
    fixture.take_events();
    EXPECT_TRUE(call(app, "start_recording_with_devices_and_meeting", Json{{"meetingName", name}}));
    EXPECT_TRUE(call(app, "recording_add_marker", Json{{"text", "★ here"}}));
    EXPECT_EQ(call(app, "stop_recording", Json{{"args", {{"save_path", ""}}}}).value(), "stopped");
    std::pair<std::uint64_t, Json> part{0, nullptr};
    for (const auto& event : fixture.take_events()) {
      if (event.name == "transcript-update") part.first = event.payload["sequence_id"].get<std::uint64_t>();
      if (event.name == "recording-stopped") part.second = event.payload;
    }
    return part;
  };
  auto [first, stopped] = record_part("Parts");
  auto second = record_part("Other").first;
  EXPECT_GT(second, first);
  ASSERT_TRUE(stopped["folder_path"].is_string());
  recording_parts(app).set_resume_session({"resume", "meeting-1", 5.0, second + 500, 2}, stopped["folder_path"].get<std::string>());
  auto [continued, continued_stop] = record_part("Parts");
  EXPECT_EQ(continued_stop["part_index"], 2);
  EXPECT_EQ(continued, second + 500);
  // A base below the numbers used so far takes none of them again.
  recording_parts(app).set_resume_session({"resume", "meeting-1", 10.0, 1, 3}, stopped["folder_path"].get<std::string>());
  EXPECT_EQ(record_part("Parts").first, continued + 1);
}

TEST(RecordingSession, a_lost_microphone_is_replaced_by_the_default_input_while_the_recording_runs) {
  auto runtime = initialize_onnx_runtime(TEST_ONNX_RUNTIME);
  ASSERT_TRUE(runtime) << runtime.error();
  auto host = desk_host();
  auto with_inputs = [&](std::vector<std::string> inputs, std::string default_input) {
    platform::AudioHostDevices devices;
    for (const auto& name : inputs) devices.inputs.push_back(tovrinax::testing::fake_device(name, false));
    devices.default_input = tovrinax::testing::fake_device(default_input, false);
    devices.outputs.push_back(tovrinax::testing::fake_device("Speakers", true));
    devices.default_output = devices.outputs.back();
    host->set_devices(devices);
  };
  with_inputs({"Desk Mic", "USB Mic"}, "Desk Mic");
  SessionFixture fixture(host, Json{{"record_only", true}});
  ASSERT_TRUE(call(*fixture.app, "start_recording_with_devices_and_meeting", Json{{"meetingName", "Swap"}}));
  ASSERT_EQ(host->open_streams(), 2u);
  fixture.take_events();

  // The desk microphone goes; the system's default input is now the USB one.
  with_inputs({"USB Mic"}, "USB Mic");
  auto events = fixture.wait_for("mic-device-switched", 1, 30s);
  ASSERT_EQ(SessionFixture::names(events), std::vector<std::string>{"mic-device-switched"});
  EXPECT_EQ(write_json(events[0].payload), R"({"device_name":"USB Mic","device_label":"USB Mic"})");
  EXPECT_EQ(host->last_stream()->device_id, "USB Mic");
  EXPECT_EQ(recording_session(*fixture.app).mic_fallback_failures, 0u);
  fixture.take_events();

  // Then the USB microphone goes too, while the system still names it the default: three failed
  // fallbacks, the last one announced as the end of the recovery.
  with_inputs({}, "USB Mic");
  events = fixture.wait_for("mic-recovery-exhausted", 1, 60s);
  ASSERT_EQ(SessionFixture::names(events), (std::vector<std::string>{"mic-swap-failed", "mic-swap-failed",
                                                                     "mic-swap-failed", "mic-recovery-exhausted"}));
  EXPECT_EQ(write_json(events[0].payload),
            R"({"error":"System default input still reports disconnected device after retry",)"
            R"("device_name":"USB Mic","device_label":"USB Mic"})");
  EXPECT_EQ(write_json(events[3].payload), R"({"device_name":"USB Mic","device_label":"USB Mic"})");
  EXPECT_TRUE(is_recording(*fixture.app));
  EXPECT_EQ(call(*fixture.app, "stop_recording", Json{{"args", {{"save_path", ""}}}}).value(), "stopped");
}

TEST(RecordingSession, an_unloaded_microphone_source_gives_way_to_the_new_default_source_until_none_is_left) {
  auto runtime = initialize_onnx_runtime(TEST_ONNX_RUNTIME);
  ASSERT_TRUE(runtime) << runtime.error();
  tovrinax::testing::PulseDaemon daemon{48000};
  ASSERT_EQ(daemon.pactl({"set-default-source", "mic"}), 0);
  ASSERT_EQ(daemon.pactl({"set-default-sink", "spk"}), 0);
  ASSERT_EQ(daemon.pactl({"load-module", "module-sine-source", "source_name=backup", "rate=48000",
                          "source_properties=device.description=Backup"}),
            0);
  SessionFixture fixture(platform::make_pulse_audio_host({.server = daemon.server()}), Json{{"record_only", true}});
  daemon.feed_microphone(440, 0.3);
  ASSERT_TRUE(call(*fixture.app, "start_recording_with_devices_and_meeting", Json{{"meetingName", "Unplugged"}}));
  auto folder = fs::path(call(*fixture.app, "get_meeting_folder_path").value().get<std::string>());
  std::this_thread::sleep_for(2s);
  fixture.take_events();

  daemon.stop_feeding();  // nothing may write into the pipe once its source is gone
  ASSERT_EQ(daemon.pactl({"unload-module", "module-pipe-source"}), 0);
  ASSERT_EQ(daemon.pactl({"set-default-source", "backup"}), 0);
  auto events = fixture.wait_for("mic-device-switched", 1, 30s);
  std::vector<std::string> switched;
  for (const auto& event : events)
    if (event.name == "mic-device-switched") switched.push_back(write_json(event.payload));
  ASSERT_EQ(switched, std::vector<std::string>{R"({"device_name":"Backup","device_label":"Backup"})"});
  EXPECT_TRUE(call(*fixture.app, "get_recording_state").value()["is_active"].get<bool>());

  // The recording went on through the swap. (The sine source delivers ahead of real time, so the
  // file's length says nothing here.)
  std::this_thread::sleep_for(2s);

  // Then the backup source goes too and no source is left: every fallback finds no default input,
  // and the third failure ends the recovery; the recording itself goes on.
  fixture.take_events();
  ASSERT_EQ(daemon.pactl({"unload-module", "module-sine-source"}), 0);
  events = fixture.wait_for("mic-recovery-exhausted", 1, 90s);
  std::vector<std::string> fallbacks;
  for (const auto& event : events)
    if (event.name.starts_with("mic-")) fallbacks.push_back(event.name + " " + write_json(event.payload));
  const std::string failed =
      R"(mic-swap-failed {"error":"Failed to query default input: No default input device found",)"
      R"("device_name":"Backup","device_label":"Backup"})";
  EXPECT_EQ(fallbacks, (std::vector<std::string>{failed, failed, failed,
                                                 R"(mic-recovery-exhausted {"device_name":"Backup","device_label":"Backup"})"}));
  EXPECT_TRUE(call(*fixture.app, "get_recording_state").value()["is_active"].get<bool>());
  EXPECT_EQ(call(*fixture.app, "stop_recording", Json{{"args", {{"save_path", ""}}}}).value(), "stopped");
  EXPECT_GT(testing::probe(folder / "audio.mp4").duration, 4.0);
}

TEST(RecordingSession, starts_and_stops_that_meet_a_running_stop_are_refused) {
  auto runtime = initialize_onnx_runtime(TEST_ONNX_RUNTIME);
  ASSERT_TRUE(runtime) << runtime.error();
  SessionFixture fixture(desk_host(), Json{{"record_only", true}});
  auto& app = *fixture.app;
  // A transcription that ends only when the test lets it: the stop waits for it.
  auto transcribed = fixture.hold_transcription();
  // Two starts at once: one records, the other is refused.
  auto other = std::async(std::launch::async, [&] { return call(app, "start_recording_with_devices_and_meeting"); });
  auto first = call(app, "start_recording_with_devices_and_meeting");
  auto second = other.get();
  ASSERT_NE(first.has_value(), second.has_value());
  const std::string already = failure_text(interface_language(app), FailureKind::already_recording);
  EXPECT_EQ((first ? second : first).error(), already);
  std::this_thread::sleep_for(1s);

  auto stopping = std::async(std::launch::async, [&] { return stop_recording_session(app); });
  fixture.wait_for("recording-shutdown-progress", 1, 10s);
  // The stop owns the recording now: a second stop and a start are turned away at once.
  EXPECT_EQ(call(app, "stop_recording", Json{{"args", {{"save_path", ""}}}}).value(), "already_stopping");
  EXPECT_EQ(call(app, "start_recording_with_devices_and_meeting").error(), already);
  EXPECT_EQ(call(app, "start_recording").error(), already);
  EXPECT_TRUE(call(app, "is_recording").value().get<bool>());
  // While the stop waits for the transcription it repeats its progress every half second.
  std::vector<std::string> ticks;
  for (const auto& event : fixture.wait_for("recording-shutdown-progress", 3, 10s))
    if (event.payload.contains("detailed")) ticks.push_back(write_json(event.payload));
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks[0], R"x({"stage":"processing_transcripts","message":"Processing transcripts... (0s elapsed)",)x"
                      R"x("progress":40,"detailed":true,"elapsed_seconds":0})x");
  // The live lines are the stop's now: a marker and a line's correction are refused in the
  // interface language, where they were told "No recording is running" in every language.
  EXPECT_EQ(call(app, "recording_add_marker", Json{{"text", "★ Late"}}).error(), "目前沒有進行中的錄音");
  EXPECT_EQ(call(app, "recording_edit_transcript", Json{{"sequenceId", 1}, {"text", "late"}}).error(), "目前沒有進行中的錄音");
  transcribed->set_value(true);
  auto stopped = stopping.get();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, StopRecordingOutcome::stopped);
  EXPECT_FALSE(recording_session(app).stop_in_progress());
  EXPECT_FALSE(call(app, "is_recording").value().get<bool>());
}

// A quit (the tray's, a page's, a logout's signal) that finds the user's stop still running waits
// for that stop as it waits for one of its own: the meeting folder is finished, the lock says
// stopped and the pages have heard "recording-stopped" before the program ends; one that outlasts
// the quit's limit is answered false.
TEST(RecordingSession, a_quit_while_a_stop_runs_waits_for_that_stop) {
  auto runtime = initialize_onnx_runtime(TEST_ONNX_RUNTIME);
  ASSERT_TRUE(runtime) << runtime.error();
  const struct {
    std::string_view what;
    std::chrono::seconds transcription_wait;  // how long the stop waits for its last chunks
    std::chrono::seconds quit_limit;
    bool in_time;
  } cases[] = {
      {"a stop that ends within the quit's limit", 2s, std::chrono::ceil<std::chrono::seconds>(tovrinax::testing::scaled(60s)), true},
      {"a stop that outlasts it", 600s, 1s, false},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.what);
    SessionFixture fixture(desk_host(), Json{{"record_only", true}});
    auto& app = *fixture.app;
    auto transcribed = fixture.hold_transcription(one.transcription_wait);
    ASSERT_TRUE(call(app, "start_recording_with_devices_and_meeting", Json{{"meetingName", "Quit while stopping"}}));
    auto folder = fs::path(call(app, "get_meeting_folder_path").value().get<std::string>());
    auto stopping = std::async(std::launch::async, [&] { return stop_recording_session(app); });
    fixture.wait_for("recording-shutdown-progress", 1, 10s);
    ASSERT_TRUE(recording_session(app).stop_in_progress());

    bool in_time = stop_recording_before_exit(app, one.quit_limit);
    EXPECT_EQ(in_time, one.in_time);
    if (one.in_time) {
      // All the stop does is done when the quit goes on to end the program.
      EXPECT_FALSE(recording_session(app).stop_in_progress());
      auto names = SessionFixture::names(fixture.take_events());
      EXPECT_NE(std::ranges::find(names, "recording-stopped"), names.end());
      auto metadata = read_meeting_metadata_file(folder);
      ASSERT_TRUE(metadata);
      EXPECT_EQ(metadata->status, "completed");
      auto lock = read_recording_lock(recording_lock_path(app).value());
      ASSERT_TRUE(lock);
      EXPECT_TRUE(lock->stopped_at);
    } else {
      EXPECT_TRUE(recording_session(app).stop_in_progress());
    }
    transcribed->set_value(true);
    auto stopped = stopping.get();
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(*stopped, StopRecordingOutcome::stopped);
  }
}

// The capture of a recording gave up after too many audio errors, and the stop that this sets off
// on a thread of its own comes only after the user has stopped that recording and started the
// next: the next one records on. The one that gave up, while it still runs, is ended told so.
TEST(RecordingSession, the_stop_after_the_capture_gave_up_ends_only_the_recording_that_gave_up) {
  auto runtime = initialize_onnx_runtime(TEST_ONNX_RUNTIME);
  ASSERT_TRUE(runtime) << runtime.error();
  SessionFixture fixture(desk_host(), Json{{"record_only", true}});
  auto& app = *fixture.app;
  auto live_state = [&] {
    return recording_session(app).with_live_manager(
        [](RecordingManager* manager) { return manager ? manager->recording_state : nullptr; });
  };
  ASSERT_TRUE(call(app, "start_recording_with_devices_and_meeting", Json{{"meetingName", "Gave up"}}));
  auto gave_up = live_state();
  ASSERT_TRUE(gave_up);
  ASSERT_EQ(call(app, "stop_recording", Json{{"args", {{"save_path", ""}}}}).value(), "stopped");
  ASSERT_TRUE(call(app, "start_recording_with_devices_and_meeting", Json{{"meetingName", "Next"}}));
  (void)fixture.take_events();

  auto late = stop_given_up_recording(app, gave_up, AudioErrorKind::DeviceDisconnected);
  ASSERT_TRUE(late) << late.error();
  EXPECT_EQ(*late, StopRecordingOutcome::not_active);
  EXPECT_TRUE(call(app, "is_recording").value().get<bool>());
  EXPECT_EQ(call(app, "get_recording_meeting_name").value(), "Next");
  EXPECT_TRUE(SessionFixture::names(fixture.take_events()).empty());

  auto own = stop_given_up_recording(app, live_state(), AudioErrorKind::DeviceDisconnected);
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(*own, StopRecordingOutcome::stopped);
  auto events = fixture.take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "recording-stopped");
  EXPECT_EQ(events.back().payload["stopped_by_audio_error"], audio_error_text(AudioErrorKind::DeviceDisconnected));
  EXPECT_FALSE(call(app, "is_recording").value().get<bool>());
}

TEST(RecordingSession, what_hears_an_announcement_finds_the_state_it_announces) {
  auto runtime = initialize_onnx_runtime(TEST_ONNX_RUNTIME);
  ASSERT_TRUE(runtime) << runtime.error();
  SessionFixture fixture(desk_host(), Json{{"record_only", true}});
  auto& app = *fixture.app;
  // A start is announced once its lock is written: a crash right after it leaves a recoverable meeting.
  std::optional<RecordingLock> lock_at_start;
  app.events().listen("recording-started", [&](const Json&) {
    if (auto lock = read_recording_lock(recording_lock_path(app).value())) lock_at_start = *lock;
  });
  // A pause is announced once it is applied, and a listener may ask about it on any thread.
  std::future<std::expected<Json, std::string>> asked_while_paused;
  bool answered_at_once = false;
  app.events().listen("recording-paused", [&](const Json&) {
    asked_while_paused = std::async(std::launch::async, [&] { return call(app, "get_recording_state"); });
    answered_at_once = asked_while_paused.wait_for(tovrinax::testing::scaled(5s)) == std::future_status::ready;
  });
  // A stop is announced once the session is over: the lock says stopped and no part is active,
  // so a resume the announcement sets off is not undone behind it.
  std::optional<RecordingLock> lock_at_stop;
  bool part_active_at_stop = true;
  app.events().listen("recording-stopped", [&](const Json&) {
    if (auto lock = read_recording_lock(recording_lock_path(app).value())) lock_at_stop = *lock;
    part_active_at_stop = recording_parts(app).get_resume_session().has_value();
  });

  ASSERT_TRUE(call(app, "start_recording_with_devices_and_meeting", Json{{"meetingName", "Heard"}}));
  ASSERT_TRUE(lock_at_start);
  EXPECT_EQ(lock_at_start->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_FALSE(lock_at_start->stopped_at);

  ASSERT_TRUE(call(app, "pause_recording"));
  EXPECT_TRUE(answered_at_once);
  ASSERT_TRUE(asked_while_paused.valid());
  auto paused = asked_while_paused.get();
  ASSERT_TRUE(paused) << paused.error();
  EXPECT_TRUE((*paused)["is_paused"].get<bool>());
  ASSERT_TRUE(call(app, "resume_recording"));

  ASSERT_EQ(call(app, "stop_recording", Json{{"args", {{"save_path", ""}}}}).value(), "stopped");
  ASSERT_TRUE(lock_at_stop);
  EXPECT_TRUE(lock_at_stop->stopped_at);
  EXPECT_FALSE(part_active_at_stop);
}

TEST(RecordingSession, a_stop_that_outwaits_the_transcription_does_not_claim_every_line_was_kept) {
  auto runtime = initialize_onnx_runtime(TEST_ONNX_RUNTIME);
  ASSERT_TRUE(runtime) << runtime.error();
  tovrinax::testing::CapturedLog log;
  SessionFixture fixture(desk_host(), Json{{"record_only", true}});
  auto& app = *fixture.app;
  // A transcription that never finishes, and a stop that waits one second for it.
  auto never = fixture.hold_transcription(1s);
  auto services = app.state().try_get<RecordingServices>();
  constexpr std::string_view target = "app_lib::audio::recording_commands";

  ASSERT_TRUE(call(app, "start_recording_with_devices_and_meeting", Json{{"meetingName", "Late"}}));
  ASSERT_EQ(call(app, "stop_recording", Json{{"args", {{"save_path", ""}}}}).value(), "stopped");
  EXPECT_EQ(log.count("WARN", target, "Transcription timeout (1 s) reached"), 1u) << log.text();
  EXPECT_EQ(log.count("WARN", target, "did not finish in time"), 1u) << log.text();
  EXPECT_EQ(log.count("INFO", target, "ZERO transcript chunks lost"), 0u) << log.text();

  // One whose transcription finishes in time says so.
  services->start_transcription_task = nullptr;
  ASSERT_TRUE(call(app, "start_recording_with_devices_and_meeting", Json{{"meetingName", "On time"}}));
  ASSERT_EQ(call(app, "stop_recording", Json{{"args", {{"save_path", ""}}}}).value(), "stopped");
  EXPECT_EQ(log.count("INFO", target, "ZERO transcript chunks lost"), 1u) << log.text();
  never->set_value(true);
}

// An import or a retranscription that is still running when a recording stops goes on with the
// speech model the two share: the stop leaves the model to it (the file job frees it at its own
// end), where freeing it made the rest of a long import fail with "no model loaded".
TEST(RecordingSession, a_stop_leaves_the_speech_model_to_an_import_or_retranscription_still_using_it) {
  auto runtime = initialize_onnx_runtime(TEST_ONNX_RUNTIME);
  ASSERT_TRUE(runtime) << runtime.error();
  tovrinax::testing::ScopedEnv library{"TOVRINAX_WHISPER_DIR",
                                       (fs::path(TOVRINAX_WHISPER_STAND_IN_ROOT) / "1.9.3").string()};
  tovrinax::testing::TempDir models;
  whisper::test_files::write_model(models.path() / "whisper.cpp" / "ggml-tiny.bin", 66 * whisper::test_files::mib);
  SessionFixture fixture(desk_host(), Json{{"record_only", true}});
  auto& app = *fixture.app;
  auto made = whisper::whisper_init(*whisper::whisper_engine_slot(app), models.path(), whisper::default_machine_services());
  ASSERT_TRUE(made) << made.error();
  auto engine = whisper::current_whisper_engine(app);
  ASSERT_TRUE(whisper::discover_whisper_models(*engine));

  FileJobs& jobs = file_jobs(app);
  const struct {
    std::string_view what;
    std::atomic<bool>* running;
  } cases[] = {
      {"an import", &jobs.IMPORT_IN_PROGRESS},
      {"a retranscription", &jobs.RETRANSCRIPTION_IN_PROGRESS},
      {"no file job: the stop frees the model", nullptr},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.what);
    ASSERT_TRUE(whisper::load_whisper_model(*engine, "tiny"));
    if (one.running) one.running->store(true);
    ASSERT_TRUE(call(app, "start_recording_with_devices_and_meeting", Json{{"meetingName", "Weekly"}}));
    ASSERT_EQ(call(app, "stop_recording", Json{{"args", {{"save_path", ""}}}}).value(), "stopped");
    EXPECT_EQ(whisper::current_whisper_model_name(*engine),
              one.running ? std::optional<std::string>("tiny") : std::nullopt);
    if (one.running) one.running->store(false);
  }
}

// A meeting whose live transcription heard every chunk of every part is one whose lines, none
// among them, are all that was said; one whose transcription was switched off, lost chunks or was
// still behind when the stop gave up on it is not, nor is a later part's meeting once that part
// was not heard whole.
TEST(RecordingSession, a_recording_transcribed_live_to_its_end_is_told_as_heard_whole) {
  auto runtime = initialize_onnx_runtime(TEST_ONNX_RUNTIME);
  ASSERT_TRUE(runtime) << runtime.error();
  SessionFixture fixture(desk_host(), Json{{"record_only", false}, {"auto_save", true}});
  auto& app = *fixture.app;
  register_record_only_commands(app.commands());
  app.state().try_get<RecordingServices>()->init_local_transcription_engine = [](App&) {
    return std::expected<void, std::string>();
  };
  enum class Ending { heard_whole, some_unheard, behind_at_stop, switched_to_record_only };
  // Records one part (with `folder`, a later part of that meeting) ended as told; answers its folder.
  auto record = [&](Ending ending, std::optional<fs::path> folder = std::nullopt) {
    auto transcribed = fixture.hold_transcription(ending == Ending::behind_at_stop ? 1s : 600s);
    if (folder) recording_parts(app).set_resume_session({"resume", "meeting-1", 5.0, 500, 2}, *folder);
    EXPECT_TRUE(call(app, "start_recording_with_devices_and_meeting", Json{{"meetingName", "Quiet room"}}));
    if (ending == Ending::switched_to_record_only) {
      EXPECT_TRUE(call(app, "record_only_switch_on"));
    }
    if (ending != Ending::behind_at_stop) transcribed->set_value(ending != Ending::some_unheard);
    EXPECT_EQ(call(app, "stop_recording", Json{{"args", {{"save_path", ""}}}}).value(), "stopped");
    if (ending == Ending::behind_at_stop) transcribed->set_value(true);
    auto stopped = fixture.take_events();
    auto found = std::ranges::find(stopped, std::string("recording-stopped"), &Event::name);
    EXPECT_NE(found, stopped.end());
    return found == stopped.end() ? fs::path() : fs::path(found->payload["folder_path"].get<std::string>());
  };
  auto file_says = [](const fs::path& folder) {
    std::ifstream in(folder / "metadata.json");
    Json metadata = parse_json(std::string(std::istreambuf_iterator<char>(in), {}));
    return metadata.value("live_transcription_complete", Json(false));
  };

  const struct {
    std::string_view what;
    Ending first;
    std::optional<Ending> then;  // a second part of the same meeting
    bool transcribed;
  } cases[] = {
      {"every chunk heard", Ending::heard_whole, std::nullopt, true},
      {"chunks the worker did not hear", Ending::some_unheard, std::nullopt, false},
      {"still behind when the stop gave up waiting", Ending::behind_at_stop, std::nullopt, false},
      {"record-only from a moment on", Ending::switched_to_record_only, std::nullopt, false},
      {"two parts, both heard", Ending::heard_whole, Ending::heard_whole, true},
      {"a second part behind at its stop", Ending::heard_whole, Ending::behind_at_stop, false},
      {"a second part heard after a first that was not", Ending::some_unheard, Ending::heard_whole, false},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.what);
    auto folder = record(one.first);
    ASSERT_FALSE(folder.empty());
    if (one.then) {
      ASSERT_EQ(record(*one.then, folder), folder);
    }
    EXPECT_EQ(database::recording_transcribed(folder), one.transcribed);
    EXPECT_EQ(file_says(folder), Json(one.transcribed));
    recording_parts(app).clear_resume_session();
  }

  // A meeting brought back after the program ended during a later part holds only what was heard
  // before: the earlier part's word no longer stands for it.
  auto folder = record(Ending::heard_whole);
  ASSERT_TRUE(database::recording_transcribed(folder));
  ASSERT_TRUE(mark_metadata_recovered(folder, 5.0, 3.0));
  EXPECT_FALSE(database::recording_transcribed(folder));
}

TEST(RecordingSession, marker_texts) {
  struct Case {
    std::string text;
    std::optional<std::string> marker;
  } cases[] = {
      {"★", std::nullopt},
      {"★   ", std::nullopt},
      {"Budget", std::nullopt},
      {"★Budget", std::nullopt},
      {"★ Budget\nnext", std::nullopt},
      {"■ a\rb", std::nullopt},
      {"  ● Notice  ", "● Notice"},
      {"■ Off the record", "■ Off the record"},
      {"★ " + std::string(198, 'x'), "★ " + std::string(198, 'x')},
      {"★ " + std::string(199, 'x'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_marker_text(c.text), c.marker) << c.text;
  // Characters are counted, not bytes.
  auto wide = [](int count) {
    std::string text = "● ";
    for (int i = 0; i < count; ++i) text += "一";
    return text;
  };
  EXPECT_EQ(check_marker_text(wide(198)), wide(198));
  EXPECT_EQ(check_marker_text(wide(199)), std::nullopt);
}

TEST(RecordingSession, default_meeting_titles) {
  auto at = [](int year, int month, int day, int hour, int minute) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    return format_default_meeting_title(local);
  };
  EXPECT_EQ(at(2025, 3, 9, 0, 7), "9-Mar-2025 12:07am");
  EXPECT_EQ(at(2025, 3, 9, 12, 0), "9-Mar-2025 12:00pm");
  EXPECT_EQ(at(2025, 3, 9, 11, 59), "9-Mar-2025 11:59am");
  EXPECT_EQ(at(2024, 12, 31, 23, 5), "31-Dec-2024 11:05pm");
}

// A transcript that cannot be saved says why in the interface language, by the kind of failure
// the system's error tells: a file where its folder should be, a folder where the file should be.
TEST(RecordingSession, a_transcript_that_cannot_be_saved_says_why_in_the_interface_language) {
  SessionFixture fixture(std::make_shared<tovrinax::testing::FakeAudioHost>(), Json::object());
  set_interface_language(*fixture.app, InterfaceLanguage::de);
  const auto de = InterfaceLanguage::de;
  const fs::path root = fixture.recordings.path();
  std::ofstream(root / "notes") << "a file";
  fs::create_directories(root / "taken.txt");
  struct Case {
    fs::path path;
    std::string key;
    FailureKind kind;
  };
  const Case cases[] = {
      {root / "notes" / "week" / "t.txt", "recording.transcriptFolderFailed", folder_failure_of_errno(ENOTDIR)},
      {root / "taken.txt", "recording.transcriptNotWritten", FailureKind::unexpected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto saved = call(*fixture.app, "save_transcript", {{"filePath", c.path.string()}, {"content", "Alice: hello"}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), failure_text_with(c.kind, lookup_message(de, c.key, {{"error", failure_sentence(de, c.kind)}})));
  }
  const fs::path fine = root / "made" / "t.txt";
  ASSERT_TRUE(call(*fixture.app, "save_transcript", {{"filePath", fine.string()}, {"content", "Alice: hello"}}));
  std::ifstream in(fine);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Alice: hello");
}

}  // namespace
}  // namespace tovrinax::audio
