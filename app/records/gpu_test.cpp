#include "records/gpu_other_use.hpp"
#include "records/gpu_query_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tovrinax {
namespace {

TEST(ParseGpuCapRows, reads_memory_and_an_optional_compute_capability) {
  auto rows = parse_gpu_cap_rows(
      "NVIDIA GeForce RTX 4090, 24564, 23000, 8.9\r\n"
      "NVIDIA GeForce RTX 4090, 24564, 23000, [N/A]\r\n"
      "Quadro, +8192, 100, inf\n"
      "\n"
      "Broken, -1, 100, 7.5\n"
      "Broken, 100, , 7.5\n"
      "Broken, 18446744073709551616, 1, 7.5\n"
      "Short, 1, 2\n"
      "Odd, 1, 2, +, extra");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "NVIDIA GeForce RTX 4090");
  EXPECT_EQ(rows[0].total_mb, 24564u);
  EXPECT_EQ(rows[0].free_mb, 23000u);
  EXPECT_EQ(rows[0].compute_cap, 8.9f);
  EXPECT_EQ(rows[1].compute_cap, std::nullopt);
  EXPECT_EQ(rows[2].total_mb, 8192u);
  EXPECT_TRUE(rows[2].compute_cap && std::isinf(*rows[2].compute_cap));
  EXPECT_EQ(rows[3].name, "Odd");
  EXPECT_EQ(rows[3].compute_cap, std::nullopt);
  EXPECT_TRUE(parse_gpu_cap_rows("").empty());
}

TEST(ParseGpuListRows, defaults_used_memory_but_skips_unreadable_totals) {
  auto rows = parse_gpu_list_rows(
      "0, RTX A, 12288, 11000, 8.6, [N/A]\n"
      "1, RTX B, [N/A], 11000, 8.6, 100\n"
      "2, RTX C, 8192, 4096, nan, 4000\n"
      "4294967296, RTX D, 8192, 4096, 7.5, 1\n"
      "3, RTX E, 8192, 4096, 7.5");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].index, 0u);
  EXPECT_EQ(rows[0].used_mb, 0u);
  EXPECT_EQ(rows[0].compute_cap, 8.6f);
  EXPECT_EQ(rows[1].index, 2u);
  EXPECT_EQ(rows[1].used_mb, 4000u);
  EXPECT_TRUE(rows[1].compute_cap && std::isnan(*rows[1].compute_cap));
}

TEST(ParseGpuLoadRows, needs_seven_columns_and_defaults_utilization) {
  auto rows = parse_gpu_load_rows(
      "0, GPU-aaa, RTX A, 1000, 12288, 11288, 37\n"
      "1, GPU-bbb, RTX B, 1000, 12288, 11288\n"
      "2, GPU-ccc, RTX C, 1000, 12288, 11288, [N/A]\n"
      "x, GPU-ddd, RTX D, 1000, 12288, 11288, 5\n");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].uuid, "GPU-aaa");
  EXPECT_EQ(rows[0].used_mb, 1000u);
  EXPECT_EQ(rows[0].utilization, 37u);
  EXPECT_EQ(rows[1].index, 2u);
  EXPECT_EQ(rows[1].utilization, 0u);
}

TEST(CollectGpuOtherUse, sums_and_labels_other_programs_per_card) {
  std::vector<GpuListRow> cards = {{.index = 0, .name = "A"}, {.index = 1, .name = "B"}};
  std::vector<GpuProgram> programs = {
      {0, "python", "python.exe", 500},   {0, "python", "python.exe", 700}, {0, "comfyui", "main.py", 300},
      {0, "graphics", "game.exe", 4000},  {0, "self", "tovrinax", 900},    {1, "other", "zed", std::nullopt},
      {1, "other", "Blender", 200},
  };
  auto uses = collect_gpu_other_use(cards, programs);
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_EQ(uses[0].index, 0u);
  EXPECT_EQ(uses[0].card.name, "A");
  EXPECT_EQ(uses[0].labels, (std::vector<std::string>{"ComfyUI", "python.exe"}));
  EXPECT_EQ(uses[0].memory_mb, 1500u);
  EXPECT_EQ(uses[1].labels, (std::vector<std::string>{"Blender", "zed"}));
  EXPECT_EQ(uses[1].memory_mb, 200u);
}

}  // namespace
}  // namespace tovrinax
