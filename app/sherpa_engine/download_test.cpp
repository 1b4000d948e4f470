/*
 * Checks the download of speech models against a loopback server, from the admission of a model id
 * to the finished files on disk. The first fixture describes a small model of its own and serves
 * its three files, so tests can inject dropped connections, wrong bytes, error answers and stalls.
 * The second uses entries of the real catalogue and fills in the big file by size alone, so that
 * only the small one is transferred. In both, a download returns nullopt on success and a message
 * on failure, and the server's request log shows what was really fetched.
 */
#include "builtin_catalogue/catalogue_file.hpp"
#include "text/failure.hpp"
#include "net/net_mode.hpp"
#include "provider_stand_in.hpp"
#include "sherpa_engine/asr_commands.hpp"
#include "sherpa_engine/catalog.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait_until.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

namespace tovrinax::sherpa {
namespace {

namespace fs = std::filesystem;
using stand_in::ServedFile;
using testing::ScopedEnv;
using testing::TempDir;

constexpr std::uint64_t MiB = 1048576;

// A model of our own served by the loopback stand-in as the model hub: the real catalogue's
// files are hundreds of megabytes.
class SpeechModelDownload : public ::testing::Test {
 protected:
  // The test's own network switch.
  net::NetModeHandle mode_ = std::make_shared<net::NetModeChannel>();
  // The body runs after all members are constructed, including those declared further down, so the
  // server and the folder already exist here.
  SpeechModelDownload() {
    server_.point_clients_here();
    mode_->set(true);
    // The sizes are chosen around the 4 MiB progress step: 3 MiB stays below it and reports only
    // its end, 10 MiB crosses it at least once, and the 2000-byte file also needs a subfolder.
    // Together they make 13 * 1048576 + 2000 = 13633488 bytes.
    contents_ = {stand_in::file_content(3 * MiB, "ONNX"), stand_in::file_content(10 * MiB, "WEIGHTS"),
                 stand_in::file_content(2000, "merges")};
    // Taken from the contents themselves, so a download passes the digest check unless a test
    // serves other bytes.
    for (const auto& content : contents_) digests_.push_back(stand_in::sha256_hex(content));
    entry_ = AsrCatalogEntry{"test-model", "test-model-folder", "tester/test-model",
                             "0123456789abcdef0123456789abcdef01234567", "sense_voice", "Test", "Test",
                             {{"model.onnx", digests_[0], 3 * MiB},
                              {"model.weights", digests_[1], 10 * MiB},
                              {"tokenizer/merges.txt", digests_[2], 2000}},
                             true};
    // Has to come after `entry_` is filled, because the served paths are built from its file
    // names.
    for (std::size_t i = 0; i < 3; ++i) serve(i);
  }

  std::string path_of(std::size_t i) const {
    // The repository and commit repeat those given in `entry_`; if one changes without the other,
    // the server is asked for paths it does not serve.
    return "/tester/test-model/resolve/0123456789abcdef0123456789abcdef01234567/" + std::string(entry_.files[i].name);
  }
  void serve(std::size_t i, ServedFile file = {}) {
    // Empty content stands for the file's proper bytes, so a test can name just the fault it
    // wants, such as `.drop_at`.
    if (file.content.empty()) file.content = contents_[i];
    server_.serve_file(path_of(i), std::move(file));
  }
  std::optional<std::string> download() {
    // Events are kept as JSON, so the tests check the field names as well as the numbers. The
    // vector has no lock: only one download at a time may use this helper.
    return download_asr_entry(InterfaceLanguage::zh_tw, mode_, downloads_, entry_, root_.path(), [this](const AsrDownloadProgress& progress) { events_.push_back(to_json_value(progress)); });
  }
  fs::path target(std::size_t i) const { return root_ / "test-model-folder" / std::string(entry_.files[i].name); }
  // Counts GET requests since the log was last cleared, failed ones included.
  std::size_t fetches(std::size_t i) const { return server_.count("GET", path_of(i)); }

  TempDir root_;
  stand_in::ProviderStandIn server_;
  AsrDownloads downloads_;
  std::vector<std::string> contents_;
  std::vector<std::string> digests_;
  AsrCatalogEntry entry_;
  std::vector<Json> events_;
};

TEST_F(SpeechModelDownload, file_by_file_with_progress_each_4_mib_and_at_each_end) {
  ASSERT_EQ(download(), std::nullopt);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tovrinax::testing::read_file(target(i)), contents_[i]);
    EXPECT_FALSE(fs::exists(target(i).string() + ".part"));
  }
  // One event at the end of the 3 MiB file; for the 10 MiB file one each time 4 MiB more have
  // arrived since the last (how many depends on how the body is cut into pieces) and one at its end.
  std::vector<std::pair<std::string, std::uint64_t>> seen;
  for (const auto& event : events_) seen.emplace_back(event["file"], event["downloaded"].get<std::uint64_t>());
  // The fewest possible events: the end of the first file, one step within the second, its end,
  // and the end of the third.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front(), (std::pair<std::string, std::uint64_t>{"model.onnx", 3 * MiB}));
  EXPECT_EQ(seen.back(), (std::pair<std::string, std::uint64_t>{"tokenizer/merges.txt", 2000}));
  std::uint64_t last = 0;
  // Leaves out the first event and the last two, so only the steps within model.weights remain.
  for (std::size_t i = 1; i + 2 < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, "model.weights");
    // `last` starts at 0, so the first step also needs 4 MiB. Pieces may overshoot: steps at 4 and
    // 8 MiB are possible, but after one at 6 MiB the next would fall at 10 MiB, which is the end.
    EXPECT_GE(seen[i].second, last + 4 * MiB);
    EXPECT_LT(seen[i].second, 10 * MiB);
    last = seen[i].second;
  }
  EXPECT_EQ(seen[seen.size() - 2], (std::pair<std::string, std::uint64_t>{"model.weights", 10 * MiB}));
  // At most two steps fit below 10 MiB, which with the three end events makes five.
  EXPECT_LE(seen.size(), 5u);
  EXPECT_EQ(write_json(events_.back()),
            R"({"id":"test-model","file":"tokenizer/merges.txt","downloaded":2000,"total":2000,"doneBytes":13633488,"totalBytes":13633488})");
  // `doneBytes` adds the files already finished to the current one: with 4 MiB of model.weights
  // downloaded it is 3145728 + 4194304 = 7340032.
  EXPECT_EQ(events_[1]["doneBytes"], 3 * MiB + events_[1]["downloaded"].get<std::uint64_t>());

  // Everything present: no request and no event.
  server_.clear_log();
  // Both logs are emptied first, so anything found below must come from the second run.
  events_.clear();
  EXPECT_EQ(download(), std::nullopt);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(events_.empty());
}

TEST_F(SpeechModelDownload, an_interrupted_download_keeps_complete_files_and_goes_on_with_the_next) {
  // The cut comes after the first 4 MiB and before the end, so a partial file must be left under
  // the .part name and nothing under the final one.
  serve(1, ServedFile{.drop_at = 5 * MiB});
  auto failed = download();
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, failure_text(InterfaceLanguage::zh_tw, FailureKind::connection_lost));
  EXPECT_EQ(tovrinax::testing::read_file(target(0)), contents_[0]);
  EXPECT_TRUE(fs::exists(target(1).string() + ".part"));
  EXPECT_FALSE(fs::exists(target(1)));

  events_.clear();
  ASSERT_EQ(download(), std::nullopt);
  EXPECT_EQ(fetches(0), 1u);  // the complete file was kept and not fetched again
  EXPECT_EQ(fetches(1), 2u);
  EXPECT_EQ(tovrinax::testing::read_file(target(1)), contents_[1]);
  EXPECT_FALSE(fs::exists(target(1).string() + ".part"));
  // The first event of the second run belongs to model.weights, yet already counts the 3 MiB of
  // the file that was kept.
  EXPECT_EQ(events_.front()["doneBytes"].get<std::uint64_t>(), 3 * MiB + events_.front()["downloaded"].get<std::uint64_t>());
}

TEST_F(SpeechModelDownload, a_wrong_digest_deletes_the_file_and_names_it) {
  std::string tampered = contents_[1];
  // Flips a single bit and leaves the length alone, so the size check cannot notice it and only
  // the digest can.
  tampered[100] ^= 1;
  serve(1, ServedFile{.content = tampered});
  EXPECT_EQ(download(), "digestMismatch|hash_mismatch|model.weights");
  EXPECT_FALSE(fs::exists(target(1)));
  EXPECT_FALSE(fs::exists(target(1).string() + ".part"));
  // The failure stops the run at the bad file: the verified one before it stays, and the one after
  // it is never requested.
  EXPECT_TRUE(fs::exists(target(0)));
  EXPECT_EQ(fetches(2), 0u);
}

TEST_F(SpeechModelDownload, error_answers_and_a_file_kept_by_its_size_alone) {
  // Only the next GET of the first file fails, so this request is also the single fetch counted at
  // the end of the test.
  server_.fail_next("GET", path_of(0), 1, 404);
  EXPECT_EQ(download(), failure_text_with(FailureKind::server_error,
                                          failure_sentence(InterfaceLanguage::zh_tw, FailureKind::server_error, {{"status", "404"}}),
                                          "404"));
  EXPECT_FALSE(fs::exists(target(0).string() + ".part"));

  // A file of the right size is taken as complete without reading it.
  fs::create_directories(target(0).parent_path());
  // These bytes would fail the digest check, which shows that a file already present is not hashed
  // again.
  std::ofstream(target(0)) << std::string(3 * MiB, 'x');
  // With the network off, the first file needs no request, but the missing second one does, so the
  // run ends as offline.
  mode_->set(false);
  auto offline = download();
  ASSERT_TRUE(offline);
  EXPECT_EQ(*offline, failure_text(InterfaceLanguage::zh_tw, FailureKind::offline));
  EXPECT_EQ(fetches(0), 1u);
}

TEST_F(SpeechModelDownload, one_download_at_a_time) {
  // The pause after 1 MiB keeps the first download running long enough for the second call to meet
  // it.
  serve(0, ServedFile{.stall_at = MiB, .stall_for = std::chrono::milliseconds(1500)});
  auto first = std::async(std::launch::async, [this] { return download(); });
  (void)tovrinax::testing::wait_until([&] { return fetches(0) > 0; });
  // A GET seen by the server proves that the first download has been admitted; without this wait
  // the second call might win.
  ASSERT_EQ(fetches(0), 1u);
  // Called directly with an empty callback, because `download()` would write to `events_` while
  // the other thread may be doing the same.
  EXPECT_EQ(download_asr_entry(InterfaceLanguage::zh_tw, mode_, downloads_, entry_, root_.path(), [](const AsrDownloadProgress&) {}), "已有模型正在下載");
  EXPECT_EQ(first.get(), std::nullopt);
  // Read only after `first.get()` has returned, when the first download must have given up its
  // claim. The last call then shows that a new one is admitted.
  EXPECT_FALSE(downloads_.ASR_DOWNLOAD_BUSY.load());
  EXPECT_EQ(download(), std::nullopt);
}

// The admission of the catalogue's own models, and a real one finished from where it stopped.
class CatalogueDownload : public ::testing::Test {
 protected:
  // The test's own network switch.
  net::NetModeHandle mode_ = std::make_shared<net::NetModeChannel>();
  CatalogueDownload() {
    server_.point_clients_here();
    mode_->set(true);
  }

  TempDir root_, config_;
  // Declared after `config_`, whose path it uses. The file does not exist until a test writes it,
  // so by default there are no pins.
  ScopedEnv catalogue_env_{model_catalogue_variable, (config_ / "catalogue.json").string()};
  stand_in::ProviderStandIn server_;
  AsrDownloads downloads_;
};

TEST_F(CatalogueDownload, admission) {
  auto ignore = [](const AsrDownloadProgress&) {};
  // An unknown id is refused even with the flag set to true, which the refusals below leave at
  // false.
  EXPECT_EQ(download_asr_model(InterfaceLanguage::zh_tw, mode_, downloads_, "whisper-x", root_.path(), true, ignore), "未知的辨識模型：whisper-x");
  EXPECT_EQ(download_asr_model(InterfaceLanguage::zh_tw, mode_, downloads_, "sensevoice", root_.path(), false, ignore),
            "notOffered|這個檔案這一版不再提供下載");
  EXPECT_EQ(download_asr_model(InterfaceLanguage::zh_tw, mode_, downloads_, "qwen3-asr-int8", root_.path(), false, ignore),
            "notOffered|這個檔案這一版不再提供下載");
  // This id gets past the check for offered models and fails only because no folder is given.
  EXPECT_EQ(download_asr_model(InterfaceLanguage::zh_tw, mode_, downloads_, "sensevoice-int8", std::nullopt, false, ignore), "尚未設定模型資料夾");
  EXPECT_TRUE(fs::is_empty(root_.path()));
  EXPECT_TRUE(server_.requests().empty());
}

// The catalogue's files carry no pins of their own: each is checked against the size and SHA-256
// the hub publishes for it and fetched from the commit the hub names for "main".
TEST_F(CatalogueDownload, sense_voice_int8_checked_against_what_the_hub_publishes) {
  const auto& entry = *find_sherpa_asr_model("sensevoice-int8");
  const auto& tokens = entry.files[1];
  fs::path folder = root_ / "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17";
  fs::create_directories(folder);
  std::ofstream(folder / "model.int8.onnx").close();
  // Gives the file its full length without writing the data. Size alone marks it as complete, so
  // tokens.txt is the only file left to fetch.
  fs::resize_file(folder / "model.int8.onnx", entry.files[0].size);  // the big file is already there
  std::string content = stand_in::file_content(tokens.size, "<blk> 0\n");
  std::string path = asr_model_file_url(entry, tokens).substr(std::string("https://huggingface.co").size());
  ASSERT_TRUE(path.ends_with("/resolve/main/tokens.txt")) << path;
  const std::string refusal = "notOffered:noChecksum|" + lookup_message(UiLanguage::zh_tw, "models.noChecksum");

  struct Case {
    std::string name;
    stand_in::HubAnswer answer;
    bool online;
    std::optional<std::string> error;  // a prefix of it
  };
  // The successful case has to stay last: it leaves tokens.txt in place, and any case after it
  // would find the file complete and request nothing.
  const std::vector<Case> cases = {
      {"offline: a failure of the network, tried again later", {}, false, "offline|"},
      {"another SHA-256", {.sha256 = std::string(64, 'a')}, true, "digestMismatch|hash_mismatch|tokens.txt"},
      {"another size", {.size = tokens.size - 1}, true, "digestMismatch|hash_mismatch|tokens.txt"},
      {"no published digest", {.large_file = false}, true, refusal},
      {"the published digest", {}, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear_log();
    auto commit = server_.serve_file(path, ServedFile{.content = content, .hub = c.answer}).value();
    mode_->set(c.online);
    auto failed = download_asr_model(InterfaceLanguage::zh_tw, mode_, downloads_, "sensevoice-int8", root_.path(), false, [](const AsrDownloadProgress&) {});
    mode_->set(true);
    if (c.error) {
      ASSERT_TRUE(failed);
      EXPECT_TRUE(failed->starts_with(*c.error)) << *failed;
    } else {
      EXPECT_EQ(failed, std::nullopt);
    }
    // The final name may appear only on success; every failing case must also leave no .part file
    // for the next one.
    EXPECT_EQ(fs::exists(folder / "tokens.txt"), !c.error);
    EXPECT_FALSE(fs::exists(folder / "tokens.txt.part"));
    std::vector<std::string> fetched;
    // Only GET requests count as fetching the file; requests with other methods are left out of
    // the comparison.
    for (const auto& request : server_.requests())
      if (request.method == "GET") fetched.push_back(request.path);
    // Offline and without a published digest nothing may be fetched. In the other cases,
    // mismatches included, there is exactly one GET, and its path names the commit instead of
    // "main".
    if (c.online && c.error != refusal)
      EXPECT_EQ(fetched, std::vector<std::string>{"/" + std::string(entry.repository) + "/resolve/" + commit + "/tokens.txt"});
    else
      EXPECT_TRUE(fetched.empty());
  }
  EXPECT_EQ(tovrinax::testing::read_file(folder / "tokens.txt"), content);
}

TEST_F(CatalogueDownload, sense_voice_int8_finished_with_its_small_file_pinned_by_the_maintainer) {
  const auto& entry = *find_sherpa_asr_model("sensevoice-int8");
  const auto& model = entry.files[0];
  const auto& tokens = entry.files[1];
  fs::path folder = root_ / "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17";
  fs::create_directories(folder);
  std::ofstream(folder / "model.int8.onnx").close();
  fs::resize_file(folder / "model.int8.onnx", model.size);  // the big file is already there

  std::string content = stand_in::file_content(tokens.size, "<blk> 0\n");
  std::string url = asr_model_file_url(entry, tokens);
  ASSERT_TRUE(url.starts_with("https://huggingface.co/"));
  server_.serve_file(url.substr(std::string("https://huggingface.co").size()), ServedFile{.content = content});
  // Pins the digest under the file's full address. The temporary stream closes at the end of the
  // statement, so the file is complete before the download starts.
  std::ofstream(config_ / "catalogue.json") << R"({"pins": {")" << url << R"(": ")" << stand_in::sha256_hex(content)
                                            << R"("}})";

  std::vector<Json> events;
  EXPECT_EQ(
      download_asr_model(InterfaceLanguage::zh_tw, mode_, downloads_, "sensevoice-int8", root_.path(), false, [&](const AsrDownloadProgress& e) { events.push_back(to_json_value(e)); }),
      std::nullopt);
  EXPECT_EQ(tovrinax::testing::read_file(folder / "tokens.txt"), content);
  ASSERT_FALSE(events.empty());
  // The big file counts as done although it was never transferred, so the last event reaches the
  // total of both files.
  EXPECT_EQ(events.back()["doneBytes"], 239549735u);
  EXPECT_EQ(events.back()["totalBytes"], 239549735u);
  // Passes with the filler in place of the real model, because the check does not look at the
  // contents of the big file.
  EXPECT_TRUE(asr_model_files_complete(root_.path(), entry));
}

}  // namespace
}  // namespace tovrinax::sherpa
