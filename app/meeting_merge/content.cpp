#include "meeting_merge/content.hpp"

#include "meeting_search/unicode_text.hpp"
#include "talk_stats/people.hpp"
#include "records/text_basics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace tovrinax::meeting_merge {
namespace {

Json shifted_time(const Json& value, double offset) {
  if (value.is_number()) return value.get<double>() + offset;
  return value;
}

Json list_of(const Json& record, const char* key) {
  if (record.is_object() && record.contains(key) && record[key].is_array()) return record[key];
  return Json::array();
}

bool is_blank_line(const Json& line) {
  if (!line.is_object() || !line.contains("text") || !line["text"].is_string()) return true;
  return meeting_search::is_blank(line["text"].get<std::string>());
}

const char* line_time_key(const Json& line) {
  return line.is_object() && line.contains("timeSec") && !line.contains("time_sec") ? "timeSec" : "time_sec";
}

// Appends `second`'s entries with their time moved; an id `first` already used gets "-b".
void append_with_ids(Json& first, const Json& second, double offset) {
  std::set<std::string> taken;
  for (const auto& entry : first)
    if (entry.is_object() && entry.contains("id") && entry["id"].is_string()) taken.insert(entry["id"].get<std::string>());
  for (auto entry : second) {
    if (entry.is_object()) {
      if (entry.contains("t")) entry["t"] = shifted_time(entry["t"], offset);
      if (entry.contains("id") && entry["id"].is_string() && taken.contains(entry["id"].get<std::string>()))
        entry["id"] = entry["id"].get<std::string>() + "-b";
    }
    first.push_back(std::move(entry));
  }
}

double number_or_nan(const Json& value) { return value.is_number() ? value.get<double>() : std::nan(""); }

}  // namespace

Json shift_note_items(const Json& items, double offset) {
  Json shifted = Json::array();
  if (!items.is_array()) return shifted;
  for (auto item : items) {
    if (item.is_object() && item.contains("t")) item["t"] = shifted_time(item["t"], offset);
    shifted.push_back(std::move(item));
  }
  return shifted;
}

Json merge_my_notes(const Json& first, const Json& second, double offset, const std::optional<std::string>& separator) {
  Json base = first.is_array() ? first : Json::array();
  if (!second.is_array() || std::all_of(second.begin(), second.end(), is_blank_line)) return base;
  while (!base.empty() && is_blank_line(base.back())) base.erase(base.end() - 1);
  if (!base.empty() && separator) base.push_back(Json{{"text", *separator}, {"time_sec", nullptr}});
  for (auto line : second) {
    if (line.is_object()) {
      const char* key = line_time_key(line);
      if (line.contains(key)) line[key] = shifted_time(line[key], offset);
    }
    base.push_back(std::move(line));
  }
  return base;
}

void merge_meeting_content_with_offset(Json& first, const Json& second, double offset,
                                       const std::optional<std::string>& separator) {
  if (!first.is_object()) first = Json::object();
  const Json second_notes = second.is_object() && second.contains("notes") && second["notes"].is_object()
                                ? second["notes"]
                                : Json::object();
  if (!first.contains("notes") || !first["notes"].is_object()) first["notes"] = Json::object();
  Json& notes = first["notes"];
  for (const char* key : {"keyPoints", "decisions", "numbers", "todos"}) {
    Json list = list_of(notes, key);
    for (auto& item : shift_note_items(list_of(second_notes, key), offset)) list.push_back(std::move(item));
    notes[key] = std::move(list);
  }
  double mine = number_or_nan(notes.value("coveredUntil", Json()));
  double theirs = number_or_nan(second_notes.value("coveredUntil", Json())) + offset;
  double covered = std::isnan(mine) ? theirs : std::isnan(theirs) ? mine : std::max(mine, theirs);
  if (!std::isnan(covered)) notes["coveredUntil"] = covered;
  auto revision = [](const Json& n) {
    return n.contains("revision") && n["revision"].is_number_integer() ? n["revision"].get<std::uint32_t>() : 0u;
  };
  notes["revision"] = static_cast<std::uint32_t>(revision(notes) + revision(second_notes));
  if (second_notes.contains("updatedAt") && !second_notes["updatedAt"].is_null())
    notes["updatedAt"] = second_notes["updatedAt"];

  for (const char* key : {"suggestions", "qa"}) {
    Json list = list_of(first, key);
    append_with_ids(list, list_of(second, key), offset);
    first[key] = std::move(list);
  }
  first["myNotes"] = merge_my_notes(list_of(first, "myNotes"), list_of(second, "myNotes"), offset, separator);
  bool has_project = first.contains("projectId") && !first["projectId"].is_null();
  if (!has_project && second.is_object() && second.contains("projectId") && !second["projectId"].is_null())
    first["projectId"] = second["projectId"];
}

std::optional<std::pair<std::string, std::uint32_t>> split_numbered_speaker_key(const std::string& key) {
  auto colon = key.find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto number = parse_unsigned<std::uint32_t>(std::string_view(key).substr(colon + 1));
  if (!number) return std::nullopt;
  return std::pair{key.substr(0, colon), *number};
}

std::map<std::string, std::string> build_speaker_map(const std::vector<SpeakerRef>& primary,
                                                     const std::vector<SpeakerRef>& secondary) {
  auto person = [](const SpeakerRef& speaker) -> std::optional<std::string> {
    if (!speaker.display_name || meeting_search::is_blank(*speaker.display_name)) return std::nullopt;
    return talk_stats::name_key(*speaker.display_name);
  };
  std::map<std::string, std::uint32_t> highest;
  for (const auto& speaker : primary)
    if (auto split = split_numbered_speaker_key(speaker.key))
      highest[split->first] = std::max(highest[split->first], split->second);
  std::vector<SpeakerRef> ordered = secondary;
  std::stable_sort(ordered.begin(), ordered.end(), [](const SpeakerRef& a, const SpeakerRef& b) { return a.key < b.key; });
  std::map<std::string, std::string> map;
  for (const auto& speaker : ordered) {
    std::optional<std::string> same_person;
    if (speaker.voiceprint_id) {
      auto match = std::find_if(primary.begin(), primary.end(),
                                [&](const SpeakerRef& p) { return p.voiceprint_id == speaker.voiceprint_id; });
      if (match != primary.end()) same_person = match->key;
    }
    auto name = person(speaker);
    auto side = speaker.key.substr(0, speaker.key.find(':'));
    if (!same_person && name) {
      auto match = std::find_if(primary.begin(), primary.end(), [&](const SpeakerRef& p) {
        return p.key.substr(0, p.key.find(':')) == side && person(p) == name;
      });
      if (match != primary.end()) same_person = match->key;
    }
    auto same_key = std::find_if(primary.begin(), primary.end(), [&](const SpeakerRef& p) { return p.key == speaker.key; });
    bool other_person = name && same_key != primary.end() && person(*same_key) && person(*same_key) != name;
    if (same_person) {
      map[speaker.key] = *same_person;
    } else if (auto split = split_numbered_speaker_key(speaker.key)) {
      map[speaker.key] = fmt::format("{}:{}", split->first, ++highest[split->first]);
    } else if (other_person) {
      // "system" named Bob meeting the receiving meeting's "system" named Ann: a voice of its own
      // on the same side ("system:3").
      map[speaker.key] = fmt::format("{}:{}", side, ++highest[side]);
    } else {
      map[speaker.key] = speaker.key;
    }
  }
  return map;
}

ShareState combine_share_states(const ShareState& target, const ShareState& other) {
  if (target.level != other.level) {
    const ShareState& low = target.level < other.level ? target : other;
    std::int64_t high = std::max(target.level, other.level);
    if (low.level == 3) return {high >= 4 ? 2 : 3, {}};
    // "Specific people" with no one left is no one but the team's owner: private to the team.
    if (low.level == 4 && high == 5) return low.emails.empty() ? ShareState{2, {}} : ShareState{4, low.emails};
    return {low.level, {}};
  }
  if (target.level == 4 || target.level == 5) {
    std::vector<std::string> both;
    for (const auto& email : target.emails)
      if (std::find(other.emails.begin(), other.emails.end(), email) != other.emails.end()) both.push_back(email);
    if (target.level == 4 && both.empty()) return {2, {}};
    return {target.level, both};
  }
  return {target.level, {}};
}

}  // namespace tovrinax::meeting_merge
