/*
 * Decides which model and provider live work uses, from names, swap settings, file sizes and the
 * recording flag passed in. choose_live_model tries the caller's own model name, then the built-in
 * default, then the recording model from the settings. choose_live_translation_provider checks the
 * dedicated model's file and lets rank_live_model_choice weigh the names. No state is kept here
 * between calls, so a model file that has grown to full size counts at the next call.
 */
#include "llm_swap/live_model.hpp"

#include "llm_swap/model_slot.hpp"
#include "llm_swap/swap_settings.hpp"
#include "model_host/builtin_models.hpp"
#include "records/text_basics.hpp"
#include "summary/summary_engine/model_lookup.hpp"

namespace tovrinax::llm_swap {
namespace {

namespace fs = std::filesystem;

// Equal after ASCII lower-casing of both sides.
bool matches(std::string_view a, std::string_view b) { return ascii_lowercase(a) == ascii_lowercase(b); }

constexpr std::uint64_t mib = 1024 * 1024;

}  // namespace

int rank_live_model_choice(std::string_view model, std::string_view provider, bool dedicated_model_present) {
  auto p = trim_whitespace(provider);
  auto m = trim_whitespace(model);
  // Must come before the next test, which an empty or "summary" provider would also pass.
  // "builtin-ai" without the dedicated model falls through to 2.
  if (dedicated_model_present && m.empty() && (p.empty() || matches(p, "summary") || matches(p, "builtin-ai"))) return 0;
  if (m.empty() && (p.empty() || matches(p, "summary"))) return 1;
  return 2;
}

bool is_builtin_model_file_complete(const BuiltinModelFiles* files, const std::optional<fs::path>& config_dir,
                                    std::string_view name) {
  if (!config_dir) return false;
  auto path = tovrinax::resolve_builtin_model_path(files, *config_dir, name);
  if (!path) return false;
  // With an error_code, a missing file gives an error instead of an exception and so counts as
  // incomplete.
  std::error_code error;
  auto bytes = fs::file_size(*path, error);
  if (error) return false;
  auto entry = tovrinax::find_builtin_model(files, name);
  if (!entry) return false;
  if (entry->url.empty()) return true;
  // Integer division cuts both sides: for 1221 MiB the limit is 1098, and a file one byte short of
  // 1098 MiB counts as 1097 and fails.
  return bytes / mib >= entry->size_mb * 9 / 10;
}

bool live_work_uses_builtin_model(std::string_view provider, const std::optional<std::string>& summary_provider) {
  auto p = trim_whitespace(provider);
  if (matches(p, "builtin-ai")) return true;
  // Case counts here: "Summary" is taken for a provider of its own and gives false, whatever the
  // summary provider is.
  if (!p.empty() && p != "summary") return false;
  if (!summary_provider) return false;
  return matches(*summary_provider, "local-llama") || matches(*summary_provider, "builtin-ai");
}

std::string choose_live_model(const BuiltinModelFiles* files, const std::optional<fs::path>& config_dir,
                              std::string_view model, std::string_view provider,
                              const std::optional<std::string>& summary_provider, bool recording) {
  if (!trim_whitespace(model).empty()) return std::string(model);
  auto settings = load_llm_swap_settings(config_dir);
  auto recording_model = std::string(trim_whitespace(settings.recordingModel));
  // A recording model in the settings rules out the built-in default even while no recording runs.
  if (live_work_uses_builtin_model(provider, summary_provider) && recording_model.empty() &&
      is_builtin_model_file_complete(files, config_dir, default_live_model))
    return std::string(default_live_model);
  if (!recording) return std::string(model);
  auto p = trim_whitespace(provider);
  // Naming the summary provider itself is not a choice of one's own: "ollama" beside "Ollama"
  // still gets the recording model, "groq" does not.
  bool own_provider = !p.empty() && p != "summary" && (!summary_provider || !matches(p, *summary_provider));
  if (own_provider || settings.liveUsesBigModel) return {};
  return recording_model;
}

std::string choose_live_translation_provider(const BuiltinModelFiles* files, const std::optional<fs::path>& config_dir,
                                            std::string_view model, std::string_view provider) {
  if (rank_live_model_choice(model, provider, is_builtin_model_file_complete(files, config_dir, dedicated_translation_model)) == 0)
    return "builtin-ai";
  return std::string(provider);
}

bool needs_live_model_swap(const std::optional<fs::path>& loaded, const std::optional<fs::path>& live,
                           const std::optional<fs::path>& summary) {
  if (!loaded || !live || !model_host::same_model_path(*loaded, *live)) return false;
  return !summary || !model_host::same_model_path(*summary, *loaded);
}

}  // namespace tovrinax::llm_swap
