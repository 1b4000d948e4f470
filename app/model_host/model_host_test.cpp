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

TEST(SameModelPath, compares_component_by_component) {
  EXPECT_TRUE(same_model_path("/a//b/./c.gguf", "/a/b/c.gguf"));
  EXPECT_FALSE(same_model_path("/a/b/C.gguf", "/a/b/c.gguf"));
  EXPECT_FALSE(same_model_path("/a/b", "/a/b/c"));
}

TEST(ParseGpuCsvLine, reads_the_four_columns_and_refuses_what_is_not_a_number) {
  // The carriage return is trimmed off with the last field, so 12288 still reads.
  EXPECT_EQ(parse_gpu_csv_line("0, NVIDIA GeForce RTX 4070, 10900, 12288\r"),
            (NvidiaGpu{0, "NVIDIA GeForce RTX 4070", 10900, 12288}));
  EXPECT_EQ(parse_gpu_csv_line("+1,T4,+5,6,extra"), (NvidiaGpu{1, "T4", 5, 6}));
  // In turn: a free memory that is no number, three fields, an empty line, a negative index, and a
  // total too large for 64 bits.
  for (std::string_view bad : {"0, card, [N/A], 12288", "0, card, 10", "", "-1, card, 1, 2", "0, card, 1, 99999999999999999999999"})
    EXPECT_EQ(parse_gpu_csv_line(bad), std::nullopt) << bad;
  // An unreadable utilization keeps its card and reads as 0, while a line without the columns is
  // dropped.
  EXPECT_EQ(parse_gpu_usage("0, 100, 200, [N/A]\nbroken\n1, 300, 400, 7\n"),
            (std::vector<GpuUsage>{{0, 100, 200, 0}, {1, 300, 400, 7}}));
}

// nvidia-smi is our stand-in, found through PATH as the real one would be.
class NvidiaSmi : public ::testing::Test {
 protected:
  // PATH is copied into a string before setenv changes it, as the pointer from getenv may not
  // survive that.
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
  // The second card's free memory does not read, so it is dropped; the third keeps index 2, since
  // the index comes from the output and not from the place in the vector.
  cards("NVIDIA GeForce RTX 4070,12288,10900,1388,3;Broken,100,[N/A],0,0;Tesla T4,15360,15000,360,0");
  EXPECT_EQ(list_nvidia_gpus(), (std::vector<NvidiaGpu>{{0, "NVIDIA GeForce RTX 4070", 10900, 12288}, {2, "Tesla T4", 15000, 15360}}));
  EXPECT_EQ(query_gpu_usage(), (std::vector<GpuUsage>{{0, 10900, 12288, 3}, {2, 15000, 15360, 0}}));
  std::ifstream calls(dir_.path() / "calls");
  std::string first;
  std::getline(calls, first);
  // The second read replaces the first line, leaving the arguments of the second logged call.
  std::getline(calls, first);
  EXPECT_EQ(first, "--query-gpu=index,name,memory.free,memory.total --format=csv,noheader,nounits");
}

}  // namespace
}  // namespace tovrinax::model_host
