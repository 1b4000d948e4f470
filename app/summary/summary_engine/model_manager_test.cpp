#include "summary/summary_engine/model_manager.hpp"
#include "summary/summary_engine/model_lookup.hpp"
#include "text/failure.hpp"

#include "testing/failing_folder_sync.hpp"
#include "testing/gguf_writer.hpp"
#include "testing/model_download_fixture.hpp"
#include "testing/slowdown.hpp"
#include "testing/wait_until.hpp"
#include "text/messages.hpp"

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace tovrinax {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::test_model_bytes;
using Kind = BuiltinModelStatus::Kind;

using testing::mib;
const std::string id(testing::test_model_id);

class ModelManagerTest : public testing::ModelDownloadFixture {
 protected:
  std::shared_ptr<ModelManager> manager(DownloadLimits limits = {}) {
    // The tests' files are written just before they are looked at: none is taken for a copy under way.
    auto made = ModelManager::create(models_.path(), limits, files_, 0s);
    EXPECT_TRUE(made->initialize());
    return made;
  }
  Kind status(ModelManager& m, const std::string& name) { return m.get_model_info(name).value().status.kind; }
  // A server's refusal as a download tells it: its sentence, and its status beside the kind.
  std::string server_refusal(const std::string& status) const {
    return failure_text_with(FailureKind::server_error, failure_sentence(language_, FailureKind::server_error, {{"status", status}}), status);
  }

  // The language the downloads word their failures in: not the one an App starts with.
  const InterfaceLanguage language_ = InterfaceLanguage::fr;

  std::shared_ptr<BuiltinModelFiles> files_ = [] {
    auto files = std::make_shared<BuiltinModelFiles>();  // the managers' found models
    files->external.growth.set_settling(0s);
    return files;
  }();
};

TEST_F(ModelManagerTest, a_scan_judges_files_by_their_size) {
  // "gemma3:1b" is 1019 MiB: 917 to 1120 whole MiB pass.
  auto file = models_ / "gemma-3-1b-it-GGUF" / "gemma-3-1b-it-Q8_0.gguf";
  const auto header = testing::GgufWriter().string("general.architecture", "gemma3").bytes();
  auto m = manager();
  EXPECT_EQ(status(*m, "gemma3:1b"), Kind::not_downloaded);
  EXPECT_EQ(m->get_model_info("gemma3:1b")->path, file);
  struct Case {
    std::uint64_t bytes;
    Kind kind;
  };
  for (auto [bytes, kind] : std::vector<Case>{{917 * mib, Kind::available},   {1120 * mib, Kind::available},
                                               {917 * mib - 1, Kind::corrupted}, {1121 * mib, Kind::corrupted},
                                               {mib - 1, Kind::corrupted}}) {
    testing::write_file(file, header, bytes);
    m->scan_models();
    EXPECT_EQ(status(*m, "gemma3:1b"), kind) << bytes;
  }
  auto corrupted = m->get_model_info("gemma3:1b")->status;
  EXPECT_EQ(corrupted.file_size, 0u) << "1048575 bytes count as 0 MiB";
  EXPECT_EQ(corrupted.expected_min_size, 917u);

  // A short file that a stopped download left with its note is a download to continue, not damage;
  // one too large stays damaged with a note or without.
  auto note = file;
  note += ".source";
  testing::write_file(note, "https://huggingface.co/x", 24);
  m->scan_models();
  EXPECT_EQ(status(*m, "gemma3:1b"), Kind::not_downloaded);
  testing::write_file(file, header, 1121 * mib);
  m->scan_models();
  EXPECT_EQ(status(*m, "gemma3:1b"), Kind::corrupted);
  fs::remove(note);

  // A copy in the "summary" folder counts until the repository folder has one.
  fs::remove(file);
  testing::write_file(models_ / "summary" / "gemma-3-1b-it-Q8_0.gguf", header, 1019 * mib);
  m->scan_models();
  EXPECT_EQ(m->get_model_info("gemma3:1b")->path, models_ / "summary" / "gemma-3-1b-it-Q8_0.gguf");
  EXPECT_EQ(status(*m, "gemma3:1b"), Kind::available);
}

TEST_F(ModelManagerTest, a_file_placed_by_hand_is_judged_by_its_header_and_tensor_table_too) {
  // "gemma3:1b" is 1019 MiB; each file is of a size the size check passes.
  auto file = models_ / "gemma-3-1b-it-GGUF" / "gemma-3-1b-it-Q8_0.gguf";
  testing::GgufWriter beyond;
  beyond.string("general.architecture", "gemma3").tensor("token_embd.weight", {1u << 20, 300});  // 1200 MiB of f32
  struct Case {
    std::string what;
    std::string bytes;
    Kind kind;
    std::string problem;
    std::uint64_t expected_mib = 917;
  };
  const std::vector<Case> cases = {
      {"a tensor beyond the end of the file", beyond.bytes(), Kind::corrupted, "cut", beyond.whole_size() >> 20},
      {"no GGUF at all", std::string("\x08\x03\x12\x05onnx", 8), Kind::corrupted, "not_a_model", 0},
      {"a header of 2^62 tensors",
       testing::GgufWriter().string("general.architecture", "gemma3").claim_tensors(std::uint64_t(1) << 62).bytes(),
       Kind::corrupted, "bad_header", 0},
      {"whole", testing::GgufWriter().string("general.architecture", "gemma3").bytes(), Kind::available, ""},
  };
  auto m = manager();
  for (const auto& c : cases) {
    testing::write_file(file, c.bytes, 1000 * mib);
    m->scan_models();
    auto status = m->get_model_info("gemma3:1b")->status;
    EXPECT_EQ(status.kind, c.kind) << c.what;
    EXPECT_EQ(status.problem, c.problem) << c.what;
    if (c.kind == Kind::corrupted) {
      EXPECT_EQ(status.file_size, 1000u) << c.what;
      EXPECT_EQ(status.expected_min_size, c.expected_mib) << c.what << ": the size the table describes, when it tells one";
    }
  }
  EXPECT_FALSE(m->list_models().empty());
  auto view = to_json(m->get_model_info("gemma3:1b")->status);
  EXPECT_FALSE(view.contains("problem")) << "a whole file names no problem";
}

TEST_F(ModelManagerTest, a_file_still_being_copied_in_is_told_so_and_judged_once_it_rests) {
  auto file = models_ / "gemma-3-1b-it-GGUF" / "gemma-3-1b-it-Q8_0.gguf";
  auto m = ModelManager::create(models_.path(), {}, files_, 1s);
  ASSERT_TRUE(m->initialize());
  testing::GgufWriter gguf;
  gguf.string("general.architecture", "gemma3").tensor("token_embd.weight", {1u << 20, 255});  // 1020 MiB of f32
  testing::write_file(file, gguf.bytes(), 100 * mib);
  m->scan_models();
  EXPECT_EQ(m->get_model_info("gemma3:1b")->status, BuiltinModelStatus::copying(100));
  EXPECT_TRUE(m->copying_seen());
  EXPECT_EQ(to_json(m->get_model_info("gemma3:1b")->status), (Json{{"type", "copying"}, {"file_size", 100}}));
  EXPECT_TRUE(testing::wait_until([&] {
    m->scan_models();
    return m->get_model_info("gemma3:1b")->status.kind == Kind::corrupted;
  })) << "a copy that stopped is a cut file";
  EXPECT_EQ(m->get_model_info("gemma3:1b")->status.problem, "cut");
  EXPECT_FALSE(m->copying_seen());
}

TEST_F(ModelManagerTest, a_model_whose_file_went_away_is_told_as_gone) {
  auto file = models_ / "gemma-3-1b-it-GGUF" / "gemma-3-1b-it-Q8_0.gguf";
  auto m = manager();
  EXPECT_EQ(m->get_model_info("gemma3:1b")->reason, std::nullopt) << "never here: to be downloaded";
  testing::write_file(file, testing::GgufWriter().string("general.architecture", "gemma3").bytes(), 1000 * mib);
  m->scan_models();
  ASSERT_EQ(status(*m, "gemma3:1b"), Kind::available);
  fs::remove(file);
  m->scan_models();
  EXPECT_EQ(status(*m, "gemma3:1b"), Kind::not_downloaded);
  EXPECT_EQ(m->get_model_info("gemma3:1b")->reason, "deleted");

  // A manager made later still knows a downloaded model by the record of its check beside it.
  ASSERT_TRUE(m->download_model(language_, mode_, id, nullptr));
  fs::remove(target());
  auto later = manager();
  EXPECT_EQ(later->get_model_info(id)->reason, "deleted");
  EXPECT_EQ(later->get_model_info("gemma3:1b")->reason, std::nullopt) << "no record of a file placed by hand";
}

TEST_F(ModelManagerTest, catalogue_models_found_in_an_external_folder_are_listed_once) {
  TempDir folder;
  testing::GgufWriter gguf;
  gguf.string("general.architecture", "gemma3");
  testing::write_file(folder / "gemma-3-1b-it-Q8_0.gguf", gguf.bytes(), 1019 * mib);
  testing::write_file(folder / "other.gguf", gguf.bytes(), 60 * mib);
  ASSERT_EQ(save_model_sources(config_.path(), ModelSourcesFile{{folder.path().string()}, {}}), std::nullopt);
  scan_external_models(files_->external, config_.path());
  auto m = manager();
  auto gemma = m->get_model_info("gemma3:1b").value();
  EXPECT_EQ(gemma.status.kind, Kind::available);
  EXPECT_EQ(gemma.path, folder / "gemma-3-1b-it-Q8_0.gguf");
  EXPECT_EQ(gemma.found_in, "folder");
  EXPECT_EQ(gemma.source, std::nullopt);
  std::vector<BuiltinModelInfo> external;
  for (const auto& model : m->list_models())
    if (model.external) external.push_back(model);
  ASSERT_EQ(external.size(), 1u) << "the catalogue model's file is not listed again";
  EXPECT_EQ(external[0].path, folder / "other.gguf");
  EXPECT_EQ(external[0].source, "folder");
  EXPECT_EQ(external[0].family, "gemma");
  EXPECT_EQ(external[0].status.kind, Kind::available);
  fs::remove(folder / "other.gguf");
  m->scan_models();
  EXPECT_EQ(status(*m, external[0].name), Kind::not_downloaded) << "its file went away since the folder scan";
}

TEST_F(ModelManagerTest, a_download_reports_progress_and_ends_available) {
  auto m = manager();
  std::vector<DownloadProgress> reports;
  ASSERT_TRUE(m->download_model(language_, mode_, id, [&](const DownloadProgress& p) { reports.push_back(p); }));
  EXPECT_EQ(testing::read_file(target()), content_);
  auto info = m->get_model_info(id).value();
  EXPECT_EQ(info.status.kind, Kind::available);
  EXPECT_EQ(info.path, target());
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front().downloaded_bytes, 0u);
  EXPECT_EQ(reports.front().total_bytes, test_model_bytes);
  EXPECT_EQ(reports.back().percent, 100);
  EXPECT_DOUBLE_EQ(reports.back().total_mb, 3.0);
  EXPECT_EQ(reports.back().speed_mbps, 0.0);
  EXPECT_EQ(downloads().size(), 1u);
  EXPECT_EQ(downloads()[0].headers.count("range"), 0u);

  // A complete file is kept without asking the server again.
  reports.clear();
  ASSERT_TRUE(m->download_model(language_, mode_, id, [&](const DownloadProgress& p) { reports.push_back(p); }));
  EXPECT_EQ(downloads().size(), 1u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].percent, 100);
}

// A downloaded model renamed into its place is whole there even when the folder itself cannot be
// synced after it: the download ends as it would on a sound disk, with its partial file gone, not
// failed beside the file. The catalogue's file is available and kept without asking the server
// again; a file far from the catalogue's size is set aside where it arrived, judged by its size.
TEST_F(ModelManagerTest, a_download_in_place_ends_as_on_a_sound_disk_when_only_its_folder_cannot_be_synced) {
  struct Case {
    const char* what;
    std::string content;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"the catalogue's file", content_, Kind::available},
      {"a file far from the catalogue's size",
       stand_in::file_content(mib, testing::GgufWriter().string("general.architecture", "gemma3").bytes()), Kind::corrupted},
  };
  const auto folder = target().parent_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    fs::create_directories(folder);
    pin(stand_in::sha256_hex(c.content));
    serve({.content = c.content});
    const auto asked = downloads().size();
    auto m = manager();
    testing::FailingFolderSync failing(folder);
    ASSERT_TRUE(testing::FailingFolderSync::fails(folder));
    auto downloaded = m->download_model(language_, mode_, id, nullptr);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(testing::read_file(target()), c.content);
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_EQ(status(*m, id), c.kind);
    if (c.kind == Kind::available) {
      ASSERT_TRUE(m->download_model(language_, mode_, id, nullptr));
      EXPECT_EQ(downloads().size(), asked + 1);
    }
  }
}

TEST_F(ModelManagerTest, a_dropped_connection_is_resumed_from_where_it_stopped) {
  serve({.drop_at = mib});
  auto m = manager();
  auto first = m->download_model(language_, mode_, id, nullptr);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), failure_text(language_, FailureKind::connection_lost)) << "the drop told as such, not in curl's words";
  EXPECT_EQ(m->get_model_info(id)->status, BuiltinModelStatus::error(failure_text(language_, FailureKind::connection_lost)));
  EXPECT_EQ(fs::file_size(partial()), mib) << "the partial file is kept";
  EXPECT_FALSE(fs::exists(target())) << "only a checked file takes the model's name";
  m->scan_models();
  EXPECT_EQ(m->get_model_info(id)->status, BuiltinModelStatus::error(failure_text(language_, FailureKind::connection_lost)))
      << "a scan keeps the reason until the next attempt";

  ASSERT_TRUE(m->download_model(language_, mode_, id, nullptr));
  auto requests = downloads();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("range"), "bytes=1048576-");
  EXPECT_EQ(testing::read_file(target()), content_);
  EXPECT_EQ(log_.count("INFO", "app_lib::summary::summary_engine::model_manager", "Server supports resume, 2 MB remaining"), 1u);
}

TEST_F(ModelManagerTest, a_server_that_ignores_the_range_starts_the_file_again) {
  testing::write_file(partial(), content_.substr(0, mib));
  serve({.ignore_range = true});
  auto m = manager();
  ASSERT_TRUE(m->download_model(language_, mode_, id, nullptr));
  EXPECT_EQ(downloads()[0].header("range"), "bytes=1048576-");
  EXPECT_EQ(testing::read_file(target()), content_);
  EXPECT_EQ(log_.count("WARN", "app_lib::summary::summary_engine::model_manager",
                       "Server doesn't support resume, starting fresh download"),
            1u);
}

TEST_F(ModelManagerTest, a_wrong_digest_or_a_wrong_format_deletes_the_file) {
  pin(std::string(64, 'a'));
  auto m = manager();
  auto mismatch = m->download_model(language_, mode_, id, nullptr);
  EXPECT_EQ(mismatch.error(), "digestMismatch|hash_mismatch|test-3m.gguf");
  EXPECT_EQ(m->get_model_info(id)->status, BuiltinModelStatus::error("digestMismatch|hash_mismatch|test-3m.gguf"));
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_FALSE(fs::exists(partial()));

  auto bad = stand_in::file_content(test_model_bytes, "lmgg");
  pin(stand_in::sha256_hex(bad));
  serve({.content = bad});
  auto invalid = m->download_model(language_, mode_, id, nullptr);
  EXPECT_EQ(invalid.error(),
            "fileDamaged|File validation failed: Invalid model file: magic number [108, 109, 103, 103] doesn't match GGUF/GGML");
  EXPECT_EQ(m->get_model_info(id)->status,
            BuiltinModelStatus::error("fileDamaged|Validation failed: Invalid model file: magic number [108, 109, 103, 103] doesn't match GGUF/GGML"));
  EXPECT_FALSE(fs::exists(target()));
}

// A server that sends more than the catalogue lists, announced or not, or sends the file packed
// although the plain file was asked for: the download stops and nothing of it stays on disk.
TEST_F(ModelManagerTest, a_file_larger_than_listed_or_encoded_is_stopped_and_removed) {
  auto m = manager();
  const std::string path(testing::test_model_path);
  const std::string too_large = "fileDamaged:oversized|The download is larger than the 3 MB the catalogue lists; it was stopped and removed";
  serve({.content = stand_in::file_content(12 * mib)});
  EXPECT_EQ(m->download_model(language_, mode_, id, nullptr).error(), too_large);
  EXPECT_FALSE(fs::exists(target()));

  // Without a length the bytes are counted as they come.
  server_.answer("GET", path, {.body = "GGUF", .content_type = "application/octet-stream", .flood_bytes = 200 * mib});
  EXPECT_EQ(m->download_model(language_, mode_, id, nullptr).error(), too_large);
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_EQ(m->get_model_info(id)->status, BuiltinModelStatus::error(too_large));

  server_.answer("GET", path,
                 {.body = content_, .content_type = "application/octet-stream", .flood_bytes = content_.size(), .gzip = true});
  EXPECT_EQ(m->download_model(language_, mode_, id, nullptr).error(),
            "fileDamaged|The server sent the file encoded as \"gzip\" although the plain file was asked for");
  EXPECT_FALSE(fs::exists(target()));
  ASSERT_EQ(downloads().size(), 3u);
  for (const auto& request : downloads()) EXPECT_EQ(request.header("accept-encoding"), "identity");
}

TEST_F(ModelManagerTest, downloads_it_refuses_before_touching_anything) {
  auto m = manager();
  // A file off the model hub without a pin: nothing could check it.
  list("https://models.example/test-3m.gguf", std::nullopt);
  std::vector<std::pair<std::string, std::string>> cases = {
      {"ext:0123456789ab", "external model: nothing to download"},
      {"ext:", "external model: nothing to download"},
      {"ext", "Unknown model: ext"},
      {"Qwen3.5:27b", "Unknown model: Qwen3.5:27b"},
      {id, "notOffered:noChecksum|" + lookup_message(language_, "models.noChecksum")},
  };
  for (const auto& [name, error] : cases) {
    EXPECT_EQ(m->download_model(language_, mode_, name, nullptr).error(), error) << name;
    if (auto info = m->get_model_info(name)) {
      EXPECT_EQ(info->status.kind, Kind::not_downloaded) << name;
    }
  }
  EXPECT_TRUE(server_.requests().empty());
}

// Every way a download fails after it began leaves the model failed with the reason, never still
// "downloading".
TEST_F(ModelManagerTest, http_errors_and_offline_leave_the_model_failed) {
  auto m = manager();
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
  };
  const std::string path(testing::test_model_path);
  const std::vector<Case> cases = {
      {"the file's status", [&] { server_.fail_next("GET", path, 1, 404); }, server_refusal("404")},
      {"the hub's answer about it", [&] { server_.fail_next("HEAD", path, 1, 503); }, server_refusal("503")},
      {"offline", [this] { mode_->set(false); }, failure_text(language_, FailureKind::offline)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(m->download_model(language_, mode_, id, nullptr).error(), c.error);
    EXPECT_EQ(m->get_model_info(id)->status, BuiltinModelStatus::error(c.error));
    mode_->set(true);
  }
}

// The catalogue's address of a file on the hub at its branch, and the address of a commit of it.
const std::string main_path = "/test/test-GGUF/resolve/main/test-3m.gguf";
std::string commit_path(const std::string& commit) { return "/test/test-GGUF/resolve/" + commit + "/test-3m.gguf"; }

TEST_F(ModelManagerTest, a_hub_file_without_a_pin_comes_from_its_commit_checked_by_what_the_hub_publishes) {
  list("https://huggingface.co" + main_path, std::nullopt);
  auto commit = serve({}, main_path);
  auto m = manager();
  ASSERT_TRUE(m->download_model(language_, mode_, id, nullptr));
  EXPECT_EQ(testing::read_file(target()), content_);
  EXPECT_EQ(status(*m, id), Kind::available);
  EXPECT_EQ(downloads(commit_path(commit)).size(), 1u);
  EXPECT_TRUE(downloads(main_path).empty());
  EXPECT_FALSE(fs::exists(target().string() + ".source")) << "nothing is left beside a complete file";
}

TEST_F(ModelManagerTest, a_file_unlike_what_the_hub_publishes_is_removed_and_one_it_publishes_nothing_for_refused) {
  list("https://huggingface.co" + main_path, std::nullopt);
  const std::string refusal = "notOffered:noChecksum|" + lookup_message(language_, "models.noChecksum");
  struct Case {
    std::string name;
    stand_in::HubAnswer answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"another SHA-256", {.sha256 = std::string(64, 'a')}, "digestMismatch|hash_mismatch|test-3m.gguf"},
      {"another size", {.size = test_model_bytes + 1}, "digestMismatch|hash_mismatch|test-3m.gguf"},
      {"a plain file without published digest", {.large_file = false}, refusal},
  };
  auto m = manager();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear_log();
    auto commit = serve({.hub = c.answer}, main_path);
    EXPECT_EQ(m->download_model(language_, mode_, id, nullptr).error(), c.error);
    EXPECT_FALSE(fs::exists(target()));
    // With no file in place, the refusal is the model's state, as a failure is; a scan keeps it.
    EXPECT_EQ(m->get_model_info(id)->status, BuiltinModelStatus::error(c.error));
    m->scan_models();
    EXPECT_EQ(m->get_model_info(id)->status, BuiltinModelStatus::error(c.error));
    EXPECT_EQ(downloads(commit_path(commit)).size(), c.error == refusal ? 0u : 1u);
  }
}

TEST_F(ModelManagerTest, a_pin_decides_over_the_digest_the_hub_publishes) {
  const std::string address = "https://huggingface.co" + main_path;
  list(address, stand_in::sha256_hex(content_));
  serve({.hub = {.sha256 = std::string(64, 'a')}}, main_path);
  auto m = manager();
  ASSERT_TRUE(m->download_model(language_, mode_, id, nullptr));
  ASSERT_TRUE(m->delete_model(language_, id));
  list(address, std::string(64, 'b'));
  serve({}, main_path);
  EXPECT_EQ(m->download_model(language_, mode_, id, nullptr).error(), "digestMismatch|hash_mismatch|test-3m.gguf");
  EXPECT_FALSE(fs::exists(target()));
}

// A partial file goes on with bytes of the commit it was begun on; once the hub names another
// commit it starts over, so that no file is made of two.
TEST_F(ModelManagerTest, a_resume_stays_on_its_commit_and_starts_over_when_the_hub_moved_on) {
  list("https://huggingface.co" + main_path, std::nullopt);
  auto first = serve({.drop_at = mib / 2}, main_path);
  auto m = manager();
  ASSERT_FALSE(m->download_model(language_, mode_, id, nullptr));
  EXPECT_EQ(fs::file_size(partial()), mib / 2);

  serve({.drop_at = mib}, main_path);  // the same bytes, so the same commit
  ASSERT_FALSE(m->download_model(language_, mode_, id, nullptr));
  EXPECT_EQ(fs::file_size(partial()), mib);
  auto begun = downloads(commit_path(first));
  ASSERT_EQ(begun.size(), 2u);
  EXPECT_EQ(begun[0].header("range"), "");
  EXPECT_EQ(begun[1].header("range"), "bytes=524288-");

  const std::string moved = stand_in::file_content(test_model_bytes, "GGUF-moved");
  auto second = serve({.content = moved}, main_path);
  ASSERT_NE(second, first);
  ASSERT_TRUE(m->download_model(language_, mode_, id, nullptr));
  EXPECT_EQ(testing::read_file(target()), moved);
  auto fresh = downloads(commit_path(second));
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].header("range"), "");
  EXPECT_EQ(downloads(commit_path(first)).size(), 2u);
}

TEST_F(ModelManagerTest, a_silent_server_ends_the_download_and_a_second_start_is_refused_meanwhile) {
  serve({.stall_at = mib, .stall_for = 10s});
  auto m = manager({.stall = 700ms});
  auto running = std::async(std::launch::async, [&] { return m->download_model(language_, mode_, id, nullptr); });
  while (status(*m, id) != Kind::downloading) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(m->download_model(language_, mode_, id, nullptr).error(), "Download already in progress");
  auto stalled = running.get();
  EXPECT_EQ(stalled.error(), failure_text(language_, FailureKind::connection_lost));
  EXPECT_EQ(m->get_model_info(id)->status, BuiltinModelStatus::error(failure_text(language_, FailureKind::connection_lost)));
  EXPECT_EQ(fs::file_size(partial()), mib) << "what arrived is kept for a resume";
}

TEST_F(ModelManagerTest, a_cancel_stops_the_download_of_its_model_only) {
  serve({.stall_at = mib, .stall_for = 10s});
  auto m = manager();
  std::atomic<std::uint64_t> received = 0;
  auto running = std::async(std::launch::async, [&] {
    return m->download_model(language_, mode_, id, [&](const DownloadProgress& p) { received = p.downloaded_bytes; });
  });
  while (received < mib) {
    m->cancel_download("gemma4:e2b");  // another model's cancel does nothing to it
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(running.wait_for(200ms), std::future_status::timeout);
  m->cancel_download(id);
  ASSERT_EQ(running.wait_for(tovrinax::testing::scaled(5s)), std::future_status::ready) << "seen while the server is silent";
  EXPECT_EQ(running.get().error(), "CANCELLED: Download cancelled by user");
  EXPECT_EQ(status(*m, id), Kind::not_downloaded);
  EXPECT_EQ(fs::file_size(partial()), mib);

  // The next download clears the old request and resumes.
  serve();
  ASSERT_TRUE(m->download_model(language_, mode_, id, nullptr));
  EXPECT_EQ(testing::read_file(target()), content_);
}

// What the model folder holds decides only as far as its check goes: a downloaded file counts once
// its digest matched and while it stays as it was; one placed by hand counts by its size.
TEST_F(ModelManagerTest, a_downloaded_file_counts_only_while_it_matches_its_check) {
  auto m = manager();
  ASSERT_TRUE(m->download_model(language_, mode_, id, nullptr));
  EXPECT_EQ(m->get_model_info(id)->file_check, "verified");
  m->scan_models();
  EXPECT_EQ(status(*m, id), Kind::available);
  EXPECT_EQ(m->get_model_info(id)->file_check, "verified");

  // One byte changed, the size the same: the file is no longer the one that was checked.
  auto changed = content_;
  changed[2 * mib] ^= 0x20;
  testing::write_file(target(), changed);
  m->scan_models();
  EXPECT_EQ(m->get_model_info(id)->status, BuiltinModelStatus::error("digestMismatch|hash_mismatch|test-3m.gguf"));
  EXPECT_EQ(m->get_model_info(id)->file_check, std::nullopt);

  // Asked for again, it is replaced by a download that matches.
  ASSERT_TRUE(m->download_model(language_, mode_, id, nullptr));
  EXPECT_EQ(testing::read_file(target()), content_);
  EXPECT_EQ(downloads().size(), 2u);
  EXPECT_EQ(downloads()[1].header("range"), "");

  // A file put there by hand has no record of a download: it counts by its size, and says so.
  ASSERT_TRUE(m->delete_model(language_, id));
  EXPECT_FALSE(fs::exists(target().string() + ".checked"));
  testing::write_file(target(), changed);
  m->scan_models();
  EXPECT_EQ(status(*m, id), Kind::available);
  EXPECT_EQ(m->get_model_info(id)->file_check, "placed_by_hand");
  // Downloading it checks it first: not the published file, so it is downloaded again.
  ASSERT_TRUE(m->download_model(language_, mode_, id, nullptr));
  EXPECT_EQ(testing::read_file(target()), content_);
  EXPECT_EQ(m->get_model_info(id)->file_check, "verified");
}

// An older version let a download grow in the model's own place: the file it left, cut off at
// 95 %, is taken for an unfinished download, continued from its end and used once it matched.
TEST_F(ModelManagerTest, a_file_cut_off_in_the_models_place_is_continued_then_checked) {
  const std::uint64_t cut = test_model_bytes * 95 / 100;
  struct Case {
    std::string name;
    bool source_record;
  };
  for (const auto& c : std::vector<Case>{{"with the address it came from", true}, {"without a record", false}}) {
    SCOPED_TRACE(c.name);
    server_.clear_log();
    testing::write_file(target(), content_.substr(0, cut));
    if (c.source_record) testing::write_file(target().string() + ".source", url());
    auto m = manager();
    EXPECT_EQ(status(*m, id), c.source_record ? Kind::not_downloaded : Kind::available)
        << "without a record the file looks placed by hand, and is judged by its size";
    ASSERT_TRUE(m->download_model(language_, mode_, id, nullptr));
    ASSERT_EQ(downloads().size(), 1u);
    EXPECT_EQ(downloads()[0].header("range"), "bytes=" + std::to_string(cut) + "-");
    EXPECT_EQ(testing::read_file(target()), content_);
    EXPECT_EQ(m->get_model_info(id)->file_check, "verified");
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_FALSE(fs::exists(target().string() + ".source"));
    ASSERT_TRUE(m->delete_model(language_, id));
  }

  // Continued with the wrong bytes, the file fails its check and is not used.
  testing::write_file(target(), std::string(cut, 'x'));
  testing::write_file(target().string() + ".source", url());
  auto m = manager();
  EXPECT_EQ(m->download_model(language_, mode_, id, nullptr).error(),
            "fileDamaged|File validation failed: Invalid model file: magic number [120, 120, 120, 120] doesn't match GGUF/GGML");
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_EQ(status(*m, id), Kind::error);
}

// A split model in another program's folder whose later part was cut short is deleted whole: its
// first part alone would be no model, and left there it would hide what is missing.
TEST_F(ModelManagerTest, a_damaged_split_model_in_another_folder_is_deleted_with_all_its_parts) {
  TempDir folder;
  testing::GgufWriter first, cut;
  first.string("general.architecture", "llama");
  cut.u32("split.no", 1).u32("split.count", 2).tensor("blk.9.ffn_up.weight", {1u << 20, 100});  // 400 MiB of f32
  testing::write_file(folder / "Model-00001-of-00002.gguf", first.bytes(), 60 * mib);
  testing::write_file(folder / "Model-00002-of-00002.gguf", cut.bytes(), 60 * mib);
  testing::write_file(folder / "Other-00001-of-00002.gguf", first.bytes(), 60 * mib);
  ASSERT_EQ(save_model_sources(config_.path(), ModelSourcesFile{{folder.path().string()}, {}}), std::nullopt);
  scan_external_models(files_->external, config_.path());
  auto m = manager();
  auto model = external_model_id(folder / "Model-00001-of-00002.gguf");
  ASSERT_EQ(status(*m, model), Kind::corrupted);
  ASSERT_TRUE(m->delete_model(language_, model));
  EXPECT_FALSE(fs::exists(folder / "Model-00001-of-00002.gguf"));
  EXPECT_FALSE(fs::exists(folder / "Model-00002-of-00002.gguf"));
  EXPECT_TRUE(fs::exists(folder / "Other-00001-of-00002.gguf")) << "another model's part stays";
}

TEST_F(ModelManagerTest, deleting_a_model_file) {
  auto m = manager();
  ASSERT_TRUE(m->download_model(language_, mode_, id, nullptr));
  ASSERT_TRUE(m->delete_model(language_, id));
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_EQ(status(*m, id), Kind::not_downloaded);
  EXPECT_TRUE(m->delete_model(language_, id)) << "no file: nothing to do";
  EXPECT_EQ(m->delete_model(language_, "ext:0123456789ab").error(), "external_model");
  EXPECT_EQ(m->delete_model(language_, "nope").error(), "Unknown model: nope");
  // A file that cannot be removed (a folder in its place) leaves the status as it was.
  fs::create_directories(target() / "x");
  m->scan_models();
  auto before = m->get_model_info(id)->status;
  EXPECT_FALSE(m->delete_model(language_, id));
  EXPECT_EQ(m->get_model_info(id)->status, before);
}

}  // namespace
}  // namespace tovrinax
