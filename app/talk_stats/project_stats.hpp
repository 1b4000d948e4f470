// Talk statistics of a project's meetings: per meeting its length and speech, who spoke how much
// (speakers that are one person merged, each named) and the user's own share.
#pragma once

#include "database/sqlite/pool.hpp"
#include "records/json.hpp"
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

Json to_json(const ProjectMeetingTalk& meeting);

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
