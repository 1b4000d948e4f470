/*
 * Gathers the speakers of all meetings into people and sums up each one's talk. build_people reads
 * voiceprints, speaker rows, meetings and timed lines, computes the statistics per meeting, and
 * files each speaker row under the key that person_key_for gives it, so rows from several meetings
 * meet in one entry. finish_people then turns the entries into sorted meetings and totals, from
 * which find_person picks one and order_people_for_list makes the list. Nothing is kept between
 * calls: each build reads the database again.
 */
#include "talk_stats/people.hpp"

#include "database/sqlite/sqlite.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/caught.hpp"
#include "records/meeting_length.hpp"
#include "records/record.hpp"
#include "records/text_basics.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovrinax::talk_stats {
namespace {

// Affects only the count of long silences, which the people code does not read; talk times, shares
// and paces do not depend on it.
constexpr double PEOPLE_MIN_SILENCE_SECONDS = 5.0;

// Holds a bare OR, so it must be the whole of a WHERE or be put in parentheses before an AND is
// added. SQLite's TRIM strips spaces only; a name made of other blanks passes here and is turned
// away by person_key_for.
constexpr std::string_view NAMED_OR_LINKED =
    "(display_name IS NOT NULL AND TRIM(display_name) <> '') OR voiceprint_id IS NOT NULL";

std::string folded(std::string_view name) { return fold_person_name(name); }

// The SQL must hold one placeholder when a parameter is given and none otherwise: SQLite reads an
// unbound one as NULL, and the condition would quietly match nothing.
database::Statement query_with(database::Connection& connection, const std::string& sql,
                               const std::optional<std::string>& parameter) {
  auto statement = connection.prepare(sql);
  if (parameter) statement.bind(1, *parameter);
  return statement;
}

// Columns are read by position and must match the SELECT in load_stats_segments, where column 0 is
// the meeting id. A missing time becomes NaN, which the statistics drop.
StatsSegment read_stats_segment(const database::Statement& row) {
  StatsSegment segment;
  segment.start = row.get<std::optional<double>>(1).value_or(std::numeric_limits<double>::quiet_NaN());
  segment.end = row.get<std::optional<double>>(2).value_or(std::numeric_limits<double>::quiet_NaN());
  auto speaker = row.get<std::optional<std::string>>(3);
  // The key stays untrimmed because build_people compares it exactly with the speaker_key of the
  // speakers table.
  if (speaker && !meeting_search::is_blank(*speaker)) segment.speaker = std::move(speaker);
  segment.text = row.get<std::string>(4);
  return segment;
}

// Fills in key and name only for an entry that is new, so one made from a voiceprint keeps its
// own. The reference stays good while others are added, as a std::map does not move its elements.
PersonEntry& new_person_entry(std::map<std::string, PersonEntry>& people, const std::string& key, const SpeakerRow& row) {
  auto [found, fresh] = people.try_emplace(key);
  if (fresh) {
    found->second.summary.key = key;
    found->second.summary.name = row.display_name ? std::string(trim_whitespace(*row.display_name)) : std::string();
  }
  return found->second;
}

// One person can have several speaker rows in a meeting; the later ones find the entry of the
// first. Without statistics the length is 0.
PersonMeeting& new_person_meeting(PersonEntry& entry, const SpeakerRow& row, const MeetingRef& meeting,
                                  const MeetingTalkStats* stats) {
  auto [found, fresh] = entry.meetings.try_emplace(row.meeting_id);
  if (fresh) {
    auto& m = found->second;
    m.meeting_id = row.meeting_id;
    m.title = meeting.title;
    m.date = meeting.created_at;
    m.project_id = meeting.project_id;
    m.project_name = meeting.project_name;
    m.length_seconds = stats ? stats->length_seconds : 0;
  }
  return found->second;
}

// Adds one more speaker key of the same person. The units so far are worked back from the pace,
// before the talk time grows: 120 a minute over 30 s is 60 units; 15 more in another 30 s make 75
// units in 60 s, so 75 a minute.
void add_speaker(PersonMeeting& meeting, const SpeakerTalkStats& speaker, const MeetingTalkStats& stats) {
  double carried = meeting.units_per_minute ? *meeting.units_per_minute * meeting.talk_seconds / 60.0 : 0.0;
  meeting.talk_seconds += speaker.talk_seconds;
  meeting.segments += speaker.segments;
  meeting.share = stats.speech_seconds > 0 ? meeting.talk_seconds / stats.speech_seconds : 0;
  if (meeting.talk_seconds > 0)
    meeting.units_per_minute =
        (carried + static_cast<double>(speaker.cjk_chars) + static_cast<double>(speaker.words)) * 60.0 /
        meeting.talk_seconds;
  else
    meeting.units_per_minute.reset();
}

}  // namespace

std::string name_key(std::string_view name) { return fmt::format("name:{}", folded(name)); }

// A link to a listed voiceprint wins over the name; a link to one not in the list is ignored and
// the name decides. An unlinked "ALICE" joins a voiceprint named "Alice" with id 7 as "vp:7", and
// without such a voiceprint becomes "name:alice".
std::optional<std::string> person_key_for(const std::optional<std::string>& display_name,
                                          const std::optional<std::string>& voiceprint_id,
                                          const std::vector<VoiceprintName>& voiceprints) {
  if (voiceprint_id && std::any_of(voiceprints.begin(), voiceprints.end(),
                                   [&](const VoiceprintName& v) { return v.id == *voiceprint_id; }))
    return fmt::format("vp:{}", *voiceprint_id);
  if (!display_name) return std::nullopt;
  auto name = folded(*display_name);
  if (name.empty()) return std::nullopt;  // blank, or nothing but marks that show nothing
  for (const auto& v : voiceprints)
    if (folded(v.display_name) == name) return fmt::format("vp:{}", v.id);
  return fmt::format("name:{}", name);
}

// The order matters beyond display: when two voiceprints fold to the same name, person_key_for
// takes the first.
std::expected<std::vector<VoiceprintName>, std::string> list_voiceprint_names(database::ConnectionPool& pool) {
  return caught([&] {
    auto connection = pool.acquire();
    auto rows = connection->query("SELECT id, display_name FROM voiceprints ORDER BY display_name COLLATE NOCASE");
    std::vector<VoiceprintName> names;
    while (rows.step()) names.push_back({rows.get<std::string>(0), rows.get<std::string>(1)});
    return names;
  });
}

// The condition becomes part of the SQL after an AND, so an OR at its top level needs parentheses;
// a value goes in as the parameter. Rows come in no set order, since the statistics sort them. A
// meeting without timed lines gets no entry.
std::expected<std::unordered_map<std::string, std::vector<StatsSegment>>, std::string> load_stats_segments(
    database::ConnectionPool& pool, std::string_view condition, const std::optional<std::string>& parameter) {
  return caught([&] {
    auto connection = pool.acquire();
    auto rows = query_with(*connection,
                           fmt::format("SELECT meeting_id, audio_start_time, audio_end_time, speaker, transcript "
                                       "FROM transcripts\nWHERE audio_start_time IS NOT NULL AND "
                                       "audio_end_time IS NOT NULL AND {}",
                                       condition),
                           parameter);
    std::unordered_map<std::string, std::vector<StatsSegment>> by_meeting;
    while (rows.step()) by_meeting[rows.get<std::string>(0)].push_back(read_stats_segment(rows));
    return by_meeting;
  });
}

std::expected<std::unordered_map<std::string, double>, std::string> load_meeting_lengths(
    database::ConnectionPool& pool, std::string_view condition, const std::optional<std::string>& parameter) {
  return caught([&] {
    std::vector<std::pair<std::string, std::string>> folders;
    {
      // The inner block gives the connection back to the pool before the folders are looked at.
      auto connection = pool.acquire();
      auto rows = query_with(
          *connection, fmt::format("SELECT id, folder_path FROM meetings WHERE folder_path IS NOT NULL AND {}", condition),
          parameter);
      while (rows.step()) folders.emplace_back(rows.get<std::string>(0), rows.get<std::string>(1));
    }
    std::unordered_map<std::string, double> lengths;
    // A folder without a usable length gets no entry, and the statistics then fall back to the end
    // of the last line.
    for (const auto& [id, folder] : folders)
      if (auto length = recorded_audio_seconds(folder)) lengths[id] = *length;
    return lengths;
  });
}

std::vector<Person> finish_people(std::map<std::string, PersonEntry> people) {
  std::vector<Person> out;
  for (auto& [key, entry] : people) {
    // Entries that ended up without a name are left out, while a named voiceprint with no meetings
    // stays, with a count of 0.
    if (entry.summary.name.empty()) continue;
    std::vector<PersonMeeting> meetings;
    for (auto& [id, meeting] : entry.meetings) meetings.push_back(std::move(meeting));
    // Oldest first, as the last element supplies last_meeting_at below; the id settles equal
    // dates.
    std::stable_sort(meetings.begin(), meetings.end(), [](const PersonMeeting& a, const PersonMeeting& b) {
      return a.date != b.date ? a.date < b.date : a.meeting_id < b.meeting_id;
    });
    auto& summary = entry.summary;
    summary.meeting_count = meetings.size();
    summary.talk_seconds = 0;
    for (const auto& m : meetings) summary.talk_seconds += m.talk_seconds;
    summary.last_meeting_at = meetings.empty() ? std::nullopt : std::optional(meetings.back().date);
    out.emplace_back(std::move(summary), std::move(meetings));
  }
  return out;
}

// Only the meetings of those speakers, each found by its id: the "+" keeps SQLite from walking
// the index of meetings not in the trash instead, which holds nearly the whole library.
std::string people_meetings_query() {
  return fmt::format(
      "SELECT m.id, m.title, m.created_at, p.id AS project_id, p.name AS project_name\nFROM meetings m\n"
      "LEFT JOIN project_meetings pm ON pm.meeting_id = m.id\nLEFT JOIN projects p ON p.id = pm.project_id\n"
      "WHERE +m.deleted_at IS NULL AND m.id IN (SELECT meeting_id FROM speakers WHERE {})",
      NAMED_OR_LINKED);
}

// The OR sits inside the subquery, so the whole can follow an AND.
std::string people_lines_condition() {
  return fmt::format("meeting_id IN (SELECT meeting_id FROM speakers WHERE {})", NAMED_OR_LINKED);
}

std::expected<std::vector<Person>, std::string> build_people(database::ConnectionPool& pool) {
  auto voiceprints = TRY(list_voiceprint_names(pool));
  // The connection is released when this lambda ends, before the two loaders below acquire their
  // own.
  auto read = TRY(caught([&] {
    auto connection = pool.acquire();
    std::unordered_map<std::string, std::int64_t> samples;
    {
      auto rows = connection->query("SELECT voiceprint_id, COUNT(*) FROM voiceprint_samples GROUP BY voiceprint_id");
      while (rows.step()) samples[rows.get<std::string>(0)] = rows.get<std::int64_t>(1);
    }
    std::vector<SpeakerRow> speakers;
    {
      auto rows = connection->query(
          fmt::format("SELECT meeting_id, speaker_key, display_name, voiceprint_id FROM speakers\nWHERE {}", NAMED_OR_LINKED));
      while (rows.step())
        speakers.push_back({rows.get<std::string>(0), rows.get<std::string>(1), rows.get<std::optional<std::string>>(2),
                            rows.get<std::optional<std::string>>(3)});
    }
    std::unordered_map<std::string, MeetingRef> meetings;
    {
      auto rows = connection->query(people_meetings_query());
      while (rows.step())
        meetings[rows.get<std::string>(0)] = {rows.get<std::string>(1), rows.get<std::string>(2),
                                              rows.get<std::optional<std::string>>(3),
                                              rows.get<std::optional<std::string>>(4)};
    }
    return std::tuple(std::move(samples), std::move(speakers), std::move(meetings));
  }));
  auto& [samples, speakers, meetings] = read;
  auto segments = TRY(load_stats_segments(pool, people_lines_condition(), std::nullopt));
  auto lengths = TRY(load_meeting_lengths(pool, "id IN (SELECT meeting_id FROM speakers)", std::nullopt));

  std::unordered_map<std::string, MeetingTalkStats> stats;
  for (auto& [id, rows] : segments) {
    auto length = lengths.find(id);
    stats[id] = compute_meeting_talk_stats(std::move(rows), length == lengths.end() ? std::nullopt : std::optional(length->second),
                                           PEOPLE_MIN_SILENCE_SECONDS);
  }

  std::map<std::string, PersonEntry> people;
  // Voiceprints go in first, so that each is a person even without a meeting and its name is not
  // replaced by one from a speaker row.
  for (const auto& v : voiceprints) {
    auto& entry = people[fmt::format("vp:{}", v.id)];
    entry.summary.key = fmt::format("vp:{}", v.id);
    entry.summary.name = v.display_name;
    entry.summary.voiceprint_id = v.id;
    auto count = samples.find(v.id);
    entry.summary.sample_count = count == samples.end() ? 0 : count->second;
  }
  for (const auto& row : speakers) {
    auto key = person_key_for(row.display_name, row.voiceprint_id, voiceprints);
    if (!key) continue;
    auto meeting = meetings.find(row.meeting_id);
    // A meeting in the trash is not in the map, so its speakers count for nobody.
    if (meeting == meetings.end()) continue;
    auto& entry = new_person_entry(people, *key, row);
    // Someone without a voiceprint is shown as the newest meeting spells the name: "alice" in an
    // older one and "Alice" in a newer give "Alice", whatever the order of the rows. On equal
    // dates the later row wins.
    if (!entry.summary.voiceprint_id && (!entry.named_at || meeting->second.created_at >= *entry.named_at)) {
      entry.summary.name = row.display_name ? std::string(trim_whitespace(*row.display_name)) : std::string();
      entry.named_at = meeting->second.created_at;
    }
    auto found_stats = stats.find(row.meeting_id);
    const MeetingTalkStats* meeting_stats = found_stats == stats.end() ? nullptr : &found_stats->second;
    auto& person_meeting = new_person_meeting(entry, row, meeting->second, meeting_stats);
    person_meeting.speaker_keys.push_back(row.speaker_key);
    // The meeting and the speaker key are already recorded by now, so a meeting without timed
    // lines still counts as attended, with no talk time.
    if (!meeting_stats) continue;
    auto speaker = std::find_if(meeting_stats->speakers.begin(), meeting_stats->speakers.end(),
                                [&](const SpeakerTalkStats& s) { return s.speaker_key == row.speaker_key; });
    if (speaker != meeting_stats->speakers.end()) add_speaker(person_meeting, *speaker, *meeting_stats);
  }
  return finish_people(std::move(people));
}

// Builds all people to find one, so it costs as much as the whole list. The key must have the
// exact form that person_key_for gives, prefix included.
std::expected<PersonSummary, std::string> find_person(InterfaceLanguage language, database::ConnectionPool& pool,
                                                      std::string_view key) {
  auto people = TRY(build_people(pool));
  for (auto& [summary, meetings] : people)
    if (summary.key == key) return std::move(summary);
  return std::unexpected(lookup_message(language, "speakers.personNotFound"));
}

std::vector<PersonSummary> order_people_for_list(std::vector<Person> people) {
  std::vector<PersonSummary> out;
  for (auto& person : people) out.push_back(std::move(person.first));
  std::stable_sort(out.begin(), out.end(), [](const PersonSummary& a, const PersonSummary& b) {
    // Latest meeting first and people without one last; two without one fall through to the name.
    if (a.last_meeting_at != b.last_meeting_at) {
      if (!a.last_meeting_at) return false;
      if (!b.last_meeting_at) return true;
      return *a.last_meeting_at > *b.last_meeting_at;
    }
    // Lower-casing both sides puts "alice" before "Bob", where plain character order would not.
    return meeting_search::lowercase(a.name) < meeting_search::lowercase(b.name);
  });
  return out;
}

}  // namespace tovrinax::talk_stats
