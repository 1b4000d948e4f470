#include "models/models_path.hpp"
#include "text/failure.hpp"
#include "net/net_mode.hpp"
#include "provider_stand_in.hpp"
#include "speakers/analysis_job.hpp"
#include "testing/temp_dir.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

namespace tovrinax::speakers {
namespace {

namespace fs = std::filesystem;
using stand_in::HubAnswer;
using stand_in::ServedFile;

// The speaker models' own addresses, the model hub played by the stand-in.
class SpeakerModelDownload : public ::testing::Test {
 protected:
  // The test's own network switch.
  net::NetModeHandle mode_ = std::make_shared<net::NetModeChannel>();
  SpeakerModelDownload() {
    server_.point_clients_here();
    mode_->set(true);
  }

  static const SpeakerModelSpec& segmentation() { return SPEAKER_MODELS[0]; }
  static const SpeakerModelSpec& embedding() { return SPEAKER_MODELS[1]; }
  // Cuts off a fixed length, so it gives a path only for an address that begins with the hub's
  // own; the first test asserts that before it relies on it.
  static std::string hub_path(const SpeakerModelSpec& spec) {
    return std::string(spec.url.substr(std::string_view("https://huggingface.co").size()));
  }
  std::optional<std::string> download(const SpeakerModelSpec& spec, InterfaceLanguage language = InterfaceLanguage::zh_tw) {
    return download_speaker_model(language, mode_, spec, root_.path(), [this](std::uint64_t done, std::uint64_t total) {
      reports_.emplace_back(done, total);
    });
  }
  // Requests by other methods stay out, so the list holds just the attempts to get a file's
  // content.
  std::vector<std::string> fetched() const {
    std::vector<std::string> paths;
    for (const auto& request : server_.requests())
      if (request.method == "GET") paths.push_back(request.path);
    return paths;
  }

  testing::TempDir root_;
  stand_in::ProviderStandIn server_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports_;
  std::string content_ = stand_in::file_content(segmentation().size_bytes, "ONNX");
};

TEST_F(SpeakerModelDownload, the_model_on_the_hub_comes_with_its_published_digest_and_the_other_is_refused_unasked) {
  const std::string commit = "2222222222222222222222222222222222222222";
  ASSERT_TRUE(segmentation().url.starts_with("https://huggingface.co/"));
  server_.serve_file(hub_path(segmentation()), {.content = content_, .hub = {.commit = commit}});
  EXPECT_EQ(download(segmentation()), std::nullopt);
  fs::path target = speaker_model_path(root_.path(), segmentation());
  EXPECT_EQ(testing::read_file(target), content_);
  EXPECT_FALSE(fs::exists(target.string() + ".part"));
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.back(), std::make_pair(content_.size(), content_.size()));
  auto path = hub_path(segmentation());
  // The 9 characters of the marker are followed by a revision of 40, which is swapped for the
  // commit the hub reported: the content has to be asked for at that commit.
  EXPECT_EQ(fetched(), std::vector<std::string>{path.replace(path.find("/resolve/") + 9, 40, commit)});

  // The embedding model's address is not on the hub and nothing pins it: nobody is asked.
  server_.clear_log();
  EXPECT_EQ(download(embedding(), InterfaceLanguage::en), "notOffered:noChecksum|" + lookup_message(UiLanguage::en, "models.noChecksum"));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(fs::exists(root_ / std::string(embedding().folder)));

  auto statuses = speaker_model_statuses(root_.path());
  EXPECT_TRUE(statuses[0].present);
  EXPECT_TRUE(statuses[0].downloadable);
  EXPECT_FALSE(statuses[1].present);
  EXPECT_FALSE(statuses[1].downloadable);
}

TEST_F(SpeakerModelDownload, a_file_unlike_what_the_hub_publishes_is_removed_and_one_without_a_digest_refused) {
  struct Case {
    std::string name;
    HubAnswer answer;
    std::string error;
  };
  // The served bytes stay the same throughout; one piece of the published metadata changes, so a
  // refusal can come only from that.
  const std::vector<Case> cases = {
      {"another SHA-256", {.sha256 = std::string(64, 'a')}, "digestMismatch|hash_mismatch|model.onnx"},
      {"another size", {.size = content_.size() + 1}, "digestMismatch|hash_mismatch|model.onnx"},
      {"no published digest", {.large_file = false}, "notOffered:noChecksum|" + lookup_message(UiLanguage::zh_tw, "models.noChecksum")},
  };
  fs::path target = speaker_model_path(root_.path(), segmentation());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clear_log();
    server_.serve_file(hub_path(segmentation()), {.content = content_, .hub = c.answer});
    EXPECT_EQ(download(segmentation()), c.error);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
    // A mismatch shows after the content has come, hence one GET, while a missing digest is
    // refused before any.
    EXPECT_EQ(fetched().size(), c.error.starts_with("notOffered:") ? 0u : 1u);
  }
  mode_->set(false);
  auto offline = download(segmentation());
  ASSERT_TRUE(offline);
  EXPECT_EQ(*offline, failure_text(InterfaceLanguage::zh_tw, FailureKind::offline));
}

}  // namespace
}  // namespace tovrinax::speakers
