/*
 * Builds the text a recipe run sends to the model and cleans the text that comes back. The
 * instruction and the content are framed by fixed headings and a closing request, and
 * without_recited_message looks for those same words to cut out a message the model repeats.
 * Meeting and project content start with a head whose length is taken from a shared character
 * budget; summaries or transcript fill what is left, and a notice tells the user when something
 * was replaced or cut.
 */
#include "recipes/recipe_prompts.hpp"

#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "text/numbers.hpp"
#include "text/replace_all.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace tovrinax::recipes {
namespace {

// Counted in characters, not bytes. Section headings and the ellipsis of a cut are added on top,
// so a finished text can run slightly over.
constexpr std::size_t content_budget = 24000;
constexpr std::size_t max_notes_chars = 3000;
constexpr std::size_t max_project_summary_chars = 8000;

std::size_t chars(std::string_view text) { return utf8_char_count(text); }

// The headings ("# " and the word) and the closing request that frame a run's user message.
struct MessageFrame {
  std::string_view opening;
  std::string_view inner;  // empty: the message has one heading
  std::string_view closing;
};
// The prompt builders write these words and without_recited_message searches for them, so both
// sides must keep using the same frame.
constexpr MessageFrame recipe_frame{"指令", "內容", "請依照指令輸出。"};
constexpr MessageFrame example_frame{"會議記錄範例", "", "請輸出摘要指令。"};

// A heading of any level with the frame's word (a model writing the message back may change its level).
bool is_frame_heading(std::string_view line, std::string_view word) {
  line = trim_whitespace(line);
  // An empty word is refused; otherwise a bare "#" line would match the example frame, which has
  // no inner heading.
  if (word.empty() || !line.starts_with('#')) return false;
  // For a line of nothing but "#", find_first_not_of gives npos; min turns that into the line's
  // length, leaving an empty text.
  line.remove_prefix(std::min(line.find_first_not_of('#'), line.size()));
  return trim_whitespace(line) == word;
}

// The closing request, its full stop left out or not.
bool is_frame_closing(std::string_view line, std::string_view closing) {
  line = trim_whitespace(line);
  constexpr std::string_view stop = "。";
  // One full stop is taken off both sides, so "請依照指令輸出" and "請依照指令輸出。" both match.
  if (closing.ends_with(stop)) closing.remove_suffix(stop.size());
  if (line.ends_with(stop)) line.remove_suffix(stop.size());
  return line == closing;
}

std::size_t budget_after(std::string_view head) {
  // A head longer than the budget gives 0; the unsigned subtraction would otherwise wrap to a huge
  // number.
  auto used = chars(head);
  return used >= content_budget ? 0 : content_budget - used;
}

std::string clock_text(double seconds) {
  // Fractions are dropped, and negative or non-finite times become 0 before the cast, which has no
  // defined result for NaN or infinity. 65.7 gives 01:05 and 3725 gives 01:02:05.
  auto whole = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0LL;
  if (whole >= 3600) return fmt::format("{:02}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
  return fmt::format("{:02}:{:02}", whole / 60, whole % 60);
}

// 0 our side, 1 the other side, 2 unnamed.
int side_of(const std::optional<std::string>& speaker) {
  if (speaker && speaker->starts_with("mic")) return 0;
  if (speaker && speaker->starts_with("system")) return 1;
  return 2;
}

}  // namespace

std::string build_recipe_instruction(const Recipe& recipe) {
  auto prompt = std::string(trim_whitespace(recipe.prompt));
  std::string lines;
  std::size_t number = 0;
  for (const auto& item : recipe.checklist) {
    auto kept = trim_whitespace(item);
    // Skipped before the number goes up, so {" x ", "", "y"} is numbered 1 and 2 without a gap.
    if (kept.empty()) continue;
    lines += fmt::format("{}. {}\n", ++number, kept);
  }
  // Replaces each occurrence; with no usable items the placeholder simply disappears.
  if (prompt.find("{{checklist}}") != std::string::npos) return replace_all(prompt, "{{checklist}}", lines);
  if (!lines.empty()) return fmt::format("{}\n\n檢查清單：\n{}", prompt, lines);
  return prompt;
}

std::string build_recipe_user_prompt(const Recipe& recipe, std::string_view content) {
  return fmt::format("# {}\n{}\n\n# {}\n{}\n\n{}", recipe_frame.opening, build_recipe_instruction(recipe), recipe_frame.inner,
                     trim_whitespace(content), recipe_frame.closing);
}

std::string build_example_user_prompt(std::string_view example) {
  return fmt::format("# {}\n{}\n\n{}", example_frame.opening, example, example_frame.closing);
}

// Works in two steps: cut everything up to the last closing request, then look in the rest for a
// recital that was broken off. Lines are views into `answer`, joined again only at the end.
std::string without_recited_message(std::string_view answer, bool example) {
  const auto& frame = example ? example_frame : recipe_frame;
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    auto end = answer.find('\n', start);
    lines.push_back(answer.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  auto line_after = [&](std::size_t from, auto is_wanted) {
    for (auto at = from; at < lines.size(); ++at)
      if (is_wanted(lines[at])) return at;
    return lines.size();
  };
  auto closing_line = [&](std::string_view line) { return is_frame_closing(line, frame.closing); };
  auto inner_heading = [&](std::string_view line) { return is_frame_heading(line, frame.inner); };
  auto frame_heading = [&](std::string_view line) {
    return is_frame_heading(line, frame.opening) || is_frame_heading(line, frame.inner);
  };
  // The closing request is never part of an answer: what comes up to its last line is written
  // back, from the first heading of the message before it, or from the start (a model may begin
  // its recital anywhere).
  std::size_t last_closing = lines.size();
  // Runs to the end instead of stopping at the first match, so several recitals in a row are
  // removed as one.
  for (std::size_t at = 0; at < lines.size(); ++at)
    if (closing_line(lines[at])) last_closing = at;
  std::vector<std::string_view> kept;
  bool recited = last_closing < lines.size();
  std::size_t from = 0;
  if (recited) {
    auto heading = line_after(0, frame_heading);
    // Text before the first heading survives, as in "Here you go:" followed by the message. With
    // no heading before the closing request, nothing up to it is kept.
    if (heading < last_closing) kept.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(heading));
    from = last_closing + 1;
  }
  // After it, or without it, a recital cut off by the answer's budget runs to the end: one more
  // after others, or one from the first heading past the second.
  for (auto at = from; at < lines.size(); ++at) {
    bool opening = is_frame_heading(lines[at], frame.opening);
    // After one recital, either heading is enough to start another. Without one, the opening
    // heading needs the inner heading somewhere below it, so an answer of "# 指令" and a list stays.
    // The example frame has no inner heading, so there a cut-off recital is recognised only after
    // a complete one.
    if ((recited && frame_heading(lines[at])) || (opening && line_after(at + 1, inner_heading) < lines.size())) {
      recited = true;
      break;
    }
    kept.push_back(lines[at]);
  }
  // Returned as it came, without the trimming done below.
  if (!recited) return std::string(answer);
  std::string out;
  for (auto line : kept) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return std::string(trim_whitespace(out));
}

std::string format_transcript_lines(const std::vector<TranscriptSegment>& segments) {
  // A first pass collects the sides, because whether to label must be known before the first line
  // is written. Blank segments do not count: mic, a blank system segment and mic again give one
  // side and no labels. Unnamed speech counts as a side but never gets a label itself.
  std::set<int> sides;
  for (const auto& segment : segments)
    if (!trim_whitespace(segment.text).empty()) sides.insert(side_of(segment.speaker));
  bool labelled = sides.size() > 1;
  std::string out;
  for (const auto& segment : segments) {
    auto text = trim_whitespace(segment.text);
    if (text.empty()) continue;
    auto side = side_of(segment.speaker);
    std::string_view label = !labelled || side == 2 ? "" : side == 0 ? "我方：" : "對方：";
    out += fmt::format("[{}] {}{}\n", clock_text(segment.start), label, text);
  }
  return out;
}

// Picks one source, summary or transcript, by what the recipe asks for, what exists and what fits.
// The source asked for, used whole or as a summary, brings no notice; a replacement or a shortened
// transcript does.
std::expected<RecipeContent, std::string> build_meeting_content(InterfaceLanguage language,
                                                                const MeetingMaterial& meeting) {
  const bool input_is_transcript = meeting.input_is_transcript;
  const auto& summary = meeting.summary;
  auto head = fmt::format("會議：{}（{}）\n", meeting.title, date_of_time_stamp(meeting.created_at));
  if (auto kept = trim_whitespace(meeting.notes); !kept.empty())
    head += fmt::format("\n## 使用者自己寫的筆記\n{}\n", truncate_with_ellipsis(kept, max_notes_chars));
  auto transcript = format_transcript_lines(meeting.segments);
  // Taken after the notes are in the head, so long notes leave less room for the transcript or
  // summary.
  auto budget = budget_after(head);
  std::optional<std::string> given_summary;
  if (summary && !trim_whitespace(*summary).empty()) given_summary = std::string(trim_whitespace(*summary));
  bool has_transcript = !trim_whitespace(transcript).empty();
  bool fits = chars(transcript) <= budget;

  auto with = [&](std::string section, std::optional<std::string> notice) -> RecipeContent {
    return {fmt::format("{}\n{}", head, section), std::move(notice)};
  };
  // Reads given_summary without a check, so it is called only in branches that have tested it.
  auto summary_section = [&] { return fmt::format("## 會議摘要\n{}", truncate_with_ellipsis(*given_summary, budget)); };

  if (!input_is_transcript && given_summary) return with(summary_section(), std::nullopt);
  if (input_is_transcript && has_transcript) {
    if (fits) return with(fmt::format("## 逐字稿\n{}", transcript), std::nullopt);
    // A whole summary is preferred to the start of a transcript that is too long.
    if (given_summary) return with(summary_section(), lookup_message(language, "recipe.usedSummaryLong"));
    return with(fmt::format("## 逐字稿（前段）\n{}", truncate_with_ellipsis(transcript, budget)),
                lookup_message(language, "recipe.usedTranscriptStart"));
  }
  if (input_is_transcript && given_summary)
    return with(summary_section(), lookup_message(language, "recipe.usedSummaryNoTranscript"));
  if (!has_transcript) return std::unexpected(lookup_message(language, "recipe.nothingToUse"));
  // Only a recipe that wanted a summary, for a meeting without one, gets this far; `fits` decides
  // whether the notice also says that the transcript was cut.
  return with(fmt::format("## 逐字稿\n{}", truncate_with_ellipsis(transcript, budget)),
              lookup_message(language, fits ? "recipe.usedTranscriptNoSummary" : "recipe.usedTranscriptStartNoSummary"));
}

std::expected<RecipeContent, std::string> build_project_content(InterfaceLanguage language, std::string_view name,
                                                                std::string_view project_summary,
                                                                const std::vector<MeetingSummaryText>& meetings) {
  auto head = fmt::format("專案：{}\n", name);
  auto summary = trim_whitespace(project_summary);
  if (!summary.empty())
    head += fmt::format("\n## 專案總摘要（目前狀態）\n{}\n", truncate_with_ellipsis(summary, max_project_summary_chars));
  auto budget = budget_after(head);
  std::vector<std::string> kept;
  std::size_t omitted = 0;
  // Goes from newest to oldest so that recent meetings get the room first.
  for (auto meeting = meetings.rbegin(); meeting != meetings.rend(); ++meeting) {
    auto block = fmt::format("\n### {}（{}）\n{}\n", meeting->title, date_of_time_stamp(meeting->created_at),
                             trim_whitespace(meeting->summary));
    auto size = chars(block);
    if (size > budget) {
      ++omitted;
      // Goes on instead of stopping: a shorter, older summary may still fit after a long one was
      // left out.
      continue;
    }
    // Cannot wrap, since a block larger than the budget was skipped above.
    budget -= size;
    kept.push_back(std::move(block));
  }
  RecipeContent out;
  if (!kept.empty()) {
    out.content = fmt::format("{}\n## 各場會議摘要（舊到新）\n", head);
    // Blocks were collected newest first; walking them backwards restores the oldest-to-newest
    // order the heading promises.
    for (auto block = kept.rbegin(); block != kept.rend(); ++block) out.content += *block;
  } else if (summary.empty()) {
    return std::unexpected(lookup_message(language, "recipe.projectNoSummaries"));
  } else {
    // The project summary alone is enough for a run, even when no meeting block was kept.
    out.content = head;
  }
  if (omitted > 0)
    out.notice = lookup_message(language, "recipe.olderMeetingsLeftOut", {{"n", written_number(language, omitted)}});
  return out;
}

std::string format_project_items(const std::vector<projects::Item>& items) {
  std::string out;
  for (const auto& item : items) {
    std::string_view kind = "資訊";
    switch (item.kind) {
      case ItemKind::decision: kind = "決定"; break;
      case ItemKind::todo: kind = "待辦"; break;
      case ItemKind::issue: kind = "問題"; break;
      case ItemKind::info: kind = "資訊"; break;
    }
    // Any status other than open or resolved, such as noted, adds no text.
    std::string_view status = item.status == ItemStatus::open       ? "（未完成）"
                              : item.status == ItemStatus::resolved ? "（已完成）"
                                                                               : "";
    out += fmt::format("- [{}] {}{}（{}）\n", kind, trim_whitespace(item.text), status, item.origin_meeting_title);
  }
  return out;
}

}  // namespace tovrinax::recipes
