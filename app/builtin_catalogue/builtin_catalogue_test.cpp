/*
 * Checks the compiled-in model table and what is derived from it: ranks, the pick for summaries,
 * the graphics card gate, the recommendation, the override and the JSON record. Three small
 * builders make ids, model records and card states by hand, so most tests call the functions on
 * plain values. The test of the card probe and the test of the maintainer's file work through
 * environment variables held by ScopedEnv for a scope. The thirteen-row test depends on the
 * catalogue variable adding nothing while it runs.
 */
#include "builtin_catalogue/builtin_catalogue.hpp"

#include "builtin_catalogue/catalogue_file.hpp"
#include "builtin_catalogue/model_recommendation.hpp"
#include "gpu_state/gpu_state.hpp"
#include "testing/runtime_root.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace tovrinax {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Keeps table order and duplicates, so a comparison with its result checks the order of the rows
// as well as their presence.
std::vector<std::string> ids(const std::vector<BuiltinModelEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.id);
  return out;
}

// Only the name and status are set. The tests below start from such a record and change a field or
// two, so a different result comes from those fields.
BuiltinModelInfo model(std::string name, bool available) {
  BuiltinModelInfo info;
  info.name = std::move(name);
  info.status = available ? BuiltinModelStatus::available() : BuiltinModelStatus::not_downloaded();
  return info;
}

// Each pair is a card's memory in MB and whether the card is usable. The cards share index 0 and
// the same name, so only memory and usability tell them apart.
GpuState gpu(std::string reason, std::vector<std::pair<std::uint64_t, bool>> cards) {
  GpuState state;
  state.reason = std::move(reason);
  for (auto [total, ok] : cards) state.cards.push_back(GpuCard{0, "card", "1", total, total, ok});
  return state;
}

TEST(BuiltinCatalogue, thirteen_rows_with_their_derived_fields) {
  auto rows = builtin_model_catalogue();
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"qwen3.5:2b", "qwen3.5:4b", "qwen3.5:9b", "qwen3.5:9b-q8",
                                                 "qwen3.5:27b", "qwen3.8:27b", "gemma4:e2b", "gemma4:e4b",
                                                 "gemma4:12b", "gemma4:26b-a4b", "gemma3:4b", "gemma3:1b",
                                                 "hymt2:1.8b"}));
  // These lists fill in row order, so each expected value below belongs to the id at the same
  // position above.
  std::vector<std::uint64_t> vram;
  std::vector<std::string> families;
  std::vector<std::string> legacy;
  for (const auto& row : rows) {
    auto info = builtin_info_from_entry(row, "/models/" + row.gguf_file, BuiltinModelStatus::not_downloaded());
    vram.push_back(info.recommended_vram_mb);
    families.push_back(info.family);
    if (info.legacy) legacy.push_back(info.name);
    EXPECT_EQ(row.stop_tokens.size(), 1u);
    EXPECT_TRUE(row.url.starts_with("https://huggingface.co/")) << row.id;
  }
  // The figure does not follow from the size in the name: qwen3.5:27b needs 18949 and qwen3.8:27b
  // 18757.
  EXPECT_EQ(vram, (std::vector<std::uint64_t>{1515, 3301, 6524, 10744, 18949, 18757, 3012, 4890, 8571, 16382, 4019,
                                              1412, 1831}));
  EXPECT_EQ(families, (std::vector<std::string>{"qwen", "qwen", "qwen", "qwen", "qwen", "qwen", "gemma", "gemma",
                                                "gemma", "gemma", "gemma", "gemma", "translation"}));
  EXPECT_EQ(legacy, (std::vector<std::string>{"gemma3:4b", "gemma3:1b"}));
  // The indexes rest on the order checked above: the last row is hymt2:1.8b, row 0 is qwen3.5:2b
  // and row 6 is gemma4:e2b. A reordered table makes these lines report on another model.
  EXPECT_EQ(rows.back().stop_tokens[0].size(), 34u);
  EXPECT_EQ(rows.back().context_size, 4096u);
  EXPECT_FLOAT_EQ(rows[0].repeat_penalty, 1.05f);
  EXPECT_EQ(rows[6].top_k, 64u);
}

TEST(BuiltinCatalogue, ranks_compare_the_whole_id) {
  // Ranks may tie, as qwen3.5:2b and gemma4:e2b do at 3. An id outside the ranked set gives 0, and
  // one capital letter or a trailing space is enough to fall outside it.
  std::vector<std::pair<std::string, int>> cases = {
      {"gemma3:1b", 1},  {"gemma3:4b", 2},      {"qwen3.5:2b", 3},     {"gemma4:e2b", 3},  {"qwen3.5:4b", 4},
      {"qwen3.5:9b", 5}, {"gemma4:e4b", 5},     {"gemma4:12b", 6},     {"qwen3.5:9b-q8", 7},
      {"gemma4:26b-a4b", 8}, {"qwen3.5:27b", 9}, {"qwen3.8:27b", 9},   {"hymt2:1.8b", 0},  {"", 0},
      {"QWEN3.5:2B", 0}, {"gemma3:1b ", 0},     {"ext:0123456789ab", 0},
  };
  for (const auto& [id, rank] : cases) EXPECT_EQ(rank_builtin_model_code(id), rank) << id;
}

TEST(BuiltinCatalogue, the_best_available_model_for_summaries) {
  // The list is taken by value and lives until the name has been copied into the returned string.
  // "(none)" stands for no pick, so the cases compare plain text.
  auto pick = [](std::vector<BuiltinModelInfo> models) -> std::string {
    auto best = pick_best_builtin_model(models);
    return best ? best->name : "(none)";
  };
  // Both models rank 5. The next line swaps them and the winner changes, so the caller's list
  // order settles a tie.
  EXPECT_EQ(pick({model("qwen3.5:9b", true), model("gemma4:e4b", true)}), "gemma4:e4b") << "equal ranks: the later";
  EXPECT_EQ(pick({model("gemma4:e4b", true), model("qwen3.5:9b", true)}), "qwen3.5:9b");
  // Ranks 4, 6 and 1: the highest wins from the middle of the list, so position matters only for
  // ties.
  EXPECT_EQ(pick({model("qwen3.5:4b", true), model("gemma4:12b", true), model("gemma3:1b", true)}), "gemma4:12b");
  // Rank 0 alone does not rule a model out: the translation model is refused here, while an "ext:"
  // model, also rank 0, is picked on the next line because the rank 9 model is not downloaded.
  EXPECT_EQ(pick({model("hymt2:1.8b", true)}), "(none)");
  EXPECT_EQ(pick({model("ext:0123456789ab", true), model("qwen3.5:27b", false)}), "ext:0123456789ab");
  EXPECT_EQ(pick({model("gemma3:1b", true), model("ext:0123456789ab", true)}), "gemma3:1b");
  EXPECT_EQ(pick({}), "(none)");
  // A file another program holds that the helper cannot run (an embedding model) is never offered
  // for summaries, though its file is there.
  auto embedding = model("ext:290e5ce3f2aa", true);
  // The status stays available, so this flag alone must keep the model out.
  embedding.supported = false;
  EXPECT_EQ(pick({embedding}), "(none)");
  // The unusable file stands second, where the tie rule would favour it if it counted at all.
  EXPECT_EQ(pick({model("ext:0123456789ab", true), embedding}), "ext:0123456789ab");
  // Nor is the first part of a split model whose other parts are not there: the helper cannot load it.
  auto split = model("ext:5b1c0e7d9a22", true);
  // The status still says available here too; the reason and the missing parts must exclude the
  // file.
  split.reason = "split_incomplete";
  split.missing_parts = std::pair<std::uint32_t, std::uint32_t>{1, 3};
  EXPECT_EQ(pick({split}), "(none)");
  EXPECT_EQ(pick({model("ext:0123456789ab", true), split}), "ext:0123456789ab");
}

TEST(BuiltinCatalogue, the_largest_models_need_a_large_usable_card) {
  struct Case {
    GpuState state;
    std::optional<std::uint64_t> vram;
    bool allowed;
  };
  // With "vram_low" even a usable 24576 MB card counts for nothing, while "pack_missing" and
  // "load_failed" still let cards count. In the third case the larger card is unusable, so 8192 is
  // the largest. The last two cases sit on both sides of the limit: 23500 is enough, 23499 is not.
  std::vector<Case> cases = {
      {gpu("vram_low", {{24576, true}}), std::nullopt, false},
      {gpu("no_card", {}), std::nullopt, false},
      {gpu("ok", {{8192, true}, {24576, false}}), 8192, false},
      {gpu("pack_missing", {{23500, true}}), 23500, true},
      {gpu("load_failed", {{23499, true}}), 23499, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(largest_usable_vram_mb(c.state), c.vram) << c.state.reason;
    for (const char* id : {"gemma4:26b-a4b", "qwen3.5:27b", "qwen3.8:27b"})
      EXPECT_EQ(large_model_gpu_allowed(id, c.state), c.allowed) << id << " " << c.state.reason;
    // Only the three large ids are gated, so this one passes even with no card.
    EXPECT_TRUE(large_model_gpu_allowed("gemma4:12b", c.state));
    // The capital letter makes this an id the gate does not know, and an unknown id is allowed.
    EXPECT_TRUE(large_model_gpu_allowed("Qwen3.5:27b", c.state)) << "ids match case-sensitively";
  }
}

TEST(BuiltinCatalogue, recommendation_by_graphics_memory_then_memory) {
  constexpr std::uint64_t gib = 1073741824ULL;
  struct Case {
    std::uint64_t memory;
    std::optional<std::uint64_t> vram;
    const char* model;
  };
  // Each limit is tried at its value and one below. A card's memory overrides total memory in both
  // directions: 8 GiB with 23500 MB gets the largest model, 64 GiB with 11499 MB does not. Without
  // a card, one byte under 12 GiB counts as two whole units of 4 GiB and gives gemma4:e2b, as does
  // an unknown total of 0.
  for (const auto& c : std::vector<Case>{
           {8 * gib, 23500, "gemma4:26b-a4b"},
           {8 * gib, 23499, "gemma4:12b"},
           {8 * gib, 11500, "gemma4:12b"},
           {64 * gib, 11499, "gemma4:e4b"},
           {64 * gib, 4096, "gemma4:e4b"},
           {12 * gib, std::nullopt, "gemma4:e4b"},
           {12 * gib - 1, std::nullopt, "gemma4:e2b"},
           {0, std::nullopt, "gemma4:e2b"},
       })
    EXPECT_EQ(recommend_builtin_model_for(c.memory, c.vram), c.model) << c.memory << " " << c.vram.value_or(0);
}

TEST(BuiltinCatalogue, the_recommendation_reads_the_cards_through_nvidia_smi) {
  testing::ScopedRuntimeRoot root;
  ScopedEnv path("PATH", fmt::format("{}:{}", TOVRINAX_STAND_IN_BIN_DIR, std::getenv("PATH")));
  GpuPackState pack(root.path());
  {
    ScopedEnv cards("NVIDIA_SMI_STAND_IN_CARDS", "NVIDIA GeForce RTX 4090,24564,20000");
    // The pack keeps its verdict after the first probe, so each change of the variables needs a
    // new computation before the recommendation can see it.
    recompute_gpu_state(pack);
    EXPECT_EQ(recommend_builtin_model(pack), "gemma4:26b-a4b");
  }
  {
    ScopedEnv cards("NVIDIA_SMI_STAND_IN_CARDS", "NVIDIA GeForce RTX 4070,12282,11000");
    recompute_gpu_state(pack);
    // 12282 MB lies between the limits 11500 and 23500.
    EXPECT_EQ(recommend_builtin_model(pack), "gemma4:12b");
    // The card list is still set, but this verdict keeps the cards from counting. The answer then
    // depends on the memory of the computer running the test, so two models are accepted.
    ScopedEnv simulate("TOVRINAX_GPU_SIMULATE", "driver_old");
    recompute_gpu_state(pack);
    auto by_memory = recommend_builtin_model(pack);
    EXPECT_TRUE(by_memory == "gemma4:e2b" || by_memory == "gemma4:e4b") << "the cards do not count: " << by_memory;
  }
  // Both scopes have ended, so this replaces the verdict drawn from their variables.
  recompute_gpu_state(pack);
}

TEST(BuiltinCatalogue, a_release_candidate_may_be_told_which_model_to_propose) {
  struct Case {
    const char* value;
    bool release_candidate;
    std::optional<std::string> forced;
  };
  // Trimming covers the ideographic space U+3000 as well as ASCII blanks, and a value with nothing
  // left counts as unset, not as an empty name. The last case shows that a good value is ignored
  // outside a release candidate.
  for (const auto& [value, release_candidate, forced] : std::vector<Case>{
           {" qwen3.5:9b\n", true, "qwen3.5:9b"},
           {"\u3000x\u3000", true, "x"},
           {"   ", true, std::nullopt},
           {nullptr, true, std::nullopt},
           {"qwen3.5:9b", false, std::nullopt},
       })
    EXPECT_EQ(summary_model_override(value, release_candidate), forced) << (value ? value : "(unset)");
}

TEST(BuiltinCatalogue, the_maintainers_file_adds_and_replaces_rows_but_never_unsafe_ones) {
  TempDir dir;
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // read. The first row is new and the second replaces a built-in one. The other three must be
  // dropped: a file name that climbs out of its directory, an address with a ".." segment, and a
  // row without a size.
  std::ofstream(dir / "catalogue.json") << R"({"models": [
    {"id": "test:3m", "gguf_file": "test-3m.gguf", "size_mb": 3,
     "url": "https://huggingface.co/test/test-GGUF/resolve/0123456789abcdef0123456789abcdef01234567/test-3m.gguf"},
    {"id": "gemma4:e2b", "gguf_file": "small.gguf", "size_mb": 5, "url": "https://huggingface.co/a/b/resolve/main/small.gguf"},
    {"id": "escape", "gguf_file": "../x.gguf", "size_mb": 1, "url": ""},
    {"id": "escape2", "gguf_file": "x.gguf", "size_mb": 1, "url": "https://huggingface.co/a/../resolve/main/x.gguf"},
    {"id": "no-size", "gguf_file": "x.gguf", "url": ""}
  ]})";
  ScopedEnv file(model_catalogue_variable, (dir / "catalogue.json").string());
  auto rows = builtin_model_catalogue();
  // Thirteen built-in rows plus one new one; the replacement does not add to the count. The test
  // stops here on another size because the indexes below need all 14.
  ASSERT_EQ(rows.size(), 14u);
  // A replaced row keeps its place in the table, and a new one goes to the end.
  EXPECT_EQ(rows[6].id, "gemma4:e2b");
  EXPECT_EQ(rows[6].size_mb, 5u);
  EXPECT_EQ(rows[6].gguf_file, "small.gguf");
  EXPECT_EQ(rows[13].id, "test:3m");
  // The row gave no display name, so its id serves.
  EXPECT_EQ(rows[13].display_name, "test:3m");
}

TEST(BuiltinCatalogue, a_record_as_the_pages_read_it) {
  auto rows = builtin_model_catalogue();
  auto info = builtin_info_from_entry(rows[0], "/models/Qwen3.5-2B-GGUF/Qwen3.5-2B-Q4_K_M.gguf",
                                      BuiltinModelStatus::downloading(42));
  auto json = to_json(info);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // The order of the keys is compared too, so a record written with sorted keys would fail.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "display_name", "status", "path", "size_mb", "context_size",
                                            "description", "gguf_file", "family", "recommended_vram_mb", "legacy",
                                            "external", "source", "supported", "found_in", "has_vision", "reason",
                                            "missing_parts", "file_check"}));
  EXPECT_EQ(json["status"], (Json{{"type", "downloading"}, {"progress", 42}}));
  EXPECT_EQ(to_json(BuiltinModelStatus::corrupted(10, 900)),
            (Json{{"type", "corrupted"}, {"file_size", 10}, {"expected_min_size", 900}}));
  EXPECT_EQ(to_json(BuiltinModelStatus::error("x"))["type"], "error");
  // The byte 0xFF never occurs in valid UTF-8.
  info.path = "/models/\xff.gguf";
  // EXPECT_THROW checks only the type. The inner handler checks the text, which names the faulty
  // field, and throws again so that the outer check still sees the error.
  EXPECT_THROW(
      {
        try {
          to_json(info);
        } catch (const RecordError& error) {
          EXPECT_STREQ(error.what(), "path contains invalid UTF-8 characters");
          throw;
        }
      },
      RecordError);
}

}  // namespace
}  // namespace tovrinax
