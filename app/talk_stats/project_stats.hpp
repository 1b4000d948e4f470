// Talk statistics of a project's meetings: per meeting its length and speech, who spoke how much
// (speakers that are one person merged, each named) and the user's own share.
#pragma once

#include "database/sqlite/pool.hpp"
#include "records/json.hpp"
#include "records/record.hpp"
#include "talk_stats/people.hpp"
#include "text/ui_language.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovrinax::talk_stats {

struct ProjectSpeakerTalk {
  std::string label;
  std::optional<std::string> person_key;
  double talk_seconds = 0;
  double share = 0;
  bool is_me = false;
};
constexpr auto record_layout(std::type_identity<ProjectSpeakerTalk>) {
  using S = ProjectSpeakerTalk;
  return record<S>("ProjectSpeakerTalk", field<&S::label>("label"), field<&S::person_key>("personKey"),
                   field<&S::talk_seconds>("talkSeconds"), field<&S::share>("share"), field<&S::is_me>("isMe"));
}

struct ProjectMeetingTalk {
  std::string meeting_id;
  std::string title;
  std::string date;
  double length_seconds = 0;
  double speech_seconds = 0;
  bool legacy = true;
  bool needs_analysis = false;
  std::vector<ProjectSpeakerTalk> speakers;
  std::optional<double> me_share;
};
// A time or share that is not a finite number is written null, as JSON has no such number.
constexpr auto record_layout(std::type_identity<ProjectMeetingTalk>) {
  using M = ProjectMeetingTalk;
  return record<M>("ProjectMeetingTalk", field<&M::meeting_id>("meetingId"), field<&M::title>("title"),
                   field<&M::date>("date"), field<&M::length_seconds>("lengthSeconds"),
                   field<&M::speech_seconds>("speechSeconds"), field<&M::legacy>("legacy"),
                   field<&M::needs_analysis>("needsAnalysis"), field<&M::speakers>("speakers"),
                   field<&M::me_share>("meShare"));
}

struct ProjectTalkInputs {
  std::unordered_map<std::string, std::vector<StatsSegment>> segments;
  std::unordered_map<std::string, double> lengths;
  std::vector<SpeakerRow> speakers;
  std::vector<VoiceprintName> voiceprints;
};

struct MeetingHeader {
  std::string id;
  std::string title;
  std::string created_at;
};

ProjectMeetingTalk build_project_meeting_talk(const MeetingHeader& meeting, const ProjectTalkInputs& inputs,
                                              const std::optional<std::string>& my_name, InterfaceLanguage language);

// The project's meetings oldest first, each with its statistics.
std::expected<std::vector<ProjectMeetingTalk>, std::string> project_talk_stats(database::ConnectionPool& pool,
                                                                               std::string_view project_id,
                                                                               const std::optional<std::string>& my_name,
                                                                               InterfaceLanguage language);

}  // namespace tovrinax::talk_stats
