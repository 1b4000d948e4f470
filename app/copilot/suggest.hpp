// Live suggestions: the prompts of the four suggestion tasks, the tolerant reading of the model's
// JSON reply, the merge of items into the session's list without repeats, and the user's actions
// on single suggestions.
#pragma once

#include "copilot/records.hpp"
#include "copilot/text.hpp"
#include "records/copilot_settings.hpp"
#include "text/ui_language.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::copilot {

struct ParsedSuggestion {
  std::optional<double> t;
  std::string text;
  std::vector<std::uint32_t> sources;  // excerpt numbers, counted from 1
  std::optional<std::string> detail;
  std::optional<std::string> owner;
  std::optional<std::string> due;
};

// "follow_up", "risk", "lookup", "actions".
std::string_view suggestion_task_key(SuggestionKind kind);
std::vector<SuggestionKind> enabled_suggestion_kinds(const CopilotSettings& settings);
void remove_actions_task(std::vector<SuggestionKind>& kinds);
bool detect_commitment_phrases(std::string_view text);
std::vector<std::string> recent_suggestion_texts(const std::vector<Suggestion>& list, SuggestionKind kind,
                                                 std::size_t n);
std::vector<std::string> recent_suggestion_texts_for_kinds(const std::vector<Suggestion>& list,
                                                           const std::vector<SuggestionKind>& kinds);

std::string build_copilot_task_system_prompt(SuggestionKind kind, std::string_view output_language);
std::string build_copilot_suggest_system_prompt(const std::vector<SuggestionKind>& kinds,
                                                std::string_view output_language);
struct SuggestPromptInput {
  std::vector<TranscriptLine> recent_lines;
  std::string notes;
  std::vector<SourceRef> excerpts;
  std::vector<std::string> mentioned;
};
std::string build_copilot_suggest_prompt(SuggestionKind prompt_kind, const SuggestPromptInput& input);

std::optional<std::string> json_field_text(const Json* value);
// An unreadable reply fails with a text in `language`.
std::expected<std::vector<ParsedSuggestion>, std::string> merge_copilot_suggestions(InterfaceLanguage language,
                                                                                    SuggestionKind kind,
                                                                                    std::string_view reply,
                                                                                    std::size_t excerpt_count);
using KindItems = std::vector<std::pair<SuggestionKind, std::vector<ParsedSuggestion>>>;
std::expected<KindItems, std::string> parse_copilot_suggestions(InterfaceLanguage language,
                                                                const std::vector<SuggestionKind>& kinds,
                                                                std::string_view reply, std::size_t excerpt_count);

double suggestion_similarity(std::string_view a, std::string_view b);
enum class UpsertResult : std::uint8_t { Added, Merged, Dropped };
struct UpsertOutcome {
  UpsertResult result = UpsertResult::Dropped;
  std::string id;
};
// A suggestion the model gave, with the excerpts it cites; `new_id` names it when it is added,
// `now` is the time stamp written into the added or merged entry.
struct SuggestionUpsert {
  SuggestionKind kind = SuggestionKind::action;
  ParsedSuggestion item;
  std::vector<SourceRef> cited;
  std::string new_id;
  std::string now;
};
UpsertOutcome upsert_copilot_suggestion(std::vector<Suggestion>& list, const SuggestionUpsert& upsert);
void trim_session_suggestions(std::vector<Suggestion>& list, std::size_t active_excess, std::size_t dismissed_excess);
// "pin", "unpin", "dismiss" or "restore"; whether anything changed, or the refusal in `language`.
std::expected<bool, std::string> apply_suggestion_action(InterfaceLanguage language, std::vector<Suggestion>& list,
                                                         std::string_view id, std::string_view action);

}  // namespace tovrinax::copilot
