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

namespace {


std::string_view trim_white_space_start(std::string_view text) {
  auto chars = meeting_search::decode_utf8(text);
  std::size_t at = 0, bytes = 0;
  while (at < chars.size() && meeting_search::is_white_space(chars[at])) {
    bytes += meeting_search::encode_utf8(std::u32string_view(&chars[at], 1)).size();
    ++at;
  }
  return text.substr(bytes);
}

// Strips any of the given marks from both ends of the text, as often as they occur there.
std::string_view strip_marks(std::string_view text, std::initializer_list<std::string_view> marks) {
  bool changed = true;
  while (changed && !text.empty()) {
    changed = false;
    for (auto mark : marks) {
      if (text.starts_with(mark)) text.remove_prefix(mark.size()), changed = true;
      if (text.ends_with(mark) && !text.empty()) text.remove_suffix(mark.size()), changed = true;
    }
  }
  return text;
}

}  // namespace

std::optional<double> parse_clock_time(std::string_view text) {
  auto stripped = trim_whitespace(strip_marks(trim_whitespace(text), {"(", ")", "[", "]", "（", "）", "【", "】"}));
  if (stripped.empty()) return std::nullopt;
  std::string colons = replace_all(std::string(stripped), "：", ":");
  std::vector<std::uint64_t> parts;
  std::string_view rest = colons;
  while (true) {
    auto end = rest.find(':');
    auto part = trim_whitespace(rest.substr(0, end));
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    std::uint64_t value = 0;
    if (std::from_chars(part.data(), part.data() + part.size(), value).ec != std::errc()) return std::nullopt;
    parts.push_back(value);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (parts.size() == 1) return static_cast<double>(parts[0]);
  if (parts.size() == 2 && parts[1] <= 59) return static_cast<double>(parts[0]) * 60 + static_cast<double>(parts[1]);
  if (parts.size() == 3 && parts[1] <= 59 && parts[2] <= 59)
    return static_cast<double>(parts[0]) * 3600 + static_cast<double>(parts[1]) * 60 + static_cast<double>(parts[2]);
  return std::nullopt;
}

std::pair<std::optional<double>, std::string> split_note_time_prefix(std::string_view line) {
  auto text = trim_white_space_start(line);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> pairs{
      {{"[", "]"}, {"(", ")"}, {"（", "）"}, {"【", "】"}}};
  for (const auto& [open, close] : pairs) {
    if (!text.starts_with(open)) continue;
    auto closing = text.find(close, open.size());
    if (closing == std::string_view::npos) continue;
    auto time = parse_clock_time(text.substr(open.size(), closing - open.size()));
    if (!time) continue;
    auto rest = text.substr(closing + close.size());
    while (true) {
      auto before = rest;
      rest = trim_white_space_start(rest);
      for (std::string_view mark : {"-", ":", "："})
        if (rest.starts_with(mark)) rest.remove_prefix(mark.size());
      if (rest == before) break;
    }
    return {time, std::string(rest)};
  }
  auto chars = meeting_search::decode_utf8(text);
  auto space = std::find_if(chars.begin(), chars.end(), meeting_search::is_white_space);
  if (space != chars.end()) {
    auto token = meeting_search::encode_utf8(std::u32string_view(chars.data(), static_cast<std::size_t>(space - chars.begin())));
    if (token.find(':') != std::string::npos)
      if (auto time = parse_clock_time(token)) {
        auto after = meeting_search::encode_utf8(std::u32string_view(&*space + 1, static_cast<std::size_t>(chars.end() - space - 1)));
        return {time, std::string(trim_white_space_start(after))};
      }
  }
  return {std::nullopt, std::string(text)};
}

bool is_empty_note_item(std::string_view text) {
  auto left = strip_marks(trim_whitespace(text), {"(", ")", ".", "（", "）", "。"});
  if (left.empty()) return true;
  static constexpr std::array<std::string_view, 9> placeholders{"-", "無", "N/A", "none", "None", "沒有", "尚無", "暫無", "目前沒有"};
  return std::find(placeholders.begin(), placeholders.end(), left) != placeholders.end();
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t count) {
  if (meeting_search::count_chars(text) <= count) return std::string(text);
  return meeting_search::first_chars(text, count) + "…";
}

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

std::vector<NoteItem> read_enrichment_reply(std::string_view answer, std::string_view note_text) {
  auto text = summary::strip_think_blocks(answer).text;
  auto note_key = remove_whitespace(note_text);
  std::vector<NoteItem> out;
  std::string_view rest = text;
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
      if (digits > 0 && line.substr(digits, 2) == ". ") line.remove_prefix(digits + 2);
    }
    line = trim_whitespace(line);
    if (line.empty() || line.front() == '#') continue;

    auto [time, after] = split_note_time_prefix(line);
    std::string_view body = trim_whitespace(after);
    while (body.starts_with("AI：")) body.remove_prefix(std::string_view("AI：").size());
    while (body.starts_with("AI:")) body.remove_prefix(3);
    body = trim_whitespace(body);

    if (is_empty_note_item(body)) continue;
    if (remove_whitespace(body) == note_key) continue;
    if (std::any_of(out.begin(), out.end(), [&](const NoteItem& taken) { return taken.text == body; })) continue;
    out.push_back({truncate_with_ellipsis(body, 240), time});
  }
  return out;
}

}  // namespace tovrinax::notes_enrichment
