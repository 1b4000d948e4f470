/*
 * Builds the list of language models the program offers and turns a model's record into the JSON
 * its pages read. Compiled rows come first, and rows parsed from the catalogue file are then
 * merged in by id. A caller pairs such a row with a path and a status to get a BuiltinModelInfo,
 * which the ranking and runnable checks work on and which the view functions flatten for JSON. The
 * model id ties these steps together: ranking, the graphics memory rule, the family and the legacy
 * mark are decided from its text. No function here keeps state between calls.
 */
#include "builtin_catalogue/builtin_catalogue.hpp"

#include "builtin_catalogue/catalogue_file.hpp"
#include "core/log.hpp"
#include "gpu_state/gpu_state.hpp"
#include "records/failure_kind.hpp"
#include "records/record.hpp"
#include "records/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovrinax {
namespace {

constexpr std::string_view builtin_catalogue_log = "app_lib::summary::summary_engine::builtin_catalogue";
// Has two uses: row() puts it before each compiled path, and has_safe_repository() strips it from
// an address. The closing slash matters to both, since what follows must begin directly with the
// owner segment.
constexpr std::string_view hub = "https://huggingface.co/";

// The sampling settings of the three groups of rows.
struct Sampling {
  // The constants below fill these fields by position. Several neighbours share the type float, so
  // a changed order would still compile and quietly swap values.
  float temperature;
  std::uint32_t top_k;
  float top_p;
  float presence_penalty;
  float frequency_penalty;
  float repeat_penalty;
  std::uint32_t penalty_last_n;
};
constexpr Sampling qwen_sampling{0.5f, 20, 0.8f, 0.3f, 0.0f, 1.05f, 256};
constexpr Sampling gemma_sampling{1.0f, 64, 0.95f, 0.0f, 0.0f, 1.0f, 0};
constexpr Sampling translation_sampling{0.3f, 20, 0.8f, 0.0f, 0.0f, 1.05f, 64};
// Defaults for rows of the catalogue file. entry_from_file() takes only temperature, top_k and
// top_p from here; its penalty defaults are written out at the place of use, so a change to those
// three kinds of value must be made there.
constexpr Sampling other_sampling{0.1f, 20, 0.88f, 0.0f, 0.0f, 1.0f, 0};

// "<｜hy_place▁holder▁no▁2｜>": the translation model's end of turn.
constexpr std::string_view hymt2_stop = "<\xEF\xBD\x9Chy_place\xE2\x96\x81holder\xE2\x96\x81no\xE2\x96\x81" "2\xEF\xBD\x9C>";

// Builds one compiled row. The path is given without the hub prefix, and exactly one stop token is
// stored; the text is copied into owned strings, so the views passed in need not outlive the call.
BuiltinModelEntry row(std::string_view id, std::string_view display_name, std::string_view gguf_file,
                      std::string_view prompt_family, std::string_view path, std::string_view stop,
                      const Sampling& sampling, std::string_view description, std::uint64_t size_mb,
                      double kv_cache_mb_per_1k, std::uint32_t context_size, std::uint32_t n_layers) {
  // Positional initialisation: the order here must follow the declaration order of
  // BuiltinModelEntry, and a field inserted in the middle there has to be inserted here too.
  return BuiltinModelEntry{std::string(id), std::string(display_name), std::string(gguf_file), std::string(prompt_family),
                           std::string(hub) + std::string(path), {std::string(stop)}, sampling.temperature,
                           sampling.top_k, sampling.top_p, sampling.presence_penalty, sampling.frequency_penalty,
                           sampling.repeat_penalty, sampling.penalty_last_n, std::string(description), size_mb,
                           kv_cache_mb_per_1k, context_size, n_layers};
}

// An id in this table is also a key elsewhere. Renaming or adding a row means looking at
// rank_builtin_model_code(), large_model_gpu_allowed() and the prefix tests in
// builtin_info_from_entry(), because an id unknown to the ranking gets rank 0.
std::vector<BuiltinModelEntry> compiled_rows() {
  // The stop token follows the prompt family, not the sampling group: the gemma4 and gemma3 rows
  // share gemma_sampling but end their turns with different tokens.
  constexpr std::string_view im_end = "<|im_end|>";
  constexpr std::string_view turn = "<turn|>";
  constexpr std::string_view end_of_turn = "<end_of_turn>";
  return {
      row("qwen3.5:2b", "小Ostrel", "Qwen3.5-2B-Q4_K_M.gguf", "qwen3.5_nonthinking",
          "unsloth/Qwen3.5-2B-GGUF/resolve/main/Qwen3.5-2B-Q4_K_M.gguf", im_end, qwen_sampling,
          "Light model for built-in summaries. Modest requirements for this computer.", 1221, 12.0, 32768, 24),
      row("qwen3.5:4b", "少Ostrel", "Qwen3.5-4B-Q4_K_M.gguf", "qwen3.5_nonthinking",
          "unsloth/Qwen3.5-4B-GGUF/resolve/main/Qwen3.5-4B-Q4_K_M.gguf", im_end, qwen_sampling,
          "A step up for built-in summaries, with better wording.", 2614, 32.0, 32768, 32),
      row("qwen3.5:9b", "壯Ostrel", "Qwen3.5-9B-Q4_K_M.gguf", "qwen3.5_nonthinking",
          "unsloth/Qwen3.5-9B-GGUF/resolve/main/Qwen3.5-9B-Q4_K_M.gguf", im_end, qwen_sampling,
          "Good summaries (about 6 GB of graphics memory).", 5417, 32.0, 32768, 32),
      row("qwen3.5:9b-q8", "壯Ostrel", "Qwen3.5-9B-Q8_0.gguf", "qwen3.5_nonthinking",
          "unsloth/Qwen3.5-9B-GGUF/resolve/main/Qwen3.5-9B-Q8_0.gguf", im_end, qwen_sampling,
          "Larger version with better wording (about 10 GB of graphics memory).", 9086, 32.0, 32768, 32),
      row("qwen3.5:27b", "Ostrel王", "Qwen3.5-27B-Q4_K_M.gguf", "qwen3.5_nonthinking",
          "unsloth/Qwen3.5-27B-GGUF/resolve/main/Qwen3.5-27B-Q4_K_M.gguf", im_end, qwen_sampling,
          "Best summaries (about 20 GB of graphics memory, 24 GB card). Slow without a graphics card.", 15965, 64.0,
          32768, 64),
      row("qwen3.8:27b", "Ostrel王", "Qwen3.8-27B-UD-Q4_K_M.gguf", "qwen3.5_nonthinking",
          "unsloth/Qwen3.8-27B-GGUF/resolve/main/Qwen3.8-27B-UD-Q4_K_M.gguf", im_end, qwen_sampling,
          "Newer version with the best summaries (about 20 GB of graphics memory, 24 GB card). Slow without a "
          "graphics card.",
          15798, 64.0, 32768, 64),
      row("gemma4:e2b", "小Ostrel", "gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf", "gemma4",
          "unsloth/gemma-4-E2B-it-qat-GGUF/resolve/66a399f68ddd113b06dff02fca9523e55465d11d/"
          "gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf",
          turn, gemma_sampling,
          "Small and quick. For computers without a strong graphics card, or when graphics memory is tight during "
          "recording.",
          2499, 15.0, 32768, 35),
      row("gemma4:e4b", "少Ostrel", "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf", "gemma4",
          "unsloth/gemma-4-E4B-it-qat-GGUF/resolve/8c5a9e4fd5482e2be20fe0bf013b4c262a8f4265/"
          "gemma-4-E4B-it-qat-UD-Q4_K_XL.gguf",
          turn, gemma_sampling, "Default for live translation and the live assistant: quick, good in many languages.",
          4020, 29.0, 32768, 42),
      row("gemma4:12b", "壯Ostrel", "gemma-4-12B-it-qat-UD-Q4_K_XL.gguf", "gemma4",
          "unsloth/gemma-4-12B-it-qat-GGUF/resolve/980b060c40a8539ac159e0501a3e0f66a6365af3/"
          "gemma-4-12B-it-qat-UD-Q4_K_XL.gguf",
          turn, gemma_sampling, "Mid-size, for graphics cards with 12 to 16 GB.", 6405, 131.0, 32768, 48),
      row("gemma4:26b-a4b", "Ostrel王", "gemma-4-26B-A4B-it-qat-UD-Q4_K_XL.gguf", "gemma4",
          "unsloth/gemma-4-26B-A4B-it-qat-GGUF/resolve/7b92b5b28818151e8669af2e45e88d6086f490dd/"
          "gemma-4-26B-A4B-it-qat-UD-Q4_K_XL.gguf",
          turn, gemma_sampling, "Large, yet close to small-model speed. For 24 GB graphics cards.", 13589, 82.0, 32768,
          30),
      row("gemma3:4b", "少Ostrel", "gemma-3-4b-it-Q4_K_M.gguf", "gemma3",
          "ggml-org/gemma-3-4b-it-GGUF/resolve/main/gemma-3-4b-it-Q4_K_M.gguf", end_of_turn, gemma_sampling,
          "Balance of quality and speed. Needs about 3.5 GB of memory.", 2374, 140.0, 32768, 35),
      row("gemma3:1b", "小Ostrel", "gemma-3-1b-it-Q8_0.gguf", "gemma3",
          "ggml-org/gemma-3-1b-it-GGUF/resolve/main/gemma-3-1b-it-Q8_0.gguf", end_of_turn, gemma_sampling,
          "Quickest. Runs on any computer with about 1 GB of free memory. Good for quick summaries.", 1019, 26.0,
          32768, 26),
      row(translation_model_id, "翻譯模型", "Hy-MT2-1.8B-Q4_K_M.gguf", "hymt2",
          "tencent/Hy-MT2-1.8B-GGUF/resolve/a0c709d9fac510f2c807aa3af52872340dc37a4a/Hy-MT2-1.8B-Q4_K_M.gguf",
          hymt2_stop, translation_sampling,
          "Small model made only for translation (Chinese, English, French and more). Runs well on a CPU.", 1080,
          64.0, 4096, 32),
  };
}

// A plain file name: it is joined to the models folder, so nothing may lead out of it.
bool is_plain_file_name(const std::string& name) {
  // Both separators are refused on every platform, and so is an embedded NUL, at which a C file
  // call would cut the name short. Only the whole names "." and ".." are refused, so "model..gguf"
  // passes while "sub/model.gguf" does not.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// The repository segment of a hub address names a folder under the models root too.
bool has_safe_repository(const std::string& url) {
  // Only hub addresses are judged; another address, or an empty one, passes.
  if (!url.starts_with(hub)) return true;
  auto rest = std::string_view(url).substr(hub.size());
  auto owner_end = rest.find('/');
  if (owner_end == std::string_view::npos) return true;
  // The second segment is the repository. For "owner/repo/resolve/main/x.gguf" after the prefix,
  // rest.substr gives "repo/resolve/main/x.gguf" and the cut at the next slash leaves "repo";
  // "owner/../x.gguf" leaves ".." and is refused. With no further slash, find gives npos and the
  // whole remainder is the name.
  auto name = rest.substr(owner_end + 1);
  name = name.substr(0, name.find('/'));
  return name != "." && name != "..";
}

// Reads one row of the catalogue file. It returns nothing when the id, a plain file name or an
// unsigned size_mb is lacking, or when the address names a refused repository; other fields fall
// back to defaults.
std::optional<BuiltinModelEntry> entry_from_file(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  // A value of the wrong type counts as absent, so a numeric "id" reads as empty and the row is
  // refused below.
  auto text = [&](const char* key, std::string fallback = {}) -> std::string {
    auto found = row.find(key);
    return found != row.end() && found->is_string() ? found->get<std::string>() : fallback;
  };
  // Goes through double, which holds each 32-bit integer exactly; a fraction given for an integer
  // field is cut off by the later cast, so 20.7 becomes 20.
  auto number = [&](const char* key, double fallback) -> double {
    auto found = row.find(key);
    return found != row.end() && found->is_number() ? found->get<double>() : fallback;
  };
  BuiltinModelEntry entry;
  entry.id = text("id");
  entry.gguf_file = text("gguf_file");
  entry.url = text("url");
  auto size = row.find("size_mb");
  // The size has no default because the memory estimate is computed from it. A negative or
  // fractional number is not an unsigned one and drops the row.
  if (entry.id.empty() || !is_plain_file_name(entry.gguf_file) || !has_safe_repository(entry.url) ||
      size == row.end() || !size->is_number_unsigned())
    return std::nullopt;
  entry.size_mb = size->get<std::uint64_t>();
  // Needs entry.id to be filled already, as the id stands in for a missing display name.
  entry.display_name = text("display_name", entry.id);
  entry.prompt_family = text("prompt_family");
  entry.description = text("description");
  // Items that are not strings are skipped one by one; a missing or non-array value leaves the
  // list empty without refusing the row.
  if (auto stops = row.find("stop_tokens"); stops != row.end() && stops->is_array())
    for (const auto& stop : *stops)
      if (stop.is_string()) entry.stop_tokens.push_back(stop.get<std::string>());
  entry.temperature = static_cast<float>(number("temperature", other_sampling.temperature));
  entry.top_k = static_cast<std::uint32_t>(number("top_k", other_sampling.top_k));
  entry.top_p = static_cast<float>(number("top_p", other_sampling.top_p));
  entry.presence_penalty = static_cast<float>(number("presence_penalty", 0.0));
  entry.frequency_penalty = static_cast<float>(number("frequency_penalty", 0.0));
  entry.repeat_penalty = static_cast<float>(number("repeat_penalty", 1.0));
  entry.penalty_last_n = static_cast<std::uint32_t>(number("penalty_last_n", 0));
  entry.kv_cache_mb_per_1k = number("kv_cache_mb_per_1k", 0.0);
  entry.context_size = static_cast<std::uint32_t>(number("context_size", 4096));
  entry.n_layers = static_cast<std::uint32_t>(number("n_layers", 32));
  return entry;
}

// Converting a double outside the target range is undefined behaviour, so the ends are handled
// before the cast.
std::uint64_t saturating_u64(double value) {
  // Written as a negated comparison so that NaN, which fails every ordered comparison, also gives
  // 0.
  if (!(value > 0)) return 0;
  // The literal rounds to 2^64 as a double, one above the largest result, so >= is needed to keep
  // 2^64 itself away from the cast.
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace

// Sets only the optionals that belong to the status kind. The record layout omits absent ones from
// the JSON, while a set zero stays: a download at 0 percent still shows its progress.
BuiltinModelStatusView builtin_model_status_view(const BuiltinModelStatus& status) {
  using Kind = BuiltinModelStatus::Kind;
  BuiltinModelStatusView view{.type = status.kind};
  switch (status.kind) {
    case Kind::downloading:
      view.progress = status.progress;
      break;
    case Kind::corrupted:
      view.file_size = status.file_size;
      view.expected_min_size = status.expected_min_size;
      // An empty problem means that only the size was judged; leaving the optional unset keeps an
      // empty string out of the JSON.
      if (!status.problem.empty()) view.problem = status.problem;
      break;
    case Kind::copying:
      view.file_size = status.file_size;
      break;
    // The braces give said its own scope; without them the case labels after it would jump past
    // its initialisation, which does not compile.
    case Kind::error: {
      // A failure of a kind reads as a command's answer does: its text, with the kind beside it.
      auto said = said_failure(status.message);
      view.message = std::move(said.sentence);
      view.kind = std::move(said.kind);
      view.detail = std::move(said.detail);
      break;
    }
    // These kinds carry nothing but their type. They are listed instead of covered by a default
    // label, so a compiler can warn when a new kind has no case.
    case Kind::not_downloaded:
    case Kind::available:
      break;
  }
  return view;
}

Json to_json(const BuiltinModelStatus& status) { return to_json_value(builtin_model_status_view(status)); }

BuiltinModelView builtin_model_view(const BuiltinModelInfo& info) {
  const std::string& path = info.path.native();
  // A POSIX path is a string of arbitrary bytes, but JSON text must be UTF-8. The check comes
  // before anything is built, and the exception also passes through to_json().
  if (!valid_utf8(path)) throw RecordError("path contains invalid UTF-8 characters");
  std::optional<std::vector<std::uint32_t>> missing;
  // The pair becomes a two-element list so that the pages get an array: 2 missing of 5 reads as
  // [2, 5]. No pair stays no list.
  if (info.missing_parts) missing = std::vector<std::uint32_t>{info.missing_parts->first, info.missing_parts->second};
  // Designated initialisers must keep the declaration order of BuiltinModelView. A field left out
  // here takes its default without an error, so a new field has to be added to both structs, to
  // record_layout and to this list.
  return {.name = info.name,
          .display_name = info.display_name,
          .status = builtin_model_status_view(info.status),
          .path = path,
          .size_mb = info.size_mb,
          .context_size = info.context_size,
          .description = info.description,
          .gguf_file = info.gguf_file,
          .family = info.family,
          .recommended_vram_mb = info.recommended_vram_mb,
          .legacy = info.legacy,
          .external = info.external,
          .source = info.source,
          .supported = info.supported,
          .found_in = info.found_in,
          .has_vision = info.has_vision,
          .reason = info.reason,
          .missing_parts = std::move(missing),
          .file_check = info.file_check};
}

Json to_json(const BuiltinModelInfo& info) { return to_json_value(builtin_model_view(info)); }

std::vector<BuiltinModelEntry> builtin_model_catalogue() {
  auto rows = compiled_rows();
  auto file = load_model_catalogue_file();
  for (const auto& raw : file.models) {
    auto entry = entry_from_file(raw);
    if (!entry) {
      // The bad row is skipped and the remaining rows are still read. The logged text is cut to
      // 200 bytes so that a huge row cannot flood the log.
      LOG_WARN(builtin_catalogue_log, "A model of the model catalogue file is incomplete or unsafe and was left out: {}",
               write_json(raw).substr(0, 200));
      continue;
    }
    // The search covers rows added earlier in this loop too, so when the file repeats an id, its
    // last valid row wins and ids stay unique as far as the file is concerned.
    auto same = std::find_if(rows.begin(), rows.end(), [&](const BuiltinModelEntry& r) { return r.id == entry->id; });
    // The whole row is replaced, not merged: a field the file leaves out gets the default from
    // entry_from_file(), not the compiled value.
    if (same != rows.end()) *same = std::move(*entry);
    else rows.push_back(std::move(*entry));
  }
  return rows;
}

// Compares the full id, case included. Rank 0 does not bar a model from being picked; it only
// loses to any ranked one.
std::uint8_t rank_builtin_model_code(std::string_view code) {
  static constexpr std::pair<std::string_view, std::uint8_t> ranks[] = {
      {"gemma3:1b", 1},  {"gemma3:4b", 2},     {"qwen3.5:2b", 3},     {"gemma4:e2b", 3},
      {"qwen3.5:4b", 4}, {"qwen3.5:9b", 5},    {"gemma4:e4b", 5},     {"gemma4:12b", 6},
      {"qwen3.5:9b-q8", 7}, {"gemma4:26b-a4b", 8}, {"qwen3.5:27b", 9}, {"qwen3.8:27b", 9},
  };
  for (const auto& [id, rank] : ranks)
    if (id == code) return rank;
  return 0;
}

bool builtin_model_runnable(const BuiltinModelInfo& info) {
  // An absent pair means nothing is known to be missing, and a pair such as (0, 5) means all parts
  // are there; both count as complete.
  return info.status.is_available() && info.supported && !(info.missing_parts && info.missing_parts->first > 0);
}

std::optional<BuiltinModelInfo> pick_best_builtin_model(const std::vector<BuiltinModelInfo>& models) {
  // Points into the caller's vector, which is not changed during the loop; the record is copied
  // once, at the return.
  const BuiltinModelInfo* best = nullptr;
  std::uint8_t best_rank = 0;
  for (const auto& model : models) {
    // A file another program holds that the helper cannot run (an embedding model, a split model
    // with parts missing) is there, but no summary can be had from it.
    if (!builtin_model_runnable(model) || model.name == translation_model_id) continue;
    auto rank = rank_builtin_model_code(model.name);
    // The <= gives ties to the later record. With qwen3.5:9b (5), gemma4:e4b (5) and gemma4:e2b
    // (3) in that order, the second replaces the first and the third fails, so gemma4:e4b is
    // picked.
    if (!best || best_rank <= rank) {
      best = &model;
      best_rank = rank;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<std::uint64_t> largest_usable_vram_mb(const GpuState& state) {
  // Under any other verdict the card list is ignored, even if it has entries.
  if (state.reason != "ok" && state.reason != "pack_missing" && state.reason != "load_failed") return std::nullopt;
  std::optional<std::uint64_t> largest;
  // Takes the largest single card, not the sum: two cards of 12288 MB give 12288. With no card
  // marked ok the result stays empty, which is distinct from 0.
  for (const auto& card : state.cards)
    if (card.ok && (!largest || card.vram_total_mb > *largest)) largest = card.vram_total_mb;
  return largest;
}

bool large_model_gpu_allowed(std::string_view id, const GpuState& state) {
  // Ids are matched exactly, so a large model added through the catalogue file under a new id is
  // not held back unless its id is added here.
  if (id != "gemma4:26b-a4b" && id != "qwen3.5:27b" && id != "qwen3.8:27b") return true;
  auto vram = largest_usable_vram_mb(state);
  // Unknown memory counts as too little. A card reporting 24576 MB passes, one reporting 16384 MB
  // does not.
  return vram && *vram >= 23500;
}

std::uint64_t recommended_vram_mb(std::uint64_t size_mb, double kv_cache_mb_per_1k) {
  // Rounding up comes last, after the margin. For the qwen3.5:2b row: 1221 + 12 * 8 = 1317, times
  // 1.15 is 1514.55, giving 1515.
  return saturating_u64(std::ceil((static_cast<double>(size_mb) + kv_cache_mb_per_1k * 8.0) * 1.15));
}

// Fields not set here keep their defaults, among them external = false, supported = true and no
// missing parts, so whether the result is runnable depends on the status alone.
BuiltinModelInfo builtin_info_from_entry(const BuiltinModelEntry& entry, std::filesystem::path path,
                                         BuiltinModelStatus status) {
  BuiltinModelInfo info;
  info.name = entry.id;
  info.display_name = entry.display_name;
  info.status = std::move(status);
  info.path = std::move(path);
  info.size_mb = entry.size_mb;
  info.context_size = entry.context_size;
  info.description = entry.description;
  info.gguf_file = entry.gguf_file;
  // The translation id is tested first because it lacks the "gemma" prefix and would otherwise end
  // in the last branch as "qwen".
  info.family = entry.id == translation_model_id ? "translation" : entry.id.starts_with("gemma") ? "gemma" : "qwen";
  info.recommended_vram_mb = recommended_vram_mb(entry.size_mb, entry.kv_cache_mb_per_1k);
  // The prefix includes the colon, so it matches "gemma3:4b" but not "gemma4:e4b".
  info.legacy = entry.id.starts_with("gemma3:");
  return info;
}

}  // namespace tovrinax
