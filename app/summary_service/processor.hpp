// One summary generation: an English report (one model call, or sections summarized one by one
// and combined, with one restart in smaller sections when the model reports a context overflow),
// written into the template, then translated into the summary language or normalized as English.
// Also the text rules around it (sectioning, reasoning removal, reply checks, Chinese scripts) and
// the prompts.
#pragma once

#include "net/http_client.hpp"
#include "summary_service/progress.hpp"
#include "summary/llm_request.hpp"
#include "summary/summary_engine/runtime_settings.hpp"
#include "summary/template_store.hpp"
#include "text/ui_language.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax {
class GpuPackState;
class SidecarSlot;
struct BuiltinModelFiles;
}
namespace tovrinax::machine_profile {
class RecordingLoad;
}

namespace tovrinax::summary {

class LoadedLocalModels;

// ⌈(0.7 × CJK characters + 0.3 × other characters) × 1.1⌉; 0 for an empty text.
std::uint64_t estimate_tokens(std::string_view text);
bool is_context_overflow_error(std::string_view text);

// ---- text handling
std::vector<std::string> chunk_text_by_tokens(std::string_view text, std::uint64_t chunk_size, std::uint64_t overlap);
struct CleanedReply {
  std::string text;
  bool reasoning_removed = false;
  // The model stopped at its answer budget: the text is the beginning of a reply, not all of it.
  bool cut_off = false;
};
CleanedReply clean_summary_markdown(std::string_view text);
bool has_reasoning_tag(std::string_view text);
std::optional<std::string> summary_reply_problem(std::string_view label, std::string_view text);
std::string convert_summary_script(std::string_view text, const std::optional<std::string>& language);
struct ResolvedEnglish {
  std::string text;
  bool reasoning_removed = false;
  bool fallback = false;
};
std::expected<ResolvedEnglish, std::string> resolve_english_normalization(
    const std::expected<CleanedReply, std::string>& outcome, const std::string& pass1,
    const std::optional<std::stop_token>& cancel);

// ---- prompts
inline constexpr std::string_view chunk_system_prompt = "You are an expert meeting summarizer.";
inline constexpr std::string_view combine_system_prompt = "You are an expert at synthesizing meeting summaries.";
bool is_marked_text(std::string_view text);
std::string build_chunk_prompt(std::string_view section);
std::string build_combine_prompt(const std::vector<std::string>& summaries);
std::string build_final_system_prompt(const Template& t);
std::string build_final_user_prompt(std::string_view source, std::string_view custom_prompt);
std::string build_translator_system_prompt(std::string_view wording);
std::string build_translation_request(std::string_view wording, std::string_view markdown);
std::string english_editor_system_prompt();
std::string build_english_conversion_request(std::string_view markdown);

// ---- generation
struct ContextInfo {
  std::string mode = "single";
  std::uint64_t chunks = 1;
  std::uint64_t tokens = 0;
  std::uint64_t context = 0;
  std::string source;
  std::optional<std::string> kv;
  std::optional<std::string> reason;
  std::optional<std::uint64_t> needed;
  bool incomplete = false;
  bool operator==(const ContextInfo&) const = default;
};

struct SummaryContextInput {
  std::optional<std::uint64_t> needed;
  std::optional<ContextInfo> cached_context;
  std::string source;
  std::optional<std::string> kv;
  std::optional<std::string> reason;
  bool force_chunked = false;
};

struct SummaryChatSettings {
  LlmProvider provider = LlmProvider::OpenAI;
  std::string model;
  std::string api_key;
  std::optional<std::string> ollama_endpoint;
  std::optional<std::string> custom_endpoint;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  net::NetModeHandle net_mode;  // the App's network switch
  std::optional<net::HttpClientPair> http_clients;
  std::optional<std::filesystem::path> app_data_dir;
  std::shared_ptr<GpuPackState> gpu_pack;  // the built-in model's helper may run its GPU build from it
  std::shared_ptr<machine_profile::RecordingLoad> recording;  // while it records, a helper started runs below normal priority
  std::shared_ptr<SidecarSlot> helper;  // the App's helper slot for the built-in model
  std::shared_ptr<BuiltinModelFiles> model_files;  // where the App's built-in models lie
  std::shared_ptr<LoadedLocalModels> loaded_models;  // the App's table of the local models it loaded
};

struct SummaryGenerationInput {
  SummaryChatSettings chat;
  std::string transcript;
  std::string custom_prompt;
  std::string template_id;
  Template working_template;
  std::uint64_t context_tokens = 0;
  std::optional<std::stop_token> cancel;
  std::optional<std::string> summary_language;
  std::optional<std::string> detected_language;
  std::optional<std::string> cached_english;
  std::optional<SummaryContextInput> context_input;
  // The App's interface language, for the failures the run words itself.
  tovrinax::InterfaceLanguage interface_language = tovrinax::InterfaceLanguage::zh_tw;
  // The summary's thinking switch, for every model call of the run.
  bool allow_thinking = false;
  // The built-in model only: the context length and cache precision the run was planned for, for
  // every model call of the run; none: the model's own.
  std::optional<BuiltinRuntimeSettings> builtin_settings;
  // Told before each model call of the run what that call does; none: nobody follows the run.
  std::function<void(const SummaryProgress&)> on_progress;
};

struct GeneratedSummary {
  ContextInfo context;
  std::string markdown;
  std::string english_markdown;
  std::uint64_t chunk_count = 1;
  bool reasoning_stripped = false;
  bool normalization_fallback = false;
};

inline constexpr std::string_view generation_cancelled_text = "Summary generation was cancelled";

// Blocking: every model call is sent in turn through the chat client.
std::expected<GeneratedSummary, std::string> generate_summary(const SummaryGenerationInput& input);

}  // namespace tovrinax::summary
