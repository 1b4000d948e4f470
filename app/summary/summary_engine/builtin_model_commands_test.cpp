#include "summary/summary_engine/builtin_model_commands.hpp"
#include "records/failure_kind.hpp"

#include "gpu_state/gpu_state.hpp"
#include "models/download_failures.hpp"
#include "models/models_path.hpp"
#include "platform/desktop/dialogs.hpp"
#include "platform/store.hpp"
#include "summary/summary_engine/client.hpp"
#include "summary/summary_engine/model_lookup.hpp"
#include "summary/summary_engine/model_manager.hpp"
#include "testing/gguf_writer.hpp"
#include "testing/headless_app.hpp"
#include "testing/model_download_fixture.hpp"

#include <future>
#include <map>
#include <mutex>

namespace tovrinax {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// The commands on a headless app whose data folder and models root are fresh folders, with the
// stand-in nvidia-smi on PATH (no cards unless a test gives some).
class BuiltinModelCommands : public testing::ModelDownloadFixture {
 protected:
  BuiltinModelCommands()
      : data_env_("XDG_DATA_HOME", data_home_.path().string()),
        path_env_("PATH", fmt::format("{}:{}", TOVRINAX_STAND_IN_BIN_DIR, std::getenv("PATH"))),
        app_(testing::make_test_app()) {
    register_builtin_model_commands(app_->commands());
    app_->state().manage(mode_);
    app_->state().manage(state_);
    app_->state().manage<platform::FileChooser>(chooser_);
    models::set_current_models_root(*app_, models_.path());
    recompute_gpu_state(*app_->state().get_or_make<GpuPackState>());
    for (EventName event : std::initializer_list<EventName>{"builtin-ai-download-progress", "models-root-changed"})
      app_->events().listen(event, [this, event](const Json& payload) {
        std::lock_guard lock(events_mutex_);
        events_.push_back(Json{{"event", event.str()}, {"payload", payload}});
      });
  }
  ~BuiltinModelCommands() override {
    app_->runtime().stop();
    gpu_cards_.reset();
  }

  CommandResult call(std::string name, Json args = Json::object()) {
    return testing::call(*app_, std::move(name), std::move(args));
  }
  Json ok(std::string name, Json args = Json::object()) {
    auto answer = call(name, std::move(args));
    EXPECT_TRUE(answer) << name << ": " << answer.error();
    return answer.value_or(Json());
  }
  std::vector<std::string> listed_names() {
    std::vector<std::string> names;
    for (const auto& model : ok("builtin_ai_list_models")) names.push_back(model["name"]);
    return names;
  }
  void give_card(const std::string& cards) {
    gpu_cards_.emplace("NVIDIA_SMI_STAND_IN_CARDS", cards);
    recompute_gpu_state(*app_->state().get_or_make<GpuPackState>());
  }
  std::vector<Json> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  TempDir data_home_;
  ScopedEnv data_env_, path_env_;
  std::optional<ScopedEnv> gpu_cards_;
  std::shared_ptr<App> app_;
  std::shared_ptr<ModelManagerState> state_ = std::make_shared<ModelManagerState>();
  std::shared_ptr<platform::HeadlessFileChooser> chooser_ = std::make_shared<platform::HeadlessFileChooser>();
  std::mutex events_mutex_;
  std::vector<Json> events_;
};

TEST_F(BuiltinModelCommands, the_list_of_a_fresh_installation_with_and_without_a_large_card) {
  const std::vector<std::string> seven = {"qwen3.5:2b", "qwen3.5:4b", "qwen3.5:9b", "qwen3.5:9b-q8",
                                          "gemma4:e2b", "gemma4:e4b", "gemma4:12b", "test:3m"};
  EXPECT_EQ(listed_names(), seven) << "the test catalogue's model comes last";
  EXPECT_EQ(ok("builtin_ai_get_available_summary_model"), Json(nullptr));
  give_card("NVIDIA GeForce RTX 4090,24576,20000");
  EXPECT_EQ(listed_names().size(), seven.size() + 3);
  EXPECT_EQ(ok("builtin_ai_get_recommended_model"), "gemma4:26b-a4b");
}

TEST_F(BuiltinModelCommands, one_record_readiness_and_the_summary_pick) {
  auto translation = ok("builtin_ai_get_model_info", {{"modelName", "hymt2:1.8b"}});
  EXPECT_EQ(translation["family"], "translation");
  EXPECT_EQ(ok("builtin_ai_get_model_info", {{"modelName", "nope"}}), Json(nullptr));
  EXPECT_EQ(call("builtin_ai_get_model_info").error(), "missing required key `modelName` for command `builtin_ai_get_model_info`");

  const auto header = testing::GgufWriter().string("general.architecture", "gemma3").bytes();
  testing::write_file(models_ / "gemma-3-1b-it-GGUF" / "gemma-3-1b-it-Q8_0.gguf", header, 1019 << 20);
  EXPECT_EQ(ok("builtin_ai_is_model_ready", {{"modelName", "gemma3:1b"}}), false) << "no refresh: the old table";
  EXPECT_EQ(ok("builtin_ai_is_model_ready", {{"modelName", "gemma3:1b"}, {"refresh", true}}), true);
  EXPECT_EQ(ok("builtin_ai_get_available_summary_model"), "gemma3:1b");
  testing::write_file(models_ / "Qwen3.5-4B-GGUF" / "Qwen3.5-4B-Q4_K_M.gguf", header, 2614ULL << 20);
  testing::write_file(models_ / "gemma-4-12B-it-qat-GGUF" / "gemma-4-12B-it-qat-UD-Q4_K_XL.gguf", header, 6405ULL << 20);
  EXPECT_EQ(ok("builtin_ai_get_available_summary_model"), "gemma4:12b");
  auto names = listed_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "gemma3:1b"), names.end()) << "a legacy model once downloaded";
}

// The names the pages give the catalogue models follow the App's language at each answer.
TEST_F(BuiltinModelCommands, catalogue_models_are_named_in_the_apps_language_of_the_moment) {
  const std::string id = "gemma4:e2b";
  auto listed_name = [&] {
    for (const auto& model : ok("builtin_ai_list_models"))
      if (model["name"] == id) return model["display_name"].get<std::string>();
    return std::string();
  };
  for (auto language : {InterfaceLanguage::fr, InterfaceLanguage::de}) {
    set_interface_language(*app_, language);
    const auto expected = builtin_model_name(language, id).value();
    EXPECT_EQ(ok("builtin_ai_get_model_info", {{"modelName", id}})["display_name"], expected);
    EXPECT_EQ(listed_name(), expected);
  }
  EXPECT_NE(builtin_model_name(InterfaceLanguage::fr, id), builtin_model_name(InterfaceLanguage::de, id));
}

TEST_F(BuiltinModelCommands, a_download_sends_progress_then_completed) {
  EXPECT_EQ(ok("builtin_ai_download_model", {{"modelName", "test:3m"}}), Json(nullptr));
  auto seen = events();
  ASSERT_GE(seen.size(), 2u);
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i]["payload"]["status"], "downloading");
    EXPECT_EQ(seen[i]["payload"]["model"], "test:3m");
    EXPECT_TRUE(seen[i]["payload"]["total_mb"].is_number_float());
  }
  EXPECT_EQ(seen.back()["payload"], (Json{{"model", "test:3m"}, {"progress", 100}, {"downloaded_mb", 0}, {"total_mb", 0},
                                          {"speed_mbps", 0}, {"status", "completed"}}));
  EXPECT_EQ(ok("builtin_ai_is_model_ready", {{"modelName", "test:3m"}, {"refresh", true}}), true);
  EXPECT_EQ(ok("builtin_ai_get_model_info", {{"modelName", "test:3m"}})["status"]["type"], "available");
}

TEST_F(BuiltinModelCommands, a_failed_download_sends_its_error_and_a_large_model_needs_a_large_card) {
  pin(std::string(64, 'b'));
  EXPECT_EQ(call("builtin_ai_download_model", {{"modelName", "test:3m"}}).error(), "digestMismatch|hash_mismatch|test-3m.gguf");
  auto last = events().back()["payload"];
  EXPECT_EQ(last["status"], "error");
  EXPECT_EQ(last["error"], "hash_mismatch|test-3m.gguf");
  EXPECT_EQ(last["kind"], "digestMismatch") << "the kind goes beside the text, for the page to choose its sentence by";
  EXPECT_EQ(last["progress"], 0);

  auto before = events().size();
  EXPECT_EQ(call("builtin_ai_download_model", {{"modelName", "qwen3.5:27b"}}).error(),
            "這個模型需要顯示記憶體 24 GB 以上的顯示卡");
  EXPECT_EQ(events().size(), before) << "no event";
  EXPECT_EQ(call("builtin_ai_download_model", {{"modelName", "Qwen3.5:27b"}}).error(), "Unknown model: Qwen3.5:27b");
  EXPECT_EQ(events().back()["payload"]["error"], "Unknown model: Qwen3.5:27b");
}

// A reload or another window reads why a download failed from the back end, until the next attempt.
TEST_F(BuiltinModelCommands, a_refused_download_keeps_its_reason_until_the_next_attempt) {
  server_.fail_next("GET", std::string(testing::test_model_path), 1, 403);
  auto refused = call("builtin_ai_download_model", {{"modelName", "test:3m"}});
  ASSERT_FALSE(refused);
  auto told = read_failure_text(refused.error());
  ASSERT_TRUE(told) << refused.error();
  EXPECT_EQ(told->kind, FailureKind::server_error);
  EXPECT_EQ(told->detail, "403");
  auto kept = models::kept_download_failures(*app_);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].key, "summary:test:3m");
  EXPECT_EQ(kept[0].error, told->sentence);
  EXPECT_EQ(kept[0].kind, "serverError");
  EXPECT_EQ(kept[0].detail, "403");
  // The model's own status says so too, a rescan notwithstanding.
  ok("builtin_ai_rescan");
  auto status = ok("builtin_ai_get_model_info", {{"modelName", "test:3m"}})["status"];
  EXPECT_EQ(status, (Json{{"type", "error"}, {"message", told->sentence}, {"kind", "serverError"}, {"detail", "403"}}));

  EXPECT_EQ(ok("builtin_ai_download_model", {{"modelName", "test:3m"}}), Json(nullptr));
  EXPECT_TRUE(models::kept_download_failures(*app_).empty()) << "the next attempt succeeded";
  EXPECT_EQ(ok("builtin_ai_get_model_info", {{"modelName", "test:3m"}})["status"]["type"], "available");
}

TEST_F(BuiltinModelCommands, cancel_and_delete_never_make_a_manager) {
  EXPECT_EQ(call("builtin_ai_cancel_download", {{"modelName", "test:3m"}}).error(), "Model manager not initialized");
  EXPECT_EQ(call("builtin_ai_delete_model", {{"modelName", "test:3m"}}).error(), "Model manager not initialized");
  EXPECT_FALSE(state_->manager);
  EXPECT_TRUE(events().empty());

  auto rescanned = ok("builtin_ai_rescan");
  EXPECT_TRUE(state_->manager) << "a rescan before any manager makes one";
  EXPECT_EQ(rescanned, ok("builtin_ai_list_models"));

  EXPECT_EQ(ok("builtin_ai_cancel_download", {{"modelName", "test:3m"}}), Json(nullptr));
  EXPECT_EQ(events().back()["payload"], (Json{{"model", "test:3m"}, {"progress", 0}, {"status", "cancelled"}}));
  EXPECT_EQ(call("builtin_ai_delete_model", {{"modelName", "ext:x"}}).error(), "external_model");
  EXPECT_EQ(ok("builtin_ai_delete_model", {{"modelName", "test:3m"}}), Json(nullptr));
}

TEST_F(BuiltinModelCommands, a_cancelled_download_answers_cancelled_without_an_error_event) {
  serve({.stall_at = 1048576, .stall_for = std::chrono::seconds(10)});
  auto download = std::async(std::launch::async, [&] { return call("builtin_ai_download_model", {{"modelName", "test:3m"}}); });
  for (;;) {
    auto seen = events();
    if (!seen.empty() && seen.back()["payload"]["downloaded_mb"].get<double>() >= 1.0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(ok("builtin_ai_cancel_download", {{"modelName", "test:3m"}}), Json(nullptr));
  EXPECT_EQ(download.get().error(), "CANCELLED: Download cancelled by user");
  for (const auto& event : events()) EXPECT_NE(event["payload"]["status"], "error");
}

TEST_F(BuiltinModelCommands, the_models_root_moves_and_comes_back) {
  auto fallback = app_->data_dir().value() / "models";
  EXPECT_EQ(call("set_models_root", {{"path", "relative/models"}}).error(), "請輸入完整的資料夾路徑");
  EXPECT_EQ(models::current_models_root(*app_), models_.path());

  TempDir chosen;
  testing::write_file(models_ / "test-GGUF" / "test-3m.gguf", content_);
  testing::write_file(chosen / "test-GGUF" / "test-3m.gguf", content_);
  auto files = builtin_model_files(*app_);
  EXPECT_EQ(cached_builtin_model_path(InterfaceLanguage::en, *files, fallback, "test:3m"), models_ / "test-GGUF" / "test-3m.gguf");
  // What a listener of the App's root sees as it hears the move: the root in force, the manager's folder.
  std::vector<std::pair<std::optional<fs::path>, std::optional<fs::path>>> heard;
  models::models_root(*app_)->add_listener([&](const fs::path&) {
    std::lock_guard lock(state_->slot);
    heard.emplace_back(models::current_models_root(*app_),
                       state_->manager ? std::optional(state_->manager->models_dir()) : std::nullopt);
  });
  auto info = ok("set_models_root", {{"path", " " + chosen.path().string() + " "}});
  EXPECT_EQ(info, (Json{{"path", chosen.path().string()}, {"default_path", fallback.string()}, {"is_default", false}}));
  EXPECT_EQ(events().back(), (Json{{"event", "models-root-changed"}, {"payload", info}}));
  EXPECT_EQ(state_->manager->models_dir(), chosen.path()) << "a new manager on the new root";
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].first, chosen.path());
  EXPECT_NE(heard[0].second, chosen.path()) << "the listeners hear before the manager is made again";
  EXPECT_EQ(cached_builtin_model_path(InterfaceLanguage::en, *files, fallback, "test:3m"), chosen / "test-GGUF" / "test-3m.gguf")
      << "the file under the old root is forgotten";
  EXPECT_EQ(ok("builtin_ai_get_model_info", {{"modelName", "test:3m"}})["status"]["type"], "available");
  auto preferences = (*app_->stores().value()->open("preferences.json"));
  EXPECT_EQ(preferences->get("models_root"), Json(chosen.path().string()));

  EXPECT_EQ(ok("set_models_root", {{"path", nullptr}})["is_default"], true) << "the default is created";
  EXPECT_FALSE(preferences->has("models_root"));
  EXPECT_TRUE(fs::is_directory(fallback));
  EXPECT_EQ(ok("set_models_root", {{"path", fallback.string() + "/"}})["is_default"], true)
      << "the default written with a trailing separator is the default";
  EXPECT_EQ(preferences->get("models_root"), Json(fallback.string() + "/"));
  EXPECT_EQ(ok("set_models_root", {{"path", "   "}})["is_default"], true);
  EXPECT_FALSE(preferences->has("models_root"));
  EXPECT_EQ(ok("get_models_root")["path"], fallback.string());
  EXPECT_EQ(call("set_models_root", {{"path", (chosen / "test-GGUF" / "test-3m.gguf").string()}}).error(),
            "資料夾不存在：" + (chosen / "test-GGUF" / "test-3m.gguf").string());
}

TEST_F(BuiltinModelCommands, folder_pickers_answer_the_chosen_folder_or_null) {
  EXPECT_EQ(ok("pick_models_root"), Json(nullptr));
  chooser_->set_next_answer(models_.path());
  EXPECT_EQ(ok("pick_models_root"), models_.path().string());
  auto shown = chooser_->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].title, "選擇模型資料夾");
  EXPECT_TRUE(shown[1].folder);
  EXPECT_EQ(shown[1].start_folder, models_.path());
  chooser_->set_next_answer(home_.path());
  EXPECT_EQ(ok("builtin_sources_pick_folder"), home_.path().string());
  EXPECT_EQ(models::current_models_root(*app_), models_.path()) << "picking stores nothing";
}

TEST_F(BuiltinModelCommands, external_sources_added_switched_off_and_removed) {
  TempDir folder;
  testing::GgufWriter gguf;
  gguf.string("general.architecture", "qwen3");
  testing::write_file(folder / "Qwen3-8B-Q4_K_M.gguf", gguf.bytes(), 60 << 20);
  EXPECT_EQ(call("builtin_sources_add", {{"path", (folder / "missing").string()}}).error(), "not_a_folder");
  EXPECT_EQ(ok("builtin_sources_add", {{"path", folder.path().string()}}), Json(nullptr));
  std::string upper = folder.path().string();
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(call("builtin_sources_add", {{"path", upper + "/"}}).error(), "not_a_folder") << "no such folder here";
  fs::create_directories(upper);
  EXPECT_EQ(ok("builtin_sources_add", {{"path", upper + "/"}}), Json(nullptr));
  EXPECT_EQ(load_model_sources(app_->data_dir().value()).custom, std::vector<std::string>{folder.path().string()}) << "the same folder once";
  fs::remove_all(upper);

  auto listed = ok("builtin_ai_rescan");
  auto external = std::find_if(listed.begin(), listed.end(), [](const Json& m) { return m["external"] == true; });
  ASSERT_NE(external, listed.end());
  EXPECT_TRUE((*external)["name"].get<std::string>().starts_with("ext:"));
  EXPECT_EQ(ok("builtin_sources_get"), (Json::array({Json{{"path", folder.path().string()}, {"kind", "folder"}, {"auto", false},
                                                         {"enabled", true}, {"exists", true}, {"model_count", 1}, {"skipped", Json::array()}}})));

  EXPECT_EQ(ok("builtin_sources_set_enabled", {{"path", folder.path().string()}, {"enabled", false}}), Json(nullptr));
  ok("builtin_ai_rescan");
  auto off = ok("builtin_sources_get")[0];
  EXPECT_EQ(off["enabled"], false);
  EXPECT_EQ(off["model_count"], 0);
  EXPECT_EQ(ok("builtin_sources_remove", {{"path", folder.path().string() + "/"}}), Json(nullptr));
  EXPECT_EQ(ok("builtin_sources_get"), Json::array());
  EXPECT_TRUE(load_model_sources(app_->data_dir().value()).disabled.empty());
}

// A chat model, a T5 model, an embedding model and the first part of a split chat model whose
// second part is not there found in a folder: all four are listed, and only the whole chat model is
// ready, so a page tells that the others cannot make summaries before one is asked for.
TEST_F(BuiltinModelCommands, a_found_model_summaries_cannot_use_is_never_ready) {
  TempDir folder;
  for (const auto& [file, architecture] : {std::pair{"Qwen3-8B-Q4_K_M.gguf", "qwen3"}, {"flan-t5-base.gguf", "t5"},
                                           {"nomic-embed-text-v1.5.gguf", "nomic-bert"}, {"Llama-3-8B-00001-of-00002.gguf", "llama"}}) {
    testing::GgufWriter gguf;
    gguf.string("general.architecture", architecture);
    testing::write_file(folder / file, gguf.bytes(), 60 << 20);
  }
  ASSERT_EQ(ok("builtin_sources_add", {{"path", folder.path().string()}}), Json(nullptr));
  std::map<std::string, bool> ready;  // by file name
  for (const auto& model : ok("builtin_ai_rescan")) {
    if (model["external"] != true) continue;
    auto name = model["name"].get<std::string>();
    EXPECT_EQ(model["status"]["type"], "available") << name;
    auto file = fs::path(model["gguf_file"].get<std::string>()).filename().string();
    ready[file] = ok("builtin_ai_is_model_ready", {{"modelName", name}, {"refresh", true}}).get<bool>();
    EXPECT_EQ(ok("builtin_ai_is_model_ready", {{"modelName", name}}), ready[file]) << file << " without a new look";
    EXPECT_EQ(model["supported"] == true && model["reason"].is_null(), ready[file]) << file << ": the list says the same";
  }
  EXPECT_EQ(ready, (std::map<std::string, bool>{{"Qwen3-8B-Q4_K_M.gguf", true}, {"flan-t5-base.gguf", false}, {"nomic-embed-text-v1.5.gguf", false},
                                                {"Llama-3-8B-00001-of-00002.gguf", false}}));
  fs::remove(folder / "Qwen3-8B-Q4_K_M.gguf");
  ok("builtin_ai_rescan");
  EXPECT_EQ(ok("builtin_ai_get_available_summary_model"), Json(nullptr)) << "none of the others is offered for summaries";
}

}  // namespace
}  // namespace tovrinax
