/*
 * Finds meetings that belong together, first by shared tags and title words, then with the help of
 * a model. The rule-based path indexes candidates by tag and by word and turns the largest entries
 * into groups, with one shared set of claimed ids that keeps a meeting out of a second group. The
 * model path only builds the numbered prompt and reads the reply; the caller sends it. Numbers in
 * the prompt start at 1, while the positions handed back start at 0.
 */
#include "classify/grouping.hpp"

#include "auto_title/title_rules.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/text_basics.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace tovrinax::classify {
namespace {

// Covers the main block of CJK ideographs only. Kana and ideographs from the extension blocks lie
// outside it and are treated as ordinary letters.
bool is_ideograph(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

// Digits are not letters, so "Q3" breaks into a lone "Q". Ideographs are alphabetic in Unicode and
// pass as well.
bool is_letter(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// Compared after lowercasing, so new entries must be in lowercase. A whole run has to match: "會議"
// is dropped, but "預算會議" stays as one word.
const std::set<std::string>& stop_words() {
  static const std::set<std::string> words = {"the",     "and",  "for",  "call", "sync", "with", "notes",
                                              "weekly",  "meeting", "會議", "討論", "週會", "例會", "開會"};
  return words;
}

using Index = std::map<std::string, std::vector<const SuggestionCandidate*>>;

// Turns index entries into groups, largest first. `claimed` is read and extended, so the order of
// calls decides which kind of group gets a meeting.
void emit_groups(const Index& index, std::size_t minimum, const std::set<std::string>& dismissed,
                 std::string_view kind, std::set<std::string>& claimed, std::vector<GroupCandidate>& out) {
  std::vector<const Index::value_type*> keys;
  for (const auto& entry : index) keys.push_back(&entry);
  // The map is in byte order already; a stable sort by count keeps it for ties.
  std::ranges::stable_sort(keys, [](auto* a, auto* b) { return a->second.size() > b->second.size(); });
  for (const auto* entry : keys) {
    std::vector<const SuggestionCandidate*> members;
    // Counts only members still free. If one tag has m1, m2, m3 and another has m3, m4, the first
    // takes three meetings and the second is left with m4 alone, below a minimum of 2. The order
    // is not recomputed as entries shrink.
    for (const auto* candidate : entry->second)
      if (!claimed.contains(candidate->id)) members.push_back(candidate);
    if (members.size() < minimum) continue;
    std::vector<std::string> ids;
    for (const auto* member : members) ids.push_back(member->id);
    std::ranges::sort(ids);
    // A dismissed group claims nobody, so its meetings can still join a smaller group or a title
    // group. The key stands for the exact set of ids: with one more member the group is proposed
    // again.
    if (dismissed.contains(dismissal_key(ids))) continue;
    GroupCandidate group{.name = entry->first, .meeting_ids = ids, .reason = std::string(kind)};
    for (const auto* member : members) {
      claimed.insert(member->id);
      group.titles.push_back(member->title);
    }
    out.push_back(std::move(group));
  }
}

}  // namespace

// Cuts the title into runs of one script and keeps the useful ones in lowercase. Ideograph runs
// are not split into words, so "Apollo 預算會議" gives "apollo" and "預算會議".
std::set<std::string> title_keywords(std::string_view title) {
  std::set<std::string> words;
  auto keep = [&](const std::u32string& run) {
    if (run.empty()) return;
    auto lowered = meeting_search::lowercase(run);
    bool ideographs = is_ideograph(run.front());
    // Two ideographs can already make a word, while other scripts need three letters.
    bool long_enough = ideographs ? lowered.size() >= 2 : lowered.size() >= 3;
    if (!long_enough) return;
    // Lowercasing can turn one letter into several code points in Unicode, so the result is
    // checked again.
    if (!ideographs && !std::ranges::all_of(lowered, is_letter)) return;
    auto word = meeting_search::encode_utf8(lowered);
    if (!stop_words().contains(word)) words.insert(std::move(word));
  };
  std::u32string run;
  // The date in front of a made title ("Jan 5", "5 janv.") is no topic: it would group a month.
  for (char32_t c : meeting_search::decode_utf8(title_without_date(title))) {
    if (!is_letter(c)) {
      keep(run);
      run.clear();
      continue;
    }
    // A change between ideographs and other letters ends a run even without a space. Each run is
    // therefore uniform, which is why `keep` may judge it by its first character.
    if (!run.empty() && is_ideograph(run.back()) != is_ideograph(c)) {
      keep(run);
      run.clear();
    }
    run.push_back(c);
  }
  // The last run has no separator after it and would be lost without this call.
  keep(run);
  return words;
}

// Works on its own copy, so the caller's order is untouched and "b", "a" gives the same key as
// "a", "b": "a,b".
std::string dismissal_key(std::vector<std::string> meeting_ids) {
  std::ranges::sort(meeting_ids);
  return fmt::format("{}", fmt::join(meeting_ids, ","));
}

std::vector<GroupCandidate> group_meetings_for_classification(const std::vector<SuggestionCandidate>& candidates,
                                                              const std::set<std::string>& dismissed,
                                                              std::size_t minimum) {
  // The indexes hold pointers into `candidates`, which must stay unchanged until the groups are
  // built.
  Index by_tag, by_word;
  for (const auto& candidate : candidates) {
    for (const auto& tag : candidate.tags) {
      auto& listed = by_tag[tag];
      // A tag listed twice on one meeting must not count as two members. Words need no such check,
      // because they come from a set.
      if (std::ranges::find(listed, &candidate) == listed.end()) listed.push_back(&candidate);
    }
    // Default titles would group meetings merely for being untitled. Their tags, indexed above,
    // still count.
    if (is_default_meeting_title(candidate.title)) continue;
    for (const auto& word : title_keywords(candidate.title)) by_word[word].push_back(&candidate);
  }
  std::vector<GroupCandidate> groups;
  std::set<std::string> claimed;
  // Tags go first and share `claimed` with the words, so title groups get only what the tags left
  // over.
  emit_groups(by_tag, minimum, dismissed, "tag", claimed, groups);
  emit_groups(by_word, minimum, dismissed, "title", claimed, groups);
  return groups;
}

// The keys "groups", "name" and "items" are the ones parse_group_reply reads, so a change to the
// shape has to be made in both prompts and in the parser.
const std::string_view group_system_prompt_zh =
    "你是會議整理助理。下面是幾場還沒有分類的會議（編號、標題、內容摘錄）。\n"
    "請把談同一件事、同一個活動、同一個客戶或同一個團隊的會議分在同一組，替每一組取一個簡短的專案名稱（2～12 "
    "個字，台灣用語、繁體中文）。\n"
    "只輸出 JSON，不要其他文字：{\"groups\": [{\"name\": \"專案名稱\", \"items\": [1, 3]}]}\n"
    "規則：每個編號最多出現在一組；真的跟其他會議都無關的可以自己一組；不要編造清單外的編號。";
const std::string_view group_system_prompt_en =
    "You organise meetings. Below are meetings that are not filed yet (number, title, excerpt).\n"
    "Put meetings about the same matter, event, client or team in the same group and give each group a short "
    "project name (1-5 words).\n"
    "Output only JSON, nothing else: {\"groups\": [{\"name\": \"project name\", \"items\": [1, 3]}]}\n"
    "Rules: each number in at most one group; a meeting unrelated to all others may be a group of its own; never "
    "invent numbers.";

// The limit counts the code points kept, not bytes, so a character is never cut in half and
// skipped line breaks use up none of it. Lines are joined without a space: "a\nb" becomes "ab".
std::string strip_newlines(std::string_view text, std::size_t limit) {
  std::u32string kept;
  for (char32_t c : meeting_search::decode_utf8(text)) {
    if (kept.size() >= limit) break;
    if (c != U'\n') kept.push_back(c);
  }
  return meeting_search::encode_utf8(kept);
}

// The order of the input fixes the numbers, and the caller needs the same order to turn a reply
// back into meetings.
std::string build_group_prompt(const std::vector<std::pair<std::string, std::string>>& titles_and_contents) {
  std::string prompt;
  std::size_t number = 0;
  for (const auto& [title, content] : titles_and_contents)
    prompt += fmt::format("{}. {}\n   {}\n", ++number, trim_whitespace(title),
                          trim_whitespace(strip_newlines(content, 300)));
  return prompt;
}

namespace {

// Accepts the ways a model may write a number: 3, 3.0 and "3" all give 3, while -1 and 2.5 give
// nothing.
std::optional<std::uint64_t> group_number(const Json& element) {
  if (element.is_number_unsigned()) return element.get<std::uint64_t>();
  if (element.is_number_integer()) {
    auto value = element.get<std::int64_t>();
    if (value >= 0) return static_cast<std::uint64_t>(value);
    return std::nullopt;
  }
  if (element.is_number_float()) {
    auto value = element.get<double>();
    // The bound lies just under 2^64, about 1.84e19, because converting a larger double to this
    // type is undefined behaviour.
    if (value >= 0 && value == std::floor(value) && value < 1.8e19) return static_cast<std::uint64_t>(value);
    return std::nullopt;
  }
  if (!element.is_string()) return std::nullopt;
  return parse_unsigned(trim_whitespace(element.get_ref<const std::string&>()));
}

}  // namespace

// Reads the groups from a reply that may carry other text. An unusable reply gives an empty list,
// not an error.
std::vector<ModelGroup> parse_group_reply(std::string_view answer, std::size_t count) {
  std::vector<ModelGroup> groups;
  // Taking the first to the last brace drops prose or a code fence around the JSON.
  auto open = answer.find('{');
  auto close = answer.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) return groups;
  // With exceptions turned off, broken JSON becomes a discarded value, which fails the is_object
  // test below.
  auto parsed = Json::parse(answer.substr(open, close - open + 1), nullptr, false);
  if (!parsed.is_object() || !parsed.contains("groups") || !parsed["groups"].is_array()) return groups;
  for (const auto& raw : parsed["groups"]) {
    // The shape of all groups is checked before any is used, so one malformed group rejects the
    // whole reply. Single bad numbers are only skipped later.
    if (!raw.is_object() || !raw.contains("name") || !raw["name"].is_string() || !raw.contains("items") ||
        !raw["items"].is_array())
      return {};
  }
  // Shared by all groups, so a number named twice stays with the first group that had it.
  std::set<std::uint64_t> used;
  for (const auto& raw : parsed["groups"]) {
    // `chars` has to be a named variable, since the view on the next line points into it. Names
    // are cut at 30 code points.
    auto chars = meeting_search::decode_utf8(trim_whitespace(raw["name"].get_ref<const std::string&>()));
    auto name = meeting_search::encode_utf8(std::u32string_view(chars).substr(0, 30));
    // Skipped before its numbers are marked as used, so a later group can still claim them.
    if (name.empty()) continue;
    ModelGroup group{.name = std::move(name)};
    for (const auto& element : raw["items"]) {
      auto number = group_number(element);
      // With a count of 3, the items 1, "2", 2, 7 keep 1 and 2 as positions 0 and 1: the second 2
      // is a repeat and 7 is out of range.
      if (!number || *number < 1 || *number > count || !used.insert(*number).second) continue;
      group.positions.push_back(static_cast<std::size_t>(*number - 1));
    }
    // A group may hold a single meeting, as the prompts allow, but not none.
    if (!group.positions.empty()) groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace tovrinax::classify
