#include "summary/summary_engine/external_models.hpp"

#include "builtin_catalogue/catalogue_file.hpp"
#include "models/models_path.hpp"
#include "summary/summary_engine/model_lookup.hpp"

#include "testing/captured_log.hpp"
#include "testing/chat_templates.hpp"
#include "testing/gguf_writer.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fstream>

namespace tovrinax {
namespace {

namespace fs = std::filesystem;
using testing::GgufWriter;
using testing::ScopedEnv;
using testing::TempDir;

using testing::mib;

std::string header(const std::string& architecture, std::optional<std::string> name = std::nullopt) {
  GgufWriter gguf;
  gguf.string("general.architecture", architecture);
  if (name) gguf.string("general.name", *name);
  gguf.u64(architecture + ".context_length", 131072).u32(architecture + ".block_count", 28)
      .u32(architecture + ".embedding_length", 2048).u32(architecture + ".attention.head_count", 16)
      .u32(architecture + ".attention.head_count_kv", 8);
  return gguf.bytes();
}

// A private home and computer (no LM Studio, no Ollama unless a test makes them) and data folder.
class ExternalModels : public ::testing::Test {
 protected:
  ExternalModels() : home_env_("HOME", home_.path().string()), ollama_env_("OLLAMA_MODELS", std::nullopt) {}
  void add_folder(const fs::path& folder) {
    auto file = load_model_sources(data_.path());
    file.custom.push_back(folder.string());
    ASSERT_EQ(save_model_sources(data_.path(), file), std::nullopt);
  }
  const ExternalModel* by_file(const std::vector<ExternalModel>& models, const std::string& name) {
    for (const auto& model : models)
      if (model.path.filename() == name) return &model;
    return nullptr;
  }

  testing::CapturedLog log_;
  TempDir home_, data_, folder_, machine_;  // machine_: the folder that stands for "/"
  ScopedEnv home_env_, ollama_env_;
  std::shared_ptr<models::ModelsRoot> root_ = std::make_shared<models::ModelsRoot>();
  BuiltinModelFiles files_{root_, machine_.path()};  // the lookups' root and the scans' list
};

// A built-in model's file: its download under the models root, else a matching file of an outside
// folder, else where its download would go; an outside model's own file; no file for an unknown id.
TEST_F(ExternalModels, a_builtin_model_file_is_its_download_else_an_outside_copy_else_where_it_would_go) {
  auto catalogue = data_.path() / "catalogue.json";
  std::ofstream(catalogue) << R"({"models": [{"id": "tiny:1b", "gguf_file": "Tiny-1B-Q4.gguf", "size_mb": 60,
                                   "url": "https://huggingface.co/org/tiny/resolve/main/Tiny-1B-Q4.gguf"}]})";
  ScopedEnv catalogue_env(model_catalogue_variable, catalogue.string());
  TempDir base;
  root_->set(base.path() / "models");
  const fs::path repository_file = base.path() / "models" / "tiny" / "Tiny-1B-Q4.gguf";
  const fs::path category_file = base.path() / "models" / "summary" / "Tiny-1B-Q4.gguf";
  EXPECT_EQ(resolve_builtin_model_path(&files_, base.path(), "tiny:1b"), repository_file) << "nothing anywhere";

  auto outside = folder_.path() / "tiny-1b-q4.gguf";  // letter case aside, the same name
  testing::write_file(outside, header("llama"), 60 * mib);
  add_folder(folder_.path());
  scan_external_models(files_.external, data_.path());
  EXPECT_EQ(resolve_builtin_model_path(&files_, base.path(), "tiny:1b"), outside);

  testing::write_file(category_file, "x");
  EXPECT_EQ(resolve_builtin_model_path(&files_, base.path(), "tiny:1b"), category_file);
  testing::write_file(repository_file, "x");
  EXPECT_EQ(resolve_builtin_model_path(&files_, base.path(), "tiny:1b"), repository_file) << "the download's own folder first";

  root_->set(base.path() / "chosen");
  EXPECT_EQ(resolve_builtin_model_path(&files_, base.path(), "tiny:1b"), outside) << "nothing under the chosen root";
  EXPECT_EQ(resolve_builtin_model_path(&files_, base.path(), external_model_id(outside)), outside);
  EXPECT_EQ(resolve_builtin_model_path(&files_, base.path(), "nope:1b").error(), "Unknown model: nope:1b");
}

TEST_F(ExternalModels, a_folder_with_split_parts_a_projector_and_files_that_are_no_models) {
  auto root = folder_.path();
  testing::write_file(root / "llama" / "Llama-3-8B.Q4_K_M.gguf", header("llama", "Meta Llama 3 8B"), 60 * mib);
  testing::write_file(root / "llama" / "mmproj-model-f16.gguf", header("clip"), 60 * mib);
  testing::write_file(root / "split" / "Qwen3-32B-00001-of-00003.gguf", header("qwen3"), 60 * mib);
  testing::write_file(root / "split" / "Qwen3-32B-00003-of-00003.gguf", header("qwen3"), 60 * mib);
  // "-of-" as a word of a name, in a whole file and in the parts of a split one.
  testing::write_file(root / "cot" / "SmolLM2-Chain-of-Thought-Q8_0.gguf", header("llama", "Chain of Thought"), 60 * mib);
  testing::write_file(root / "moe" / "Mixture-of-Experts-00001-of-00002.gguf", header("llama", "Mixture of Experts"), 60 * mib);
  testing::write_file(root / "moe" / "Mixture-of-Experts-00002-of-00002.gguf", header("llama"), 60 * mib);
  // A split whose first part holds the header alone, as the splitter writes it when asked to.
  testing::write_file(root / "lean" / "Lean-7B-00001-of-00002.gguf", header("llama", "Lean 7B"), 2 * mib);
  // A later part's header holds the split's keys and no architecture.
  const std::string part_header = GgufWriter().u32("split.no", 1).u32("split.count", 2).bytes();
  testing::write_file(root / "lean" / "Lean-7B-00002-of-00002.gguf", part_header, 60 * mib);
  testing::write_file(root / "small.gguf", header("llama"), 49 * mib);
  testing::write_file(root / "old.gguf", GgufWriter(1).string("general.architecture", "llama").bytes(), 60 * mib);
  testing::write_file(root / "truncated.gguf", header("llama").substr(0, 40), 60 * mib);
  std::string hostile = GgufWriter().string("general.architecture", "llama").claim_pairs(99999).bytes();
  testing::write_file(root / "hostile.gguf", hostile + std::string(64, '\xff'), 60 * mib);
  testing::write_file(root / "embed.gguf", GgufWriter().string("general.architecture", "bert").u32("bert.pooling_type", 1).bytes(), 60 * mib);
  testing::write_file(root / "notes.txt", "x", 60 * mib);
  testing::write_file(root / "voice.gguf", std::string("\x08\x03\x12\x05onnx", 8), 60 * mib);
  GgufWriter cut;
  cut.string("general.architecture", "llama").tensor("token_embd.weight", {1u << 20, 100});  // 400 MiB of f32
  testing::write_file(root / "cut.gguf", cut.bytes(), 60 * mib);
  testing::write_file(root / "cut-small.gguf", cut.bytes(), 10 * mib);
  files_.external.growth.set_settling(std::chrono::seconds(0));  // written just now, yet no copy under way
  add_folder(root);

  auto models = scan_external_models(files_.external, data_.path());
  std::vector<std::string> files;
  for (const auto& model : models) files.push_back(model.path.filename().string());
  EXPECT_EQ(files, (std::vector<std::string>{"SmolLM2-Chain-of-Thought-Q8_0.gguf", "Lean-7B-00001-of-00002.gguf", "Llama-3-8B.Q4_K_M.gguf",
                                             "Mixture-of-Experts-00001-of-00002.gguf", "Qwen3-32B-00001-of-00003.gguf", "cut.gguf",
                                             "cut-small.gguf", "embed.gguf", "hostile.gguf", "old.gguf", "truncated.gguf",
                                             "voice.gguf"}))
      << "supported first, then by name; a file that is no model or a damaged one is listed to be deleted";
  // What is wrong with each, from its header and tensor table; none of them runs.
  for (auto [file, problem] : std::vector<std::pair<std::string, std::optional<models::ModelFileProblem>>>{
           {"cut.gguf", models::ModelFileProblem::cut},
           {"cut-small.gguf", models::ModelFileProblem::cut},
           {"old.gguf", models::ModelFileProblem::bad_header},
           {"truncated.gguf", models::ModelFileProblem::bad_header},
           {"hostile.gguf", models::ModelFileProblem::bad_header},
           {"voice.gguf", models::ModelFileProblem::not_a_model},
           {"embed.gguf", std::nullopt}}) {
    const auto* model = by_file(models, file);
    ASSERT_TRUE(model) << file;
    EXPECT_EQ(model->damage.transform([](const auto& d) { return d.problem; }), problem) << file;
    EXPECT_FALSE(model->supported) << file;
    EXPECT_FALSE(model->copying) << file;
    EXPECT_FALSE(find_external_model_by_id(files_.external, model->entry.id)) << file;
  }
  EXPECT_EQ(by_file(models, "cut.gguf")->damage->described_size, cut.whole_size());
  EXPECT_EQ(by_file(models, "voice.gguf")->entry.display_name, "voice") << "a file without a header is named by its file";
  auto skipped = skipped_model_files(root);
  ASSERT_EQ(skipped.size(), 1u) << "the file too small to be a model is named, with its size; the cut one is listed";
  EXPECT_EQ(skipped[0].path.filename(), "small.gguf");
  EXPECT_EQ(skipped[0].bytes, 49 * mib);

  const auto* llama = by_file(models, "Llama-3-8B.Q4_K_M.gguf");
  ASSERT_TRUE(llama);
  EXPECT_TRUE(llama->entry.id.starts_with("ext:"));
  EXPECT_EQ(llama->entry.id.size(), 16u);
  EXPECT_EQ(llama->entry.display_name, "Meta Llama 3 8B") << "the file's own name, not its file name or id";
  EXPECT_EQ(llama->entry.prompt_family, "llama3");
  EXPECT_FLOAT_EQ(llama->entry.temperature, 0.1f);
  EXPECT_EQ(llama->entry.context_size, 32768u) << "131072 clamped";
  EXPECT_EQ(llama->entry.n_layers, 28u);
  EXPECT_EQ(llama->entry.size_mb, 60u);
  EXPECT_DOUBLE_EQ(llama->entry.kv_cache_mb_per_1k, 128.0 * 8 * 28 * 4000 / 1048576.0);
  EXPECT_EQ(llama->entry.gguf_file, llama->path.string());
  EXPECT_TRUE(llama->has_vision);
  EXPECT_TRUE(llama->supported);
  EXPECT_EQ(llama->found_in, root.string());
  EXPECT_EQ(llama->source_kind, ModelSourceKind::folder);

  const auto* split = by_file(models, "Qwen3-32B-00001-of-00003.gguf");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->reason, "split_incomplete");
  EXPECT_EQ(split->missing_parts, (std::pair<std::uint32_t, std::uint32_t>{1, 3}));
  EXPECT_EQ(split->entry.size_mb, 120u) << "the parts that are there, together";
  EXPECT_EQ(by_file(models, "Lean-7B-00001-of-00002.gguf")->entry.size_mb, 62u);
  EXPECT_EQ(split->entry.prompt_family, "qwen3.5_nonthinking");
  EXPECT_FALSE(split->has_vision);

  const auto* embed = by_file(models, "embed.gguf");
  ASSERT_TRUE(embed);
  EXPECT_FALSE(embed->supported);
  EXPECT_EQ(embed->entry.prompt_family, "");
  EXPECT_FALSE(find_external_model_by_id(files_.external, embed->entry.id));
  EXPECT_EQ(find_external_model_by_id(files_.external, llama->entry.id)->gguf_file, llama->path.string());
  EXPECT_FALSE(find_external_model_by_id(files_.external, "ext"));

  EXPECT_EQ(log_.count("INFO", "app_lib::summary::summary_engine::external_models", "truncated.gguf"), 1u);
  EXPECT_EQ(log_.count("INFO", "app_lib::summary::summary_engine::external_models", "hostile.gguf"), 1u);
  EXPECT_EQ(log_.count("INFO", "app_lib::summary::summary_engine::external_models", "external built-in AI models: 12 found"), 1u);

  testing::write_file(root / "split" / "Qwen3-32B-00002-of-00003.gguf", header("qwen3"), 60 * mib);
  models = scan_external_models(files_.external, data_.path());
  EXPECT_EQ(by_file(models, "Qwen3-32B-00001-of-00003.gguf")->reason, std::nullopt) << "all parts there";
  EXPECT_EQ(by_file(models, "Qwen3-32B-00001-of-00003.gguf")->entry.size_mb, 180u);
  EXPECT_EQ(models.size(), 12u) << "the other parts are never listed on their own";

  // A later part cut short of what its own header describes (its copy stopped, or is under way):
  // the model is damaged, or still being copied, though its first part is whole.
  GgufWriter cut_part;
  cut_part.u32("split.no", 1).u32("split.count", 3).tensor("blk.9.ffn_up.weight", {1u << 20, 100});  // 400 MiB of f32
  testing::write_file(root / "split" / "Qwen3-32B-00002-of-00003.gguf", cut_part.bytes(), 60 * mib);
  models = scan_external_models(files_.external, data_.path());
  const auto* cut_split = by_file(models, "Qwen3-32B-00001-of-00003.gguf");
  ASSERT_TRUE(cut_split);
  ASSERT_TRUE(cut_split->damage);
  EXPECT_EQ(cut_split->damage->problem, models::ModelFileProblem::cut);
  EXPECT_EQ(cut_split->damage->described_size, 120 * mib + cut_part.whole_size()) << "the parts together, as they should be";
  EXPECT_FALSE(cut_split->supported);
  EXPECT_FALSE(find_external_model_by_id(files_.external, cut_split->entry.id));
  files_.external.growth.set_settling(std::chrono::seconds(3600));
  models = scan_external_models(files_.external, data_.path());
  EXPECT_TRUE(by_file(models, "Qwen3-32B-00001-of-00003.gguf")->copying) << "a part written just now is a copy under way";
}

// Qwen 3's and Mistral's, in short.
const std::string qwen3_template = testing::smollm2_chat_template + "{% if enable_thinking is defined and enable_thinking is false %}"
                                                     "{{ '<think>\n\n</think>\n\n' }}{% endif %}";
const std::string mistral_template = "{{ bos_token }}{% for message in messages %}[INST] {{ message['content'] }} [/INST]{% endfor %}";

// A file is prompted in the format its own template writes; the architecture's family stays where
// the template writes that family's turns or the file has none, and a catalogue model found in an
// outside folder keeps its catalogue row's family whatever its file carries.
// A file name that is not UTF-8 (copied from an older disk in Latin-1) can be neither written in
// the list the pages read nor named to the helper: such files are passed over, so the list and the
// other models of the folder stay usable.
TEST_F(ExternalModels, a_file_or_folder_named_in_another_encoding_is_passed_over_and_the_rest_is_listed) {
  auto root = home_ / ".lmstudio" / "models" / "pub";
  testing::write_file(root / "repo" / "Caf\xc3\xa9 Q4_K_M.gguf", header("llama", "Good"), 60 * mib);
  testing::write_file(root / "repo" / "caf\xe9-Q4_0.gguf", header("llama", "Latin-1 file"), 60 * mib);
  testing::write_file(root / "d\xe9p\xf4t" / "f16.gguf", header("llama", "Latin-1 folder"), 60 * mib);
  testing::write_file(root / "repo" / "petit-\xe9.gguf", header("llama"), 10 * mib);
  auto models = scan_external_models(files_.external, data_.path());
  std::vector<std::string> names;
  for (const auto& model : models) names.push_back(model.entry.display_name);
  EXPECT_EQ(names, std::vector<std::string>{"Good"});
  EXPECT_EQ(log_.count("WARN", "app_lib::summary::summary_engine::external_models", "not UTF-8"), 3u);
  EXPECT_TRUE(skipped_model_files(root).empty()) << "a small file so named is not told of either";
}

// A model converted from the model hub's download cache carries the name of the folder it was
// converted from, the commit hash of that download: no name a user knows it by, so the file names
// it; a split model by the name its parts share.
TEST_F(ExternalModels, a_file_whose_own_name_is_a_hash_is_named_by_its_file) {
  struct Case {
    std::string file, own_name, display_name;
  };
  const std::vector<Case> cases = {
      {"SmolLM2-135M-Instruct-F16.gguf", "12fd25f77366fa6b3b4b768ec3050bf629380bac", "SmolLM2-135M-Instruct-F16"},
      {"Upper-Q4_K_M.gguf", "6E48052FD770817632B0247A84A59EDD3E54236ECA84BAFEAC5A408852D233F8", "Upper-Q4_K_M"},
      {"SmolLM2-F16-00001-of-00002.gguf", "12fd25f77366fa6b3b4b768ec3050bf629380bac", "SmolLM2-F16"},
      {"model-3.gguf", "Deadbeef 7B", "Deadbeef 7B"},
      {"model-4.gguf", "c0ffee", "c0ffee"},  // a short word of hexadecimal letters is a name
  };
  for (const auto& c : cases) testing::write_file(folder_.path() / c.file, header("llama", c.own_name), 60 * mib);
  testing::write_file(folder_.path() / "SmolLM2-F16-00002-of-00002.gguf", GgufWriter().u32("split.no", 1).bytes(), 60 * mib);
  add_folder(folder_.path());
  auto models = scan_external_models(files_.external, data_.path());
  for (const auto& c : cases) {
    const auto* model = by_file(models, c.file);
    ASSERT_TRUE(model) << c.file;
    EXPECT_EQ(model->entry.display_name, c.display_name) << c.own_name;
  }
}

// Without a template of its own, a file is prompted in its architecture's format only where its
// vocabulary holds that format's markers as tokens: written as plain text to a model that never
// learnt them (SmolLM2 made into a file without its template), they are read back as text.
TEST_F(ExternalModels, the_files_own_chat_template_decides_its_prompt_family) {
  const std::vector<std::string> chatml_vocabulary = {"<|endoftext|>", "<|im_start|>", "<|im_end|>", "hello"};
  const std::vector<std::string> llama3_vocabulary = {"<|begin_of_text|>", "<|start_header_id|>", "<|end_header_id|>",
                                                      "<|eot_id|>", "hello"};
  struct Case {
    std::string architecture;
    std::optional<std::string> chat_template;
    std::string family;
    float temperature;
    std::optional<std::vector<std::string>> tokens = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"llama", testing::smollm2_chat_template, "gguf", 0.1f},  // SmolLM2: not Llama 3's turns, which it never stops after
      {"llama", mistral_template, "gguf", 0.1f},
      {"llama", testing::llama3_chat_template, "llama3", 0.1f},
      {"llama", std::nullopt, "llama3", 0.1f},
      {"llama", "", "llama3", 0.1f},
      {"llama", std::nullopt, "gguf", 0.1f, chatml_vocabulary},
      {"llama", "", "gguf", 0.1f, chatml_vocabulary},
      {"llama", std::nullopt, "llama3", 0.1f, llama3_vocabulary},
      {"qwen2", std::nullopt, "chatml", 0.1f, chatml_vocabulary},
      {"qwen2", std::nullopt, "gguf", 0.1f, llama3_vocabulary},
      {"qwen3", qwen3_template, "qwen3.5_nonthinking", 0.5f},
      {"qwen3", testing::llama3_chat_template, "gguf", 0.1f},
      {"gemma3", "{{ '<start_of_turn>' + role }}", "gemma3", 1.0f},
      {"qwen2", testing::smollm2_chat_template, "chatml", 0.1f},
      {"mistral3", mistral_template, "gguf", 0.1f},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    GgufWriter gguf;
    gguf.string("general.architecture", cases[i].architecture);
    if (cases[i].tokens) gguf.string("tokenizer.ggml.model", "gpt2").string_array("tokenizer.ggml.tokens", *cases[i].tokens);
    if (cases[i].chat_template) gguf.string("tokenizer.chat_template", *cases[i].chat_template);
    testing::write_file(folder_.path() / ("model-" + std::to_string(i) + ".gguf"), gguf.bytes(), 60 * mib);
  }
  GgufWriter embedding;
  embedding.string("general.architecture", "bert").u32("bert.pooling_type", 1).string("tokenizer.chat_template", testing::smollm2_chat_template);
  testing::write_file(folder_.path() / "embedding.gguf", embedding.bytes(), 60 * mib);
  add_folder(folder_.path());

  auto models = scan_external_models(files_.external, data_.path());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto* model = by_file(models, "model-" + std::to_string(i) + ".gguf");
    ASSERT_TRUE(model) << i;
    EXPECT_EQ(model->entry.prompt_family, cases[i].family) << cases[i].architecture << " with template " << i;
    EXPECT_FLOAT_EQ(model->entry.temperature, cases[i].temperature) << i;
    EXPECT_TRUE(model->supported) << i;
  }
  EXPECT_EQ(by_file(models, "embedding.gguf")->entry.prompt_family, "") << "a template makes no embedding model a chat model";

  auto catalogue = data_.path() / "catalogue.json";
  std::ofstream(catalogue) << R"({"models": [{"id": "tiny:1b", "gguf_file": "model-0.gguf", "size_mb": 60,
                                   "prompt_family": "chatml", "url": "https://huggingface.co/org/tiny/resolve/main/model-0.gguf"},
                                  {"id": "other:1b", "gguf_file": "model-2.gguf", "size_mb": 60,
                                   "prompt_family": "chatml", "url": "https://huggingface.co/org/other/resolve/main/model-2.gguf"}]})";
  ScopedEnv catalogue_env(model_catalogue_variable, catalogue.string());
  root_->set(data_.path() / "models");
  for (std::string_view id : {"tiny:1b", "other:1b"}) {
    EXPECT_EQ(find_builtin_model(&files_, id)->prompt_family, "chatml") << id;
    EXPECT_EQ(resolve_builtin_model_path(&files_, data_.path(), id)->parent_path(), folder_.path()) << id;
  }
}

// An Ollama manifest under the store `root`, as "ollama pull" writes it: a template layer and the
// model layer whose blob is `digest`.
void write_ollama_manifest(const fs::path& root, const std::string& model, const std::string& tag,
                           const std::string& digest, const std::string& place = "registry.ollama.ai/library") {
  fs::create_directories(root / "manifests" / place / model);
  std::ofstream(root / "manifests" / place / model / tag)
      << R"({"schemaVersion":2,"layers":[{"mediaType":"application/vnd.ollama.image.template","digest":"sha256:t"},)"
      << R"({"mediaType":"application/vnd.ollama.image.model","digest":")" << digest << R"("}]})";
}

TEST_F(ExternalModels, ollama_models_come_from_manifests_and_blobs) {
  auto root = home_ / ".ollama" / "models";
  auto manifest = [&](const std::string& model, const std::string& tag, const std::string& digest,
                      const std::string& place = "registry.ollama.ai/library") {
    write_ollama_manifest(root, model, tag, digest, place);
  };
  manifest("gemma3", "4b", "sha256:aaaa");
  manifest("escape", "latest", "../../../etc/passwd");
  manifest("missing", "1b", "sha256:bbbb");
  testing::write_file(root / "blobs" / "sha256-aaaa", header("gemma3"), 2 * mib);
  // The same model and tag under a user's namespace and from another host are other models, named
  // as Ollama names them.
  manifest("gemma3", "4b", "sha256:cccc", "registry.ollama.ai/alice");
  manifest("SmolLM2-135M-Instruct-GGUF", "Q8_0", "sha256:dddd", "hf.co/HuggingFaceTB");
  testing::write_file(root / "blobs" / "sha256-cccc", header("gemma3"), 2 * mib);
  testing::write_file(root / "blobs" / "sha256-dddd", header("llama"), 2 * mib);
  auto models = scan_external_models(files_.external, data_.path());
  std::vector<std::string> names;
  for (const auto& model : models) names.push_back(model.entry.display_name);
  EXPECT_EQ(names, (std::vector<std::string>{"alice/gemma3:4b", "gemma3:4b", "hf.co/HuggingFaceTB/SmolLM2-135M-Instruct-GGUF:Q8_0"}));
  std::erase_if(models, [](const ExternalModel& model) { return model.entry.display_name != "gemma3:4b"; });
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].path, root / "blobs" / "sha256-aaaa");
  EXPECT_EQ(models[0].entry.prompt_family, "gemma3");
  EXPECT_EQ(models[0].source_kind, ModelSourceKind::ollama);
  EXPECT_EQ(models[0].entry.size_mb, 2u) << "Ollama's blobs are not held to the folder minimum";

  // Switched off, its models leave the list at the next scan.
  auto file = load_model_sources(data_.path());
  file.disabled.push_back(root.string() + "/");
  ASSERT_EQ(save_model_sources(data_.path(), file), std::nullopt);
  auto sources = list_model_sources(load_model_sources(data_.path()), machine_.path());
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_FALSE(sources[0].enabled);
  EXPECT_TRUE(scan_external_models(files_.external, data_.path()).empty());
  // A link to one of its blobs from LM Studio's folder, as tools that share Ollama's models make
  // one (a symbolic link, or a hard link that takes no room either), is the same model, listed once.
  file.disabled.clear();
  ASSERT_EQ(save_model_sources(data_.path(), file), std::nullopt);
  auto blob = root / "blobs" / "sha256-aaaa";
  testing::write_file(blob, header("gemma3"), 60 * mib);  // the folder minimum
  auto shared = home_ / ".lmstudio" / "models" / "ollama" / "gemma3";
  fs::create_directories(shared);
  const std::vector<std::pair<std::string, void (*)(const fs::path&, const fs::path&)>> links{
      {"symbolic", [](const fs::path& to, const fs::path& link) { fs::create_symlink(to, link); }},
      {"hard", [](const fs::path& to, const fs::path& link) { fs::create_hard_link(to, link); }},
  };
  for (const auto& [kind, make] : links) {
    fs::remove_all(shared);
    fs::create_directories(shared);
    make(blob, shared / "gemma3-4b.gguf");
    std::vector<std::string> listed;
    for (const auto& model : scan_external_models(files_.external, data_.path()))
      if (fs::equivalent(model.path, blob)) listed.push_back(model.entry.display_name);
    EXPECT_EQ(listed.size(), 1u) << kind << " link: " << fmt::format("{}", fmt::join(listed, ", "));
  }
  // The same store named by the variable, with a separator at its end, is one source.
  ScopedEnv named("OLLAMA_MODELS", root.string() + "/");
  auto ollama = std::ranges::count_if(list_model_sources(load_model_sources(data_.path()), machine_.path()),
                                      [](const ModelSource& source) { return source.kind == ModelSourceKind::ollama; });
  EXPECT_EQ(ollama, 1);
}

// Ollama's Linux service keeps its models under its own account's home, not the user's: they are
// found there, after the user's own store, and that folder named by OLLAMA_MODELS is one source.
TEST_F(ExternalModels, the_models_of_ollamas_linux_service_are_found_under_its_home) {
  auto service = machine_ / "usr" / "share" / "ollama" / ".ollama" / "models";
  write_ollama_manifest(service, "qwen3", "0.6b", "sha256:eeee");
  testing::write_file(service / "blobs" / "sha256-eeee", header("qwen3"), 2 * mib);
  auto own = home_ / ".ollama" / "models";
  fs::create_directories(own);

  auto ollama_sources = [&] {
    std::vector<std::string> paths;
    for (const auto& source : list_model_sources(load_model_sources(data_.path()), machine_.path()))
      if (source.kind == ModelSourceKind::ollama && source.auto_detected) paths.push_back(source.path);
    return paths;
  };
  EXPECT_EQ(ollama_sources(), (std::vector<std::string>{own.string(), service.string()}));
  auto models = scan_external_models(files_.external, data_.path());
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].entry.display_name, "qwen3:0.6b");
  EXPECT_EQ(models[0].path, service / "blobs" / "sha256-eeee");
  EXPECT_EQ(models[0].source_kind, ModelSourceKind::ollama);
  EXPECT_EQ(models[0].found_in, service.string());

  {
    ScopedEnv named("OLLAMA_MODELS", service.string() + "/");
    EXPECT_EQ(ollama_sources(), (std::vector<std::string>{service.string() + "/", own.string()}))
        << "the service's store named by the variable is listed once, first";
    EXPECT_EQ(scan_external_models(files_.external, data_.path()).size(), 1u);
  }
  EXPECT_EQ(list_model_sources({}, {}).size(), 1u) << "no system root: no system folder is looked at";
  fs::remove_all(machine_ / "usr");
  EXPECT_EQ(ollama_sources(), std::vector<std::string>{own.string()}) << "no service installed";
}

TEST_F(ExternalModels, sources_detected_added_and_switched_off) {
  fs::create_directories(home_ / ".lmstudio");
  auto downloads = home_ / "lm-models";
  fs::create_directories(downloads);
  std::ofstream(home_ / ".lmstudio" / "settings.json") << R"({"downloadsFolder": ")" << downloads.string() << R"("})";
  fs::create_directories(home_ / ".cache" / "lm-studio" / "models");
  auto file = load_model_sources(data_.path());
  EXPECT_TRUE(file.custom.empty() && file.disabled.empty());
  file.custom = {downloads.string() + "/", folder_.path().string(), "/nowhere"};
  file.disabled = {"/NOWHERE"};
  ASSERT_EQ(save_model_sources(data_.path(), file), std::nullopt);
  EXPECT_EQ(testing::read_file(data_ / "builtin_model_sources.json"),
            "{\n  \"custom\": [\n    \"" + downloads.string() + "/\",\n    \"" + folder_.path().string() +
                "\",\n    \"/nowhere\"\n  ],\n  \"disabled\": [\n    \"/NOWHERE\"\n  ]\n}");

  auto sources = list_model_sources(load_model_sources(data_.path()), machine_.path());
  ASSERT_EQ(sources.size(), 4u);
  EXPECT_EQ(sources[0].path, downloads.string());
  EXPECT_EQ(sources[0].kind, ModelSourceKind::lm_studio);
  EXPECT_TRUE(sources[0].auto_detected);
  EXPECT_EQ(sources[1].path, (home_ / ".cache" / "lm-studio" / "models").string());
  EXPECT_EQ(sources[2].path, folder_.path().string());
  EXPECT_FALSE(sources[2].auto_detected);
  EXPECT_EQ(sources[3].path, "/nowhere") << "custom folders are listed whether or not they exist";
  EXPECT_FALSE(sources[3].enabled);

  std::ofstream(data_ / "builtin_model_sources.json", std::ios::trunc) << R"({"custom": [1]})";
  EXPECT_TRUE(load_model_sources(data_.path()).custom.empty());
  std::ofstream(data_ / "builtin_model_sources.json", std::ios::trunc) << R"({"custom": ["/a"], "other": 1})";
  EXPECT_EQ(load_model_sources(data_.path()).custom, std::vector<std::string>{"/a"});
}

TEST(ExternalModelPieces, split_names) {
  struct Case {
    std::string name;
    std::optional<std::tuple<std::string, std::uint32_t, std::uint32_t>> split;
  };
  for (const auto& c : std::vector<Case>{
           {"Qwen3-32B-00001-of-00003.gguf", std::tuple{"Qwen3-32B", 1u, 3u}},
           {"model-2-OF-+2.GGUF", std::tuple{"model", 2u, 2u}},
           {"model-00004-of-00003.gguf", std::nullopt},
           {"model-00001-of-00001.gguf", std::nullopt},
           {"model-00000-of-00003.gguf", std::nullopt},
           {"model-of-00003.gguf", std::nullopt},
           {"model-x1-of-00003.gguf", std::nullopt},
           {"model-00001-of-00003.bin", std::nullopt},
       }) {
    auto split = parse_split_name(c.name);
    if (!c.split) {
      EXPECT_FALSE(split) << c.name;
      continue;
    }
    ASSERT_TRUE(split) << c.name;
    EXPECT_EQ(std::tuple(split->base, split->part, split->total), *c.split) << c.name;
  }
}

TEST(ExternalModelPieces, prompt_families_by_architecture) {
  std::vector<std::tuple<std::string, bool, std::optional<std::string>>> cases = {
      {"qwen35moe", false, "qwen3.5_nonthinking"}, {"Gemma4", false, "gemma4"},  {"gemma3n", false, "gemma3"},
      {"llama", false, "llama3"},                  {"qwen2", false, "chatml"},   {"mistral3", false, "gguf"},
      {"pangu-embedded", false, std::nullopt},     {"bert", false, std::nullopt}, {"unknown-arch", false, std::nullopt},
      {"llama", true, std::nullopt},
      // An encoder and a decoder: the helper refuses it at load, as it writes no answer a token after the other.
      {"t5", false, std::nullopt},                 {"T5Encoder", false, std::nullopt},
  };
  for (const auto& [architecture, embedding, family] : cases)
    EXPECT_EQ(prompt_family_for_architecture(architecture, embedding), family) << architecture;
}

TEST(ExternalModelPieces, an_id_keeps_to_its_file_whatever_the_case_or_slashes) {
  EXPECT_EQ(external_model_id("/Models/Llama.gguf"), external_model_id("/models/llama.GGUF"));
  EXPECT_EQ(external_model_id("/models/llama.gguf"), external_model_id("\\models\\llama.gguf"));
  EXPECT_NE(external_model_id("/models/llama.gguf"), external_model_id("/models/llama2.gguf"));
  auto id = external_model_id("/models/llama.gguf");
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 4), std::string::npos);
}

}  // namespace
}  // namespace tovrinax
