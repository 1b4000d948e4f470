// get_meeting: one meeting with its speakers, summary, notes and, on request, a window of the
// transcript as time-stamped lines within a character budget.
#include "tools/get_meeting.hpp"

#include "meeting_search/chunking.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/meeting_length.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "records/word_cut.hpp"
#include "server/json_text.hpp"
#include "server/texts.hpp"
#include "tools/answer.hpp"
#include "tools/dates.hpp"
#include "tools/tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tovrinax::mcp {
namespace ms = meeting_search;

namespace {

constexpr std::size_t summary_chars = 20000;
constexpr std::size_t notes_chars = 8000;
constexpr std::uint64_t default_transcript_budget = 20000;
constexpr std::uint64_t min_transcript_budget = 500;
constexpr std::uint64_t max_transcript_budget = 40000;

std::string speaker_label(const SpeakerNames& names, const std::string& key) {
  auto found = names.find(key);
  return found != names.end() ? found->second : default_speaker_label(key);
}

std::string segment_line(const TranscriptSegment& segment, bool labelled, const SpeakerNames& names) {
  std::string line;
  if (segment.start) line += "[" + format_clock_time(*segment.start) + "] ";
  auto words = trim_whitespace(segment.text);
  if (labelled && segment.speaker) {
    auto name = speaker_label(names, *segment.speaker);
    line += name;
    line += speaker_colon(name, words);
  }
  line += words;
  return line;
}

bool has_speaker_column(Pool& pool) {
  try {
    auto connection = pool.acquire();
    auto probe = connection->query("SELECT speaker FROM transcripts LIMIT 0");
    probe.step();
    return true;
  } catch (const std::exception& error) {
    rethrow_if_unreadable_for_now(error);
    return false;
  }
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) { return ascii_lowercase(a) == ascii_lowercase(b); }

struct TranscriptWindow {
  std::optional<double> from;
  std::optional<double> to;
  std::uint64_t offset = 0;
  std::uint64_t budget = default_transcript_budget;
};

// The characters a text takes in a compact answer, its quotation marks left out.
std::size_t json_chars(std::string_view text) { return utf8_char_count(write_compact(Json(std::string(text)))) - 2; }

// `line` cut to at most `chars` characters and `room` characters in the answer, with "…" when cut.
Truncated fit_line(std::string_view line, std::size_t chars, std::size_t room) {
  auto limit = chars;
  for (;;) {
    auto shown = truncate_chars(line, limit);
    auto taken = json_chars(shown.text);
    if (taken <= room || limit == 0) return shown;
    limit = std::min(limit - 1, limit * room / taken);
  }
}

// What the answer's members beside the transcript's text may take at most: the paging members and
// the note.
constexpr std::size_t transcript_members_chars = 600;

// `room`: the characters that the transcript's text may take in the answer, beside the rest of it.
void add_transcript(Json& answer, const std::vector<TranscriptSegment>& segments, const TranscriptWindow& window,
                    bool labelled, const SpeakerNames& names, std::size_t room) {
  std::vector<const TranscriptSegment*> in_range;
  for (const auto& segment : segments) {
    bool bounded = window.from || window.to;
    if (!bounded || segment_in_window(segment, window.from, window.to)) in_range.push_back(&segment);
  }
  auto offset = std::min<std::uint64_t>(window.offset, in_range.size());
  std::vector<std::string> lines;
  std::uint64_t used = 0;
  std::size_t taken = 0;
  bool cut = false;
  bool line_cut = false;
  for (auto i = offset; i < in_range.size(); ++i) {
    auto line = segment_line(*in_range[i], labelled, names);
    auto cost = utf8_char_count(line) + 1;
    auto answer_cost = json_chars(line) + 2;  // "\n" before the next line
    bool over = used + cost > window.budget || taken + answer_cost > room;
    if (over && !lines.empty()) {
      cut = true;
      break;
    }
    // An over-long first line is returned rather than nothing, as far as the budget and the answer
    // go: whole, a pasted text of 60000 characters outgrew the answer, which lost its end and so
    // its paging, and was no JSON.
    if (over) {
      auto shown = fit_line(line, window.budget - 2, room > 2 ? room - 2 : 0);
      line = std::move(shown.text);
      line_cut = shown.cut;
      cost = utf8_char_count(line) + 1;
      answer_cost = json_chars(line) + 2;
    }
    used += cost;
    taken += answer_cost;
    lines.push_back(std::move(line));
  }
  std::string transcript;
  for (std::size_t i = 0; i < lines.size(); ++i) transcript += (i ? "\n" : "") + lines[i];
  auto returned = static_cast<std::uint64_t>(lines.size());
  answer["transcript"] = std::move(transcript);
  answer["transcriptSegments"] = Json{{"inRange", in_range.size()}, {"offset", offset}, {"returned", returned}};
  if (line_cut) answer["transcriptLineTruncated"] = true;
  if (cut) {
    answer["transcriptNextOffset"] = offset + returned;
    answer["_note"] = answer_text("meeting.transcriptCut", {{"budget", std::to_string(window.budget)},
                                                            {"from", std::to_string(offset + 1)},
                                                            {"to", std::to_string(offset + returned)},
                                                            {"total", std::to_string(in_range.size())},
                                                            {"next", std::to_string(offset + returned)}});
  }
}

}  // namespace

Truncated truncate_chars(std::string_view text, std::size_t limit) {
  auto chars = ms::decode_utf8(text);
  if (chars.size() <= limit) return {std::string(text), false};
  // Cut between the characters as they are seen: a letter keeps the accent written after it, a
  // flag its two letters, an emoji the ones joined to it.
  auto whole = ms::grapheme_boundaries(chars);
  auto end = limit;
  while (end > 0 && !whole[end]) --end;
  return {ms::encode_utf8(std::u32string_view(chars).substr(0, end)) + "…", true};
}

std::string default_speaker_label(std::string_view key) {
  auto colon = key.find(':');
  if (colon == std::string_view::npos) {
    if (key == "system") return answer_text("speaker.others");
    if (key == "mic") return answer_text("speaker.me");
    return answer_text("speaker.unnamed");
  }
  auto digits = key.substr(colon + 1);
  bool numbered =
      !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  return numbered ? answer_text("speaker.numbered", {{"n", std::string(digits)}}) : answer_text("speaker.unnamed");
}

bool segment_in_window(const TranscriptSegment& segment, std::optional<double> lower, std::optional<double> upper) {
  if (!segment.start) return false;
  double reach = segment.end.value_or(*segment.start);
  return (!lower || reach >= *lower) && (!upper || *segment.start <= *upper);
}

SpeakerNames speaker_name_map(database::Statement& rows) {
  SpeakerNames names;
  while (rows.step()) {
    auto name = rows.get<std::optional<std::string>>(1);
    if (!name) continue;
    auto trimmed = trim_whitespace(*name);
    if (!trimmed.empty()) names[rows.get<std::string>(0)] = std::string(trimmed);
  }
  return names;
}

Json get_meeting(ToolContext& context, const GetMeetingArgs& args) {
  auto& pool = context.pool;
  auto filter = meetings_deleted_filter(pool);
  auto connection = pool.acquire();

  Json answer;
  std::string id;
  std::optional<std::filesystem::path> folder;
  {
    auto meeting = connection->query("SELECT id, title, created_at, updated_at, " + meetings_folder_column(pool) +
                                         " FROM meetings m WHERE id = ? AND " + filter,
                                     trim_whitespace(args.meeting_id));
    if (!meeting.step())
      throw ToolError(answer_text("meeting.notFound", {{"id", args.meeting_id}}));
    id = meeting.get<std::string>(0);
    if (auto path = meeting.get<std::optional<std::string>>(4)) folder = *path;
    auto created_at = meeting.get<std::string>(2);
    answer = Json{{"id", id},
                  {"title", meeting.get<std::string>(1)},
                  {"createdAt", created_at},
                  {"date", format_stored_time(created_at)},
                  {"updatedAt", meeting.get<std::string>(3)}};
  }

  if (table_exists(pool, "project_meetings") && table_exists(pool, "projects")) {
    auto project = connection->query(
        "SELECT p.id, p.name FROM project_meetings pm JOIN projects p ON p.id = pm.project_id WHERE pm.meeting_id = ?",
        id);
    answer["project"] = project.step() ? Json{{"id", project.get<std::string>(0)}, {"name", project.get<std::string>(1)}}
                                       : Json(nullptr);
  }

  bool speaker_column = has_speaker_column(pool);
  SpeakerNames names;
  if (table_exists(pool, "speakers")) {
    auto rows = connection->query("SELECT speaker_key, display_name FROM speakers WHERE meeting_id = ?", id);
    names = speaker_name_map(rows);
  }

  std::vector<TranscriptSegment> segments;
  {
    std::string start = transcripts_have_times(pool) ? "audio_start_time" : "NULL";
    std::string end = start == "NULL" ? "NULL" : "audio_end_time";
    auto rows = connection->query(
        "SELECT transcript, " + start + ", " + end + ", " + (speaker_column ? "speaker" : "NULL") +
            " FROM transcripts WHERE meeting_id = ? ORDER BY " + start + " IS NULL, " + start + ", timestamp, rowid",
        id);
    while (rows.step()) {
      segments.push_back({rows.get<std::string>(0), rows.get<std::optional<double>>(1),
                          rows.get<std::optional<double>>(2), rows.get<std::optional<std::string>>(3)});
    }
  }
  std::vector<std::string> speaker_keys;
  std::optional<double> last_end;
  for (const auto& segment : segments) {
    if (segment.speaker && std::find(speaker_keys.begin(), speaker_keys.end(), *segment.speaker) == speaker_keys.end())
      speaker_keys.push_back(*segment.speaker);
    if (segment.end && !std::isnan(*segment.end) && (!last_end || *segment.end > *last_end)) last_end = segment.end;
  }
  auto length = meeting_length_seconds(folder, last_end);
  Json speakers = Json::array();
  for (const auto& key : speaker_keys) speakers.push_back(Json{{"key", key}, {"name", speaker_label(names, key)}});
  answer["speakers"] = std::move(speakers);
  answer["length"] = length ? Json(format_clock_time(*length)) : Json(nullptr);
  answer["segments"] = segments.size();

  if (args.include_summary != false) {
    auto summary = connection->query("SELECT status, result FROM summary_processes WHERE meeting_id = ?", id);
    answer["summaryStatus"] = nullptr;
    answer["summary"] = nullptr;
    if (summary.step()) {
      auto status = summary.get<std::string>(0);
      answer["summaryStatus"] = ms::lowercase(status);
      auto result = summary.get<std::optional<std::string>>(1);
      if (equals_ignoring_ascii_case(status, "completed") && result) {
        if (auto text = ms::summary_result_markdown(*result)) {
          auto shown = truncate_chars(*text, summary_chars);
          answer["summary"] = std::move(shown.text);
          if (shown.cut) answer["summaryTruncated"] = true;
        }
      }
    }
  }

  if (args.include_notes != false && table_exists(pool, "meeting_notes")) {
    auto notes = connection->query("SELECT notes_markdown FROM meeting_notes WHERE meeting_id = ?", id);
    answer["notes"] = nullptr;
    if (notes.step()) {
      auto text = notes.get<std::optional<std::string>>(0);
      auto trimmed = text ? trim_whitespace(*text) : std::string_view();
      if (!trimmed.empty()) answer["notes"] = truncate_chars(trimmed, notes_chars).text;
    }
  }

  if (args.include_transcript == true) {
    TranscriptWindow window;
    window.from = args.transcript_from_seconds;
    window.to = args.transcript_to_seconds;
    window.offset = args.transcript_offset.value_or(0);
    if (args.max_transcript_chars)
      window.budget = std::clamp(*args.max_transcript_chars, min_transcript_budget, max_transcript_budget);
    auto rest = utf8_char_count(write_compact(answer)) + transcript_members_chars;
    auto room = rest < max_answer_chars ? max_answer_chars - rest : 0;
    add_transcript(answer, segments, window, speaker_keys.size() >= 2, names, room);
  }
  return answer;
}

}  // namespace tovrinax::mcp
