// People across meetings. A person is an enrolled voiceprint, or a name the user gave speakers of
// meetings (the same name, trimmed, lower-cased and composed, is one person). People are never stored: each
// request derives them from the voiceprints, speakers, meetings, projects and transcripts tables.
#pragma once

#include "database/sqlite/pool.hpp"
#include "records/json.hpp"
#include "records/record.hpp"
#include "talk_stats/math.hpp"
#include "text/ui_language.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovrinax::talk_stats {

struct VoiceprintName {
  std::string id;
  std::string display_name;
};

struct SpeakerRow {
  std::string meeting_id;
  std::string speaker_key;
  std::optional<std::string> display_name;
  std::optional<std::string> voiceprint_id;
};

struct PersonSummary {
  std::string key;
  std::string name;
  std::optional<std::string> voiceprint_id;
  std::int64_t sample_count = 0;
  std::uint64_t meeting_count = 0;
  double talk_seconds = 0;
  std::optional<std::string> last_meeting_at;
};

struct PersonMeeting {
  std::string meeting_id;
  std::string title;
  std::string date;
  double length_seconds = 0;
  double talk_seconds = 0;
  double share = 0;
  std::optional<double> units_per_minute;
  std::uint64_t segments = 0;
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
  std::vector<std::string> speaker_keys;
};

constexpr auto record_layout(std::type_identity<PersonSummary>) {
  using P = PersonSummary;
  return record<P>("PersonSummary", field<&P::key>("key"), field<&P::name>("name"),
                   field<&P::voiceprint_id>("voiceprintId"), field<&P::sample_count>("sampleCount"),
                   field<&P::meeting_count>("meetingCount"), field<&P::talk_seconds>("talkSeconds"),
                   field<&P::last_meeting_at>("lastMeetingAt"));
}
constexpr auto record_layout(std::type_identity<PersonMeeting>) {
  using M = PersonMeeting;
  return record<M>("PersonMeeting", field<&M::meeting_id>("meetingId"), field<&M::title>("title"),
                   field<&M::date>("date"), field<&M::length_seconds>("lengthSeconds"),
                   field<&M::talk_seconds>("talkSeconds"), field<&M::share>("share"),
                   field<&M::units_per_minute>("unitsPerMinute"), field<&M::segments>("segments"),
                   field<&M::project_id>("projectId"), field<&M::project_name>("projectName"),
                   field<&M::speaker_keys>("speakerKeys"));
}

using Person = std::pair<PersonSummary, std::vector<PersonMeeting>>;

// "vp:<id>" for a speaker linked to a listed voiceprint or named like one (fold_person_name),
// "name:<folded name>" for another named speaker, none for an unnamed one.
std::optional<std::string> person_key_for(const std::optional<std::string>& display_name,
                                          const std::optional<std::string>& voiceprint_id,
                                          const std::vector<VoiceprintName>& voiceprints);
// "name:" and the folded name (fold_person_name).
std::string name_key(std::string_view name);

// ---- reading ----

std::expected<std::vector<VoiceprintName>, std::string> list_voiceprint_names(database::ConnectionPool& pool);

// The timed segments of the meetings that meet `condition` (fixed SQL with at most one "?",
// bound to `parameter`), by meeting id, in the order the rows come.
std::expected<std::unordered_map<std::string, std::vector<StatsSegment>>, std::string> load_stats_segments(
    database::ConnectionPool& pool, std::string_view condition, const std::optional<std::string>& parameter);

// The recorded length in each meeting folder's "metadata.json" of the meetings (with a folder)
// that meet `condition`; meetings without a usable length are absent.
std::expected<std::unordered_map<std::string, double>, std::string> load_meeting_lengths(
    database::ConnectionPool& pool, std::string_view condition, const std::optional<std::string>& parameter);

// ---- building ----

struct MeetingRef {
  std::string title;
  std::string created_at;
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
};

struct PersonEntry {
  PersonSummary summary;
  std::map<std::string, PersonMeeting> meetings;
  std::optional<std::string> named_at;  // created_at of the meeting that gave a name person its name
};

// The entries in key order, each with its meetings by date then id; nameless entries are dropped.
std::vector<Person> finish_people(std::map<std::string, PersonEntry> people);

// The meetings (with their projects) that named or linked speakers talked in, as the people are
// built from them, and the condition on the lines of those meetings.
std::string people_meetings_query();
std::string people_lines_condition();

// Every person with its meetings, in ascending key order.
std::expected<std::vector<Person>, std::string> build_people(database::ConnectionPool& pool);
std::expected<PersonSummary, std::string> find_person(InterfaceLanguage language, database::ConnectionPool& pool,
                                                      std::string_view key);

// The summaries most recent last meeting first (people without meetings last), then by name.
std::vector<PersonSummary> order_people_for_list(std::vector<Person> people);

}  // namespace tovrinax::talk_stats
