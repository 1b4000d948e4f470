/*
 * Brings translations saved in a meeting's folder back onto the rows of its transcript in the
 * database. The folder's translations.jsonl gives the records, and its transcript JSON files give
 * a table from sequence id to times. Each record gets a time span from that table or from its own
 * times, and the span picks the row it belongs to. Unusable lines and files are passed over, so
 * only a failing database is reported as an error.
 */
#include "saved_translations/saved.hpp"

#include "database/sqlite/pool.hpp"
#include "records/text_basics.hpp"
#include "records/whole_file.hpp"
#include "text/messages.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>

namespace tovrinax::saved_translations {
namespace fs = std::filesystem;
namespace {

// A JSON object whose keys appear once each; none otherwise.
std::optional<Json> parse_strict_object(std::string_view text) {
  // One set of keys for each object still open, so a key may come again in a nested object:
  // {"a":{"a":1}} passes, {"a":1,"a":2} does not. The check has to run during the parse, as the
  // finished value no longer shows that a key came twice.
  bool duplicate = false;
  std::vector<std::set<std::string>> seen;
  Json value;
  try {
    value = Json::parse(text, [&](int, Json::parse_event_t event, Json& parsed) {
      if (event == Json::parse_event_t::object_start) seen.emplace_back();
      else if (event == Json::parse_event_t::object_end) seen.pop_back();
      else if (event == Json::parse_event_t::key && !seen.empty() && !seen.back().insert(parsed.get<std::string>()).second)
        duplicate = true;
      return true;
    });
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (duplicate || !value.is_object()) return std::nullopt;
  return value;
}

// Only "translation" is required. Unknown keys are ignored, but a known key with a value of the
// wrong type refuses the whole line.
std::optional<SavedRecord> decode_record(std::string_view line) {
  auto value = parse_strict_object(line);
  if (!value) return std::nullopt;
  SavedRecord record;
  bool has_translation = false;
  for (const auto& [key, item] : value->items()) {
    if (key == "sequenceIds") {
      if (!item.is_array()) return std::nullopt;
      for (const auto& id : item) {
        // A whole number from 0 up may be held as signed or unsigned, so both are accepted; -1 and
        // 1.0 are refused.
        if (!id.is_number_unsigned() && !(id.is_number_integer() && id.get<std::int64_t>() >= 0)) return std::nullopt;
        record.sequence_ids.push_back(id.get<std::uint64_t>());
      }
    } else if (key == "audioStart" || key == "audioEnd") {
      if (!item.is_number()) return std::nullopt;
      (key == "audioStart" ? record.audio_start : record.audio_end) = item.get<double>();
    } else if (key == "source" || key == "target" || key == "translation") {
      if (!item.is_string()) return std::nullopt;
      auto text = item.get<std::string>();
      if (key == "source") record.source = std::move(text);
      else if (key == "target") record.target = std::move(text);
      else {
        record.translation = std::move(text);
        has_translation = true;
      }
    }
  }
  if (!has_translation) return std::nullopt;
  return record;
}

// The part number of a transcript file name; none for any other name.
std::optional<std::uint32_t> part_number(std::string_view name) {
  if (name == "transcripts.json") return 1;
  constexpr std::string_view prefix = "transcripts_part", suffix = ".json";
  // The name must be longer than prefix and suffix together, so "transcripts_part.json", which has
  // no number, is refused and the length computed below is at least 1.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  return parse_unsigned<std::uint32_t>(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

}  // namespace

// Reads one record a line, in file order. A line that doesn't decode or whose translation is blank
// is skipped without losing the others, and a last line needs no newline.
std::vector<SavedRecord> read_saved_records(std::string_view text) {
  std::vector<SavedRecord> records;
  while (!text.empty()) {
    auto newline = text.find('\n');
    auto line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_whitespace(line);
    if (line.empty()) continue;
    auto record = decode_record(line);
    if (!record || trim_whitespace(record->translation).empty()) continue;
    records.push_back(std::move(*record));
  }
  return records;
}

std::vector<fs::path> list_transcript_json_files(const fs::path& folder) {
  std::vector<std::pair<std::uint32_t, fs::path>> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    auto name = utf8_lossy(it->path().filename().string());
    if (auto number = part_number(name)) found.emplace_back(*number, it->path());
  }
  // A folder is listed in no set order, and by name part 10 would come before part 2. The path
  // decides between equal numbers, as with transcripts.json and transcripts_part1.json, both part
  // 1.
  std::ranges::sort(found, [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second < b.second;
  });
  std::vector<fs::path> paths;
  for (auto& [number, path] : found) paths.push_back(std::move(path));
  return paths;
}

// All or nothing for one file: a single malformed segment gives an empty table, not a partial one.
// When an id comes twice, the later segment's times stand.
SequenceTimes read_folder_transcript_segments(std::string_view text) {
  SequenceTimes times;
  try {
    auto value = Json::parse(text);
    if (!value.is_object() || !value.contains("segments") || !value["segments"].is_array()) return {};
    for (const auto& segment : value["segments"]) {
      if (!segment.is_object()) return {};
      const char* keys[] = {"sequence_id", "audio_start_time", "audio_end_time"};
      for (const char* key : keys)
        if (!segment.contains(key) || !segment[key].is_number()) return {};
      const auto& id = segment["sequence_id"];
      if (!id.is_number_unsigned() && !(id.is_number_integer() && id.get<std::int64_t>() >= 0)) return {};
      times[id.get<std::uint64_t>()] = {segment["audio_start_time"].get<double>(),
                                        segment["audio_end_time"].get<double>()};
    }
  } catch (const std::exception&) {
    return {};
  }
  return times;
}

std::vector<SegmentTranslation> match_saved_translations(const std::vector<SavedRecord>& records,
                                                         const SequenceTimes& table,
                                                         const std::vector<TranscriptRowTime>& rows) {
  struct Entry {
    std::vector<std::string> texts;
    std::string target;
  };
  // Keyed by row index, so the result comes out in the order of the rows, whatever the order of
  // the records.
  std::map<std::size_t, Entry> entries;
  for (const auto& record : records) {
    double start = record.audio_start, end = record.audio_end;
    // The table is used only when it knows every id of the record; with one missing, the record's
    // own times stand, as a span from part of the ids would be too short.
    bool all_found = !record.sequence_ids.empty() &&
                     std::ranges::all_of(record.sequence_ids, [&](auto id) { return table.contains(id); });
    if (all_found) {
      start = std::numeric_limits<double>::quiet_NaN();
      end = std::numeric_limits<double>::quiet_NaN();
      for (auto id : record.sequence_ids) {
        auto [s, e] = table.at(id);
        if (!std::isnan(s)) start = std::isnan(start) ? s : std::min(start, s);
        if (!std::isnan(e)) end = std::isnan(end) ? e : std::max(end, e);
      }
    }
    // A missing end, or one before the start, makes the span a single point. A start that is NaN
    // stays NaN here and the record is dropped below.
    end = std::isnan(end) ? start : std::max(start, end);
    if (!std::isfinite(start) || !std::isfinite(end)) continue;

    // The shared time in seconds; a negative result is the gap between the two.
    auto overlap = [&](const TranscriptRowTime& row) {
      double row_end = std::isnan(row.end) ? row.start : std::max(row.start, row.end);
      return std::min(end, row_end) - std::max(start, row.start);
    };
    std::optional<std::size_t> chosen;
    // First choice is a row at least half covered, the last one if several are. A record of 10 to
    // 14 s covers 1 of the 2 s of a row 9 to 11 and 3 of the 4 s of a row 11 to 15, and takes the
    // second.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      double duration = rows[i].end - rows[i].start;
      if (std::isnan(duration) || duration < 0.01) duration = 0.01;
      double o = overlap(rows[i]);
      if (o > 0 && o >= 0.5 * duration) chosen = i;
    }
    if (!chosen) {
      // Next comes the largest overlap, where a gap under 0.3 s still counts and a tie goes to the
      // later row. For a record of 5 to 6 s, a row ending at 4.8 scores -0.2 and one starting at
      // 6.1 scores -0.1, so the second is taken.
      double best = 0;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        double o = overlap(rows[i]);
        if (o > -0.3 && (!chosen || o >= best)) {
          chosen = i;
          best = o;
        }
      }
    }
    if (!chosen) {
      // Last comes the row whose start is nearest, at most 2 s away; here a tie keeps the earlier
      // row.
      double best = 0;
      for (std::size_t i = 0; i < rows.size(); ++i) {
        double d = std::abs(rows[i].start - start);
        if (d <= 2.0 && (!chosen || d < best)) {
          chosen = i;
          best = d;
        }
      }
    }
    if (!chosen) continue;
    auto [it, inserted] = entries.try_emplace(*chosen);
    // Several records may fall on one row: their texts are joined in record order, and the first
    // one's target stands for them all.
    if (inserted) it->second.target = record.target;
    it->second.texts.emplace_back(trim_whitespace(record.translation));
  }
  std::vector<SegmentTranslation> out;
  for (auto& [row, entry] : entries) {
    std::string joined;
    for (const auto& text : entry.texts) {
      if (!joined.empty()) joined.push_back(' ');
      joined += text;
    }
    out.push_back({rows[row].id, std::move(joined), std::move(entry.target)});
  }
  return out;
}

std::expected<std::vector<SegmentTranslation>, std::string> load_saved_translations(InterfaceLanguage language,
                                                                                    database::ConnectionPool& pool,
                                                                                    const std::string& meeting_id) {
  std::optional<std::string> folder;
  try {
    auto connection = pool.acquire();
    auto rows = connection->query("SELECT folder_path FROM meetings WHERE id = ?", meeting_id);
    if (rows.step()) folder = rows.get<std::optional<std::string>>(0);
  } catch (const std::exception& error) {
    return std::unexpected(lookup_message(language, "translate.meetingUnreadable", {{"error", error.what()}}));
  }
  // A meeting that isn't found and one with a null folder both end here, with an empty result and
  // no error.
  if (!folder) return std::vector<SegmentTranslation>{};
  fs::path path(std::string(trim_whitespace(*folder)));
  if (path.empty()) return std::vector<SegmentTranslation>{};
  auto text = read_file(path / "translations.jsonl");
  if (!text) return std::vector<SegmentTranslation>{};
  auto records = read_saved_records(*text);
  if (records.empty()) return std::vector<SegmentTranslation>{};
  SequenceTimes table;
  // Files come in part order, so for an id found in two of them the later part's times replace the
  // earlier ones.
  for (const auto& file : list_transcript_json_files(path))
    if (auto content = read_file(file))
      for (auto& [id, times] : read_folder_transcript_segments(*content)) table[id] = times;
  std::vector<TranscriptRowTime> rows;
  try {
    auto connection = pool.acquire();
    auto found = connection->query(
        "SELECT id, audio_start_time, audio_end_time FROM transcripts WHERE meeting_id = ? ORDER BY audio_start_time ASC, rowid ASC",
        meeting_id);
    while (found.step()) {
      auto start = found.get<std::optional<double>>(1);
      // A row without a start can't be placed in time and is left out; one without an end gets its
      // start as end, a row of no length that only the later choices can match.
      if (!start) continue;
      rows.push_back({found.get<std::string>(0), *start, found.get<std::optional<double>>(2).value_or(*start)});
    }
  } catch (const std::exception& error) {
    return std::unexpected(lookup_message(language, "translate.transcriptUnreadable", {{"error", error.what()}}));
  }
  return match_saved_translations(records, table, rows);
}

}  // namespace tovrinax::saved_translations
