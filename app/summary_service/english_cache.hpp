// The English text of a summary kept in its stored result, with a description of everything it
// was made from (fingerprints of the transcript and prompt, template, context length, provider,
// model, endpoints, sampling settings), so that asking for the same meeting in another language
// only runs the translation. Also the composition of the stored result of a run.
#pragma once

#include "records/json.hpp"
#include "summary/llm_request.hpp"
#include "summary_service/processor.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::summary {

// 64-bit FNV-1a of the bytes, 16 lower-case hex digits, ":" and the byte length.
std::string text_fingerprint(std::string_view text);
std::string summary_template_fingerprint(const Template& t);

struct SummaryCacheSource {
  std::string transcript_fingerprint;
  std::string custom_prompt_fingerprint;
  std::string template_id;
  std::string template_fingerprint;
  std::uint64_t token_threshold = 0;
  std::string model_provider;
  std::string model_name;
  std::optional<std::string> ollama_endpoint;
  std::optional<std::string> custom_openai_endpoint;
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  bool operator==(const SummaryCacheSource&) const = default;
};

struct EnglishSummaryCache {
  std::string markdown;
  SummaryCacheSource source;
  std::optional<std::string> output_language;
};

Json write_context_info(const ContextInfo& info);
std::expected<ContextInfo, std::string> read_context_info_object(const Json& value);
Json write_summary_cache_source(const SummaryCacheSource& source);
std::expected<SummaryCacheSource, std::string> read_summary_cache_source_object(const Json& value);
Json write_english_summary_cache(const EnglishSummaryCache& cache);
std::expected<EnglishSummaryCache, std::string> read_english_summary_cache_object(const Json& value);

std::expected<std::optional<std::string>, std::string> find_reusable_english_summary(
    std::string_view stored, const SummaryCacheSource& source, const std::optional<std::string>& language);
std::optional<std::string> lookup_cached_english_summary(const std::optional<std::string>& stored,
                                                         const SummaryCacheSource& source,
                                                         const std::optional<std::string>& language,
                                                         std::string_view meeting_id);
std::optional<ContextInfo> read_stored_context_info(const std::optional<Json>& value);

// A finished run: the summary in the chosen language, its English text for the cache, and the
// flags and context description stored beside them.
struct SummaryResultParts {
  std::string_view markdown;
  std::string_view english;
  SummaryCacheSource source;
  std::optional<std::string> language;
  bool reasoning_stripped = false;
  bool normalization_fallback = false;
  ContextInfo context;
};
std::expected<Json, std::string> compose_summary_result(SummaryResultParts parts);

bool is_loopback_endpoint(std::string_view endpoint);
bool summary_made_on_device(LlmProvider provider, std::string_view model, const std::optional<std::string>& ollama,
                            const std::optional<std::string>& openai_compatible);

}  // namespace tovrinax::summary
