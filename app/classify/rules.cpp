/*
 * Holds the decisions of classification that need neither database nor network. Keyword and
 * structure rules guess a meeting's type; glossary hits and candidate scores rank the projects,
 * and the ranking either decides, asks the model about a short list, or gives up. For the model
 * there are prompts and matching readers that accept an answer just as far as it fits the ids and
 * tags offered. Prompts and readers depend on each other: answer keys, confidence words and
 * example texts appear in both and have to change together.
 */
#include "classify/rules.hpp"

#include "meeting_search/unicode_text.hpp"
#include "records/answer_markup.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "summary/llm_reply.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace tovrinax::classify {
namespace {

using meeting_search::decode_utf8;
using meeting_search::encode_utf8;

struct KeywordGroup {
  std::string_view type_id;
  std::vector<std::string_view> keywords;
};

// Groups are tried from top to bottom and the first hit wins, so their order is part of the rule:
// "Weekly client demo" is client and not project_sync. Latin keywords must be in lower case,
// because they are looked up in a lower-cased title.
const std::array<KeywordGroup, 7>& keyword_groups() {
  static const std::array<KeywordGroup, 7> groups = {{
      {"standup", {"standup", "stand-up", "站立", "daily", "晨會", "每日"}},
      {"interview", {"面試", "interview"}},
      {"retro", {"retro", "回顧", "檢討"}},
      {"one_on_one", {"1:1", "1on1", "one-on-one", "一對一", "1-1"}},
      {"training", {"訓練", "課程", "教育訓練", "training", "workshop", "工作坊"}},
      {"client", {"客戶", "業務", "提案", "簡報", "client", "sales", "demo"}},
      {"project_sync", {"週會", "同步", "進度", "sync", "weekly", "例會"}},
  }};
  return groups;
}

// Continues behind each hit, so "aa" is found twice in "aaaa". The form must not be empty, or the
// search would stay at one place forever.
std::uint64_t count_non_overlapping(std::string_view text, std::string_view form) {
  std::uint64_t count = 0;
  for (auto at = text.find(form); at != std::string_view::npos; at = text.find(form, at + form.size())) ++count;
  return count;
}

// Missing fields, other types, blank text and the word "null" written as a string all count as no
// value.
std::optional<std::string> string_field(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  // The trimmed view points into a temporary string, so it is copied within the same expression.
  auto text = std::string(trim_whitespace(found->get<std::string>()));
  if (text.empty() || text == "null") return std::nullopt;
  return text;
}

// Keeps a value that exactly matches an allowed one, which drops ids the model made up.
std::optional<std::string> one_of(std::optional<std::string> value, const std::vector<std::string>& allowed) {
  if (value && std::ranges::find(allowed, *value) != allowed.end()) return value;
  return std::nullopt;
}

}  // namespace

// The keys and confidence words here are what parse_classify_reply looks for, and the sample
// reason is repeated in classify_reason_placeholders.
const std::string_view classify_system_prompt_zh =
    "你是會議分類助理。根據會議內容，從候選專案中選出這場會議屬於哪一個專案，並判斷會議類型。\n"
    "只輸出一個 JSON 物件，不要其他文字：\n"
    "{\"project_id\": \"候選的 id 或 null\", \"confidence\": \"high|medium|low\", \"reason\": \"一句話原因\", "
    "\"meeting_type\": \"類型 id 或 null\"}\n"
    "規則：只能選候選清單裡的 id；不確定就用 medium 或 low；都不像就 project_id 填 null。";

const std::string_view classify_system_prompt_en =
    "You file meetings into projects. From the meeting content, pick which candidate project this meeting belongs to, "
    "and judge the meeting type.\n"
    "Output only one JSON object, nothing else:\n"
    "{\"project_id\": \"a candidate id or null\", \"confidence\": \"high|medium|low\", \"reason\": \"one-sentence "
    "reason\", \"meeting_type\": \"type id or null\"}\n"
    "Rules: only ids from the candidate list; use medium or low when unsure; project_id null when none fits.";

namespace {

// The one sentence the prompt asks for, as the pages show it beside a meeting: the first line of
// the model's reason, at most 200 characters, so that a model that rambles on fills no review.
constexpr std::size_t reason_chars = 200;
std::string shown_reason(std::string_view reason) {
  std::string_view line;
  // Skips blank lines: "\n  Same client\nmore" gives "Same client". When no line feed is left, the
  // rest becomes empty, which ends the loop.
  while (line.empty() && !reason.empty()) {
    auto end = reason.find('\n');
    line = trim_whitespace(reason.substr(0, end));
    reason = end == std::string_view::npos ? std::string_view() : reason.substr(end + 1);
  }
  if (utf8_char_count(line) <= reason_chars) return std::string(line);
  // One character is kept free for the ellipsis: a line of 250 characters becomes at most 199 and
  // "…", which is 200.
  return std::string(trim_whitespace(meeting_search::first_chars(line, reason_chars - 1))) + "…";
}

// Full-width Latin letters, digits and signs ("ＡＩ", "Ｑ３") as their ASCII forms, the way a
// Chinese or Japanese input method writes the tag the user has as "AI" or "Q3".
std::string half_width(std::string_view text) {
  std::u32string chars = decode_utf8(text);
  // The full-width forms lie in the same order as ASCII from "!" to "~", so one shift converts
  // them: 0xFF21 becomes 0x41, "A".
  for (auto& c : chars)
    if (c >= 0xFF01 && c <= 0xFF5E) c = c - 0xFF01 + 0x21;
  return encode_utf8(chars);
}

}  // namespace

// The reason placeholders of the answer form in the two system prompts.
constexpr std::string_view classify_reason_placeholders[] = {"一句話原因", "one-sentence reason"};

// A keyword in the title comes before the shape of the meeting. Without one, two speakers for 30
// minutes make a one_on_one and five speakers for 15 minutes a standup, while three speakers match
// neither. The second field tells which kind of rule decided.
std::optional<TypeMatch> match_meeting_type_keywords(std::string_view title, std::size_t speakers, double minutes) {
  auto lowered = meeting_search::lowercase(title);
  for (const auto& group : keyword_groups()) {
    for (auto keyword : group.keywords)
      if (lowered.find(keyword) != std::string::npos) return TypeMatch{std::string(group.type_id), "rule"};
  }
  // Not a number means that the length is unknown, and then just the title can decide.
  if (std::isnan(minutes)) return std::nullopt;
  if (speakers == 2 && minutes >= 30) return TypeMatch{"one_on_one", "structure"};
  if (speakers > 3 && minutes >= 8 && minutes <= 16) return TypeMatch{"standup", "structure"};
  return std::nullopt;
}

// Hits on a term and on its misheard forms go into one total, and the term is listed once in its
// proper spelling. "Acme" found once and its misheard "Acne" twice give the term "Acme" and 3
// occurrences.
GlossaryHits count_glossary_term_hits(std::string_view text, const std::vector<GlossaryEntry>& entries) {
  auto lowered = meeting_search::lowercase(text);
  GlossaryHits hits;
  for (const auto& entry : entries) {
    std::uint64_t found = 0;
    auto count_form = [&](std::string_view form) {
      auto clean = meeting_search::lowercase(trim_whitespace(form));
      // A single character would match far too often, and an empty form would keep
      // count_non_overlapping from ending.
      if (utf8_char_count(clean) < 2) return;
      found += count_non_overlapping(lowered, clean);
    };
    count_form(entry.term);
    for (const auto& form : entry.misheard) count_form(form);
    if (found > 0) {
      hits.terms.push_back(entry.term);
      hits.occurrences += found;
    }
  }
  return hits;
}

// Builds the reason from message keys and values instead of finished text, so that it can be shown
// later in whichever language is set.
std::string explain_classify_rule(const ProjectCandidate& candidate) {
  auto first_three = [](const std::vector<std::string>& names) {
    return std::vector<std::string>(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(names.size(), 3)));
  };
  std::vector<MessagePart> parts;
  if (!candidate.matched_attendees.empty())
    parts.push_back({.key = "classify.reason.attendees", .lists = {{"names", first_three(candidate.matched_attendees)}}});
  // At most three terms are named, but n is the total number of occurrences, including those of
  // terms left out.
  if (!candidate.matched_terms.empty())
    parts.push_back({.key = "classify.reason.terms",
                     .lists = {{"terms", first_three(candidate.matched_terms)}},
                     .counts = {{"n", candidate.term_occurrences}}});
  if (candidate.content_similarity > 0) parts.push_back({.key = "classify.reason.similar"});
  if (candidate.time_slot_score >= 0.5) parts.push_back({.key = "classify.reason.sameSlot"});
  // A reason is never empty: with no clue at all it says that there were few.
  if (parts.empty()) parts.push_back({.key = "classify.reason.fewClues"});
  return stored_message(parts);
}

// Reasons are matched to scores by position, so this relies on score_project_candidates keeping
// the order and number of its input, and the sorting has to come last. Equal scores keep their
// input order.
std::vector<ProjectSuggestion> rank_candidates(const std::vector<ProjectCandidate>& candidates) {
  auto ranked = score_project_candidates(candidates);
  for (std::size_t k = 0; k < ranked.size(); ++k) ranked[k].reason = explain_classify_rule(candidates[k]);
  std::ranges::stable_sort(ranked, [](const auto& a, const auto& b) { return a.score > b.score; });
  return ranked;
}

// Expects the list sorted with the best first. Scores of 0.7 and 0.4 decide for the first; 0.7 and
// 0.6 are too close and go to the model; a best score of 0.25 gives the default result without
// candidates.
ScoreDecision decide_from_scores(const std::vector<ProjectSuggestion>& ranked) {
  if (ranked.empty()) return {};
  double top = ranked[0].score;
  // A lone candidate is measured against 0, so reaching 0.6 is enough for it.
  double second = ranked.size() > 1 ? ranked[1].score : 0;
  if (top >= 0.6 && top - second >= 0.2) return {ScoreDecision::Kind::decided, {ranked[0]}};
  if (top >= 0.3) {
    auto count = std::min<std::size_t>(ranked.size(), 5);
    return {ScoreDecision::Kind::ask_model, {ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count)}};
  }
  return {};
}

// Drops control characters except the line feed and stops at 300 kept characters; dropped ones do
// not count. Tabs and carriage returns vanish without a space, so "a\tb" becomes "ab".
std::string keep_printable_chars(std::string_view content) {
  std::u32string kept;
  for (char32_t c : decode_utf8(content)) {
    if (kept.size() >= 300) break;
    bool control = c < 0x20 || (c >= 0x7f && c < 0xa0);
    if (c == U'\n' || !control) kept.push_back(c);
  }
  return encode_utf8(kept);
}

// Lists ids beside names, since the model has to answer with an id and parse_classify_reply
// compares it exactly. Attendees and types are left out when there are none, so the model sees no
// empty heading.
std::string build_classify_prompt(const ClassifyPromptInput& input) {
  const auto& attendees = input.attendees;
  const auto& candidates = input.candidates;
  const auto& types = input.types;
  std::string prompt = fmt::format("會議標題：{}\n", input.title);
  if (!attendees.empty()) prompt += fmt::format("與會者：{}\n", fmt::join(attendees, "、"));
  prompt += "\n候選專案：\n";
  for (const auto& candidate : candidates)
    prompt += fmt::format("- id: {}｜{}｜{}\n", candidate.id, candidate.name, trim_whitespace(candidate.hint));
  if (!types.empty()) {
    std::vector<std::string> listed;
    for (const auto& type : types) listed.push_back(fmt::format("{}：{}", type.id, type.name));
    prompt += fmt::format("\n會議類型（id：名稱）：{}\n", fmt::join(listed, "、"));
  }
  // Long content is cut to its first 3000 characters to bound the size of the prompt.
  prompt += fmt::format("\n會議內容（開頭）：\n{}\n", meeting_search::first_chars(input.content, 3000));
  return prompt;
}

std::optional<Json> extract_reply_json_object(std::string_view reply) {
  // Thinking text goes first: a brace inside it would otherwise be taken for the start of the
  // answer.
  auto text = summary::strip_think_blocks(reply).text;
  auto open = text.find('{');
  auto close = text.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  // Everything from the first "{" to the last "}" must parse as one value, so talk around the
  // object does no harm, but two objects in a row give nothing. The last argument makes a parse
  // error return a discarded value instead of throwing.
  auto parsed = Json::parse(text.substr(open, close - open + 1), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// Empty means that no JSON was found. Once there is an object, an unusable field is just left
// empty, so a wrong project id does not cost the meeting type.
std::optional<ClassifyReply> parse_classify_reply(std::string_view reply, const std::vector<std::string>& project_ids,
                                                  const std::vector<std::string>& type_ids) {
  auto object = extract_reply_json_object(reply);
  if (!object) return std::nullopt;
  ClassifyReply read;
  if (!object->is_object()) {
    read.confidence = "low";
    return read;
  }
  read.project_id = one_of(string_field(*object, "project_id"), project_ids);
  read.meeting_type = one_of(string_field(*object, "meeting_type"), type_ids);
  auto confidence = string_field(*object, "confidence");
  // Anything else, even "High" with a capital, counts as low. A new meeting is filed by itself on
  // "high", so doubt has to fall on the careful side.
  read.confidence = confidence && (*confidence == "high" || *confidence == "medium") ? *confidence : "low";
  read.reason = shown_reason(string_field(*object, "reason").value_or(""));
  // The answer form's own placeholder, copied by a small model, is no reason to show the user.
  if (std::ranges::any_of(classify_reason_placeholders,
                          [&](std::string_view placeholder) { return equal_ignoring_ascii_case(placeholder, read.reason); }))
    read.reason.clear();
  return read;
}

// The limits of three tags and one new tag are asked for here and enforced again in
// parse_tag_reply.
const std::string_view tag_system_prompt_zh =
    "你是會議標籤助理。根據會議摘要，給這場會議最多 3 個簡短標籤（每個 2–8 個字）。\n"
    "優先從「現有標籤」裡選；最多只能新增 1 個現有清單沒有的標籤。\n"
    "只輸出 JSON：{\"tags\": [\"標籤1\", \"標籤2\"]}";
const std::string_view tag_system_prompt_en =
    "You tag meetings. From the meeting summary, give at most 3 short tags (1–3 words each).\n"
    "Prefer tags from the \"existing tags\"; add at most 1 tag that is not in that list.\n"
    "Output only JSON: {\"tags\": [\"tag1\", \"tag2\"]}";

// The sample names from the two answer forms above; they have to follow any change there.
constexpr std::string_view tag_prompt_examples[] = {"tag1", "tag2", "標籤1", "標籤2"};

// Uses the first 4000 characters of the summary. An empty tag list is spelled out as "(none)", so
// the model does not take the next text for tags.
std::string build_tag_prompt(std::string_view summary, const std::vector<std::string>& existing, bool chinese) {
  auto head = meeting_search::first_chars(summary, 4000);
  if (!chinese) {
    auto names = existing.empty() ? std::string("(none)") : fmt::format("{}", fmt::join(existing, ", "));
    return fmt::format("Existing tags: {}\n\nMeeting summary:\n{}\n", names, head);
  }
  auto names = existing.empty() ? std::string("（沒有）") : fmt::format("{}", fmt::join(existing, "、"));
  return fmt::format("現有標籤：{}\n\n會議摘要：\n{}\n", names, head);
}

// Full-width forms and letter case make no difference, so "ＡＩ" and "ai" are one tag. Both names
// are converted for the comparison and stay as they were.
bool same_tag_name(std::string_view a, std::string_view b) {
  // Composed first: "Café" typed here and pasted from a Mac (an e and a combining accent) is one text.
  auto form = [](std::string_view text) { return half_width(encode_utf8(meeting_search::compose(decode_utf8(text)))); };
  return equal_ignoring_ascii_case(form(a), form(b));
}

// Space can hide behind an invisible mark and the other way round, so passes repeat until one
// removes nothing. A space, U+200B and another space before "tag" need a second pass for the inner
// space. Marks inside the name stay, and the result is a view into the caller's text.
std::string_view trim_tag_edges(std::string_view text) {
  static constexpr std::string_view invisible[] = {
      "\u200B", "\u200E", "\u200F", "\u2060", "\uFEFF", "\u061C", "\u202A", "\u202B", "\u202C",
      "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"};
  for (;;) {
    auto before = text.size();
    text = trim_whitespace(text);
    for (auto mark : invisible) {
      while (text.starts_with(mark)) text.remove_prefix(mark.size());
      while (text.ends_with(mark)) text.remove_suffix(mark.size());
    }
    if (text.size() == before) return text;
  }
}

// Takes up to three tags in the order of the answer and passes over unusable ones. An answer
// without a tag list gives an empty result, not an error.
std::vector<std::string> parse_tag_reply(std::string_view reply, const std::vector<std::string>& existing,
                                         bool only_existing) {
  std::vector<std::string> taken;
  auto object = extract_reply_json_object(reply);
  if (!object || !object->is_object()) return taken;
  auto tags = object->find("tags");
  if (tags == object->end() || !tags->is_array()) return taken;
  bool new_taken = false;
  for (const auto& element : *tags) {
    if (taken.size() == 3) break;
    if (!element.is_string()) continue;
    // Trimmed before and after the "#" signs, since either side can have space: " # budget"
    // becomes "budget".
    auto text = trim_tag_edges(element.get_ref<const std::string&>());
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    auto name = std::string(trim_tag_edges(text));
    // A name of more than 20 characters is dropped whole, as a cut one would be a different tag.
    if (name.empty() || utf8_char_count(name) > 20) continue;
    // A name with a turn marker or a tag ("<template>") is the model's prompt written back.
    if (holds_template_marker(name) || holds_markup_tag(name)) continue;
    auto same = [&](const std::string& other) { return same_tag_name(other, name); };
    if (std::ranges::any_of(taken, same)) continue;
    // A known tag is returned in the user's spelling, so "ai" gives the existing "AI", and it does
    // not use up the place for a new one.
    if (auto found = std::ranges::find_if(existing, same); found != existing.end()) {
      taken.push_back(*found);
      continue;
    }
    // Goes on with the next element instead of stopping, so known tags after a second new name are
    // still taken.
    if (only_existing || new_taken) continue;
    // The example names of the prompt's answer form, written back as they stand, are no tags.
    if (std::ranges::any_of(tag_prompt_examples, [&](std::string_view example) { return equal_ignoring_ascii_case(example, name); }))
      continue;
    // Marked after the sample check, so a copied sample does not take the place of a real new tag.
    new_taken = true;
    taken.push_back(std::move(name));
  }
  return taken;
}

// Writes the best three as [("p1", 0.46), ("p2", 1.0)], with scores rounded to two decimals.
std::string top_scores_for_log(const std::vector<ProjectSuggestion>& ranked) {
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < ranked.size() && i < 3; ++i) {
    double rounded = std::round(ranked[i].score * 100) / 100;
    auto number = fmt::format("{}", rounded);
    // A whole number can be printed without a decimal point; ".0" is added so that it still reads
    // as a score.
    if (number.find('.') == std::string::npos) number += ".0";
    shown.push_back(fmt::format("(\"{}\", {})", ranked[i].project_id, number));
  }
  return fmt::format("[{}]", fmt::join(shown, ", "));
}

}  // namespace tovrinax::classify
