// The language of a summary: the wording that names it inside prompts, the Hong Kong rule for a
// requested Taiwan Chinese, the detection of a transcript's language (CLD2 behind
// `detect_text_language`), and the two per-meeting values kept in the meeting folder's
// "metadata.json" ("summary_language", "detected_summary_language") with their commands.
#pragma once

#include "database/sqlite/pool.hpp"
#include "records/record.hpp"

#include <array>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::summary {

// None for codes the summaries do not support.
std::optional<std::string_view> summary_language_instruction(std::string_view code);

// The user's locale name, e.g. "zh_HK"; a Hong Kong or Macau locale turns a Taiwan Chinese summary
// into Hong Kong Chinese.
std::optional<std::string> read_windows_locale_name();
std::string apply_hong_kong_variant(std::string_view language, const std::optional<std::string>& locale);

enum class LanguageDetectionReason { detected, tie, low_confidence, unsupported, empty };
constexpr std::array<std::string_view, 5> variant_names(std::type_identity<LanguageDetectionReason>) {
  return {"detected", "tie", "low_confidence", "unsupported", "empty"};
}
struct SummaryLanguageDetection {
  std::optional<std::string> language;
  LanguageDetectionReason reason = LanguageDetectionReason::empty;
  bool operator==(const SummaryLanguageDetection&) const = default;
};
constexpr auto record_layout(std::type_identity<SummaryLanguageDetection>) {
  using D = SummaryLanguageDetection;
  return record<D>("SummaryLanguageDetection", field<&D::language>("language"), field<&D::reason>("reason"));
}
std::string_view reason_log_name(LanguageDetectionReason reason);

// What the detector says of one text: its ISO 639-1 code (or CLD2's own code) and a confidence
// from 0 to 1; none when it recognised nothing.
struct DetectedLanguage {
  std::string code;
  double confidence = 0;
};
std::optional<DetectedLanguage> detect_text_language(std::string_view text);

SummaryLanguageDetection count_segment_languages(const std::vector<std::string>& texts);
std::optional<std::string> detect_transcript_summary_language(std::string_view text);
// What was said in a transcript as the meeting page sends it for a summary ("[01:02] Ana：text" a
// line): each line's time stamp and speaker's name left out, so that names in another script,
// repeated on every line, do not outweigh short turns when its language is told.
std::string spoken_words_of_transcript(std::string_view text);
// The language of the prompts about `text` (a summary's title and tags, a transcript's
// proofreading): the text's own language where it can be told, so that a model never reads its
// instructions in another language than the meeting's (a small one copies them into its answer);
// the output language where the text's cannot be told, and where both are Chinese (it says
// which script).
std::string prompt_language_of_text(std::string_view text, std::string_view output_language);
SummaryLanguageDetection refine_detected_chinese(SummaryLanguageDetection detection,
                                                 const std::optional<std::string>& preference);

std::expected<std::string, std::string> normalize_summary_language(std::string_view text);

inline constexpr std::string_view summary_language_key = "summary_language";
inline constexpr std::string_view detected_summary_language_key = "detected_summary_language";

std::expected<std::optional<std::string>, std::string> read_meeting_metadata_language(
    const std::filesystem::path& folder, std::string_view key);
// The App's one writer of these values at a time: each write reads "metadata.json", changes one key
// and puts the whole file back, so two writes at once would lose one of them.
class MetadataLanguageWrites {
 public:
  static constexpr std::string_view state_name = "MetadataLanguageWrites";
  std::mutex lock;
};

std::expected<void, std::string> update_meeting_metadata_language(MetadataLanguageWrites& writes,
                                                                  const std::filesystem::path& folder,
                                                                  std::string_view key,
                                                                  const std::optional<std::string>& value);

std::optional<std::string> detected_summary_language_of_meeting(database::ConnectionPool& pool,
                                                                std::string_view meeting_id);
std::expected<std::optional<std::string>, std::string> load_meeting_folder_path(database::ConnectionPool& pool,
                                                                                std::string_view meeting_id);

// "api_detect_transcript_summary_language", "api_get_meeting_summary_language",
// "api_get_meeting_detected_summary_language", "api_save_meeting_summary_language",
// "api_save_meeting_detected_summary_language"
void register_summary_language_commands(CommandTable& table);

}  // namespace tovrinax::summary
