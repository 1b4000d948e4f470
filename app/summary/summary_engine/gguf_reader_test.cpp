#include "summary/summary_engine/gguf_reader.hpp"

#include "testing/gguf_writer.hpp"
#include "testing/real_models.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tovrinax {
namespace {

using testing::GgufWriter;
using testing::TempDir;

GgufWriter llama_header() {
  GgufWriter gguf;
  gguf.string("general.name", "Llama 3 8B Instruct")
      .string_array("tokenizer.ggml.tokens", {"<s>", "</s>", "hello"})
      .string("general.architecture", "llama")
      .f32("llama.rope.freq_base", 500000.0f)
      .u32("llama.block_count", 32)
      .u64("llama.context_length", 8192)
      .u32("llama.embedding_length", 4096)
      .u32("llama.attention.head_count", 32)
      .u32("llama.attention.head_count_kv", 8)
      .boolean("general.quantized", true)
      .u32_array("tokenizer.ggml.token_type", 3);
  return gguf;
}

TEST(GgufReader, the_numbers_of_the_architecture_and_the_name) {
  auto metadata = read_gguf_metadata_bytes(llama_header().bytes());
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->architecture, "llama");
  EXPECT_EQ(metadata->name, "Llama 3 8B Instruct");
  EXPECT_EQ(metadata->block_count, 32u);
  EXPECT_EQ(metadata->context_length, 8192u);
  EXPECT_EQ(metadata->embedding_length, 4096u);
  EXPECT_EQ(metadata->head_count, 32u);
  EXPECT_EQ(metadata->head_count_kv, 8u);
  EXPECT_FALSE(metadata->is_embedding);
}

TEST(GgufReader, signed_values_are_sign_extended_and_the_first_pair_of_a_key_counts) {
  GgufWriter gguf;
  gguf.string("general.architecture", "qwen3").i32("qwen3.block_count", -1).u32("qwen3.block_count", 7);
  auto metadata = read_gguf_metadata_bytes(gguf.bytes());
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->block_count, UINT64_MAX);
}

TEST(GgufReader, embedding_models_by_pooling_type_or_name) {
  GgufWriter pooled;
  pooled.string("general.architecture", "bert").u32("bert.pooling_type", 0);
  EXPECT_TRUE(read_gguf_metadata_bytes(pooled.bytes())->is_embedding);
  GgufWriter named;
  named.string("general.architecture", "qwen3").string("general.name", "Qwen3 Embedding 0.6B");
  EXPECT_TRUE(read_gguf_metadata_bytes(named.bytes())->is_embedding);
}

TEST(GgufReader, headers_it_refuses) {
  std::string long_string(1048577, 'x');
  std::vector<std::pair<std::string, std::string>> cases = {
      {"version 1", GgufWriter(1).string("general.architecture", "llama").bytes()},
      {"another magic", GgufWriter(3, "GGUG").string("general.architecture", "llama").bytes()},
      {"no architecture", GgufWriter().string("general.name", "x").bytes()},
      {"an empty architecture", GgufWriter().string("general.architecture", "").bytes()},
      {"a string over 1 MiB", GgufWriter().string("general.architecture", "llama").string("x", long_string).bytes()},
      {"too many pairs", GgufWriter().string("general.architecture", "llama").claim_pairs(100001).bytes()},
      {"more pairs than the file holds", GgufWriter().string("general.architecture", "llama").claim_pairs(2).bytes()},
      {"an unknown type",
       GgufWriter().string("general.architecture", "llama").raw(std::string("\x01\0\0\0\0\0\0\0k\x0d\0\0\0", 13)).claim_pairs(2).bytes()},
      {"a nested array",
       GgufWriter().string("general.architecture", "llama")
           .raw(std::string("\x01\0\0\0\0\0\0\0k\x09\0\0\0\x09\0\0\0\x01\0\0\0\0\0\0\0", 25)).claim_pairs(2).bytes()},
      {"an array longer than the file",
       GgufWriter().string("general.architecture", "llama")
           .raw(std::string("\x01\0\0\0\0\0\0\0k\x09\0\0\0\x0a\0\0\0", 17) + std::string("\xff\xff\xff\xff\xff\xff\xff\x0f", 8))
           .claim_pairs(2).bytes()},
      {"an array of strings longer than the file",
       GgufWriter().string("general.architecture", "llama")
           .raw(std::string("\x01\0\0\0\0\0\0\0k\x09\0\0\0\x08\0\0\0", 17) + std::string("\x00\x00\x00\x00\x00\x00\x00\x10", 8))
           .claim_pairs(2).bytes()},
      {"a string length beyond the file", GgufWriter().raw(std::string("\x10\0\0\0\0\0\0\0ab", 10)).claim_pairs(1).bytes()},
      {"nothing", ""},
  };
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(read_gguf_metadata_bytes(bytes)) << what;
  EXPECT_TRUE(read_gguf_metadata_bytes(
      GgufWriter().string("general.architecture", "llama").string("x", std::string(1048576, 'x')).bytes()))
      << "1 MiB itself is accepted";
}

TEST(GgufReader, every_truncation_of_a_header_is_refused) {
  auto bytes = llama_header().bytes();
  for (std::size_t size = 0; size < bytes.size(); ++size)
    EXPECT_FALSE(read_gguf_metadata_bytes(std::string_view(bytes).substr(0, size))) << size;
}

TEST(GgufReader, a_file_is_read_like_its_bytes_across_the_read_buffer) {
  TempDir dir;
  GgufWriter gguf;
  // Arrays larger than the 64 KiB buffer are skipped by seeking past them.
  gguf.u32_array("big", 70000).string("general.architecture", "gemma3").u32_array("big2", 20000).u32("gemma3.block_count", 26);
  testing::write_file(dir / "model.gguf", gguf.bytes(), 60 << 20);
  auto metadata = read_gguf_metadata(dir / "model.gguf");
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->architecture, "gemma3");
  EXPECT_EQ(metadata->block_count, 26u);
  EXPECT_FALSE(read_gguf_metadata(dir / "missing.gguf"));
  EXPECT_FALSE(read_gguf_metadata(dir.path())) << "a folder";
}

using models::ModelFileProblem;

// A small model of two tensors, whole: the shape every case below damages in one place.
GgufWriter two_tensors() {
  GgufWriter gguf;
  gguf.string("general.architecture", "llama").tensor("token_embd.weight", {64, 8}).tensor("output_norm.weight", {64}, 1);
  return gguf;
}

struct DamageCase {
  std::string what;
  std::string bytes;
  std::uint64_t size;  // of the file written
  std::optional<ModelFileProblem> problem;
  std::uint64_t described = 0;
};

TEST(GgufFileCheck, a_table_of_whole_and_damaged_files) {
  auto whole = two_tensors();
  auto beyond = two_tensors().tensor("huge.weight", {1u << 20, 1u << 10});
  std::vector<DamageCase> cases = {
      {"whole", whole.bytes(), whole.whole_size(), std::nullopt},
      {"with more after it than its tensors", whole.bytes(), whole.whole_size() + 4096, std::nullopt},
      {"no tensors at all", GgufWriter().string("general.architecture", "llama").bytes(), 1 << 20, std::nullopt},
      {"its last tensor cut short", whole.bytes(), whole.whole_size() - 1, ModelFileProblem::cut, whole.whole_size()},
      {"nothing past its table", whole.bytes(), whole.bytes().size(), ModelFileProblem::cut, whole.whole_size()},
      {"a tensor beyond the end of the file", beyond.bytes(), whole.whole_size(), ModelFileProblem::cut, beyond.whole_size()},
      {"cut inside its table", whole.bytes().substr(0, whole.bytes().size() - 40), 0, ModelFileProblem::cut},
      {"cut inside its pairs", whole.bytes().substr(0, 30), 0, ModelFileProblem::cut},
      {"2^62 tensors", two_tensors().claim_tensors(std::uint64_t(1) << 62).bytes(), 1 << 20, ModelFileProblem::bad_header},
      {"a tensor that does not follow the one before",
       GgufWriter().string("general.architecture", "llama").tensor("a", {64}).tensor("b", {64}, 0, 1 << 30).bytes(), 1 << 20,
       ModelFileProblem::bad_header},
      {"a tensor of an unknown type",
       GgufWriter().string("general.architecture", "llama").tensor("a", {64}, 31).bytes(), 1 << 20, ModelFileProblem::bad_header},
      {"a row that does not fill its blocks",
       GgufWriter().string("general.architecture", "llama").tensor("a", {48, 2}, 8).bytes(), 1 << 20, ModelFileProblem::bad_header},
      {"five dimensions",
       GgufWriter().string("general.architecture", "llama").tensor("a", {1, 1, 1, 1, 1}).bytes(), 1 << 20,
       ModelFileProblem::bad_header},
      {"an alignment that is no power of two",
       GgufWriter().string("general.architecture", "llama").u32("general.alignment", 48).tensor("a", {64}).bytes(), 1 << 20,
       ModelFileProblem::bad_header},
      {"another file under a model's name", std::string("\x08\x03\x12\x05onnx", 8), 1 << 20, ModelFileProblem::not_a_model},
      {"an empty file", "", 0, ModelFileProblem::not_a_model},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // The file through its buffered reader, and the same bytes in memory.
    testing::write_file(dir / "model.gguf", c.bytes, c.size);
    std::string in_memory = c.bytes;
    in_memory.resize(std::max<std::uint64_t>(c.size, c.bytes.size()), '\0');
    if (c.size != 0 && c.size < c.bytes.size()) in_memory.resize(c.size);
    for (const auto& check : {check_gguf_file(dir / "model.gguf"), check_gguf_bytes(in_memory)}) {
      ASSERT_EQ(check.damage.has_value(), c.problem.has_value()) << c.what << (check.damage ? ": " + check.damage->detail : "");
      if (!c.problem) continue;
      EXPECT_EQ(check.damage->problem, *c.problem) << c.what << ": " << check.damage->detail;
      EXPECT_EQ(check.damage->described_size, c.described) << c.what;
    }
  }
}

TEST(GgufFileCheck, the_real_model_whole_and_cut_at_ten_fifty_and_ninety_nine_percent) {
  auto real = testing::real_model("smollm2-135m-instruct");
  if (!real) GTEST_SKIP() << real.error();
  auto size = std::filesystem::file_size(*real);
  auto whole = check_gguf_file(*real);
  EXPECT_FALSE(whole.damage) << whole.damage->detail;
  ASSERT_TRUE(whole.metadata);
  EXPECT_EQ(whole.metadata->architecture, "llama");

  TempDir dir;
  // One copy, cut shorter and shorter.
  auto cut = dir / "model.gguf";
  std::filesystem::copy_file(*real, cut);
  for (unsigned percent : {99u, 50u, 10u}) {
    std::filesystem::resize_file(cut, size * percent / 100);
    auto check = check_gguf_file(cut);
    ASSERT_TRUE(check.damage) << percent << " %";
    EXPECT_EQ(check.damage->problem, ModelFileProblem::cut) << percent << " %";
    EXPECT_EQ(check.damage->described_size, size) << percent << " %: the table describes the whole file";
    EXPECT_TRUE(check.metadata) << "the header is still there at " << percent << " %";
  }
}

TEST(GgufFileCheck, a_voice_model_renamed_as_a_gguf_is_no_model) {
  auto voice = testing::real_model("voice-john");
  if (!voice) GTEST_SKIP() << voice.error();
  TempDir dir;
  std::filesystem::copy_file(*voice, dir / "voice.gguf");
  auto check = check_gguf_file(dir / "voice.gguf");
  ASSERT_TRUE(check.damage);
  EXPECT_EQ(check.damage->problem, ModelFileProblem::not_a_model);
  EXPECT_FALSE(check.metadata);
}

}  // namespace
}  // namespace tovrinax
