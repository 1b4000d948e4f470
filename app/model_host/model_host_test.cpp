#include "model_host/builtin_models.hpp"
#include "model_host/gpus.hpp"

#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tovrinax::model_host {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

// A catalogue of two models, laid out as the catalogue module lays out its downloads.
class BuiltinModelPaths : public ::testing::Test {
 protected:
  BuiltinModelPaths() {
    install_builtin_catalogue(BuiltinCatalogue{
        .find_builtin_model = [](std::string_view name) -> std::optional<BuiltinModelFacts> {
          if (name == "qwen3.5:2b") return BuiltinModelFacts{"qwen3.5:2b", "Qwen3.5-2B-Q4.gguf", "https://hub.example/org/qwen/q.gguf", 1, 32768, 12};
          if (name == "ext:mine") return BuiltinModelFacts{"ext:mine", "/opt/models/mine.gguf", "", 3, 8192, 10};
          return std::nullopt;
        },
        .current_models_root = [this]() -> std::optional<fs::path> { return chosen_root_; },
        .huggingface_repo_path = [](std::string_view url) -> std::optional<std::string> {
          if (!url.starts_with("https://hub.example/")) return std::nullopt;
          return std::string("org/qwen");
        },
        .resolve_model_file_path = [](const fs::path& root, const std::optional<std::string>& repository,
                                      std::string_view category, std::string_view file) {
          fs::path in_repository = repository ? root / *repository / file : fs::path();
          if (!in_repository.empty() && fs::exists(in_repository)) return in_repository;
          fs::path in_category = root / category / file;
          if (fs::exists(in_category) || in_repository.empty()) return in_category;
          return in_repository;
        },
        .match_external_model_file = [this](std::string_view file, std::uint64_t size_mb) -> std::optional<fs::path> {
          if (outside_ && file == "Qwen3.5-2B-Q4.gguf" && size_mb == 1) return outside_;
          return std::nullopt;
        },
    });
  }
  ~BuiltinModelPaths() override { install_builtin_catalogue({}); }

  tovrinax::testing::TempDir base_;
  std::optional<fs::path> chosen_root_;
  std::optional<fs::path> outside_;
};

TEST_F(BuiltinModelPaths, find_the_downloaded_file_an_outside_copy_or_the_expected_place) {
  const fs::path repository_file = base_.path() / "models" / "org" / "qwen" / "Qwen3.5-2B-Q4.gguf";
  // Nothing downloaded, nothing outside: the path the download would have.
  EXPECT_EQ(resolve_builtin_model_path(base_.path(), "qwen3.5:2b"), repository_file);
  outside_ = base_.path() / "elsewhere" / "qwen3.5-2b-q4.GGUF";
  EXPECT_EQ(resolve_builtin_model_path(base_.path(), "qwen3.5:2b"), *outside_);

  write_file(base_.path() / "models" / "summary" / "Qwen3.5-2B-Q4.gguf", 10);
  EXPECT_EQ(resolve_builtin_model_path(base_.path(), "qwen3.5:2b"), base_.path() / "models" / "summary" / "Qwen3.5-2B-Q4.gguf");
  write_file(repository_file, 10);
  EXPECT_EQ(resolve_builtin_model_path(base_.path(), "qwen3.5:2b"), repository_file);

  chosen_root_ = base_.path() / "chosen";
  EXPECT_EQ(resolve_builtin_model_path(base_.path(), "qwen3.5:2b"), *outside_);
  EXPECT_EQ(resolve_builtin_model_path(base_.path(), "ext:mine"), fs::path("/opt/models/mine.gguf"));
  EXPECT_EQ(resolve_builtin_model_path(base_.path(), "nope:1b").error(), "Unknown model: nope:1b");
}

TEST(SameModelPath, compares_component_by_component) {
  EXPECT_TRUE(same_model_path("/a//b/./c.gguf", "/a/b/c.gguf"));
  EXPECT_FALSE(same_model_path("/a/b/C.gguf", "/a/b/c.gguf"));
  EXPECT_FALSE(same_model_path("/a/b", "/a/b/c"));
}

TEST(ParseGpuCsvLine, reads_the_four_columns_and_refuses_what_is_not_a_number) {
  EXPECT_EQ(parse_gpu_csv_line("0, NVIDIA GeForce RTX 4070, 10900, 12288\r"),
            (NvidiaGpu{0, "NVIDIA GeForce RTX 4070", 10900, 12288}));
  EXPECT_EQ(parse_gpu_csv_line("+1,T4,+5,6,extra"), (NvidiaGpu{1, "T4", 5, 6}));
  for (std::string_view bad : {"0, card, [N/A], 12288", "0, card, 10", "", "-1, card, 1, 2", "0, card, 1, 99999999999999999999999"})
    EXPECT_EQ(parse_gpu_csv_line(bad), std::nullopt) << bad;
  EXPECT_EQ(parse_gpu_usage("0, 100, 200, [N/A]\nbroken\n1, 300, 400, 7\n"),
            (std::vector<GpuUsage>{{0, 100, 200, 0}, {1, 300, 400, 7}}));
}

// nvidia-smi is our stand-in, found through PATH as the real one would be.
class NvidiaSmi : public ::testing::Test {
 protected:
  NvidiaSmi() : path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", fmt::format("{}:{}", TOVRINAX_STAND_IN_BIN_DIR, path_).c_str(), 1);
    ::setenv("NVIDIA_SMI_STAND_IN_CALLS", (dir_.path() / "calls").c_str(), 1);
  }
  ~NvidiaSmi() override {
    ::setenv("PATH", path_.c_str(), 1);
    ::unsetenv("NVIDIA_SMI_STAND_IN_CARDS");
    ::unsetenv("NVIDIA_SMI_STAND_IN_CALLS");
  }
  // "name,total,free[,used,utilization]" per card, ";" between cards (MiB and percent).
  static void cards(const std::string& list) { ::setenv("NVIDIA_SMI_STAND_IN_CARDS", list.c_str(), 1); }

  std::string path_;
  tovrinax::testing::TempDir dir_;
};

TEST_F(NvidiaSmi, lists_the_cards_and_skips_lines_it_cannot_read) {
  EXPECT_TRUE(list_nvidia_gpus().empty()) << "a failing nvidia-smi lists no card";
  cards("NVIDIA GeForce RTX 4070,12288,10900,1388,3;Broken,100,[N/A],0,0;Tesla T4,15360,15000,360,0");
  EXPECT_EQ(list_nvidia_gpus(), (std::vector<NvidiaGpu>{{0, "NVIDIA GeForce RTX 4070", 10900, 12288}, {2, "Tesla T4", 15000, 15360}}));
  EXPECT_EQ(query_gpu_usage(), (std::vector<GpuUsage>{{0, 10900, 12288, 3}, {2, 15000, 15360, 0}}));
  std::ifstream calls(dir_.path() / "calls");
  std::string first;
  std::getline(calls, first);
  std::getline(calls, first);
  EXPECT_EQ(first, "--query-gpu=index,name,memory.free,memory.total --format=csv,noheader,nounits");
}

}  // namespace
}  // namespace tovrinax::model_host
