#include "models/file_check.hpp"

#include "models/download_plan.hpp"
#include "models/model_hashes.hpp"
#include "testing/failing_folder_sync.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::models {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;

void write_bytes(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Changes one byte in place: same size, same name.
void flip_byte(const fs::path& path, std::streamoff at) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekg(at);
  char c = 0;
  file.get(c);
  file.seekp(at);
  file.put(static_cast<char>(c ^ 0x20));
}

class FileCheck : public ::testing::Test {
 protected:
  FileCheck() { write_bytes(file_, content_); }
  TempDir folder_;
  fs::path file_ = folder_ / "model.gguf";
  std::string content_ = "GGUF" + std::string(100000, 'm');
  std::string digest_ = sha256_hex(content_);
};

TEST_F(FileCheck, a_checked_file_stays_verified_until_it_changes_and_is_checked_again_then) {
  ASSERT_TRUE(check_model_file(file_, digest_, content_.size()));
  EXPECT_TRUE(fs::exists(folder_ / "model.gguf.checked"));
  EXPECT_EQ(judge_placed_model_file(file_).state, PlacedFileState::verified);
  EXPECT_EQ(judge_placed_model_file(file_, digest_).state, PlacedFileState::verified);

  flip_byte(file_, 5000);
  auto changed = judge_placed_model_file(file_);
  EXPECT_EQ(changed.state, PlacedFileState::mismatch);
  EXPECT_EQ(changed.detail, "hash_mismatch|model.gguf");
  EXPECT_EQ(check_model_file(file_, digest_).error(), "hash_mismatch|model.gguf");
  EXPECT_TRUE(fs::exists(file_)) << "the check leaves the file to its caller";

  // Put back as it was, the file matches its digest again and is recorded anew.
  write_bytes(file_, content_);
  EXPECT_EQ(judge_placed_model_file(file_).state, PlacedFileState::verified);
}

TEST_F(FileCheck, what_a_file_without_a_valid_record_counts_as) {
  EXPECT_EQ(judge_placed_model_file(folder_ / "absent.gguf").state, PlacedFileState::missing);
  EXPECT_EQ(judge_placed_model_file(file_).state, PlacedFileState::placed_by_hand);
  EXPECT_EQ(check_model_file(file_, digest_, content_.size() + 1).error(), "hash_mismatch|model.gguf")
      << "a published size that differs";
  EXPECT_FALSE(fs::exists(folder_ / "model.gguf.checked"));

  // A record of another digest than the one pinned now vouches for nothing.
  ASSERT_TRUE(check_model_file(file_, digest_));
  EXPECT_EQ(judge_placed_model_file(file_, std::string(64, 'a')).state, PlacedFileState::placed_by_hand);
  write_bytes(folder_ / "model.gguf.checked", "{not json");
  EXPECT_EQ(judge_placed_model_file(file_).state, PlacedFileState::placed_by_hand);

  // The rest of a download that an older version kept in the model's own place.
  forget_file_check(file_);
  write_bytes(folder_ / "model.gguf.source", "https://huggingface.co/o/r/resolve/main/model.gguf");
  EXPECT_EQ(judge_placed_model_file(file_).state, PlacedFileState::interrupted_download);
}

TEST_F(FileCheck, an_installed_download_is_recorded_and_replaces_the_old_file_and_its_record) {
  write_bytes(file_, "GGUF old");
  ASSERT_TRUE(check_model_file(file_, sha256_hex("GGUF old")));
  auto partial = partial_download_path(file_);
  EXPECT_EQ(partial, folder_ / "model.gguf.part");
  write_bytes(partial, content_);
  ModelDownloadPlan plan{"https://huggingface.co/o/r/resolve/abc/model.gguf", digest_, content_.size()};
  remember_partial_download(partial, plan);
  ASSERT_TRUE(install_checked_download(partial, file_, plan));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(is_unfinished_download(partial));
  EXPECT_EQ(judge_placed_model_file(file_, digest_).state, PlacedFileState::verified);
  EXPECT_EQ(placed_file_check_name(PlacedFileState::verified), "verified");
  EXPECT_EQ(placed_file_check_name(PlacedFileState::placed_by_hand), "placed_by_hand");
  EXPECT_EQ(placed_file_check_name(PlacedFileState::mismatch), std::nullopt);
}

// A download renamed into place whose folder alone cannot be synced is whole and checked: it is
// installed, not told as failed with its partial file's note left to start it again. A download
// the disk cannot flush stays a partial download beside the old file.
TEST_F(FileCheck, a_download_in_place_is_installed_when_only_its_folder_cannot_be_synced) {
  ModelDownloadPlan plan{"https://huggingface.co/o/r/resolve/abc/model.gguf", digest_, content_.size()};
  auto partial = partial_download_path(file_);
  write_bytes(file_, "GGUF old");
  write_bytes(partial, content_);
  remember_partial_download(partial, plan);
  {
    tovrinax::testing::ScopedEnv failing_files("FAILING_SYNC_FOLDER", fs::canonical(folder_.path()).string());
    auto refused = install_checked_download(partial, file_, plan);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("disk|"), std::string::npos) << refused.error();
    EXPECT_TRUE(is_unfinished_download(partial));
    EXPECT_EQ(read_file(file_), "GGUF old");
  }
  tovrinax::testing::FailingFolderSync failing(folder_.path());
  ASSERT_TRUE(tovrinax::testing::FailingFolderSync::fails(folder_.path()));
  auto installed = install_checked_download(partial, file_, plan);
  EXPECT_TRUE(installed) << (installed ? "" : installed.error());
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(is_unfinished_download(partial));
  EXPECT_EQ(read_file(file_), content_);
  EXPECT_EQ(judge_placed_model_file(file_, digest_).state, PlacedFileState::verified);
}

}  // namespace
}  // namespace tovrinax::models
