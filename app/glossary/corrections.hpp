// What the glossary changed in a meeting's transcript: one transcript_corrections row per change
// (which line, which text went out, which came in), the meeting's pass state in
// glossary_meeting_state, and putting changes back. Every text change goes through the transcript
// editing road, so a line's text before its first change stays in transcript_edits. Blocking.
#pragma once

#include "core/event_names.hpp"
#include "glossary/store.hpp"
#include "records/json.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax {
class EventBus;
namespace database {
class Connection;
}
}  // namespace tovrinax

namespace tovrinax::glossary {

// The outcome of the last pass over a meeting; llm_status is "none", "off", "skipped", "running",
// "done" or "failed".
struct GlossaryMeetingState {
  std::string project_id;
  std::string fingerprint;
  std::int64_t replace_count = 0;
  std::string llm_status = "none";
  std::int64_t llm_count = 0;
  std::optional<std::string> error;
  std::string updated_at;
};
constexpr auto record_layout(std::type_identity<GlossaryMeetingState>) {
  using S = GlossaryMeetingState;
  return record<S>("GlossaryMeetingState", field<&S::project_id>("projectId"), field<&S::fingerprint>("fingerprint"),
                   field<&S::replace_count>("replaceCount"), field<&S::llm_status>("llmStatus"),
                   field<&S::llm_count>("llmCount"), field<&S::error>("error"), field<&S::updated_at>("updatedAt"));
}

// A correction in force, as the meeting page lists it.
struct GlossaryCorrection {
  std::int64_t id = 0;
  std::string transcript_id;
  std::string original;
  std::string corrected;
  std::string kind;  // "replace" or "llm"
};
constexpr auto record_layout(std::type_identity<GlossaryCorrection>) {
  using C = GlossaryCorrection;
  return record<C>("GlossaryCorrection", field<&C::id>("id"), field<&C::transcript_id>("transcriptId"),
                   field<&C::original>("original"), field<&C::corrected>("corrected"), field<&C::kind>("kind"));
}

// One transcript line as the pass reads it; start in seconds, 0 when the line has none.
struct GlossaryLine {
  std::string id;
  std::string text;
  double start = 0;
};

std::expected<std::optional<GlossaryMeetingState>, std::string> load_glossary_meeting_state(
    database::ConnectionPool& pool, const std::string& meeting_id);
// Inserts or replaces the meeting's row; updated_at is now, whatever the record holds.
std::expected<void, std::string> save_glossary_meeting_state(database::ConnectionPool& pool,
                                                             const std::string& meeting_id,
                                                             const GlossaryMeetingState& state);
std::expected<void, std::string> delete_glossary_meeting_state(database::ConnectionPool& pool,
                                                               const std::string& meeting_id);
// Oldest first (a line without a start time counts as 0), then by time stamp.
std::expected<std::vector<GlossaryLine>, std::string> read_meeting_transcript_lines(database::ConnectionPool& pool,
                                                                                    const std::string& meeting_id);
// The corrections in force whose line still exists, by id.
std::expected<std::vector<GlossaryCorrection>, std::string> list_active_corrections(database::ConnectionPool& pool,
                                                                                    const std::string& meeting_id);

// One (original, corrected) change inside a line's text.
using TextChange = std::pair<std::string, std::string>;
struct CorrectedText {
  std::string text;
  std::vector<TextChange> changes;  // empty: nothing to change
};

// Corrects one line: its current text is read, `correct` decides the new text, and the edit (source
// "glossary") with one correction row per change of `kind` is written in one transaction, so the
// text and its correction rows never disagree. Gives the number of correction rows written (0 when
// the line is gone or nothing changed), or the edit's refusal or a storage error.
struct LineCorrection {
  std::string meeting_id;
  std::string project_id;
  std::string transcript_id;
  std::string_view kind;
  InterfaceLanguage language = InterfaceLanguage::zh_tw;  // of the edit's refusals
  std::function<CorrectedText(const std::string& current)> correct;
};
std::expected<std::size_t, std::string> correct_transcript_line(database::ConnectionPool& pool,
                                                                const LineCorrection& line);

// Puts one correction in force back: true when the line's text was changed back; false for an
// unknown or already reverted correction, and for a line that no longer holds the corrected text
// (then it is only marked reverted). "這一句已經不在逐字稿裡（可能在垃圾桶）" when the line is gone; the
// refusals are worded in `language`.
std::expected<bool, std::string> revert_transcript_correction(InterfaceLanguage language, database::ConnectionPool& pool,
                                                              std::int64_t id);
// Puts back every correction in force of a meeting, newest first; a correction that cannot be
// put back is marked reverted anyway. Gives how many texts were changed back.
std::expected<std::size_t, std::string> revert_meeting_corrections(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                   const std::string& meeting_id);

struct RevertOutcome {
  bool reverted = false;
  std::optional<std::string> meeting_id;  // none: no such correction
};
// The meeting page's revert: the text put back, the correction marked and, with `never_again`, the
// pair stored as an exception of the correction's project, all in one transaction.
std::expected<RevertOutcome, std::string> revert_correction_for_good(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                     std::int64_t id, bool never_again);

// A meeting's transcript went through the glossary: "glossary-applied". `after_assign`: the pass
// after the meeting moved to another project.
struct GlossaryApplied {
  std::string meeting_id;
  bool after_assign = false;
};
constexpr auto record_layout(std::type_identity<GlossaryApplied>) {
  using G = GlossaryApplied;
  return record<G>("GlossaryApplied", field<&G::meeting_id>("meetingId"), field<&G::after_assign>("afterAssign"));
}

// "glossary-applied", then "transcript-changed".
void emit_glossary_applied(EventBus& events, std::string_view meeting_id, bool after_assign);

}  // namespace tovrinax::glossary

namespace tovrinax {
template <> struct EventPayload<"glossary-applied"> : Carries<glossary::GlossaryApplied> {};
}  // namespace tovrinax
