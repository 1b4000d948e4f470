#include "whisper_engine/commands.hpp"

#include "builtin_catalogue/catalogue_file.hpp"
#include "models/models_path.hpp"
#include "net/net_mode.hpp"
#include "platform/desktop/dialogs.hpp"
#include "provider_stand_in.hpp"
#include "scripted_model.hpp"
#include "testing/headless_app.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scoped_mount.hpp"
#include "testing/slowdown.hpp"
#include "testing/whisper_model_file.hpp"
#include "text/language_preference.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"
#include "whisper_engine/engine_start.hpp"
#include "whisper_engine/model_download.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace tovrinax::whisper {
namespace {

namespace fs = std::filesystem;
using test_files::write_model;
using tovrinax::testing::call;
using tovrinax::testing::CapturedLog;
using tovrinax::testing::ScopedEnv;
using tovrinax::testing::TempDir;

using tovrinax::whisper::test_files::mib;
// The part of a model's download path before the file name; offer() must serve under the same path
// that the downloader asks for.
const std::string revision_path = "/ggerganov/whisper.cpp/resolve/5359861c739e955e79d9a303bcbc70fb988958b1/";

// Makes a file of the given size without writing its content. resize_file fills it with zeros, so
// it has the right length but no model header, which the scan accepts and the engine reports as
// Corrupted.
void write_bytes(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).close();
  fs::resize_file(path, size);  // A file at rest, as one placed a while ago: a file still being written is not judged yet.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// Finds the newest record of a kind in a file that grows by a line per call; answers an empty
// string when no line has the prefix.
std::string last_line(const fs::path& file, std::string_view prefix) {
  std::istringstream lines(tovrinax::testing::read_file(file));
  std::string last;
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(prefix)) last = line;
  return last;
}

// The reference points into the list, so the list must live as long as it is used; a temporary
// list is good for one expression only. An unknown name throws, which fails the test with a clear
// text.
const Json& entry(const Json& list, std::string_view name) {
  for (const Json& item : list)
    if (item["name"] == name) return item;
  throw std::runtime_error("no such model in the listing");
}

// Base of all tests here. The members are set up before the constructor's body runs, so the
// environment variables are in force before the App is made.
class WhisperCommands : public ::testing::Test {
 protected:
  WhisperCommands() {
    MachineServices services = default_machine_services();
    // Answers the question for a graphics card with no, so the outcome does not depend on the
    // machine that runs the tests.
    services.has_nvidia_gpu = [] { return false; };
    app = tovrinax::testing::make_test_app();
    app->state().manage(std::make_shared<MachineServices>(services));
    register_whisper_commands(app->commands());
    // Stored under the interface type, which is how the command looks it up; the fixture keeps the
    // recording type to read the opened paths.
    app->state().manage<platform::Opener>(opener);
    for (EventName event : std::initializer_list<EventName>{"model-loading-started", "model-loading-completed",
                                                          "model-loading-failed", "model-download-progress",
                                                          "model-download-complete", "model-download-error"})
      app->events().listen(event, [this, name = event.str()](const Json& payload) {
        // Events can arrive from the thread that runs a download while the test reads the list.
        std::lock_guard lock(events_lock);
        events.emplace_back(name, payload);
      });
  }
  // Hides the free function of the same name, so the call inside must name the namespace or it
  // would look for itself.
  EngineHandle current_whisper_engine() { return whisper::current_whisper_engine(*app); }
  // Not done by the constructor, because some tests need an App without a models root.
  void use_models_root() { models::set_current_models_root(*app, models.path()); }
  fs::path model_path(const std::string& id) { return models / "whisper.cpp" / ("ggml-" + id + ".bin"); }
  // Answers a copy, so the caller can go through it without the lock while more events come in.
  std::vector<std::pair<std::string, Json>> seen() {
    std::lock_guard lock(events_lock);
    return events;
  }
  std::vector<std::string> seen_names() {
    std::vector<std::string> names;
    for (const auto& [name, payload] : seen()) names.push_back(name);
    return names;
  }
  // A command call that may outlast the 10 s of `call`.
  std::future<CommandResult> start(std::string name, Json args) {
    // Shared with the callback, because the answer may come long after this function has returned.
    auto answered = std::make_shared<std::promise<CommandResult>>();
    auto result = answered->get_future();
    invoke(CommandRequest{std::move(name), std::move(args), "main",
                          [answered](CommandResult value) { answered->set_value(std::move(value)); }},
           *app);
    return result;
  }

  // A scripted model (see scripted_model.hpp) the size of the real tiny model's file as ggml-tiny.bin.
  void place_tiny(const std::string& script = "[0.00] one two three [1.00]") {
    auto written = tovrinax::testing::write_scripted_whisper_model(model_path("tiny"), script, "en",
                                                                   tovrinax::testing::tiny_sized_shape);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(written) << written.error();
  }

  // Declared before the variables below, which take their paths from these folders; destruction in
  // reverse order resets the variables before the folders go.
  TempDir data, models, work;
  ScopedEnv data_env{"XDG_DATA_HOME", data.path().string()};
  ScopedEnv library{"TOVRINAX_WHISPER_DIR", TOVRINAX_WHISPER_CPP_DIR};
  // Unset for the test, so a value from the developer's own shell has no influence.
  ScopedEnv helper{"TOVRINAX_OSSORY_CUDA", std::nullopt};
  CapturedLog log;
  std::shared_ptr<platform::RecordingOpener> opener = std::make_shared<platform::RecordingOpener>();
  std::shared_ptr<App> app;
  std::mutex events_lock;
  std::vector<std::pair<std::string, Json>> events;
};

// The commands on the stand-in library, which records the parameters of every run and answers
// what the test scripts.
class WhisperCommandsOnStandIn : public WhisperCommands {
 protected:
  // Set after the base fixture has put its own library there and so overrides it. That is early
  // enough, because no engine exists until a test calls whisper_init.
  ScopedEnv stand_in{"TOVRINAX_WHISPER_DIR", (fs::path(TOVRINAX_WHISPER_STAND_IN_ROOT) / "1.9.3").string()};
  ScopedEnv calls{"WHISPER_STAND_IN_CALLS", (work / "calls.txt").string()};
  ScopedEnv script{"WHISPER_STAND_IN_SCRIPT", std::nullopt};
};

TEST_F(WhisperCommands, WithoutAnEngineOnlyTheListingAndTheFolderWork) {
  // The commands that need the engine. Each gets valid arguments, so the refusal can only come
  // from the missing engine.
  const std::pair<const char*, Json> calls[] = {
      {"whisper_get_models_directory", Json::object()},
      {"whisper_get_current_model", Json::object()},
      {"whisper_is_model_loaded", Json::object()},
      {"whisper_delete_corrupted_model", {{"modelName", "tiny"}}},
      {"whisper_load_model", {{"modelName", "tiny"}}},
      {"whisper_validate_model_ready", Json::object()},
      {"whisper_transcribe_audio", {{"audioData", Json::array({0.0, 0.5})}}},
      {"whisper_download_model", {{"modelName", "tiny"}}},
      {"whisper_cancel_download", {{"modelName", "tiny"}}},
  };
  // Refused in the interface language (the product's first one here, then German).
  for (const auto& [language, said] : {std::pair{InterfaceLanguage::zh_tw, "語音引擎尚未初始化"},
                                       std::pair{InterfaceLanguage::de, "Die Spracherkennung ist noch nicht bereit"}}) {
    // The second language shows that the refusal is looked up at each call and not fixed when the
    // commands are registered.
    set_interface_language(*app, language);
    for (const auto& [name, args] : calls) {
      auto answer = call(*app, name, args);
      ASSERT_FALSE(answer) << name;
      EXPECT_EQ(answer.error(), said) << name;
    }
  }
  // The load and the download were refused before their first event.
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(call(*app, "whisper_has_available_models").value(), Json(false));
  // Without a models root the listing has nothing to scan.
  EXPECT_EQ(call(*app, "whisper_get_available_models").error(), "Models directory not initialized");
  // The engine is not needed here, but the folder's path is.
  EXPECT_EQ(call(*app, "open_models_folder").error(), "Models directory not initialized");
}

TEST_F(WhisperCommands, WithoutAnEngineTheListingScansTheFilesBySizeAlone) {
  use_models_root();
  write_bytes(model_path("tiny"), 1500000);  // too small for the engine, enough for the scan
  // Exactly the scan's limit, which is inclusive.
  write_bytes(model_path("base"), mib);
  // One byte below the limit, so it counts as Missing.
  write_bytes(model_path("small"), mib - 1);
  write_bytes(models / "ggml-medium.bin", 2 * mib);  // directly in the models root
  write_bytes(models / "ggml-large-v3.bin", 2 * mib);
  write_bytes(model_path("large-v3"), 2 * mib);  // both places: the repository folder wins

  set_interface_language(*app, InterfaceLanguage::en);
  // Goes through the scan, because whisper_init has not been called.
  Json list = call(*app, "whisper_get_available_models").value();
  ASSERT_EQ(list.size(), 17u);
  std::size_t i = 0;
  // The listing must follow the catalogue's order, which decides the model that is picked when
  // none is loaded.
  for (const WhisperCatalogueRow& row : whisper_model_catalogue()) EXPECT_EQ(list[i++]["name"], row.name);
  // Compares the written text, so the order of the keys is checked along with the values.
  EXPECT_EQ(write_json(entry(list, "tiny")),
            write_json(Json::parse(R"({"name":"tiny","path":")" + model_path("tiny").string() +
                                   R"(","size_mb":74,"accuracy":"Decent","speed":"Very Fast","status":"Available",)"
                                   R"("description":"Fastest processing, good for real-time use","downloadable":true,"file_check":"placed_by_hand"})")));
  // Every file is on the model hub: offered, pinned or not (the hub's published digest checks it).
  for (const Json& model : list) EXPECT_EQ(model["downloadable"], true) << model["name"];
  EXPECT_EQ(entry(list, "base")["status"], "Available");
  EXPECT_EQ(entry(list, "small")["status"], "Missing");
  // A file directly in the root is found and listed with the path where it lies.
  EXPECT_EQ(entry(list, "medium")["path"], (models / "ggml-medium.bin").string());
  EXPECT_EQ(entry(list, "large-v3")["path"], model_path("large-v3").string());
  // A missing model is listed with the place in its own repository folder where its file would go.
  EXPECT_EQ(entry(list, "breeze-asr-26-f16")["path"], (models / "Breeze-ASR-26-GGML/ggml-breeze-asr-26-f16.bin").string());
  EXPECT_EQ(entry(list, "breeze-asr-26-f16")["status"], "Missing");
  // Four files are listed as Available, yet without an engine the answer stays false.
  EXPECT_EQ(call(*app, "whisper_has_available_models").value(), Json(false));
  // Four are tiny, base, medium and large-v3, as small is one byte short. It is logged once
  // because the question above does not scan.
  EXPECT_EQ(log.count("INFO", "app_lib::whisper_engine::commands", "Found 4 downloaded Whisper models"), 1u);

  // Every description reads in the interface language, whatever language the model is for.
  EXPECT_EQ(entry(list, "breeze-asr-25-q5_0")["description"], "Taiwanese Mandarin with mixed Chinese and English, smaller file");
  set_interface_language(*app, InterfaceLanguage::de);
  Json german = call(*app, "whisper_get_available_models").value();
  EXPECT_EQ(entry(german, "tiny")["description"], "Am schnellsten, gut für Echtzeit");
  EXPECT_EQ(entry(german, "breeze-asr-26-f16")["description"],
            "Taiwanisch (Hokkien), überwiegend in chinesischen Schriftzeichen ausgegeben, größte Datei, höchste Qualität");
  set_interface_language(*app, InterfaceLanguage::zh_tw);
  Json chinese = call(*app, "whisper_get_available_models").value();
  EXPECT_EQ(entry(chinese, "breeze-asr-25-q8_0")["description"], "台灣華語＋中英夾雜，檔案較大、品質較高");
}

TEST_F(WhisperCommands, WithAnEngineTheListingChecksSizeAndHeader) {
  use_models_root();
  // The command has no answer of its own, which arrives as null.
  ASSERT_EQ(call(*app, "whisper_init").value(), Json(nullptr));
  EngineHandle first = current_whisper_engine();
  ASSERT_TRUE(first);
  ASSERT_EQ(call(*app, "whisper_init").value(), Json(nullptr));
  EXPECT_EQ(current_whisper_engine(), first);  // a second init changes nothing
  EXPECT_EQ(call(*app, "whisper_get_models_directory").value(), models.path().string());

  // The size that the scan accepts in the test above is far below the engine's minimum for tiny,
  // 66 * 1048576 = 69206016 bytes.
  write_bytes(model_path("tiny"), 1500000);
  write_model(model_path("base"), 127 * mib);      // the minimum of base
  write_model(model_path("small"), 419 * mib);  // a copy of small stopped one byte under its minimum
  // 419 * 1048576 = 439353344 is the minimum of small, so one byte less gives the 439353343
  // expected below.
  fs::resize_file(model_path("small"), 419 * mib - 1);
  // The resize made the file look freshly written, and a file still being written is not judged;
  // the older time makes it count as finished.
  fs::last_write_time(model_path("small"), fs::file_time_type::clock::now() - std::chrono::hours(1));
  Json list = call(*app, "whisper_get_available_models").value();
  ASSERT_EQ(list.size(), 17u);
  EXPECT_EQ(write_json(entry(list, "tiny")["status"]),
            R"({"Corrupted":{"file_size":1500000,"expected_min_size":69206016}})");
  EXPECT_EQ(entry(list, "base")["status"], "Available");
  EXPECT_EQ(write_json(entry(list, "small")["status"]),
            R"({"Corrupted":{"file_size":439353343,"expected_min_size":439353344}})");
  // True because of base alone, as tiny and small are Corrupted.
  EXPECT_EQ(call(*app, "whisper_has_available_models").value(), Json(true));
}

TEST_F(WhisperCommands, LoadingSendsTheThreeEvents) {
  use_models_root();
  ASSERT_TRUE(call(*app, "whisper_init"));
  place_tiny();
  // Fills the engine's model table, with tiny as Available and base as Missing.
  ASSERT_TRUE(call(*app, "whisper_get_available_models"));

  EXPECT_EQ(call(*app, "whisper_load_model", {{"modelName", "tiny"}}).value(), Json(nullptr));
  // Compares the whole list, so an extra event or another order fails too.
  EXPECT_EQ(seen(), (std::vector<std::pair<std::string, Json>>{{"model-loading-started", {{"modelName", "tiny"}}},
                                                               {"model-loading-completed", {{"modelName", "tiny"}}}}));
  EXPECT_EQ(call(*app, "whisper_is_model_loaded").value(), Json(true));
  EXPECT_EQ(call(*app, "whisper_get_current_model").value(), "tiny");

  {
    // Emptied so that the comparison below sees only the events of the failed load.
    std::lock_guard lock(events_lock);
    events.clear();
  }
  // No file was placed for base, so the load starts and then fails.
  auto failed = call(*app, "whisper_load_model", {{"modelName", "base"}});
  ASSERT_FALSE(failed);
  // Said in the interface language with the next step, never the engine's English.
  EXPECT_EQ(failed.error(), "尚未下載模型「base」。請先到設定下載。");
  // The event must give the same sentence as the command's error.
  EXPECT_EQ(seen(), (std::vector<std::pair<std::string, Json>>{
                        {"model-loading-started", {{"modelName", "base"}}},
                        {"model-loading-failed", {{"modelName", "base"}, {"error", failed.error()}}}}));
  EXPECT_EQ(call(*app, "whisper_get_current_model").value(), "tiny");  // the loaded model stays

  // A number where a name belongs is refused while the arguments are read; the text must name the
  // argument.
  auto refused = call(*app, "whisper_load_model", {{"modelName", 3}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("modelName"), std::string::npos) << refused.error();
}

TEST_F(WhisperCommands, ReadinessLoadsTheFirstAvailableModelOfTheCatalogue) {
  use_models_root();
  ASSERT_TRUE(call(*app, "whisper_init"));
  // 130 MiB is above base's minimum of 127 MiB, so only the missing header can turn it down.
  write_bytes(model_path("base"), 130 * mib);  // Corrupted: the header is missing
  EXPECT_EQ(call(*app, "whisper_validate_model_ready").error(), lookup_message(interface_language(*app), "asr.noSpeechModels"));
  EXPECT_EQ(call(*app, "whisper_is_model_loaded").value(), Json(false));

  // Written before tiny and also Available, but tiny comes earlier in the catalogue and is chosen.
  write_model(model_path("large-v3"), 2655 * mib);
  place_tiny();
  EXPECT_EQ(call(*app, "whisper_validate_model_ready").value(), "tiny");
  EXPECT_EQ(call(*app, "whisper_get_current_model").value(), "tiny");
  // A loaded model answers at once, even when its file is gone.
  fs::remove(model_path("tiny"));
  EXPECT_EQ(call(*app, "whisper_validate_model_ready").value(), "tiny");
  // Loading by way of the readiness check sends none of the loading events.
  EXPECT_TRUE(seen().empty());

  // The first Available model is the only one tried: one whose header and tensor sizes pass, but
  // whose tensors the library does not know by name.
  ASSERT_TRUE(unload_whisper_model(*current_whisper_engine()));
  // 66 MiB is the minimum of tiny, so the file passes the listing and fails only in the load.
  write_model(model_path("tiny"), 66 * mib);
  // large-v3 is still there and Available, yet the command fails instead of going on to it.
  auto failed = call(*app, "whisper_validate_model_ready");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), lookup_message(interface_language(*app), "asr.whisperLoadFailed", {{"model", "tiny"}}));
  EXPECT_EQ(call(*app, "whisper_is_model_loaded").value(), Json(false));
}

// On the stand-in: it records the language, translation, temperature, beam and prompt each run got.
TEST_F(WhisperCommandsOnStandIn, TranscriptionAnswersTheTextWithTheLanguagePreference) {
  use_models_root();
  ASSERT_TRUE(call(*app, "whisper_init"));
  Json second = Json::array();
  // 16000 samples are one second at the 16 kHz that whisper works with.
  for (int i = 0; i < 16000; ++i) second.push_back(0);
  // The engine exists but has no model, which is another refusal than that of a missing engine.
  EXPECT_EQ(call(*app, "whisper_transcribe_audio", {{"audioData", second}}).error(),
            "Transcription failed: No model loaded. Please load a model first.");

  write_model(model_path("tiny"), 66 * mib);
  ASSERT_TRUE(call(*app, "whisper_validate_model_ready"));
  // One preference, the text the library pretends to hear, the text the command must answer and
  // what the library must have been asked.
  struct Case {
    std::string language;
    std::string script;
    std::string answer;
    std::vector<std::string> run;  // parts of the library call
  };
  // The blank at the end of each part closes the value, so "beam=2 " cannot match a beam of 20.
  const Case cases[] = {
      {"auto-translate", "Hello from the meeting.", "Hello from the meeting.",
       {"language=auto ", "translate=1 ", "temperature=0.30 ", "beam=2 "}},
      {"zh-TW", "这是会议", "這是會議", {"language=zh ", "translate=0 "}},
      {"nan-tw", "这是会议", "这是会议", {"language=zh "}},
      {"en", "这是会议", "这是会议", {"language=en ", "prompt_tokens=0 "}},
      // A mainland meeting is written in Simplified characters, also where the model wrote some
      // of its words in Traditional ones; the English names in it stay as they were.
      {"zh", "我們負責 Kubernetes 的報告", "我们负责 Kubernetes 的报告", {"language=zh ", "prompt_tokens=0 "}},
      {"zh-CN", "這是會議", "这是会议", {"language=zh "}},
      {"zh-Hans", "這是会议", "这是会议", {"language=zh "}},
      {"zh-HK", "這是會議", "這是會議", {"language=zh "}},
      {"yue", "呢個會議", "呢個會議", {}},
      {"ja", "會議の報告", "會議の報告", {"language=ja "}},
      {"en", "這是會議", "這是會議", {"language=en "}},
  };
  for (const Case& c : cases) {
    set_language_preference(*app, c.language);
    // Lives for one turn of the loop, so each case starts without the script of the one before.
    ScopedEnv scripted("WHISPER_STAND_IN_SCRIPT", c.script);
    EXPECT_EQ(call(*app, "whisper_transcribe_audio", {{"audioData", second}}).value(), c.answer) << c.language;
    // The file holds the runs of the earlier cases too, so only its last "full " line belongs to
    // this one.
    std::string run = last_line(work / "calls.txt", "full ");
    for (const std::string& part : c.run) EXPECT_NE(run.find(part), std::string::npos) << c.language << ": " << run;
  }
  // The Taiwanese prompt goes with both Taiwanese choices.
  set_language_preference(*app, "nan-tw");
  (void)call(*app, "whisper_transcribe_audio", {{"audioData", second}});
  // The part for zero tokens must be absent, which means that a prompt was sent.
  EXPECT_EQ(last_line(work / "calls.txt", "full ").find("prompt_tokens=0 "), std::string::npos);

  // A text among the numbers is refused while the arguments are read.
  auto refused = call(*app, "whisper_transcribe_audio", {{"audioData", Json::array({0.1, "x"})}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("invalid args `audioData` for command `whisper_transcribe_audio`"))
      << refused.error();
}

TEST_F(WhisperCommands, TranscriptionOnTheRealLibraryFollowsTheLanguagePreference) {
  use_models_root();
  ASSERT_TRUE(call(*app, "whisper_init"));
  Json second = Json::array();
  // The samples run from 0 to 0.06, so unlike the silence in the test above the library gets a
  // signal.
  for (int i = 0; i < 16000; ++i) second.push_back(0.01 * (i % 7));
  EXPECT_EQ(call(*app, "whisper_transcribe_audio", {{"audioData", second}}).error(),
            "Transcription failed: No model loaded. Please load a model first.");
  // The model itself carries the words it will answer, so the real library gives the same text in
  // each case and any difference comes from the conversion afterwards.
  place_tiny("[0.00] 这是会议 [1.00]");
  ASSERT_TRUE(call(*app, "whisper_validate_model_ready"));
  // Only Taiwanese Mandarin turns the answer into traditional characters.
  const std::pair<const char*, const char*> cases[] = {
      {"zh-TW", "這是會議"}, {"nan-tw", "这是会议"}, {"en", "这是会议"}, {"auto", "这是会议"}, {"auto-translate", "这是会议"}};
  for (const auto& [language, answer] : cases) {
    set_language_preference(*app, language);
    // Repeated calls on one loaded model: the preference is read anew each time, without another
    // load.
    EXPECT_EQ(call(*app, "whisper_transcribe_audio", {{"audioData", second}}).value(), answer) << language;
  }
}

// The models folder on a disk that became read-only after the listing: the refusal says why in the
// interface language with the kind in front, the system's words go to the log, and the file stays
// listed as damaged.
TEST_F(WhisperCommands, ADamagedFileThatCannotBeDeletedIsToldByItsKind) {
  use_models_root();
  const fs::path folder = model_path("tiny").parent_path();
  // The folder must exist before a disk can be mounted on it.
  fs::create_directories(folder);
  // A small disk in memory that only this test uses, so making it read-only touches nothing else.
  auto disk = tovrinax::testing::mount_tmpfs(folder, "size=16m");
  if (!disk) GTEST_SKIP() << "mounting a disk of its own needs root";
  ASSERT_TRUE(call(*app, "whisper_init"));
  // Written after the mount, so the file lies on the new disk, and while that can still be
  // written.
  write_bytes(model_path("tiny"), 1500000);
  // The listing has to record tiny as Corrupted before the disk changes; otherwise the delete
  // would end at "not found" and never reach the file.
  ASSERT_TRUE(call(*app, "whisper_get_available_models"));
  // From here on removing the file fails with the system's read-only error.
  ASSERT_TRUE(disk->remount("remount,ro"));

  for (auto language : {InterfaceLanguage::fr, InterfaceLanguage::ko}) {
    set_interface_language(*app, language);
    // The second language reaches the disk again only because the first failure left the entry as
    // Corrupted.
    EXPECT_EQ(call(*app, "whisper_delete_corrupted_model", {{"modelName", "tiny"}}).error(),
              failure_text(language, FailureKind::read_only));
  }
  EXPECT_TRUE(fs::exists(model_path("tiny")));
  // One line for each of the two attempts.
  EXPECT_EQ(log.count("WARN", "app_lib::whisper_engine::commands", "Read-only file system"), 2u);
  // The test reads the table directly, so it takes the same lock as the commands, shared because
  // it changes nothing.
  std::shared_lock table(current_whisper_engine()->model_table_lock);
  EXPECT_TRUE(std::holds_alternative<ModelCorrupted>(current_whisper_engine()->model_table.at("tiny").status));
}

TEST_F(WhisperCommands, DeletingGoesByTheStatusOfTheLastListing) {
  use_models_root();
  ASSERT_TRUE(call(*app, "whisper_init"));
  write_bytes(model_path("tiny"), 1500000);
  // The file lies on disk, but an unlisted model is unknown to the engine.
  EXPECT_EQ(call(*app, "whisper_delete_corrupted_model", {{"modelName", "tiny"}}).error(),
            "Failed to delete model: Model 'tiny' not found");  // nothing listed since the engine began
  ASSERT_TRUE(call(*app, "whisper_get_available_models"));
  // Placed after the listing, so the table still holds base as Missing and refuses the delete
  // although a good file is there.
  write_model(model_path("base"), 127 * mib);
  EXPECT_EQ(call(*app, "whisper_delete_corrupted_model", {{"modelName", "base"}}).error(),
            "Failed to delete model: Can only delete corrupted or available models. Model 'base' has status: Missing");

  EXPECT_EQ(call(*app, "whisper_delete_corrupted_model", {{"modelName", "tiny"}}).value(),
            "Successfully deleted corrupted model 'tiny'");
  EXPECT_FALSE(fs::exists(model_path("tiny")));
  // The status is logged as it was before the deletion, with the size and minimum that made the
  // file Corrupted.
  EXPECT_EQ(log.count("INFO", "app_lib::whisper_engine::commands",
                      "Model 'tiny' has status: Corrupted { file_size: 1500000, expected_min_size: 69206016 }"),
            1u);

  // Lists again, which turns base to Available and lets the next delete pass the status check.
  ASSERT_TRUE(call(*app, "whisper_get_available_models"));
  fs::remove(model_path("base"));  // gone before the delete: still marked Missing
  EXPECT_EQ(call(*app, "whisper_delete_corrupted_model", {{"modelName", "base"}}).value(),
            "Successfully deleted model 'base'");
  EXPECT_EQ(log.count("WARN", "app_lib::whisper_engine::commands", "does not exist, nothing to delete"), 1u);
  // Both ways end as Missing: tiny after a real removal, base after finding no file.
  std::shared_lock table(current_whisper_engine()->model_table_lock);
  EXPECT_TRUE(std::holds_alternative<ModelMissing>(current_whisper_engine()->model_table.at("base").status));
  EXPECT_TRUE(std::holds_alternative<ModelMissing>(current_whisper_engine()->model_table.at("tiny").status));
}

TEST_F(WhisperCommands, TheModelsFolderIsCreatedAndOpened) {
  // Points to a folder that does not exist yet, so the command has to create it before opening it.
  models::set_current_models_root(*app, models / "not-yet");
  EXPECT_EQ(call(*app, "open_models_folder").value(), Json(nullptr));
  EXPECT_TRUE(fs::is_directory(models / "not-yet"));
  // Opened exactly once, and with the new folder's path.
  EXPECT_EQ(opener->opened(), std::vector<fs::path>{models / "not-yet"});
}

TEST_F(WhisperCommands, AMovedModelsRootRebuildsAnExistingEngineOnly) {
  use_models_root();
  // The slot is empty here, and a moved root must not create an engine nobody asked for.
  rescan_whisper_models_root(*whisper_engine_slot(*app), *models::models_root(*app));
  EXPECT_FALSE(current_whisper_engine());

  ASSERT_TRUE(call(*app, "whisper_init"));
  place_tiny();
  ASSERT_TRUE(call(*app, "whisper_validate_model_ready"));
  // Holding the handle keeps the old engine alive past the replacement.
  EngineHandle old = current_whisper_engine();
  TempDir moved;
  // The new root has to be set first, because the rescan reads the current one.
  models::set_current_models_root(*app, moved.path());
  rescan_whisper_models_root(*whisper_engine_slot(*app), *models::models_root(*app));
  EXPECT_NE(current_whisper_engine(), old);
  EXPECT_EQ(call(*app, "whisper_get_models_directory").value(), moved.path().string());
  // The rebuilt engine starts empty; the loaded model stays with the old one.
  EXPECT_EQ(call(*app, "whisper_is_model_loaded").value(), Json(false));
  EXPECT_TRUE(is_whisper_model_loaded(*old));  // its holders keep using it
}

// The loopback stand-in plays the model hub; the maintainer's catalogue file pins the digests.
class WhisperDownloadCommands : public WhisperCommands {
 protected:
  WhisperDownloadCommands() {
    // Done before the first download, so that the requests go to the local server.
    server.point_clients_here();
    net::set_online(*app, true);
    use_models_root();
    // EXPECT, because an ASSERT returns from its function and cannot be used in a constructor.
    EXPECT_TRUE(call(*app, "whisper_init"));
  }

  // Makes a model downloadable: the content's digest is pinned under the model's address, then the
  // server gets the file. The pins add up over several calls, as the catalogue file is written
  // whole each time.
  void offer(const std::string& id, const std::string& content, stand_in::ServedFile faults = {}) {
    pins[whisper_model_download_url(id).value()] = stand_in::sha256_hex(content);
    // Set here, so a caller passes only the faults and cannot serve content other than what was
    // pinned.
    faults.content = content;
    server.serve_file(revision_path + "ggml-" + id + ".bin", std::move(faults));
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before a command reads it.
    std::ofstream(config / "catalogue.json", std::ios::trunc) << write_json(Json{{"pins", pins}});
  }
  // Picks one model's events of one kind, which keeps the progress reports of a running download
  // out of the comparison.
  std::vector<Json> payloads(std::string_view event, std::string_view model) {
    std::vector<Json> out;
    for (const auto& [name, payload] : seen())
      if (name == event && payload["modelName"] == model) out.push_back(payload);
    return out;
  }

  TempDir config;
  ScopedEnv catalogue{model_catalogue_variable, (config / "catalogue.json").string()};
  stand_in::ProviderStandIn server;
  Json pins = Json::object();
};

TEST_F(WhisperDownloadCommands, ASuccessfulDownloadReportsProgressThenCompletion) {
  offer("tiny-q5_1", stand_in::file_content(28 * mib, "lmgg"));
  EXPECT_EQ(call(*app, "whisper_download_model", {{"modelName", "tiny-q5_1"}}).value(), Json(nullptr));
  auto names = seen_names();
  // At least 0 percent, 100 percent and the completion; the number of reports between them is left
  // open.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.back(), "model-download-complete");
  auto progress = payloads("model-download-progress", "tiny-q5_1");
  // Everything except the completion is progress of this model, so no error event slipped in.
  ASSERT_EQ(progress.size() + 1, names.size());
  EXPECT_EQ(progress.front(), (Json{{"modelName", "tiny-q5_1"}, {"progress", 0}}));
  EXPECT_EQ(progress.back(), (Json{{"modelName", "tiny-q5_1"}, {"progress", 100}}));
  EXPECT_EQ(payloads("model-download-complete", "tiny-q5_1"), (std::vector<Json>{{{"modelName", "tiny-q5_1"}}}));
  // The downloaded file must also pass the engine's own check of size and header.
  EXPECT_EQ(entry(call(*app, "whisper_get_available_models").value(), "tiny-q5_1")["status"], "Available");
  EXPECT_GE(log.count("INFO", "app_lib::whisper_engine::commands", "Download progress for tiny-q5_1: 100%"), 1u);
}

TEST_F(WhisperDownloadCommands, FailuresGiveOneErrorEventAndTheWrappedText) {
  // A name outside the catalogue fails without a request to the server.
  auto failed = call(*app, "whisper_download_model", {{"modelName", "huge"}});
  EXPECT_EQ(failed.error(), "Failed to download model: Unsupported model: huge");
  EXPECT_EQ(seen(), (std::vector<std::pair<std::string, Json>>{
                        {"model-download-error", {{"modelName", "huge"}, {"error", "Unsupported model: huge"}}}}));

  // A failure of a kind gives the event its text with the kind beside it, not before it.
  offer("tiny-q5_1", stand_in::file_content(mib, "lmgg"));
  // Replaces the right digest with one that the content cannot have, so the file arrives whole and
  // is refused at the check.
  pins[whisper_model_download_url("tiny-q5_1").value()] = std::string(64, 'a');
  // Written again, because offer() had stored the right pin.
  std::ofstream(config / "catalogue.json", std::ios::trunc) << write_json(Json{{"pins", pins}});
  EXPECT_FALSE(call(*app, "whisper_download_model", {{"modelName", "tiny-q5_1"}}));
  EXPECT_EQ(payloads("model-download-error", "tiny-q5_1"),
            (std::vector<Json>{{{"modelName", "tiny-q5_1"}, {"error", "hash_mismatch|ggml-tiny-q5_1.bin"}, {"kind", "digestMismatch"}}}));
}

TEST_F(WhisperDownloadCommands, ACancelledDownloadEndsQuietly) {
  // The server sends the first of two MiB and then stands still for 20 seconds, which leaves the
  // download running while the test looks at it and cancels it.
  offer("base", stand_in::file_content(2 * mib, "lmgg"),
        stand_in::ServedFile{.stall_at = mib, .stall_for = std::chrono::seconds(20)});
  // Started without waiting, since the test needs the command to be under way for the next calls.
  auto download = start("whisper_download_model", {{"modelName", "base"}});
  // Waits for the first report for at most 250 * 20 ms = 5 seconds, well within the server's
  // stall.
  for (int i = 0; i < 250 && payloads("model-download-progress", "base").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(payloads("model-download-progress", "base").empty());
  Json list = call(*app, "whisper_get_available_models").value();
  // The listing must show the running download and not judge the unfinished file.
  EXPECT_TRUE(entry(list, "base")["status"].contains("Downloading")) << entry(list, "base")["status"];

  // A second download of the same model fails at once and leaves the first running.
  EXPECT_EQ(call(*app, "whisper_download_model", {{"modelName", "base"}}).error(),
            "Failed to download model: Download already in progress for model: base");
  EXPECT_EQ(payloads("model-download-error", "base"),
            (std::vector<Json>{{{"modelName", "base"}, {"error", "Download already in progress for model: base"}}}));
  // A wait of zero only asks for the state: the first download has no answer yet.
  EXPECT_EQ(download.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  EXPECT_EQ(call(*app, "whisper_cancel_download", {{"modelName", "base"}}).value(), "cancelled");
  // It ends at once; the wait only guards a hang.
  ASSERT_EQ(download.wait_for(tovrinax::testing::scaled(std::chrono::seconds(10))), std::future_status::ready);
  // A cancelled download answers null just as a finished one does; the missing completion event is
  // what tells them apart.
  EXPECT_EQ(download.get().value(), Json(nullptr));
  EXPECT_TRUE(payloads("model-download-complete", "base").empty());
  EXPECT_EQ(payloads("model-download-error", "base").size(), 1u);  // only the second call's
  EXPECT_EQ(log.count("INFO", "app_lib::whisper_engine::commands", "Download cancelled for base"), 1u);
  // Nothing may stay under the final name, where a listing would find it.
  EXPECT_FALSE(fs::exists(model_path("base")));

  // Cancelling when no download runs gives the same answer, so a late click is not an error.
  EXPECT_EQ(call(*app, "whisper_cancel_download", {{"modelName", "base"}}).value(), "cancelled");
}

}  // namespace
}  // namespace tovrinax::whisper
