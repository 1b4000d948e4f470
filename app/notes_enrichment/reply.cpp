/*
 * Holds both ends of one exchange with the model: the prompts that go out and the parser for what
 * comes back. build_enrichment_prompt puts the note line and its transcript excerpt into one user
 * message, and read_enrichment_reply turns the free-form answer into at most three additions. The
 * parser accepts more than the prompts ask for, since a model may add headings, other list markers
 * or the note itself. No state is kept between calls.
 */
#include "notes_enrichment/reply.hpp"

#include "meeting_search/unicode_text.hpp"
#include "records/text_basics.hpp"
#include "summary/llm_reply.hpp"
#include "text/replace_all.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace tovrinax::notes_enrichment {

// The form asked for here is the one read_enrichment_reply parses: "- [mm:ss]" lines, three at
// most, and a placeholder for nothing found. A change to the form belongs in both languages and in
// the parser.
const std::string_view enrichment_system_prompt_zh =
    "你是會議記錄助理。使用者在會議中寫了一行自己的筆記，請根據提供的逐字稿片段，補充和這一行有關的細節：數字、決定、原因、誰負責、期限。\n"
    "規則：\n"
    "- 只根據逐字稿，不要臆測；逐字稿沒有相關內容就只輸出 `- （無）`。\n"
    "- 不要重複或改寫使用者的筆記原文，只寫補充。\n"
    "- 最多 3 行，每行一句，開頭是 `- [mm:ss]`（這件事在逐字稿出現的時間），例如 `- [12:05] 報價含稅 120 萬，王經理週五前回覆`。\n"
    "- 使用台灣繁體中文，不要輸出其他文字。";

const std::string_view enrichment_system_prompt_en =
    "You are a meeting-notes assistant. During the meeting the user wrote one line of their own notes; using the "
    "transcript excerpt provided, add details related to that line: numbers, decisions, reasons, owner, deadline.\n"
    "Rules:\n"
    "- Use only the transcript, do not guess; if the transcript has nothing related, output only `- (none)`.\n"
    "- Do not repeat or rewrite the user's note; write only the additions.\n"
    "- At most 3 lines, one sentence each, starting with `- [mm:ss]` (when it appears in the transcript), e.g. "
    "`- [12:05] Quote is 1.2M incl. tax, Mr. Wang replies by Friday`.\n"
    "- Output nothing else.";

std::string build_enrichment_prompt(std::string_view note_text, const std::optional<double>& time,
                                    const std::vector<CopilotLine>& excerpt) {
  std::string out;
  if (time) out.append("# 使用者的筆記（寫在錄音 [").append(clock_text(*time)).append("]）\n");
  else out.append("# 使用者的筆記\n");
  out.append(trim_whitespace(note_text)).append("\n");
  out.append("\n# 相關的逐字稿片段（方括號內是錄音時間）\n");
  out.append(format_transcript_lines(excerpt));
  out.append("\n請只輸出補充（最多 3 行）。");
  return out;
}

std::vector<NoteItem> read_enrichment_reply(std::string_view answer, std::string_view note_text,
                                            std::optional<double> excerpt_end) {
  auto text = summary::strip_think_blocks(answer).text;
  auto note_key = remove_whitespace(note_text);
  std::vector<NoteItem> out;
  std::string_view rest = text;
  // The limit counts accepted lines, so skipped headings, placeholders and repeats do not use it
  // up.
  while (!rest.empty() && out.size() < 3) {
    auto end = rest.find('\n');
    auto raw = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    auto line = trim_whitespace(raw);
    if (line.starts_with("- ") || line.starts_with("* ")) line.remove_prefix(2);
    else if (line.starts_with("• ")) line.remove_prefix(std::string_view("• ").size());
    else if (line.starts_with("-")) line.remove_prefix(1);
    else {
      std::size_t digits = 0;
      while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
      // "12. 丙" has two digits followed by ". ", so four characters go and "丙" is left; "90 秒" is
      // kept whole because a number alone is no list marker.
      if (digits > 0 && line.substr(digits, 2) == ". ") line.remove_prefix(digits + 2);
    }
    line = trim_whitespace(line);
    // This runs after the marker is gone, so "- # title" is skipped just like "# title".
    if (line.empty() || line.front() == '#') continue;

    auto [time, after] = split_note_time_prefix(line);
    // Only the time is dropped, as the text may still be right. Without a known excerpt end every
    // time is accepted.
    if (time && excerpt_end && *time > *excerpt_end + 1) time.reset();
    std::string_view body = trim_whitespace(after);
    while (body.starts_with("AI：")) body.remove_prefix(std::string_view("AI：").size());
    while (body.starts_with("AI:")) body.remove_prefix(3);
    body = trim_whitespace(body);

    if (is_empty_note_item(body)) continue;
    // Both sides are compared without whitespace, so a model that repeats "報價" as "報 價" adds
    // nothing.
    if (remove_whitespace(body) == note_key) continue;
    if (std::any_of(out.begin(), out.end(), [&](const NoteItem& taken) { return taken.text == body; })) continue;
    out.push_back({truncate_with_ellipsis(body, 240), time});
  }
  return out;
}

}  // namespace tovrinax::notes_enrichment
