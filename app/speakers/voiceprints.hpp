// The voiceprint library: people and their voice samples, the matching that names analysed
// speakers after them, the learning when the user names a speaker, and the library's own changes
// (rename, merge, delete, clear) with their effect on every meeting's speakers.
#pragma once

#include "database/sqlite/pool.hpp"
#include "records/json.hpp"
#include "records/record.hpp"
#include "speakers/vectors.hpp"
#include "text/ui_language.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tovrinax::speakers {

// ---- matching ----

struct MatchSpeaker {
  std::string speaker_key;
  Embedding centroid;
  double speech_seconds = 0;
};

struct VoiceprintCentroid {
  std::string id;
  std::string display_name;
  Embedding centroid;
};

struct RejectedPair {
  std::string speaker_key;
  std::string voiceprint_id;
};

struct SpeakerMatch {
  std::string speaker_key;
  std::string voiceprint_id;
  float score = 0;
  bool suggestion_only = false;
  friend bool operator==(const SpeakerMatch&, const SpeakerMatch&) = default;
};

inline constexpr double MATCH_MIN_SPEECH_SECONDS = 4.0;
inline constexpr float MATCH_MIN_SCORE = 0.5f;
inline constexpr float AUTO_MIN_SCORE = 0.65f;
inline constexpr float AUTO_MIN_MARGIN = 0.1f;

std::vector<SpeakerMatch> match_speakers_to_voiceprints(const std::vector<MatchSpeaker>& speakers,
                                                        const std::vector<VoiceprintCentroid>& voiceprints,
                                                        const std::vector<RejectedPair>& rejected);

struct MatchCounts {
  std::uint64_t auto_named = 0;
  std::uint64_t suggested = 0;
};
// Names or proposes the meeting's analysed speakers in one transaction; the warning text on failure,
// in `language`, as are the refusals of the naming and library changes below.
std::expected<MatchCounts, std::string> apply_voiceprint_matching(InterfaceLanguage language,
                                                                  database::ConnectionPool& pool,
                                                                  std::string_view meeting_id);

// ---- naming and learning ----

inline constexpr double LEARN_MIN_SPEECH_SECONDS = 6.0;
inline constexpr float CONFIRM_BELOW_SIMILARITY = 0.25f;
inline constexpr std::int64_t MAX_LEARNED_SAMPLES = 50;
inline constexpr std::size_t MAX_DISPLAY_NAME_CHARS = 50;

// What naming a speaker (or enrolling a voice) did, told apart by "kind": the voice joined the
// person's samples; the name was kept without learning, and why; the voice differs from the
// person's and the user is asked first; the name was cleared.
struct VoiceprintLearned {
  std::string person_id;
  std::string person_name;
  std::int64_t samples = 0;  // the person's samples of the active model, the new one counted
};
enum class NotLearnedReason { no_voiceprint, model_mismatch, too_short };
struct VoiceprintNotLearned {
  NotLearnedReason reason = NotLearnedReason::no_voiceprint;
};
struct VoiceprintNeedsConfirm {
  std::string person_name;
  float similarity = 0;
};
struct VoiceprintReset {};
using VoiceprintLearnResult = std::variant<VoiceprintLearned, VoiceprintNotLearned, VoiceprintNeedsConfirm, VoiceprintReset>;

constexpr std::array<std::string_view, 3> variant_names(std::type_identity<NotLearnedReason>) {
  return {"no_voiceprint", "model_mismatch", "too_short"};
}
constexpr auto record_layout(std::type_identity<VoiceprintLearned>) {
  using L = VoiceprintLearned;
  return record<L>("VoiceprintLearned", field<&L::person_id>("personId"), field<&L::person_name>("personName"),
                   field<&L::samples>("samples"));
}
constexpr auto record_layout(std::type_identity<VoiceprintNotLearned>) {
  return record<VoiceprintNotLearned>("VoiceprintNotLearned", field<&VoiceprintNotLearned::reason>("reason"));
}
constexpr auto record_layout(std::type_identity<VoiceprintNeedsConfirm>) {
  using C = VoiceprintNeedsConfirm;
  return record<C>("VoiceprintNeedsConfirm", field<&C::person_name>("personName"), field<&C::similarity>("similarity"));
}
constexpr auto record_layout(std::type_identity<VoiceprintReset>) { return record<VoiceprintReset>("VoiceprintReset"); }
constexpr auto union_layout(std::type_identity<VoiceprintLearnResult>) {
  return tagged_union<VoiceprintLearnResult>("VoiceprintLearnResult", "kind",
                                             {"learned", "notLearned", "needsConfirm", "reset"});
}

// Trimmed, 1 to 50 characters; the user's message otherwise.
std::expected<std::string, std::string> validate_display_name(InterfaceLanguage language, std::string_view text);
bool needs_name_confirmation(const Embedding& speaker, const Embedding& voiceprint, std::size_t sample_count);

struct LearnRequest {
  std::string meeting_id;
  std::string speaker_key;
  std::optional<std::string> voiceprint_id;
  std::string display_name;
  bool force = false;
};
std::expected<VoiceprintLearnResult, std::string> learn_speaker_name(InterfaceLanguage language,
                                                                     database::ConnectionPool& pool,
                                                                     const LearnRequest& request);
std::expected<void, std::string> reject_speaker_suggestion(database::ConnectionPool& pool, std::string_view meeting_id,
                                                           std::string_view speaker_key);

// ---- the library ----

struct VoiceprintListEntry {
  std::string id;
  std::string name;
  std::int64_t sample_count = 0;
  double total_seconds = 0;
  std::int64_t other_model_samples = 0;
  std::optional<std::string> last_seen_at;
};

constexpr auto record_layout(std::type_identity<VoiceprintListEntry>) {
  using E = VoiceprintListEntry;
  return record<E>("VoiceprintListEntry", field<&E::id>("id"), field<&E::name>("name"),
                   field<&E::sample_count>("sampleCount"), field<&E::total_seconds>("totalSeconds"),
                   field<&E::other_model_samples>("otherModelSamples"), field<&E::last_seen_at>("lastSeenAt"));
}

std::expected<std::vector<VoiceprintListEntry>, std::string> list_voiceprints(database::ConnectionPool& pool,
                                                                              std::string_view model);
std::optional<std::pair<std::string, std::string>> find_voiceprint_by_name(database::Connection& connection,
                                                                           std::string_view name);
std::expected<void, std::string> rename_voiceprint_person(InterfaceLanguage language, database::ConnectionPool& pool,
                                                          std::string_view id, std::string_view name);
std::expected<void, std::string> merge_voiceprints(InterfaceLanguage language, database::ConnectionPool& pool,
                                                   std::string_view from, std::string_view into);
// The same two changes inside the caller's open transaction, so that they commit together with the
// caller's own writes; database failures throw.
std::expected<void, std::string> rename_voiceprint_in(InterfaceLanguage language, database::Connection& connection,
                                                      std::string_view id, std::string_view name);
std::expected<void, std::string> merge_voiceprints_in(InterfaceLanguage language, database::Connection& connection,
                                                      std::string_view from, std::string_view into);
std::expected<void, std::string> delete_voiceprint_cascade(database::ConnectionPool& pool, std::string_view id);
std::expected<void, std::string> clear_voiceprint_library(database::ConnectionPool& pool);

// A voice sample the user recorded for a person, with the seconds of speech it holds.
struct EnrolledSample {
  std::optional<std::string> voiceprint_id;
  std::string name;
  Embedding embedding;
  double seconds = 0;
};
// Adds one enrolled sample to the person of `voiceprint_id`, else of the name, else to a new person.
std::expected<VoiceprintLearnResult, std::string> store_enrolled_sample(database::ConnectionPool& pool,
                                                                        const EnrolledSample& sample);

}  // namespace tovrinax::speakers
