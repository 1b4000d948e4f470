#include "summary/summary_engine/external_models.hpp"

#include "core/log.hpp"
#include "models/model_hashes.hpp"
#include "platform/regular_file.hpp"
#include "records/json.hpp"
#include "records/text_basics.hpp"
#include "records/unicode_case.hpp"
#include "records/utf8.hpp"
#include "summary/summary_engine/gguf_reader.hpp"
#include "summary/summary_engine/prompt_templates.hpp"
#include "text/chinese.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <sys/stat.h>

namespace tovrinax {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view external_models_log = "app_lib::summary::summary_engine::external_models";
constexpr std::uint64_t min_folder_file_bytes = 52428800;  // 50 MiB: smaller files are no models
constexpr std::size_t max_walk_entries = 20000;

struct FoundFile {
  fs::path path;
  std::optional<std::string> name;  // Ollama's "model:tag"
};

// One key for every way to reach a file: a link into another program's store is that file, a
// symbolic one or a hard one (a second name of the same file, which tools that share Ollama's
// models make to take no room), told by the file itself rather than by any of its names.
std::string path_key(const fs::path& path) {
  struct stat file{};
  if (::stat(path.c_str(), &file) == 0) return fmt::format("file {}:{}", file.st_dev, file.st_ino);
  std::error_code error;
  auto real = fs::canonical(path, error);
  return lowercase_unicode((error ? path : real).string());
}

std::uint64_t saturating_floor(double value) {
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::floor(value));
}

// A path that is not UTF-8 (a name copied from an older disk in Latin-1) can be written neither in
// the list the pages read, whose every record would fail with it, nor to the helper: it is passed
// over, with its name in the log.
bool readable_name(const fs::path& path) {
  if (valid_utf8(path.native())) return true;
  LOG_WARN(external_models_log, "A model file whose path is not UTF-8 is passed over: {}", utf8_lossy(path.native()));
  return false;
}

// A name of 32 hexadecimal digits or more is a hash, not a name: the converter names a model by
// the folder it converted, and the model hub's download cache names that folder by the commit.
bool looks_like_hash(std::string_view name) {
  return name.size() >= 32 && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::optional<std::uint64_t> file_size_of(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  auto size = fs::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

// An Ollama digest names a file in "blobs": nothing in it may lead elsewhere.
bool is_plain_blob_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// The name Ollama gives the model of a manifest: its model and tag, after its namespace unless it
// is the library's ("alice/smollm2:135m") and after its host unless it is Ollama's own
// ("hf.co/HuggingFaceTB/SmolLM2-135M-Instruct-GGUF:Q8_0"), so that two models never share a name.
std::string ollama_model_name(const fs::path& manifests, const fs::path& manifest) {
  std::string name = manifest.parent_path().filename().string() + ":" + manifest.filename().string();
  auto relative = manifest.lexically_relative(manifests);
  std::vector<std::string> parts;
  for (const auto& part : relative) parts.push_back(part.string());
  if (parts.size() != 4) return name;
  if (parts[0] != "registry.ollama.ai") return parts[0] + "/" + parts[1] + "/" + name;
  return parts[1] == "library" ? name : parts[1] + "/" + name;
}

std::vector<FoundFile> find_ollama_manifest_models(const fs::path& root) {
  std::vector<FoundFile> found;
  std::vector<std::pair<fs::path, int>> stack{{root / "manifests", 0}};
  while (!stack.empty()) {
    auto [folder, depth] = stack.back();
    stack.pop_back();
    std::error_code error;
    fs::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
      const auto& entry = *it;
      std::error_code kind_error;
      if (entry.is_directory(kind_error)) {
        if (depth < 5) stack.emplace_back(entry.path(), depth + 1);
        continue;
      }
      // A manifest is a small JSON file; anything else in the folder (a pipe included) is passed over.
      auto file = platform::read_regular_file(entry.path(), 1u << 20);
      if (!file) continue;
      Json manifest;
      try {
        manifest = parse_json(file.bytes);
      } catch (const RecordError&) {
        continue;
      }
      if (!manifest.is_object()) continue;
      auto layers = manifest.find("layers");
      if (layers == manifest.end() || !layers->is_array()) continue;
      const Json* model = nullptr;
      for (const auto& layer : *layers)
        if (layer.is_object() && layer.value("mediaType", Json()) == "application/vnd.ollama.image.model") {
          model = &layer;
          break;
        }
      if (!model) continue;
      auto digest = model->find("digest");
      if (digest == model->end() || !digest->is_string()) continue;
      std::string blob_name = digest->get<std::string>();
      std::replace(blob_name.begin(), blob_name.end(), ':', '-');
      if (!is_plain_blob_name(blob_name)) continue;
      auto blob = root / "blobs" / blob_name;
      if (!file_size_of(blob) || !readable_name(blob)) continue;
      found.push_back({blob, ollama_model_name(root / "manifests", entry.path())});
    }
  }
  std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) {
    return std::tie(*a.name, a.path) < std::tie(*b.name, b.path);
  });
  return found;
}

bool is_listed_gguf_name(const std::string& file_name) {
  auto lower = ascii_lowercase(file_name);
  if (!lower.ends_with(".gguf") || lower.starts_with("mmproj") || lower.find("-mmproj") != std::string::npos) return false;
  // Of a split model only the first part is listed; "-of-" in any other name ("Mixture-of-Experts")
  // is a word of the name.
  auto split = parse_split_name(file_name);
  return !split || split->part == 1;
}

struct GgufWalk {
  std::vector<FoundFile> found;
  std::vector<SkippedModelFile> skipped;
};

GgufWalk walk_gguf_files(const fs::path& root) {
  GgufWalk walk;
  auto& found = walk.found;
  std::vector<std::pair<fs::path, int>> stack{{root, 0}};
  std::size_t seen = 0;
  while (!stack.empty() && seen <= max_walk_entries) {
    auto [folder, depth] = stack.back();
    stack.pop_back();
    std::error_code error;
    fs::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
      if (++seen > max_walk_entries) break;
      const auto& entry = *it;
      std::error_code kind_error;
      auto own = entry.symlink_status(kind_error);
      if (kind_error) continue;
      if (fs::is_directory(own)) {
        if (depth <= 6) stack.emplace_back(entry.path(), depth + 1);
        continue;
      }
      // Links to folders are not followed; links to files count as the file.
      if (fs::is_symlink(own) && entry.is_directory(kind_error)) continue;
      if (!is_listed_gguf_name(entry.path().filename().string()) || !readable_name(entry.path())) continue;
      auto size = entry.file_size(kind_error);
      if (kind_error) continue;
      // The first part of a split model may hold its header alone: its parts count together.
      if (size < min_folder_file_bytes) size = model_file_bytes(entry.path(), size);
      if (size < min_folder_file_bytes) {
        walk.skipped.push_back({entry.path(), size});
        continue;
      }
      found.push_back({entry.path(), std::nullopt});
    }
  }
  std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return a.path < b.path; });
  std::sort(walk.skipped.begin(), walk.skipped.end(),
            [](const SkippedModelFile& a, const SkippedModelFile& b) { return a.path < b.path; });
  return walk;
}

// The model files of a folder: those large enough to be models, and the smaller ones that are cut
// short of what their own header describes (a copy still arriving, or one that stopped: the
// user's to see and delete, though too small to count as a model).
std::vector<FoundFile> find_gguf_files(const fs::path& root) {
  auto walk = walk_gguf_files(root);
  for (const auto& small : walk.skipped) {
    auto damage = check_gguf_file(small.path).damage;
    if (damage && damage->problem == models::ModelFileProblem::cut) walk.found.push_back({small.path, std::nullopt});
  }
  std::sort(walk.found.begin(), walk.found.end(), [](const FoundFile& a, const FoundFile& b) { return a.path < b.path; });
  return walk.found;
}

bool dir_has_projector(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) {
    auto lower = ascii_lowercase(it->path().filename().string());
    if (lower.ends_with(".gguf") && lower.find("mmproj") != std::string::npos) return true;
  }
  return false;
}

struct Sampling {
  float temperature, top_p, presence_penalty, frequency_penalty, repeat_penalty;
  std::uint32_t top_k, penalty_last_n;
};

Sampling sampling_for(const std::optional<std::string>& family) {
  if (family == "qwen3.5_nonthinking") return {0.5f, 0.8f, 0.3f, 0.0f, 1.05f, 20, 256};
  if (family == "gemma3" || family == "gemma4") return {1.0f, 0.95f, 0.0f, 0.0f, 1.0f, 64, 0};
  return {0.1f, 0.88f, 0.0f, 0.0f, 1.0f, 20, 0};
}

// The chat format a file is prompted in. Files of one architecture are published in many formats
// (SmolLM2 is "llama" and writes ChatML): the file's own template is applied as it stands, and the
// architecture's family only where the template writes that family's turns, which keeps Qwen's
// answers without thinking and Gemma's sampling, or where the file carries no template and its
// vocabulary holds the token that opens the family's turns (one that lacks it reads them as text,
// and SmolLM2 without its template then writes its question back for an answer).
std::optional<std::string> prompt_family_of_file(const GgufMetadata& metadata) {
  auto family = prompt_family_for_architecture(metadata.architecture, metadata.is_embedding);
  if (!family || *family == "gguf") return family;
  if (metadata.chat_template && !metadata.chat_template->empty())
    return family_writes_chat_template(*family, *metadata.chat_template) ? family : std::string("gguf");
  const auto& tokens = metadata.turn_tokens;
  if (!tokens || std::find(tokens->begin(), tokens->end(), family_turn_token(*family)) != tokens->end()) return family;
  return std::string("gguf");
}

// What lies beside `path`, the first part of a split model: how many of its parts (by number, the
// file itself included) and their bytes together; none when its name is no split model's or the
// folder cannot be read.
struct SplitParts {
  std::uint32_t found = 0;
  std::uint32_t total = 0;
  std::uint64_t bytes = 0;
  std::vector<fs::path> others;  // the parts beside it, by number
};
std::optional<SplitParts> split_parts_beside(const fs::path& path) {
  auto split = parse_split_name(path.filename().string());
  if (!split) return std::nullopt;
  std::error_code error;
  fs::directory_iterator it(path.parent_path(), error), end;
  if (error) return std::nullopt;
  std::map<std::uint32_t, std::pair<fs::path, std::uint64_t>> parts;
  for (; !error && it != end; it.increment(error)) {
    auto other = parse_split_name(it->path().filename().string());
    if (other && other->total == split->total && ascii_lowercase(other->base) == ascii_lowercase(split->base))
      parts.emplace(other->part, std::pair(it->path(), file_size_of(it->path()).value_or(0)));
  }
  SplitParts found{.found = static_cast<std::uint32_t>(parts.size()), .total = split->total};
  for (const auto& [part, file] : parts) {
    found.bytes += file.second;
    if (part != split->part) found.others.push_back(file.first);
  }
  return found;
}

// The parts not there, of how many.
std::pair<std::uint32_t, std::uint32_t> missing_parts_of(const SplitParts& parts) {
  return {parts.found >= parts.total ? 0 : parts.total - parts.found, parts.total};
}

// The name of a model's file without its extension; of a split model, the name its parts share.
std::string file_name_of_model(const fs::path& path) {
  if (auto split = parse_split_name(path.filename().string())) return split->base;
  return path.stem().string();
}

std::optional<ExternalModel> build_external_model(const fs::path& path, const std::optional<std::string>& name,
                                                  ModelSourceKind kind, const std::string& found_in,
                                                  models::FileGrowth& growth) {
  auto checked = check_gguf_file(path);
  auto size = file_size_of(path);
  if (!size) return std::nullopt;
  ExternalModel model;
  auto& entry = model.entry;
  entry.id = external_model_id(path);
  entry.gguf_file = path.string();
  entry.description = path.string();
  // A split model is as large as its parts together (the memory it needs is theirs) and says when
  // some of them are not there.
  auto parts = split_parts_beside(path);
  entry.size_mb = (parts ? std::max(parts->bytes, *size) : *size) >> 20;
  if (parts && parts->found < parts->total) {
    model.reason = "split_incomplete";
    model.missing_parts = missing_parts_of(*parts);
  }
  model.path = path;
  model.found_in = found_in;
  model.source_kind = kind;
  // The parts beside a whole first part are read as it is: one cut short of what its own header
  // describes (its copy stopped, or is under way) leaves the model as unusable as a cut first part,
  // and the model then lacks what that part lacks.
  fs::path damaged = path;
  for (const auto& part : parts && !checked.damage ? parts->others : std::vector<fs::path>{}) {
    auto later = check_gguf_part(part).damage;
    if (!later) continue;
    if (later->described_size) later->described_size += parts->bytes - file_size_of(part).value_or(0);
    checked.damage = std::move(later);
    damaged = part;
    break;
  }
  if (checked.damage) {
    model.copying = growth.growing(damaged);
    if (model.copying)
      LOG_INFO(external_models_log, "A model file is still being written: {}", damaged.string());
    else
      LOG_INFO(external_models_log, "A damaged model file ({}: {}): {}", models::model_file_problem_name(checked.damage->problem),
               checked.damage->detail, damaged.string());
    model.damage = std::move(checked.damage);
  }
  // A file whose header cannot be read is listed by its name alone, to be deleted.
  entry.display_name = name ? *name : file_name_of_model(path);
  entry.context_size = 8192;
  entry.n_layers = 32;
  if (!checked.metadata) return model;
  auto metadata = std::move(*checked.metadata);
  auto family = prompt_family_of_file(metadata);
  auto sampling = sampling_for(family);

  // The name the user knows the model by: Ollama's manifest name and tag, else the file's own
  // `general.name`, else the file name. Where it was found is told by its source, not in its name.
  auto own_name = metadata.name ? trim_whitespace(*metadata.name) : std::string_view();
  if (looks_like_hash(own_name)) own_name = {};
  entry.display_name = name ? *name : !own_name.empty() ? std::string(own_name) : file_name_of_model(path);
  entry.prompt_family = family.value_or("");
  entry.temperature = sampling.temperature;
  entry.top_k = sampling.top_k;
  entry.top_p = sampling.top_p;
  entry.presence_penalty = sampling.presence_penalty;
  entry.frequency_penalty = sampling.frequency_penalty;
  entry.repeat_penalty = sampling.repeat_penalty;
  entry.penalty_last_n = sampling.penalty_last_n;
  entry.context_size = metadata.context_length
                           ? static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*metadata.context_length, 4096, 32768))
                           : 8192;
  entry.n_layers = metadata.block_count
                       ? static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*metadata.block_count, 1, UINT32_MAX))
                       : 32;
  std::uint64_t head_dim = metadata.embedding_length && metadata.head_count && *metadata.head_count != 0
                               ? *metadata.embedding_length / *metadata.head_count
                               : 128;
  std::uint64_t kv_heads = metadata.head_count_kv ? *metadata.head_count_kv : metadata.head_count.value_or(8);
  // Unsigned arithmetic wraps on a hostile header instead of failing; the figure is an estimate.
  std::uint64_t product = head_dim * kv_heads * static_cast<std::uint64_t>(entry.n_layers) * 4000ULL;
  entry.kv_cache_mb_per_1k = static_cast<double>(product) / 1048576.0;

  model.architecture = std::move(metadata.architecture);
  model.supported = family.has_value() && !model.damage;
  model.has_vision = path.has_parent_path() && dir_has_projector(path.parent_path());
  return model;
}

}  // namespace

std::optional<std::string> prompt_family_for_architecture(std::string_view architecture, bool is_embedding) {
  if (is_embedding) return std::nullopt;
  auto arch = ascii_lowercase(architecture);
  static const std::vector<std::pair<std::vector<std::string_view>, std::string_view>> fixed = {
      {{"qwen3", "qwen35", "qwen3moe", "qwen35moe", "qwen3next"}, "qwen3.5_nonthinking"},
      {{"gemma4", "gemma4n"}, "gemma4"},
      {{"gemma2", "gemma3", "gemma3n"}, "gemma3"},
      {{"llama"}, "llama3"},
      {{"qwen2", "qwen2moe"}, "chatml"},
  };
  for (const auto& [names, family] : fixed)
    if (std::find(names.begin(), names.end(), arch) != names.end()) return std::string(family);
  static const std::set<std::string_view> known = {
      "clip", "llama", "llama4", "deci", "falcon", "grok", "gpt2", "gptj", "gptneox", "mpt", "baichuan", "starcoder",
      "refact", "bert", "modern-bert", "nomic-bert", "nomic-bert-moe", "neo-bert", "jina-bert-v2", "jina-bert-v3",
      "eurobert", "bloom", "stablelm", "qwen", "qwen2", "qwen2moe", "qwen2vl", "qwen3", "qwen3moe", "qwen3next",
      "qwen3vl", "qwen3vlmoe", "qwen35", "qwen35moe", "clef", "qwen4exp", "phi2", "phi3", "phimoe", "plamo", "plamo2",
      "plamo3", "codeshell", "orion", "internlm2", "minicpm", "minicpm3", "gemma", "gemma2", "gemma3", "gemma3n",
      "gemma4", "gemma4-assistant", "gemma-embedding", "starcoder2", "mamba", "mamba2", "maple", "jamba", "falcon-h1",
      "xverse", "command-r", "cohere2", "cohere2moe", "dbrx", "olmo", "olmo2", "olmoe", "muse-glimmer", "openelm",
      "arctic", "deepseek", "deepseek2", "deepseek2-ocr", "deepseek32", "deepseek4", "chatglm", "glm4", "glm4moe",
      "glm-dsa", "bitnet", "t5", "t5encoder", "jais", "jais2", "nemotron", "nemotron_h", "nemotron_h_moe", "exaone",
      "exaone4", "exaone-moe", "rwkv6", "rwkv6qwen2", "rwkv7", "arwkv7", "granite", "granitemoe", "granitehybrid",
      "graniteswitch", "granite_swa", "chameleon", "wavtokenizer-dec", "plm", "bailingmoe", "bailingmoe2",
      "bailingmoe3", "dots1", "dots3note", "arcee", "afmoe", "laguna", "ernie4_5", "ernie4_5-moe", "hunyuan-moe",
      "hunyuan-dense", "hunyuan_vl", "hy_v3", "hy_v4", "smollm3", "gpt-oss", "lfm2", "lfm2moe", "dream",
      "smallthinker", "llada", "llada-moe", "seed_oss", "grovemoe", "apertus", "minimax-01", "hrm_text", "minimax-m2",
      "minimax-m3", "cogvlm", "rnd1", "pangu-embedded", "mistral3", "eagle3", "dflash", "mistral4", "paddleocr",
      "mimo2", "step35", "spark2_5", "llama-embed", "maincoder", "kimi-linear", "kimi-k3", "glm5-next", "talkie",
      "mellum", "nanbeige", "qwen3tts", "pockettts"};
  // Architectures of no chat model; T5 among them, whose encoder reads the whole input before a word
  // is written, so that the helper refuses it.
  static const std::set<std::string_view> excluded = {
      "clip", "bert", "eagle3", "dflash", "neo-bert", "eurobert", "qwen3tts", "t5", "t5encoder", "pockettts", "nomic-bert",
      "modern-bert", "llama-embed", "jina-bert-v2", "jina-bert-v3", "nomic-bert-moe", "gemma-embedding",
      "wavtokenizer-dec", "gemma4-assistant"};
  if (known.contains(arch) && !excluded.contains(arch) && arch.find("embed") == std::string::npos)
    return std::string("gguf");
  return std::nullopt;
}

std::string external_model_id(const fs::path& path) {
  auto text = lowercase_unicode(path.string());
  std::replace(text.begin(), text.end(), '/', '\\');
  return "ext:" + models::sha256_hex(text).substr(0, 12);
}

std::optional<SplitFileName> parse_split_name(std::string_view file_name) {
  auto lower = ascii_lowercase(file_name);
  if (!lower.ends_with(".gguf")) return std::nullopt;
  std::string_view rest = std::string_view(lower).substr(0, lower.size() - 5);
  auto of = rest.rfind("-of-");
  if (of == std::string_view::npos) return std::nullopt;
  auto total = parse_unsigned<std::uint32_t>(rest.substr(of + 4));
  auto dash = rest.substr(0, of).rfind('-');
  if (!total || dash == std::string_view::npos) return std::nullopt;
  auto part = parse_unsigned<std::uint32_t>(rest.substr(dash + 1, of - dash - 1));
  if (!part || *total < 2 || *part < 1 || *part > *total) return std::nullopt;
  return SplitFileName{std::string(file_name.substr(0, dash)), *part, *total};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> split_part_status(const fs::path& path) {
  auto parts = split_parts_beside(path);
  if (!parts) return std::nullopt;
  return missing_parts_of(*parts);
}

std::uint64_t model_file_bytes(const fs::path& path, std::uint64_t own_bytes) {
  auto parts = split_parts_beside(path);
  return parts ? std::max(parts->bytes, own_bytes) : own_bytes;
}

std::vector<fs::path> split_part_files(const fs::path& path) {
  auto parts = split_parts_beside(path);
  return parts ? parts->others : std::vector<fs::path>{};
}

std::vector<ExternalModel> scan_external_models(ExternalModelList& list, const std::optional<fs::path>& data_folder) {
  auto sources = list_model_sources(load_model_sources(data_folder), list.system_root);
  std::set<std::string> seen;
  std::vector<ExternalModel> models;
  for (const auto& source : sources) {
    if (!source.enabled) continue;
    auto files = source.kind == ModelSourceKind::ollama ? find_ollama_manifest_models(source.path)
                                                        : find_gguf_files(source.path);
    for (const auto& file : files) {
      if (!seen.insert(path_key(file.path)).second) continue;
      auto model = build_external_model(file.path, file.name, source.kind, source.path, list.growth);
      if (!model) continue;
      models.push_back(std::move(*model));
    }
  }
  std::stable_sort(models.begin(), models.end(), [](const ExternalModel& a, const ExternalModel& b) {
    if (a.supported != b.supported) return a.supported;
    return lowercase_unicode(a.entry.display_name) < lowercase_unicode(b.entry.display_name);
  });
  {
    std::unique_lock lock(list.mutex);
    list.models = models;
  }
  LOG_INFO(external_models_log, "external built-in AI models: {} found", models.size());
  return models;
}

std::vector<SkippedModelFile> skipped_model_files(const fs::path& folder) {
  auto skipped = walk_gguf_files(folder).skipped;
  // One cut short of what its header describes is listed as a damaged model instead.
  std::erase_if(skipped, [](const SkippedModelFile& file) {
    auto damage = check_gguf_file(file.path).damage;
    return damage && damage->problem == models::ModelFileProblem::cut;
  });
  return skipped;
}

std::vector<ExternalModel> external_models_snapshot(const ExternalModelList& list) {
  std::shared_lock lock(list.mutex);
  return list.models;
}

std::optional<ExternalModel> match_external_model_file(const ExternalModelList& list, std::string_view file_name,
                                                       std::uint64_t size_mb) {
  auto lo = saturating_floor(0.9 * static_cast<double>(size_mb));
  auto hi = saturating_floor(1.1 * static_cast<double>(size_mb));
  auto wanted = ascii_lowercase(file_name);
  std::shared_lock lock(list.mutex);
  for (const auto& model : list.models) {
    if (model.damage || ascii_lowercase(model.path.filename().string()) != wanted) continue;
    auto size = file_size_of(model.path);
    if (!size) continue;
    auto mb = *size >> 20;
    if (mb >= lo && mb <= hi) return model;
  }
  return std::nullopt;
}

std::optional<BuiltinModelEntry> find_external_model_by_id(const ExternalModelList& list, std::string_view id) {
  if (id.size() < 4 || !id.starts_with("ext:")) return std::nullopt;
  std::shared_lock lock(list.mutex);
  for (const auto& model : list.models)
    if (model.entry.id == id && model.supported) return model.entry;
  return std::nullopt;
}

std::optional<ExternalModel> find_listed_external_model(const ExternalModelList& list, std::string_view id) {
  std::shared_lock lock(list.mutex);
  for (const auto& model : list.models)
    if (model.entry.id == id) return model;
  return std::nullopt;
}

}  // namespace tovrinax
