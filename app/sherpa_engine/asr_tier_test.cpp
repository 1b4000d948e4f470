/*
 * Pins the recommendation for made-up cards, first as complete JSON text and then for the choice
 * between several cards. No nvidia-smi is run: the rows, language and helper flag are passed
 * straight to recommend_asr_choice.
 */
#include "sherpa_engine/asr_tier.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tovrinax::sherpa {
namespace {

// Gives a list of one card; total and free are in MB.
std::vector<GpuCapRow> gpu(std::string name, std::uint64_t total, std::uint64_t free, std::optional<float> cap) {
  return {{std::move(name), total, free, cap}};
}

TEST(AsrTier, tier_model_and_reason) {
  struct Case {
    std::vector<GpuCapRow> gpus;
    std::string language;
    bool helper;
    std::string json;
  };
  // The laptop row has the memory of the desktop one, 12282 MB, and drops from "B" to "C" while
  // vramGb stays 12.0. "en-US" gets an English reason but not the "en" model. A capability of
  // exactly 7.5 is still accepted.
  const std::vector<Case> cases = {
      {gpu("NVIDIA GeForce RTX 4070", 12282, 11000, 8.9f), "zh-TW", true,
       R"({"tier":"B","gpu":"NVIDIA GeForce RTX 4070","vramGb":12.0,"model":"sensevoice-int8","reason":"偵測到 NVIDIA GeForce RTX 4070（12 GB）→ 等級 B","gpuModel":"breeze-asr-25-q5_0"})"},
      {gpu("NVIDIA GeForce RTX 4070", 12282, 11000, 8.9f), "en", false,
       R"({"tier":"B","gpu":"NVIDIA GeForce RTX 4070","vramGb":12.0,"model":"large-v3-turbo","reason":"Found NVIDIA GeForce RTX 4070 (12 GB) → tier B","gpuModel":null})"},
      {gpu("NVIDIA GeForce RTX 4070 Laptop GPU", 12282, 11000, 8.9f), "en", false,
       R"({"tier":"C","gpu":"NVIDIA GeForce RTX 4070 Laptop GPU","vramGb":12.0,"model":"large-v3-turbo","reason":"Found NVIDIA GeForce RTX 4070 Laptop GPU (12 GB) → tier C","gpuModel":null})"},
      {gpu("GTX 1080", 8192, 8000, 6.1f), "zh-TW", false,
       R"({"tier":"E","gpu":null,"vramGb":null,"model":"small","reason":"這張顯示卡太舊（GTX 10 系列以前），CUDA 13 不支援，只能用 CPU","gpuModel":null})"},
      {{}, "zh-TW", true,
       R"({"tier":"E","gpu":null,"vramGb":null,"model":"sensevoice-int8","reason":"沒有偵測到可以用的 NVIDIA 顯示卡，只用 CPU","gpuModel":null})"},
      {gpu("RTX 3060", 12115, 100, std::nullopt), "en-US", false,
       R"({"tier":"B","gpu":"RTX 3060","vramGb":11.8,"model":"breeze-asr-25-q5_0","reason":"Found RTX 3060 (11.8 GB) → tier B","gpuModel":null})"},
      {gpu("RTX 4090", 24564, 20000, 8.9f), "zh-TW", false,
       R"({"tier":"A+","gpu":"RTX 4090","vramGb":24.0,"model":"breeze-asr-25-q8_0","reason":"偵測到 RTX 4090（24 GB）→ 等級 A+","gpuModel":null})"},
      {gpu("Small", 4096, 4000, 7.5f), "zh-TW", true,
       R"({"tier":"D","gpu":"Small","vramGb":4.0,"model":"sensevoice-int8","reason":"偵測到 Small（4 GB）→ 等級 D","gpuModel":null})"},
  };
  for (const auto& [gpus, language, helper, json] : cases) {
    SCOPED_TRACE(json);
    // Comparing the text also fixes the field order, null for absent values and how numbers are
    // written.
    EXPECT_EQ(write_json(to_json_value(recommend_asr_choice(gpus, language, helper))), json);
  }
}

TEST(AsrTier, the_eligible_card_with_the_most_free_memory_is_judged) {
  // "Old big" has the most free memory but its capability of 6.1 rules it out, and "Less free"
  // shows that total memory does not decide. The other two tie at 5000.
  std::vector<GpuCapRow> gpus = {{"Old big", 49152, 40000, 6.1f},
                                   {"First", 8192, 5000, 8.6f},
                                   {"Second", 16384, 5000, std::nullopt},
                                   {"Less free", 24576, 1000, 8.9f}};
  auto answer = recommend_asr_choice(gpus, "en", false);
  EXPECT_EQ(answer.gpu, "Second");  // the last of equals
  // 16384 MB is 16 GB, above the limit of 15.5; "First" with its 8 GB would have given "C".
  EXPECT_EQ(answer.tier, "A");
  // A capability that is not a number counts as too old, not as unknown.
  auto odd = recommend_asr_choice({{"Odd", 24576, 20000, std::nanf("")}}, "en", false);
  EXPECT_EQ(odd.gpu, std::nullopt);
  EXPECT_EQ(odd.tier, "E");
}

}  // namespace
}  // namespace tovrinax::sherpa
