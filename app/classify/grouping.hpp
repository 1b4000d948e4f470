// Groups of unfiled meetings that could become a project: meetings sharing a tag, then meetings
// sharing a word of their titles. Each meeting lands in one group at most; a group the user
// dismissed (its sorted ids joined with ",") is not offered again.
#pragma once

#include "records/json.hpp"
#include "records/record.hpp"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::classify {

struct SuggestionCandidate {
  std::string id;
  std::string title;
  std::vector<std::string> tags;
};

struct GroupCandidate {
  std::string name;
  std::vector<std::string> meeting_ids;  // sorted by bytes
  std::vector<std::string> titles;       // in candidate order
  std::string reason;                    // "tag" or "title"
};
constexpr auto record_layout(std::type_identity<GroupCandidate>) {
  using G = GroupCandidate;
  return record<G>("ProjectSuggestion", field<&G::name>("name"), field<&G::meeting_ids>("meetingIds"),
                   field<&G::titles>("titles"), field<&G::reason>("reason"));
}

// Lower-cased words of a title: runs of letters, ideograph runs apart from other letters; an
// ideograph word of 2 characters or more, another of 3 or more; stop words dropped.
std::set<std::string> title_keywords(std::string_view title);

std::string dismissal_key(std::vector<std::string> meeting_ids);

std::vector<GroupCandidate> group_meetings_for_classification(const std::vector<SuggestionCandidate>& candidates,
                                                              const std::set<std::string>& dismissed,
                                                              std::size_t minimum);

extern const std::string_view group_system_prompt_zh;
extern const std::string_view group_system_prompt_en;

// The first `limit` characters that are no line feed; carriage returns stay.
std::string strip_newlines(std::string_view text, std::size_t limit);
// "1. title\n   excerpt\n" for each meeting, numbered from 1.
std::string build_group_prompt(const std::vector<std::pair<std::string, std::string>>& titles_and_contents);

struct ModelGroup {
  std::string name;
  std::vector<std::size_t> positions;  // zero-based, into the listed meetings
};

// The model's groups: names trimmed and cut to 30 characters (an empty one drops its group),
// numbers from 1 to `count`, each used once in the whole answer.
std::vector<ModelGroup> parse_group_reply(std::string_view answer, std::size_t count);

}  // namespace tovrinax::classify
