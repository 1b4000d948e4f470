// The live assistant's data of one session (and so of one meeting): live notes, suggestions,
// questions and the user's own note lines, with the one JSON form that the session file, the
// database rows and the pages share; and the part of a "transcript-update" payload it reads.
#pragma once

#include "records/my_note_line.hpp"
#include "records/record.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::copilot {

struct NoteItem {
  std::string text;
  std::optional<double> t;
};

struct LiveNotes {
  std::vector<NoteItem> key_points;
  std::vector<NoteItem> decisions;
  std::vector<NoteItem> numbers;
  std::vector<NoteItem> todos;
  double covered_until = 0;
  std::uint32_t revision = 0;
  std::optional<std::string> updated_at;

  bool empty() const { return key_points.empty() && decisions.empty() && numbers.empty() && todos.empty(); }
  std::array<const std::vector<NoteItem>*, 4> sections() const { return {&key_points, &decisions, &numbers, &todos}; }
  std::array<std::vector<NoteItem>*, 4> sections() { return {&key_points, &decisions, &numbers, &todos}; }
};

// The order is fixed: tables and slots are indexed by it.
enum class SuggestionKind : std::uint8_t { followUp, risk, lookup, action };
constexpr std::array<std::string_view, 4> variant_names(std::type_identity<SuggestionKind>) {
  return {"followUp", "risk", "lookup", "action"};
}
inline constexpr std::array<SuggestionKind, 4> all_suggestion_kinds = {SuggestionKind::followUp, SuggestionKind::risk,
                                                                        SuggestionKind::lookup, SuggestionKind::action};
std::string_view suggestion_kind_text(SuggestionKind kind);

// One cited excerpt of a meeting (not the project summary's record of the same name).
struct SourceRef {
  std::string meeting_id;
  std::string meeting_title;
  std::string meeting_date;
  std::string kind;
  std::optional<double> start_time;
  std::string snippet;
};

struct Suggestion {
  std::string id;
  SuggestionKind kind = SuggestionKind::followUp;
  std::string text;
  std::optional<std::string> detail;
  std::optional<double> t;
  std::vector<SourceRef> sources;
  std::optional<std::string> owner;
  std::optional<std::string> due;
  bool pinned = false;
  bool dismissed = false;
  std::uint32_t seen_count = 1;
  std::string created_at;
  std::optional<std::string> updated_at;
};

struct QaEntry {
  std::string id;
  std::string question;
  std::optional<std::string> answer;
  std::optional<std::string> error;
  std::string status;  // "pending", "done" or "error"
  bool include_past = false;
  std::optional<double> t;
  std::vector<SourceRef> sources;
  std::string created_at;
};

struct CopilotData {
  std::uint32_t version = 1;
  std::string session_id;
  std::optional<std::string> started_at;
  std::optional<std::string> meeting_id;
  std::optional<std::string> project_id;
  LiveNotes notes;
  std::vector<Suggestion> suggestions;
  std::vector<QaEntry> qa;
  std::vector<MyNoteLine> my_notes;
};

// Nothing worth keeping: no note item, suggestion or question, and no own line with text.
bool copilot_data_is_empty(const CopilotData& data);

struct TranscriptEvent {
  std::string text;
  std::uint64_t sequence_id = 0;
  bool is_partial = false;
  double audio_start_time = 0;
  double audio_end_time = 0;
  std::optional<std::string> speaker_key;
};

constexpr auto record_layout(std::type_identity<NoteItem>) {
  return record<NoteItem>("NoteItem", field<&NoteItem::text>("text").defaulted(),
                          field<&NoteItem::t>("t").defaulted());
}
constexpr auto record_layout(std::type_identity<LiveNotes>) {
  using L = LiveNotes;
  return record<L>("LiveNotes", field<&L::key_points>("keyPoints").defaulted(),
                   field<&L::decisions>("decisions").defaulted(), field<&L::numbers>("numbers").defaulted(),
                   field<&L::todos>("todos").defaulted(), field<&L::covered_until>("coveredUntil").defaulted(),
                   field<&L::revision>("revision").defaulted(), field<&L::updated_at>("updatedAt").defaulted());
}
constexpr auto record_layout(std::type_identity<SourceRef>) {
  using S = SourceRef;
  return record<S>("SourceRef", field<&S::meeting_id>("meetingId").defaulted(),
                   field<&S::meeting_title>("meetingTitle").defaulted(),
                   field<&S::meeting_date>("meetingDate").defaulted(), field<&S::kind>("kind").defaulted(),
                   field<&S::start_time>("startTime").defaulted(), field<&S::snippet>("snippet").defaulted());
}
constexpr auto record_layout(std::type_identity<Suggestion>) {
  using S = Suggestion;
  return record<S>("Suggestion", field<&S::id>("id"), field<&S::kind>("kind"), field<&S::text>("text"),
                   field<&S::detail>("detail").defaulted(), field<&S::t>("t").defaulted(),
                   field<&S::sources>("sources").defaulted(), field<&S::owner>("owner").defaulted(),
                   field<&S::due>("due").defaulted(), field<&S::pinned>("pinned").defaulted(),
                   field<&S::dismissed>("dismissed").defaulted(), field<&S::seen_count>("seenCount").defaulted(),
                   field<&S::created_at>("createdAt"), field<&S::updated_at>("updatedAt").defaulted());
}
constexpr auto record_layout(std::type_identity<QaEntry>) {
  using Q = QaEntry;
  return record<Q>("QaEntry", field<&Q::id>("id"), field<&Q::question>("question"),
                   field<&Q::answer>("answer").defaulted(), field<&Q::error>("error").defaulted(),
                   field<&Q::status>("status"), field<&Q::include_past>("includePast").defaulted(),
                   field<&Q::t>("t").defaulted(), field<&Q::sources>("sources").defaulted(),
                   field<&Q::created_at>("createdAt"));
}
constexpr auto record_layout(std::type_identity<CopilotData>) {
  using C = CopilotData;
  return record<C>("CopilotData", field<&C::version>("version").defaulted(),
                   field<&C::session_id>("sessionId").defaulted(), field<&C::started_at>("startedAt").defaulted(),
                   field<&C::meeting_id>("meetingId").defaulted(), field<&C::project_id>("projectId").defaulted(),
                   field<&C::notes>("notes").defaulted(), field<&C::suggestions>("suggestions").defaulted(),
                   field<&C::qa>("qa").defaulted(), field<&C::my_notes>("myNotes").defaulted());
}
constexpr auto record_layout(std::type_identity<TranscriptEvent>) {
  using T = TranscriptEvent;
  return record<T>("TranscriptEvent", field<&T::text>("text"), field<&T::sequence_id>("sequence_id"),
                   field<&T::is_partial>("is_partial"), field<&T::audio_start_time>("audio_start_time"),
                   field<&T::audio_end_time>("audio_end_time"), field<&T::speaker_key>("speaker_key").defaulted());
}

// Reading follows the strict rules of the stored form: a document that is not one object, or any
// unreadable member, gives no record at all.
std::optional<CopilotData> read_copilot_data(std::string_view text);
std::optional<CopilotData> read_copilot_data_value(const Json& value);
std::string copilot_data_compact(const CopilotData& data);
std::string copilot_data_indented(const CopilotData& data);
// The session file read back; nothing when it cannot be read, is not UTF-8 or does not read.
std::optional<CopilotData> read_copilot_json(const std::filesystem::path& path);

std::optional<TranscriptEvent> read_transcript_event(const Json& payload);

}  // namespace tovrinax::copilot
