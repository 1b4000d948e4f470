// The built-in language model's client: one chat request answered by the helper program `brindle`
// on this computer. The request is formatted in the model's prompt template (or handed over as two
// texts for models that carry their own), the helper is started or reused, and one "generate"
// exchange answers it. Failures of the helper itself reach the user as one message ("builtin.failed")
// with the detail in the log; failures the user can act on keep their own words.
#pragma once

#include "builtin_catalogue/builtin_catalogue.hpp"
#include "summary/summary_engine/model_wait.hpp"
#include "summary/summary_engine/runtime_settings.hpp"
#include "text/ui_language.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace tovrinax::machine_profile {
class RecordingLoad;
}

namespace tovrinax {

class GpuPackState;
class SidecarSlot;
struct BuiltinModelFiles;

struct BuiltinGenerationRequest {
  std::string_view model;
  std::string_view system_prompt;
  std::string_view user_prompt;
  std::optional<std::stop_token> cancel;
  std::filesystem::path app_data_dir;
  // The longest answer the caller wants, in tokens (none or above 4096: 4096).
  std::optional<std::uint32_t> max_tokens;
  // The App's speed-up pack, from which a helper started for this request may run its GPU build;
  // none: a helper started now runs on the processor.
  std::shared_ptr<GpuPackState> gpu_pack;
  // The App's recording, if one may run: a helper started while it records runs below normal
  // priority, so the live transcription keeps the processor; otherwise at the program's own, so a
  // summary the user waits for is not starved by other programs.
  std::shared_ptr<machine_profile::RecordingLoad> recording;
  // The App's helper slot; none: the request fails.
  std::shared_ptr<SidecarSlot> helper;
  // Where the App's models lie; none: the request fails.
  std::shared_ptr<BuiltinModelFiles> model_files;
  // The context length and cache precision to run with; none: the model's own.
  std::optional<BuiltinRuntimeSettings> settings;
  // The App's interface language, in which the failures the user can act on are worded.
  InterfaceLanguage language = InterfaceLanguage::zh_tw;
  // Told while the request waits for the helper (another request's start or exchange holds it),
  // while the helper is started and loads the model for it, and once the model works on it.
  ModelWaitWatch on_wait;
};

// The answer of the built-in model: its text, and whether its token limit ended it (the text is
// then the beginning of an answer).
struct BuiltinAnswer {
  std::string text;
  bool cut_off = false;
};

// The answer of the built-in model, or the error the user sees. Blocking.
std::expected<BuiltinAnswer, std::string> run_builtin_generation(const BuiltinGenerationRequest& request);

// The model's file, resolved once and remembered in `files` while it exists; a missing file is
// told in `language`.
std::expected<std::filesystem::path, std::string> cached_builtin_model_path(InterfaceLanguage language, BuiltinModelFiles& files,
                                                                            const std::filesystem::path& app_data_dir,
                                                                            std::string_view model);
// Forgets every remembered file; the models root moved.
void reset_builtin_model_cache(BuiltinModelFiles& files);

// What is sent as the prompt: the formatted text, or (family "gguf", whose file carries its own
// template) an empty prompt and the two texts.
struct BuiltinPrompt {
  std::string prompt;
  std::optional<std::pair<std::string, std::string>> chat;  // system, user
};
std::expected<BuiltinPrompt, std::string> prepare_builtin_prompt(std::string_view family, std::string_view system_prompt,
                                                                 std::string_view user_prompt);

// The name of a built-in catalogue model in `language` (the pages' names, "Young Ostrel" …);
// nothing for a model without one.
std::optional<std::string> builtin_model_name(InterfaceLanguage language, std::string_view id);
// The name the user knows a model by: the catalogue model's in `language`, else the entry's own (a
// found model's: its manifest's name or the file's `general.name`).
std::string builtin_model_display_name(InterfaceLanguage language, const BuiltinModelEntry& entry);

// Logs the detail ("Built-in AI failed: ...") and gives the text of "builtin.failed" in `language`.
std::string builtin_failed_error(InterfaceLanguage language, std::string_view detail);

// The exchange's limit: 900 s plus 60 s per whole GiB of the model.
std::chrono::seconds builtin_request_limit(std::uint64_t size_mb);

}  // namespace tovrinax
