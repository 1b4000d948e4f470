/*
 * Turns the assistant's records into JSON text and back, using the layouts declared beside the
 * types. Reading goes from file to text to JSON value to record, each step calling the next, and a
 * RecordError on the way becomes an empty optional, so callers get a whole record or none.
 */
#include "copilot/records.hpp"

#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "records/whole_file.hpp"

namespace tovrinax::copilot {

std::string_view suggestion_kind_text(SuggestionKind kind) {
  // Uses the enumerator's value as the index, so the names must stay in the enum's order: risk is
  // 1 and gives the second name.
  return variant_names(std::type_identity<SuggestionKind>{})[static_cast<std::size_t>(kind)];
}

bool copilot_data_is_empty(const CopilotData& data) {
  if (!data.notes.empty() || !data.suggestions.empty() || !data.qa.empty()) return false;
  // A note line of blanks only does not count as content.
  for (const auto& line : data.my_notes)
    if (!trim_whitespace(line.text).empty()) return false;
  return true;
}

std::optional<CopilotData> read_copilot_data_value(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  try {
    return read_value<CopilotData>(value);
  } catch (const RecordError&) {
    return std::nullopt;
  }
}

std::optional<CopilotData> read_copilot_data(std::string_view text) {
  try {
    return read_copilot_data_value(parse_json(text));
  } catch (const RecordError&) {
    return std::nullopt;
  }
}

std::string copilot_data_compact(const CopilotData& data) { return write_json(to_json_value(data)); }
std::string copilot_data_indented(const CopilotData& data) { return write_json_pretty(to_json_value(data)); }

std::optional<CopilotData> read_copilot_json(const std::filesystem::path& path) {
  auto content = read_file(path);
  // The bytes are checked before parsing, so a file with broken UTF-8 is refused whole.
  if (!content || !valid_utf8(*content)) return std::nullopt;
  return read_copilot_data(*content);
}

std::optional<TranscriptEvent> read_transcript_event(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  try {
    return read_value<TranscriptEvent>(payload);
  } catch (const RecordError&) {
    return std::nullopt;
  }
}

}  // namespace tovrinax::copilot
