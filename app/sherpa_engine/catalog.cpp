/*
 * Holds the table of speech models and answers questions about it: what a model is called, where
 * its files come from and whether they are all in place. The table is built once, on first use,
 * and the lookups hand out pointers and references into it. The address built for a file is also
 * the key under which its pin is looked up, and that pin feeds the check of installed files.
 * Display names sit in a separate table that covers language models too.
 */
#include "sherpa_engine/catalog.hpp"

#include "models/file_check.hpp"

#include "models/model_hashes.hpp"
#include "models/model_hub.hpp"
#include "records/speech_providers.hpp"

#include <array>
#include <system_error>

namespace tovrinax::sherpa {

namespace fs = std::filesystem;

namespace {

// The repositories' accounts. Each file is read at the revision "main": its download asks the hub
// which commit that names, takes the file from that commit and checks it against the size and
// SHA-256 the hub publishes for it (or against a pin of the maintainer's catalogue file,
// TOVRINAX_MODEL_CATALOGUE).
constexpr std::string_view firered_ctc_fp32 = "csukuangfj/sherpa-onnx-fire-red-asr2-ctc-zh_en-2026-02-25";
constexpr std::string_view firered_ctc_int8 = "csukuangfj/sherpa-onnx-fire-red-asr2-ctc-zh_en-int8-2026-02-25";
constexpr std::string_view firered_aed_fp32 = "csukuangfj/sherpa-onnx-fire-red-asr2-zh_en-2026-02-26";
constexpr std::string_view firered_aed_int8 = "csukuangfj/sherpa-onnx-fire-red-asr2-zh_en-int8-2026-02-26";
// Shared by "sensevoice" and "sensevoice-int8", which take different model files from it. Their
// local folders differ, so the tokens.txt of one never stands in for the other's.
constexpr std::string_view sense_voice = "k2-fsa/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17";
constexpr std::string_view qwen3_int8 = "csukuangfj/sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25";
constexpr std::string_view qwen3_fp16 = "sherpa-onnx/sherpa-onnx-qwen3-asr-0.6B-fp16";
constexpr std::string_view main_revision = "main";

// The entries are filled by position, and most fields are string views, so swapping two of those
// in AsrCatalogEntry would still compile and put texts in the wrong places. The sizes are exact
// byte counts: asr_model_files_complete rejects a file that differs by one byte.
std::vector<AsrCatalogEntry> build_catalog() {
  return {
      {"firered2-ctc-fp32", "sherpa-onnx-fire-red-asr2-ctc-zh_en-2026-02-25", firered_ctc_fp32,
       main_revision, "fire_red_asr_ctc", "Ostrel耳・簡中（大，顯示卡最快）",
       "中文與英文；顯示卡上最快，約 2.8 GB，建議使用顯示卡",
       {{"model.onnx", "", 678133}, {"model.weights", "", 2937780204}, {"tokens.txt", "", 79172}}, false},
      {"firered2-ctc-int8", "sherpa-onnx-fire-red-asr2-ctc-zh_en-int8-2026-02-25", firered_ctc_int8,
       main_revision, "fire_red_asr_ctc", "Ostrel耳・簡中（小，一般）", "中文與英文；適合一般模式（約 0.7 GB）",
       {{"model.int8.onnx", "", 775861420}, {"tokens.txt", "", 79172}}, true},
      {"firered2-aed-fp32", "sherpa-onnx-fire-red-asr2-zh_en-2026-02-26", firered_aed_fp32, main_revision,
       "fire_red_asr", "Ostrel耳・簡中（大）", "中文與英文；比較準、比較慢，約 4.5 GB",
       {{"decoder.onnx", "", 1584394636},
        {"encoder.onnx", "", 696607},
        {"encoder.weights", "", 3103167616},
        {"tokens.txt", "", 79172}},
       false},
      {"firered2-aed-int8", "sherpa-onnx-fire-red-asr2-zh_en-int8-2026-02-26", firered_aed_int8,
       main_revision, "fire_red_asr", "Ostrel耳・簡中（小）",
       "中文與英文；比較準、比較慢，適合一般模式（約 1.2 GB）",
       {{"decoder.int8.onnx", "", 417291928}, {"encoder.int8.onnx", "", 817286833}, {"tokens.txt", "", 79172}}, true},
      {"sensevoice", "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17", sense_voice, main_revision,
       "sense_voice", "Ostrel耳・多語（快速）", "非常快；支援中英日韓粵（約 0.9 GB）",
       {{"model.onnx", "", 937617178}, {"tokens.txt", "", 315894}}, false},
      {"sensevoice-int8", "sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17", sense_voice, main_revision,
       "sense_voice", "Ostrel耳・多語（快速，小）", "非常快、不需要顯示卡；支援中英日韓粵（約 0.24 GB）",
       {{"model.int8.onnx", "", 239233841}, {"tokens.txt", "", 315894}}, true},
      {"qwen3-asr-int8", "sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25", qwen3_int8, main_revision, "qwen3_asr",
       "Ostrel耳・多語（輕巧，小）", "中文很準但比較慢；支援熱詞（約 0.9 GB）",
       {{"conv_frontend.onnx", "", 44148281},
        {"decoder.int8.onnx", "", 755914231},
        {"encoder.int8.onnx", "", 182491662},
        {"tokenizer/merges.txt", "", 1671853},
        {"tokenizer/tokenizer_config.json", "", 12487},
        {"tokenizer/vocab.json", "", 2776833}},
       true},
      {"qwen3-asr-fp16", "sherpa-onnx-qwen3-asr-0.6B-fp16", qwen3_fp16, main_revision, "qwen3_asr",
       "Ostrel耳・多語（輕巧，大）", "顯示卡上比小的版本快；支援熱詞（約 1.9 GB）",
       {{"conv_frontend.onnx", "", 44148281},
        {"decoder.onnx", "", 1504078812},
        {"encoder.onnx", "", 353660010},
        {"tokenizer/merges.txt", "", 1671853},
        {"tokenizer/tokenizer_config.json", "", 12487},
        {"tokenizer/vocab.json", "", 2776833}},
       false},
  };
}

// One set of names shared by several model ids. The names are indexed by the language number of
// localized_model_label, so their order is part of the contract.
struct LabelRow {
  std::vector<std::string_view> ids;
  std::array<std::string_view, 4> names;
};

// Rows are searched from the top and the first match wins, so an id belongs in one row only. The
// small and large builds of a model share a name here, unlike the labels in the catalogue, which
// tell them apart.
const std::vector<LabelRow>& label_rows() {
  static const std::vector<LabelRow> rows = {
      {{"sensevoice", "sensevoice-int8"},
       {"Ostrel耳・多語（快速）", "Ostrel Ear · Multilingual (Fast)", "Oreille d'ostrel · multilingue (rapide)",
        "Ostrel耳・多语（快速）"}},
      {{"qwen3-asr-int8", "qwen3-asr-fp16"},
       {"Ostrel耳・多語（輕巧）", "Ostrel Ear · Multilingual (Light)", "Oreille d'ostrel · multilingue (léger)",
        "Ostrel耳・多语（轻巧）"}},
      {{"firered2-ctc-fp32", "firered2-ctc-int8", "firered2-aed-fp32", "firered2-aed-int8"},
       {"Ostrel耳・簡中", "Ostrel Ear · Simplified Chinese", "Oreille d'ostrel · chinois simplifié", "Ostrel耳・简中"}},
      {{"gemma3:1b", "gemma4:e2b", "qwen3.5:2b"}, {"小Ostrel", "Ostrel Calf", "Ostreleau", "小Ostrel"}},
      {{"gemma3:4b", "gemma4:e4b", "qwen3.5:4b"}, {"少Ostrel", "Young Ostrel", "Jeune ostrel", "少Ostrel"}},
      {{"gemma4:12b", "qwen3.5:9b", "qwen3.5:9b-q8"}, {"壯Ostrel", "Grown Ostrel", "Ostrel adulte", "壮Ostrel"}},
      {{"qwen3.5:27b", "qwen3.8:27b", "gemma4:26b-a4b"}, {"Ostrel王", "Ostrel King", "Roi ostrel", "Ostrel王"}},
      {{"hymt2:1.8b"}, {"翻譯模型", "Translation model", "Modèle de traduction", "翻译模型"}},
  };
  return rows;
}

}  // namespace

std::uint64_t AsrCatalogEntry::total_bytes() const {
  // The sum needs 64 bits: the four files of "firered2-aed-fp32" come to 4688338031 bytes, more
  // than 32 bits can hold.
  std::uint64_t total = 0;
  for (const auto& file : files) total += file.size;
  return total;
}

const std::vector<AsrCatalogEntry>& sherpa_asr_catalog() {
  // A local static is initialised once even when threads race to the first call. The vector is
  // const and never rebuilt, so pointers to its entries stay good until the program exits.
  static const std::vector<AsrCatalogEntry> catalog = build_catalog();
  return catalog;
}

// The result points into the catalogue: the caller must not free it and has to test for null. Case
// counts, so "SenseVoice-int8" finds nothing.
const AsrCatalogEntry* find_sherpa_asr_model(std::string_view id) {
  for (const auto& entry : sherpa_asr_catalog())
    if (entry.id == id) return &entry;
  return nullptr;
}

bool asr_model_files_complete(const fs::path& models_root, const AsrCatalogEntry& entry) {
  fs::path folder = models_root / entry.folder;
  for (const auto& file : entry.files) {
    // With an error_code the filesystem queries report failure instead of throwing, so a missing
    // or inaccessible file simply makes the model incomplete.
    std::error_code error;
    fs::path path = folder / fs::path(std::string(file.name));
    auto status = fs::status(path, error);
    if (error || !fs::is_regular_file(status)) return false;
    auto size = fs::file_size(path, error);
    // The error is tested first because the size returned on failure is meaningless. An exact
    // match also turns away a partly written file.
    if (error || size != file.size) return false;
    // A downloaded file that no longer matches the digest it was checked against does not count.
    auto pin = asr_model_file_sha256(entry, file);
    // The view refers to the string in pin, so pin has to outlive this call. Only a mismatch or an
    // unreadable file fails below; any other state passes.
    auto placed = models::judge_placed_model_file(path, pin ? std::optional<std::string_view>(*pin) : std::nullopt);
    if (placed.state == models::PlacedFileState::mismatch || placed.state == models::PlacedFileState::unreadable) return false;
  }
  return true;
}

std::string asr_model_file_url(const AsrCatalogEntry& entry, const AsrModelFile& file) {
  // No slash is added before the repository, so the prefix has to end in one. The name is appended
  // as it stands: "tokenizer/vocab.json" gives an address ending in
  // "/resolve/main/tokenizer/vocab.json".
  std::string url(models::hub_https_prefix);
  url += entry.repository;
  url += "/resolve/";
  url += entry.revision;
  url += "/";
  url += file.name;
  return url;
}

std::optional<std::string> asr_model_file_sha256(const AsrCatalogEntry& entry, const AsrModelFile& file) {
  // A digest in the table wins over the maintainer's pin. The lookup below goes by the full
  // address, so changing a repository, revision or file name also changes which pin applies.
  if (!file.sha256.empty()) return std::string(file.sha256);
  return models::pinned_model_digest(asr_model_file_url(entry, file));
}

std::optional<std::string_view> localized_model_label(std::string_view model_id, unsigned language) {
  // Keeps the index inside the four names: 7 becomes 0, the zh-TW name.
  if (language > 3) language = 0;
  for (const auto& row : label_rows())
    for (auto id : row.ids)
      if (id == model_id) return row.names[language];
  return std::nullopt;
}

std::pair<std::optional<std::string>, std::string> replace_parakeet_provider(std::optional<std::string> provider,
                                                                             std::string model) {
  // An absent provider compares unequal and passes through with its model, as does "Parakeet". For
  // the exact match the given model is dropped, and the id put in its place has to exist in the
  // catalogue.
  if (provider == speech_providers::parakeet) return {std::string(speech_providers::sherpa), std::string("sensevoice-int8")};
  return {std::move(provider), std::move(model)};
}

}  // namespace tovrinax::sherpa
