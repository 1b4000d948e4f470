// Which model and provider live work (live translation, the live assistant) uses: a small local
// model while a recording runs, rather than the big model that writes summaries. Pure decisions
// over their arguments, the swap settings and flags, the built-in catalogue and file sizes; the
// swap settings and the models are those of `config_dir`, the App's data folder, and of `files`,
// where the App's built-in models lie (none: the catalogue's under that folder only).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {
struct BuiltinModelFiles;
}

namespace tovrinax::llm_swap {

inline constexpr std::string_view default_live_model = "gemma4:e4b";
inline constexpr std::string_view dedicated_translation_model = "hymt2:1.8b";

// 0: the dedicated built-in model; 1: the summary provider and model; 2: the feature's own.
int rank_live_model_choice(std::string_view model, std::string_view provider, bool dedicated_model_present);

// The built-in model's file is there and at least 90 % of the catalogue size (any size for a
// model found in an outside folder). False whenever something is unknown.
bool is_builtin_model_file_complete(const BuiltinModelFiles* files, const std::optional<std::filesystem::path>& config_dir,
                                    std::string_view name);

bool live_work_uses_builtin_model(std::string_view provider, const std::optional<std::string>& summary_provider);

// The model live work uses; empty when the caller applies its own fallback. `recording`: a
// recording runs (`recording_runs`).
std::string choose_live_model(const BuiltinModelFiles* files, const std::optional<std::filesystem::path>& config_dir,
                              std::string_view model, std::string_view provider,
                              const std::optional<std::string>& summary_provider, bool recording);

// "builtin-ai" when the dedicated translation model is ready and nothing else is named.
std::string choose_live_translation_provider(const BuiltinModelFiles* files,
                                            const std::optional<std::filesystem::path>& config_dir,
                                            std::string_view model, std::string_view provider);

// The helper holds the live model, and the summary model is another file (or none).
bool needs_live_model_swap(const std::optional<std::filesystem::path>& loaded,
                           const std::optional<std::filesystem::path>& live,
                           const std::optional<std::filesystem::path>& summary);

}  // namespace tovrinax::llm_swap
