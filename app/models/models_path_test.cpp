/*
 * Checks the rules for the models root: the repository name taken from an address, the place of a
 * file, the folder check, the start-up choice and the listeners. The first and last groups are
 * plain calls on values, while the file rules run in temporary folders. The start-up tests use a
 * fixture that gives each test an App with a data folder of its own, so that stored settings and
 * default folders do not touch the user's.
 */
#include "models/models_path.hpp"

#include "platform/store.hpp"
#include "testing/headless_app.hpp"
#include "testing/scoped_env.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace tovrinax::models {
namespace {

namespace fs = std::filesystem;
using tovrinax::testing::CapturedLog;
using tovrinax::testing::ScopedEnv;
using tovrinax::testing::TempDir;

TEST(ModelsPath, the_repository_of_a_hub_address) {
  // Each row changes one part of the address: the scheme, what follows the name, a missing name,
  // an empty owner, the prefix's letter case and the host.
  std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://huggingface.co/unsloth/gemma-4-E2B-it-qat-GGUF/resolve/66a3/gemma.gguf", "gemma-4-E2B-it-qat-GGUF"},
      {"http://huggingface.co/owner/name/resolve/main/file.bin", "name"},
      {"https://huggingface.co/owner/name", "name"},
      {"https://huggingface.co/owner", std::nullopt},
      {"https://huggingface.co/owner/", std::nullopt},
      {"https://huggingface.co//name/x", std::nullopt},
      {"https://HuggingFace.co/owner/name/x", std::nullopt},
      {"https://example.com/owner/name/x", std::nullopt},
  };
  for (const auto& [url, repository] : cases) EXPECT_EQ(huggingface_repo_path(url), repository) << url;
}

TEST(ModelsPath, a_file_in_its_repository_folder_wins_over_the_category_folder) {
  TempDir root;
  // A lambda, because the same question is asked again after each change to the folders: first
  // nothing exists, then the category file, then both.
  auto place = [&] { return resolve_model_file_path(root.path(), "repo", "summary", "m.gguf"); };
  EXPECT_EQ(place(), root / "repo/m.gguf") << "neither: where a download lands";
  fs::create_directories(root / "summary");
  std::ofstream(root / "summary/m.gguf") << "x";
  EXPECT_EQ(place(), root / "summary/m.gguf");
  fs::create_directories(root / "repo");
  std::ofstream(root / "repo/m.gguf") << "x";
  EXPECT_EQ(place(), root / "repo/m.gguf");
  // With neither repository nor category both candidates are the file directly under the root,
  // which is answered although it does not exist.
  EXPECT_EQ(resolve_model_file_path(root.path(), std::nullopt, std::nullopt, "m.gguf"), root / "m.gguf");
}

TEST(ModelsPath, a_models_folder_must_be_absolute_existing_and_writable) {
  constexpr auto zh_tw = InterfaceLanguage::zh_tw;
  TempDir dir;
  EXPECT_EQ(check_models_folder(zh_tw, "relative/models").error(), "請輸入完整的資料夾路徑");
  EXPECT_EQ(check_models_folder(InterfaceLanguage::en, "relative/models").error(),
            lookup_message(InterfaceLanguage::en, "folder.enterFullPath"));
  EXPECT_EQ(check_models_folder(zh_tw, dir / "missing").error(), "資料夾不存在：" + (dir / "missing").string());
  std::ofstream(dir / "file") << "x";
  // A plain file in the folder's place gives the same message as a missing folder.
  EXPECT_EQ(check_models_folder(zh_tw, dir / "file").error(), "資料夾不存在：" + (dir / "file").string());
  EXPECT_FALSE(fs::exists(dir / "missing")) << "the check never creates the folder";

  EXPECT_TRUE(check_models_folder(zh_tw, dir.path()).has_value());
  // The one entry left is "file", written above; a probe left behind would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "the probe is gone";

  // A folder in the probe's place makes the write fail, whoever runs the test.
  fs::create_directories(dir / "blocked" / (".tovrinax-write-test-" + std::to_string(::getpid())));
  // The reason in brackets is the system's own text for the failed open, so it stays English
  // inside the Chinese sentence.
  EXPECT_EQ(check_models_folder(zh_tw, dir / "blocked").error(),
            "資料夾無法寫入：" + (dir / "blocked").string() + "（Is a directory）");
}

class ModelsRootStart : public ::testing::Test {
 protected:
  // The member order below matters: the data folder must exist before the variable names it, and
  // the variable must be set before the App is made.
  ModelsRootStart() : home_("XDG_DATA_HOME", data_home_.path().string()), app_(tovrinax::testing::make_test_app()) {}
  // Stops the runtime while the members are still alive; the App and the temporary folders are
  // destroyed after this body.
  ~ModelsRootStart() override { app_->runtime().stop(); }

  void store(Json value) { (*app_->stores().value()->open("preferences.json"))->set("models_root", std::move(value)).value(); }
  fs::path default_root() { return app_->data_dir().value() / "models"; }

  CapturedLog log_;
  TempDir data_home_;
  ScopedEnv home_;
  std::shared_ptr<App> app_;
  TempDir chosen_;
};

TEST_F(ModelsRootStart, the_default_folder_is_created_when_nothing_is_stored) {
  init_models_root(*app_);
  EXPECT_EQ(current_models_root(*app_), default_root());
  EXPECT_TRUE(fs::is_directory(default_root()));
  EXPECT_EQ(log_.count("INFO", "app_lib::models_path", "Models root: " + default_root().string()), 1u);
  // The root belongs to one App: a second App in the same process starts without one.
  EXPECT_EQ(current_models_root(*tovrinax::testing::make_test_app()), std::nullopt) << "another App settled none";
}

TEST_F(ModelsRootStart, a_stored_folder_is_used_trimmed_and_a_number_is_ignored_quietly) {
  // The spaces and the line break around the path must be trimmed off, or the text would not name
  // an absolute path.
  store("  " + chosen_.path().string() + "\n");
  init_models_root(*app_);
  EXPECT_EQ(current_models_root(*app_), chosen_.path());
  store(42);
  init_models_root(*app_);
  // The former call had settled the chosen folder, so finding the default here shows that the
  // second start replaced it.
  EXPECT_EQ(current_models_root(*app_), default_root());
  EXPECT_EQ(log_.count("WARN", "app_lib::models_path", "unusable"), 0u);
}

TEST_F(ModelsRootStart, a_folder_gone_since_the_last_start_gives_the_default_and_keeps_the_setting) {
  auto gone = chosen_ / "gone";
  store(gone.string());
  init_models_root(*app_);
  EXPECT_EQ(current_models_root(*app_), default_root());
  // The reason inside the log line comes from the folder check and is in the App's interface
  // language.
  EXPECT_EQ(log_.count("WARN", "app_lib::models_path",
                       "Configured models folder unusable (資料夾不存在：" + gone.string() + "); using default"),
            1u);
  // Falling back must not overwrite what the user chose.
  EXPECT_EQ((*app_->stores().value()->open("preferences.json"))->get("models_root"), Json(gone.string()));
}

TEST(ModelsPath, listeners_hear_a_move_of_their_root_once_it_is_in_force_until_removed) {
  ModelsRoot root, other;
  std::vector<std::pair<fs::path, std::optional<fs::path>>> heard;  // the move, the root as it was read then
  // The listener reads the root while it is being told of the move, which works only because
  // `move_to` holds neither lock at that moment.
  auto id = root.add_listener([&](const fs::path& moved) { heard.emplace_back(moved, root.current()); });
  root.move_to("/a");
  other.move_to("/c");
  root.remove_listener(id);
  root.move_to("/b");
  // One entry is expected: the move to "/c" belongs to the other root, and the move to "/b" came
  // after the listener was removed.
  EXPECT_EQ(heard, (std::vector<std::pair<fs::path, std::optional<fs::path>>>{{"/a", fs::path("/a")}}));
  EXPECT_EQ(root.current(), fs::path("/b"));
  EXPECT_EQ(other.current(), fs::path("/c"));
}

}  // namespace
}  // namespace tovrinax::models
