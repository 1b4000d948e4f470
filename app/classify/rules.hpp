// The pure pieces of classification: the meeting type from title keywords or the meeting's shape,
// glossary terms found in a meeting, the ranking of candidate projects with the thresholds that
// decide, the model's prompt and the lenient reading of its reply. Nothing here reads the
// database or asks a model.
#pragma once

#include "records/json.hpp"
#include "records/project_candidates.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::classify {

struct TypeMatch {
  std::string type_id;
  std::string source;  // "rule" (a title keyword) or "structure" (attendees and length)
};

// `speakers`: the distinct speakers of the transcript; `minutes`: its length.
std::optional<TypeMatch> match_meeting_type_keywords(std::string_view title, std::size_t speakers, double minutes);

struct GlossaryEntry {
  std::string term;
  std::vector<std::string> misheard;
};

struct GlossaryHits {
  std::vector<std::string> terms;  // the entries found, in entry order
  std::uint64_t occurrences = 0;   // of all their forms, non-overlapping
};

GlossaryHits count_glossary_term_hits(std::string_view text, const std::vector<GlossaryEntry>& entries);

// Why a candidate fits, as a stored message (it reads in the language in force when shown): the
// matched attendees, the matched terms with their count, similar content, the same time slot;
// "few clues" when none applies.
std::string explain_classify_rule(const ProjectCandidate& candidate);

// The scored projects with their reasons, best first; equal scores keep the candidates' order.
std::vector<ProjectSuggestion> rank_candidates(const std::vector<ProjectCandidate>& candidates);

struct ScoreDecision {
  enum class Kind { nothing, decided, ask_model } kind = Kind::nothing;
  std::vector<ProjectSuggestion> offered;  // decided: the winner; ask_model: the first five
};

// Decided when the best score reaches 0.6 and leads the next by 0.2; ask the model when it
// reaches 0.3; otherwise nothing.
ScoreDecision decide_from_scores(const std::vector<ProjectSuggestion>& ranked);

// The first 300 characters that are a line feed or no control character.
std::string keep_printable_chars(std::string_view content);

struct PromptCandidate {
  std::string id;
  std::string name;
  std::string hint;
};

struct TypeOption {
  std::string id;
  std::string name;
};

extern const std::string_view classify_system_prompt_zh;
extern const std::string_view classify_system_prompt_en;

struct ClassifyPromptInput {
  std::string_view title;
  std::vector<std::string> attendees;
  std::string_view content;
  std::vector<PromptCandidate> candidates;
  std::vector<TypeOption> types;
};
std::string build_classify_prompt(const ClassifyPromptInput& input);

// The JSON object of a reply: reasoning blocks removed, from the first "{" to the last "}".
std::optional<Json> extract_reply_json_object(std::string_view reply);

struct ClassifyReply {
  std::string confidence;  // "high", "medium" or "low"
  std::string reason;
  std::optional<std::string> project_id;    // one of the offered ids
  std::optional<std::string> meeting_type;  // one of the offered type ids
};

std::optional<ClassifyReply> parse_classify_reply(std::string_view reply, const std::vector<std::string>& project_ids,
                                                  const std::vector<std::string>& type_ids);

extern const std::string_view tag_system_prompt_zh;
extern const std::string_view tag_system_prompt_en;
// The existing tag names and the head of the summary, labelled in Chinese or in English.
std::string build_tag_prompt(std::string_view summary, const std::vector<std::string>& existing, bool chinese);
// The text without white space and invisible marks (zero-width space, direction marks, word
// joiner, byte order mark) at both ends, so that a pasted "\u200F預算" names the tag "預算".
std::string_view trim_tag_edges(std::string_view text);
// Whether two tag names are one tag: equal but for ASCII letter case, full-width Latin forms
// ("ＡＩ" is "ai") and the composition of accents (NFC); other letters compare exactly.
bool same_tag_name(std::string_view a, std::string_view b);
// At most three names of at most 20 characters, existing tags as stored, at most one new name
// (none when only existing tags are allowed), no two equal without regard to ASCII case.
std::vector<std::string> parse_tag_reply(std::string_view reply, const std::vector<std::string>& existing,
                                         bool only_existing);

// "[(\"p1\", 0.72), (\"p2\", 0.4)]" of the first three, for the log.
std::string top_scores_for_log(const std::vector<ProjectSuggestion>& ranked);

}  // namespace tovrinax::classify
