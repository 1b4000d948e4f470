/*
 * Builds the talk figures of a project's meetings in two stages. project_talk_stats first reads
 * the meetings, segments, voiceprint names, speakers and lengths for the whole project, stopping
 * at the first read that fails. It then passes the same ProjectTalkInputs to
 * build_project_meeting_talk for one meeting after another, which needs no database access. There
 * each speaker gets a person key and a label, speakers with the same key are merged, and the
 * result is sorted before the user's share is summed.
 */
#include "talk_stats/project_stats.hpp"

#include "database/sqlite/sqlite.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "talk_stats/speaker_names.hpp"

#include <algorithm>

namespace tovrinax::talk_stats {
namespace {

constexpr double PROJECT_MIN_SILENCE_SECONDS = 5.0;

}  // namespace

ProjectMeetingTalk build_project_meeting_talk(const MeetingHeader& meeting, const ProjectTalkInputs& inputs,
                                              const std::optional<std::string>& my_name, InterfaceLanguage language) {
  auto rows = inputs.segments.find(meeting.id);
  auto length = inputs.lengths.find(meeting.id);
  // A meeting with no timed segments or no known length is still computed, from an empty list or
  // nullopt, so it keeps its place in the result.
  auto stats = compute_meeting_talk_stats(rows == inputs.segments.end() ? std::vector<StatsSegment>{} : rows->second,
                                          length == inputs.lengths.end() ? std::nullopt : std::optional(length->second),
                                          PROJECT_MIN_SILENCE_SECONDS);
  ProjectMeetingTalk out{meeting.id, meeting.title, meeting.created_at, stats.length_seconds, stats.speech_seconds,
                         stats.legacy, stats.needs_analysis, {}, std::nullopt};
  for (const auto& speaker : stats.speakers) {
    // Both parts must match, since a key such as "system:1" can occur in several meetings.
    auto row = std::find_if(inputs.speakers.begin(), inputs.speakers.end(), [&](const SpeakerRow& r) {
      return r.meeting_id == meeting.id && r.speaker_key == speaker.speaker_key;
    });
    // Both stay empty for a speaker without a row, and display also for a blank name.
    std::optional<std::string> key, display;
    if (row != inputs.speakers.end()) {
      key = person_key_for(row->display_name, row->voiceprint_id, inputs.voiceprints);
      if (row->display_name && !meeting_search::is_blank(*row->display_name))
        display = std::string(trim_whitespace(*row->display_name));
    }
    std::string label;
    // A voiceprint's name wins over the typed one: "Anna" linked to "Voice Anna" is shown as
    // "Voice Anna". A "name:" key matches no voiceprint and falls through to the typed name.
    auto voiceprint = std::find_if(inputs.voiceprints.begin(), inputs.voiceprints.end(),
                                   [&](const VoiceprintName& v) { return key && key->starts_with("vp:") && key->substr(3) == v.id; });
    if (voiceprint != inputs.voiceprints.end())
      label = voiceprint->display_name;
    else if (display)
      label = *display;
    else
      label = localize_speaker_label(language, speaker.speaker_key, my_name);
    bool me = is_me_speaker(speaker.speaker_key, display, my_name);
    // The test on key matters: two empty optionals compare equal, so without it all unnamed
    // speakers would merge into one.
    auto same = std::find_if(out.speakers.begin(), out.speakers.end(),
                             [&](const ProjectSpeakerTalk& e) { return key && e.person_key == key; });
    if (same != out.speakers.end()) {
      // Speakers of 10 and 5 seconds with one key become a single entry of 15. The label of the
      // first one met stays, and one match with the user marks the whole entry.
      same->talk_seconds += speaker.talk_seconds;
      same->share += speaker.share;
      same->is_me = same->is_me || me;
    } else {
      out.speakers.push_back({std::move(label), key, speaker.talk_seconds, speaker.share, me});
    }
  }
  // Sorting has to wait until merging is done, as the sums change the order. Equal times keep the
  // order in which the speakers were met.
  std::stable_sort(out.speakers.begin(), out.speakers.end(),
                   [](const ProjectSpeakerTalk& a, const ProjectSpeakerTalk& b) { return a.talk_seconds > b.talk_seconds; });
  // Stays empty when no speaker is the user, which differs from a share of 0.
  for (const auto& s : out.speakers)
    if (s.is_me) out.me_share = out.me_share.value_or(0) + s.share;
  if (out.me_share) out.me_share = std::min(*out.me_share, 1.0);
  return out;
}

std::expected<std::vector<ProjectMeetingTalk>, std::string> project_talk_stats(database::ConnectionPool& pool,
                                                                               std::string_view project_id,
                                                                               const std::optional<std::string>& my_name,
                                                                               InterfaceLanguage language) {
  const std::string id(project_id);
  // The connection lives only inside the lambda, so it is not held while the loaders below use the
  // pool.
  auto meetings = TRY(caught([&] {
    auto connection = pool.acquire();
    auto rows = connection->query(
        "SELECT m.id, m.title, m.created_at FROM meetings m JOIN project_meetings pm ON pm.meeting_id = m.id "
        "WHERE pm.project_id = ? ORDER BY m.created_at ASC, m.id ASC",
        id);
    std::vector<MeetingHeader> out;
    while (rows.step()) out.push_back({rows.get<std::string>(0), rows.get<std::string>(1), rows.get<std::string>(2)});
    return out;
  }));
  ProjectTalkInputs inputs;
  // The condition names the column of the table it filters: meeting_id here, id for the lengths
  // below.
  auto segments = TRY(load_stats_segments(pool, "meeting_id IN (SELECT meeting_id FROM project_meetings WHERE project_id = ?)", id));
  inputs.segments = std::move(segments);
  auto voiceprints = TRY(list_voiceprint_names(pool));
  inputs.voiceprints = std::move(voiceprints);
  auto speakers = TRY(caught([&] {
    auto connection = pool.acquire();
    auto rows = connection->query(
        "SELECT s.meeting_id, s.speaker_key, s.display_name, s.voiceprint_id FROM speakers s "
        "JOIN project_meetings pm ON pm.meeting_id = s.meeting_id WHERE pm.project_id = ?",
        id);
    std::vector<SpeakerRow> out;
    while (rows.step())
      out.push_back({rows.get<std::string>(0), rows.get<std::string>(1), rows.get<std::optional<std::string>>(2),
                     rows.get<std::optional<std::string>>(3)});
    return out;
  }));
  inputs.speakers = std::move(speakers);
  auto lengths = TRY(load_meeting_lengths(pool, "id IN (SELECT meeting_id FROM project_meetings WHERE project_id = ?)", id));
  inputs.lengths = std::move(lengths);
  std::vector<ProjectMeetingTalk> out;
  for (const auto& meeting : meetings) out.push_back(build_project_meeting_talk(meeting, inputs, my_name, language));
  return out;
}

}  // namespace tovrinax::talk_stats
