// The live translations saved with a meeting ("translations.jsonl" in its folder), read back and
// attached each to the one transcript row it belongs to, by the times of its live segments.
#pragma once

#include "records/json.hpp"
#include "records/record.hpp"
#include "text/ui_language.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovrinax::database {
class ConnectionPool;
}

namespace tovrinax::saved_translations {

struct SavedRecord {
  std::vector<std::uint64_t> sequence_ids;
  double audio_start = 0;
  double audio_end = 0;
  std::string source;
  std::string target;
  std::string translation;
};

struct SegmentTranslation {
  std::string segment_id;
  std::string translation;
  std::string target;
  bool operator==(const SegmentTranslation&) const = default;
};
constexpr auto record_layout(std::type_identity<SegmentTranslation>) {
  using T = SegmentTranslation;
  return record<T>("SegmentTranslation", field<&T::segment_id>("segmentId"), field<&T::translation>("translation"),
                   field<&T::target>("target"));
}

struct TranscriptRowTime {
  std::string id;
  double start = 0;
  double end = 0;
};

using SequenceTimes = std::unordered_map<std::uint64_t, std::pair<double, double>>;

// The usable lines in file order: one strict JSON object each with a non-blank translation.
std::vector<SavedRecord> read_saved_records(std::string_view text);
// "transcripts.json" and its numbered part files in the folder, by part number.
std::vector<std::filesystem::path> list_transcript_json_files(const std::filesystem::path& folder);
// sequence_id → (start, end) of one transcript file; empty when any segment lacks a number.
SequenceTimes read_folder_transcript_segments(std::string_view text);
std::vector<SegmentTranslation> match_saved_translations(const std::vector<SavedRecord>& records,
                                                         const SequenceTimes& table,
                                                         const std::vector<TranscriptRowTime>& rows);

// The meeting's saved translations from its folder and its transcript rows.
std::expected<std::vector<SegmentTranslation>, std::string> load_saved_translations(InterfaceLanguage language,
                                                                                    database::ConnectionPool& pool,
                                                                                    const std::string& meeting_id);

}  // namespace tovrinax::saved_translations
