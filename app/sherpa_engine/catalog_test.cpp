/*
 * Tests the model catalogue together with the listing, download and notice functions built on it.
 * Models are "installed" into a temporary folder as files of the right length without real
 * content, because completeness can then be steered by size: one byte less makes a model
 * incomplete. The listing is compared as JSON, so its field names and order are covered as well.
 */
#include "sherpa_engine/asr_commands.hpp"
#include "records/failure_kind.hpp"
#include "sherpa_engine/catalog.hpp"
#include "sherpa_engine/sherpa_engine.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::sherpa {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Every file of the model at its listed size (sparse, so nothing is really written).
void install(const fs::path& root, std::string_view id, std::int64_t short_by = 0) {
  // The result is used without a null test, so id has to be one from the catalogue.
  const auto& entry = *find_sherpa_asr_model(id);
  for (const auto& file : entry.files) {
    fs::path path = root / entry.folder / std::string(file.name);
    // Needed for each file, as names such as "tokenizer/vocab.json" lie in a subfolder.
    fs::create_directories(path.parent_path());
    // resize_file works only on an existing file, so an empty one is made first.
    std::ofstream(path).close();
    // Only the last file is shortened: for "qwen3-asr-fp16" and short_by 1, tokenizer/vocab.json
    // gets 2776832 bytes instead of 2776833 and the others are whole.
    fs::resize_file(path, file.size - (file.name == entry.files.back().name ? short_by : 0));
  }
}

std::vector<std::string> listed(const Json& status) {
  std::vector<std::string> ids;
  // Keeps the listing's order and marks an installed model with a trailing "+".
  for (const auto& model : status["models"])
    ids.push_back(model["id"].get<std::string>() + (model["installed"].get<bool>() ? "+" : ""));
  return ids;
}

TEST(SpeechCatalogue, entries_and_their_sizes) {
  ASSERT_EQ(sherpa_asr_catalog().size(), 8u);
  // The sum of 239233841 for the model and 315894 for tokens.txt.
  EXPECT_EQ(find_sherpa_asr_model("sensevoice-int8")->total_bytes(), 239549735u);
  EXPECT_EQ(find_sherpa_asr_model("SenseVoice-int8"), nullptr);
  EXPECT_EQ(find_sherpa_asr_model("qwen3-asr"), nullptr);
  const auto& qwen = *find_sherpa_asr_model("qwen3-asr-int8");
  const auto& merges = qwen.files[3];
  EXPECT_TRUE(asr_model_file_url(qwen, merges).ends_with("/resolve/" + std::string(qwen.revision) + "/tokenizer/merges.txt"));
  // Each file is taken from the commit the hub names for "main" when it is downloaded.
  for (const auto& entry : sherpa_asr_catalog()) EXPECT_EQ(entry.revision, "main") << entry.id;
  EXPECT_EQ(find_sherpa_asr_model("sensevoice")->repository, find_sherpa_asr_model("sensevoice-int8")->repository);
}

TEST(SpeechCatalogue, the_listing_shows_what_is_installed_and_hides_three_until_they_are) {
  TempDir root;
  ScopedEnv no_helper(helper_path_variable, std::nullopt);
  EXPECT_EQ(write_json(to_json_value(asr_catalog_status(std::nullopt, false))), R"({"helperAvailable":false,"models":[],"modelsRoot":null})");

  auto empty = to_json_value(asr_catalog_status(root.path(), false));
  EXPECT_EQ(empty["modelsRoot"], root.path().string());
  // Five of the eight entries: "firered2-ctc-fp32", "sensevoice" and "qwen3-asr-fp16" are left out
  // while they are not installed.
  EXPECT_EQ(listed(empty), (std::vector<std::string>{"firered2-ctc-int8", "firered2-aed-fp32", "firered2-aed-int8",
                                                     "sensevoice-int8", "qwen3-asr-int8"}));
  const Json& first = empty["models"][3];
  EXPECT_EQ(write_json(first),
            R"({"id":"sensevoice-int8","label":"Ostrel耳・多語（快速，小）","hint":"非常快、不需要顯示卡；支援中英日韓粵（約 0.24 GB）","engine":"sense_voice","int8":true,"installed":false,"downloadable":true,"sizeBytes":239549735,"dir":")" +
                (root.path() / "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17").string() + "\"}");

  install(root.path(), "sensevoice");
  install(root.path(), "qwen3-asr-fp16", 1);  // one byte short
  install(root.path(), "firered2-aed-int8", 1);
  // Sets the variable that no_helper cleared, which is what makes helperAvailable true below.
  ScopedEnv helper(helper_path_variable, std::string(KESTRUNE_STAND_IN));
  auto status = to_json_value(asr_catalog_status(root.path(), false));
  EXPECT_EQ(status["helperAvailable"], true);
  // The complete "sensevoice" now appears, in its catalogue place. "qwen3-asr-fp16" lacks one byte
  // and stays hidden, while "firered2-aed-int8", equally short, is listed as before without the
  // "+".
  EXPECT_EQ(listed(status), (std::vector<std::string>{"firered2-ctc-int8", "firered2-aed-fp32", "firered2-aed-int8",
                                                      "sensevoice+", "sensevoice-int8", "qwen3-asr-int8"}));
}

// The pages offer a download only where one can finish: a model this build does not download is
// not downloadable unless it is whole already, so no page offers a download answered "not_offered".
TEST(SpeechCatalogue, only_what_this_build_downloads_is_downloadable) {
  TempDir root;
  install(root.path(), "firered2-aed-fp32");
  install(root.path(), "qwen3-asr-int8", 1);  // one byte short: a download would have to finish it
  auto downloadable = [&](bool release_candidate) {
    std::vector<std::string> ids;
    Json status = to_json_value(asr_catalog_status(root.path(), release_candidate));
    for (const auto& model : status["models"])
      if (model["downloadable"].get<bool>()) ids.push_back(model["id"].get<std::string>());
    return ids;
  };
  // "firered2-aed-fp32" counts because it is whole on disk, "sensevoice-int8" although none of its
  // files are there. With true, all five listed models are downloadable.
  EXPECT_EQ(downloadable(false), (std::vector<std::string>{"firered2-aed-fp32", "sensevoice-int8"}));
  EXPECT_EQ(downloadable(true), (std::vector<std::string>{"firered2-ctc-int8", "firered2-aed-fp32", "firered2-aed-int8",
                                                          "sensevoice-int8", "qwen3-asr-int8"}));
  // The download refuses exactly what the listing does not offer.
  AsrDownloads downloads;
  Json status = to_json_value(asr_catalog_status(root.path(), false));
  for (const auto& model : status["models"]) {
    auto id = model["id"].get<std::string>();
    auto failed = download_asr_model(InterfaceLanguage::zh_tw, std::make_shared<net::NetModeChannel>(), downloads, id, std::nullopt, false, {});
    // The failure text is read back into its kind, so the check does not depend on the wording of
    // the message.
    auto told = failed ? read_failure_text(*failed) : std::nullopt;
    // Compares two truth values, so it fails both when an offered model is refused and when one
    // not offered is let through. An offered model may still fail for another reason.
    EXPECT_EQ(told && told->kind == FailureKind::not_offered, !asr_download_offered(id, false)) << id;
  }
}

TEST(SpeechCatalogue, a_folder_in_place_of_a_file_is_not_installed) {
  TempDir root;
  install(root.path(), "sensevoice-int8");
  const auto& entry = *find_sherpa_asr_model("sensevoice-int8");
  // Establishes that the model is complete first, so the later refusal can come only from the
  // replaced tokens.txt.
  EXPECT_TRUE(asr_model_files_complete(root.path(), entry));
  fs::path tokens = root / std::string(entry.folder) / "tokens.txt";
  // The file has to go first, because a directory cannot be made under a name already in use.
  fs::remove(tokens);
  fs::create_directory(tokens);
  EXPECT_FALSE(asr_model_files_complete(root.path(), entry));
}

TEST(SpeechCatalogue, labels_and_the_retired_provider) {
  EXPECT_EQ(localized_model_label("sensevoice-int8", 1), "Ostrel Ear · Multilingual (Fast)");
  EXPECT_EQ(localized_model_label("firered2-aed-int8", 3), "Ostrel耳・简中");
  // Both builds stand in the same row and so share one French name.
  EXPECT_EQ(localized_model_label("qwen3.5:9b", 2), localized_model_label("qwen3.5:9b-q8", 2));
  EXPECT_EQ(localized_model_label("qwen3-asr", 0), std::nullopt);
  // Language 7 is out of range and is treated as 0, which gives the zh-TW name.
  EXPECT_EQ(localized_model_label("hymt2:1.8b", 7), "翻譯模型");

  using Pair = std::pair<std::optional<std::string>, std::string>;
  EXPECT_EQ(replace_parakeet_provider("parakeet", "any"), (Pair{"sherpa", "sensevoice-int8"}));
  // Only the exact lower-case name is retired; any other provider keeps its model, "m" here.
  EXPECT_EQ(replace_parakeet_provider("Parakeet", "m"), (Pair{"Parakeet", "m"}));
  EXPECT_EQ(replace_parakeet_provider(std::nullopt, "m"), (Pair{std::nullopt, "m"}));
}

TEST(SpeechCatalogue, the_parakeet_notice_shows_once) {
  TempDir data;
  std::ofstream(data / "parakeet-replaced.flag") << "1";
  // Nothing touches the folder between the two calls, so the second answer shows that the first
  // call used up the notice.
  EXPECT_TRUE(take_parakeet_notice(data.path()));
  EXPECT_FALSE(take_parakeet_notice(data.path()));
  // A directory with the flag's name does not count as a notice.
  fs::create_directory(data / "parakeet-replaced.flag");
  EXPECT_FALSE(take_parakeet_notice(data.path()));
}

}  // namespace
}  // namespace tovrinax::sherpa
