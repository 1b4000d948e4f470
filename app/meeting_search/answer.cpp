#include "meeting_search/answer.hpp"

#include "meeting_search/date_time.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/answer_markup.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "records/word_cut.hpp"
#include "text/numbers.hpp"
#include "text/replace_all.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

namespace tovrinax::meeting_search {
namespace {

constexpr std::size_t max_excerpts = 8;
constexpr std::size_t excerpt_chars = 900;
constexpr std::size_t error_chars = 200;

std::string trimmed(std::string_view text) { return encode_utf8(trim_white_space(decode_utf8(text))); }

// The first `limit` characters of `text` and "…" when it is longer, fewer where the last would be
// part of a letter that goes on after them (an accent, a syllable spelt letter by letter, an emoji
// with its skin tone).
std::string cut_characters(std::string_view text, std::size_t limit) {
  auto decoded = decode_utf8(text);
  if (decoded.size() <= limit) return std::string(text);
  return fmt::format("{}…", encode_utf8(std::u32string_view(decoded).substr(0, whole_letters_end(decoded, limit))));
}

// A stored date-time as local time to the minute; the trimmed text when it cannot be read.
std::string format_local_time(std::string_view stored) {
  auto text = trimmed(stored);
  auto instant = parse_rfc3339(text);
  if (!instant) instant = parse_utc_date_time(text);
  if (!instant) instant = parse_rfc3339(text + "Z");  // a time without an offset is UTC
  return instant ? format_local_minutes(*instant) : text;
}

std::string_view kind_label(std::string_view kind, bool chinese) {
  if (kind == "summary") return chinese ? "摘要" : "summary";
  if (kind == "notes") return chinese ? "筆記" : "notes";
  if (kind == "live_notes") return chinese ? "現場記錄" : "live notes";
  return chinese ? "逐字稿" : "transcript";
}

std::optional<std::size_t> decimal(std::string_view text) {
  auto value = trimmed(text);
  if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Leading zeros name the same number ("[01]" cites as "[1]" does); one of more than nine digits
  // is beyond any passage.
  auto digits = std::string_view(value).substr(std::min(value.find_first_not_of('0'), value.size() - 1));
  if (digits.size() > 9) return std::nullopt;
  return static_cast<std::size_t>(std::stoul(std::string(digits)));
}

// The content of one "[…]": digits, spaces, commas (also "、" and "，") and ranges with "-" or "–".
std::vector<std::size_t> marker_numbers(std::string_view content) {
  std::vector<std::size_t> out;
  if (trimmed(content).empty() || content.size() > 24) return out;
  for (char32_t c : decode_utf8(content))
    if (!((c >= U'0' && c <= U'9') || c == U' ' || c == U',' || c == U'-' || c == U'\u2013' || c == U'\u3001' ||
          c == U'\uFF0C'))
      return out;
  auto parts = replace_all(replace_all(std::string(content), "、", ","), "，", ",");
  std::size_t start = 0;
  for (;;) {
    auto end = parts.find(',', start);
    auto part = trimmed(std::string_view(parts).substr(start, end == std::string::npos ? std::string::npos : end - start));
    auto dash = std::min(part.find('-'), part.find("–"));
    if (dash != std::string::npos) {
      auto dash_size = part.compare(dash, 1, "-") == 0 ? 1 : std::string_view("–").size();
      auto a = decimal(std::string_view(part).substr(0, dash));
      auto b = decimal(std::string_view(part).substr(dash + dash_size));
      if (a && b && *b >= *a && *b - *a <= 9)
        for (auto k = *a; k <= *b; ++k) out.push_back(k);
    } else if (auto k = decimal(part)) {
      out.push_back(*k);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// The line that heads an excerpt in the user message: its number, meeting, date, kind and time.
std::string excerpt_header(const Citation& excerpt, bool chinese) {
  auto header = fmt::format("[{}] 《{}》 {}｜{}", excerpt.index, excerpt.meeting_title, format_local_time(excerpt.meeting_date),
                            kind_label(excerpt.kind, chinese));
  if (excerpt.start_time) header += fmt::format(" {}", written_recording_time(*excerpt.start_time));
  return header;
}

std::string intro_line(std::string_view today, bool chinese) {
  return chinese ? fmt::format("今天是 {}。", today) : fmt::format("Today is {}.", today);
}

std::string_view excerpts_line(bool chinese) { return chinese ? "會議片段：" : "Meeting excerpts:"; }

std::string question_line(std::string_view question, bool chinese) {
  return fmt::format("{}{}", chinese ? "問題：" : "Question: ", question);
}

}  // namespace

std::vector<Citation> build_citations(const std::vector<HitWithContext>& hits, std::size_t budget_chars) {
  std::vector<Citation> excerpts;
  std::set<std::int64_t> used;
  std::size_t total = 0;
  for (const auto& [hit, context] : hits) {
    if (excerpts.size() >= max_excerpts) break;
    if (used.contains(hit.chunk_id)) continue;
    std::vector<const SearchHit*> window;
    bool own_in_context = std::any_of(context.begin(), context.end(), [&](const SearchHit& c) { return c.chunk_id == hit.chunk_id; });
    if (own_in_context) {
      for (const auto& chunk : context)
        if (chunk.chunk_id == hit.chunk_id || !used.contains(chunk.chunk_id)) window.push_back(&chunk);
    } else {
      window.push_back(&hit);
    }
    std::string text;
    for (const auto* chunk : window) {
      if (!text.empty()) text += '\n';
      text += trimmed(chunk->text);
    }
    text = cut_characters(text, std::min(excerpt_chars, budget_chars));
    auto length = utf8_char_count(text);
    if (!excerpts.empty() && total + length > budget_chars) break;
    for (const auto* chunk : window) used.insert(chunk->chunk_id);
    Citation excerpt;
    excerpt.index = excerpts.size() + 1;
    excerpt.chunk_id = hit.chunk_id;
    excerpt.meeting_id = hit.meeting_id;
    excerpt.meeting_title = hit.meeting_title;
    excerpt.meeting_date = hit.meeting_date;
    excerpt.kind = hit.kind;
    if (hit.kind == "transcript") {
      excerpt.start_time = hit.start_time;
      excerpt.match_start = hit.match_start ? hit.match_start : hit.start_time;
      excerpt.match_end = hit.match_end ? hit.match_end : hit.end_time;
    }
    if (!hit.segment_ids.empty()) excerpt.segment_id = hit.segment_ids.front();
    excerpt.snippet = hit.snippet;
    excerpt.snippet_marks = hit.snippet_marks;
    excerpt.excerpt = std::move(text);
    total += length;
    excerpts.push_back(std::move(excerpt));
  }
  return excerpts;
}

std::string answer_system_prompt(bool chinese) {
  if (chinese)
    return fmt::format(
        "你是會議記錄助理，只能根據使用者提供的「會議片段」回答問題，不可使用片段以外的知識，也不要猜測。\n"
        "規則：\n"
        "1. 每一句事實後面用方括號標出來源片段編號，例如 [1] 或 [2][3]，編號只能用片段裡有的。\n"
        "2. 片段中沒有答案時，只回覆「{}」，不要多說。\n"
        "3. 片段來自語音辨識，可能有錯字；金額、數字、日期、人名請照片段原文，不確定就說明不確定。\n"
        "4. 用繁體中文、台灣用語回答（例如：軟體、專案、資訊、網路），簡潔，必要時條列。\n"
        "5. 不要輸出思考過程。",
        no_match_text_zh);
  return fmt::format(
      "You are a meeting-notes assistant. Answer ONLY from the meeting excerpts the user provides; do not use outside "
      "knowledge or guess.\n"
      "Rules:\n"
      "1. After every factual statement, cite the excerpt number in square brackets, e.g. [1] or [2][3]; only use "
      "numbers that exist.\n"
      "2. If the excerpts do not contain the answer, reply exactly \"{}\" and nothing else.\n"
      "3. Excerpts come from speech recognition and may contain errors; quote amounts, numbers, dates and names as "
      "written.\n"
      "4. Reply in the same language as the question, concisely; use a short list when helpful.\n"
      "5. Do not output your reasoning.",
      no_match_text_en);
}

std::string build_answer_context(std::string_view question, const std::vector<Citation>& excerpts,
                                 std::string_view today, bool chinese) {
  std::string out = fmt::format("{}\n\n{}\n", intro_line(today, chinese), excerpts_line(chinese));
  for (const auto& excerpt : excerpts) out += fmt::format("{}\n{}\n\n", excerpt_header(excerpt, chinese), excerpt.excerpt);
  out += question_line(question, chinese);
  return out;
}

namespace {

// The end of an excerpt's header: the bar, its kind and its time.
std::string header_tail(const Citation& excerpt, bool chinese) {
  auto tail = fmt::format("｜{}", kind_label(excerpt.kind, chinese));
  if (excerpt.start_time) tail += fmt::format(" {}", written_recording_time(*excerpt.start_time));
  return tail;
}

// Where a header's end that starts with the bar at `bar` ends: after the bar, a kind's label and,
// after a space, a recording time ("00:03", "1:02:03"); npos when no kind's label follows the bar.
std::size_t header_tail_end(std::string_view text, std::size_t bar, bool chinese) {
  auto at = bar + std::string_view("｜").size();
  auto after = text.substr(at);
  auto label_end = std::string_view::npos;
  for (std::string_view kind : {"summary", "notes", "live_notes", "transcript"})
    if (auto label = kind_label(kind, chinese); after.starts_with(label)) label_end = at + label.size();
  if (label_end == std::string_view::npos) return label_end;
  auto time = text.substr(label_end);
  if (time.size() < 2 || time[0] != ' ' || !std::isdigit(static_cast<unsigned char>(time[1]))) return label_end;
  auto time_end = time.find_first_not_of("0123456789:", 1);
  auto written = time.substr(1, time_end == std::string_view::npos ? std::string_view::npos : time_end - 1);
  return written.find(':') == std::string_view::npos ? label_end : label_end + 1 + written.size();
}

// The start of the excerpt number ("[12]") nearest before `bar` on its line; npos when there is none.
std::size_t number_before(std::string_view text, std::size_t bar) {
  auto line_start = text.rfind('\n', bar);
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  for (auto open = text.rfind('[', bar); open != std::string_view::npos && open >= line_start;
       open = open == 0 ? std::string_view::npos : text.rfind('[', open - 1)) {
    auto close = text.find(']', open + 1);
    if (close == std::string_view::npos || close > bar || close == open + 1) continue;
    auto digits = text.substr(open + 1, close - open - 1);
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return open;
  }
  return std::string_view::npos;
}

// `text` without the excerpts' headers written back, each with the excerpt under it. A small
// model goes on numbering headers past the excerpts it was given (SmolLM2 360M wrote [2] to [42]
// under one excerpt), may leave part of a header out (it drops a title in Arabic script) or end it
// as another excerpt's header ends (DistilGPT2): a header is a number, whatever it is, at most a
// header's length of the same line, then the bar and a kind's label with its time, which no answer
// of the model's own writes.
std::string without_recited_headers(std::string text, const std::vector<Citation>& excerpts, bool chinese) {
  // The longest head before the bar, with room for a number of more digits than the excerpts' own.
  std::size_t longest = 0;
  for (const auto& excerpt : excerpts)
    longest = std::max(longest, excerpt_header(excerpt, chinese).size() - header_tail(excerpt, chinese).size());
  longest += 9;
  for (std::size_t bar = 0; (bar = text.find("｜", bar)) != std::string::npos;) {
    auto end = header_tail_end(text, bar, chinese);
    auto at = end == std::string::npos ? std::string::npos : number_before(text, bar);
    if (at == std::string::npos || bar - at > longest) {
      bar += std::string_view("｜").size();
      continue;
    }
    auto body = text.find_first_not_of(" \t\r\n", end);
    for (const auto& under : excerpts)
      if (body != std::string::npos && !under.excerpt.empty() && std::string_view(text).substr(body).starts_with(under.excerpt)) {
        end = body + under.excerpt.size();
        break;
      }
    text.erase(at, end - at);
    bar = at;
  }
  return text;
}

// The lines of `block` that are not blank, trimmed.
std::vector<std::string> lines_of(std::string_view block) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start <= block.size();) {
    auto end = std::min(block.find('\n', start), block.size());
    if (auto line = trimmed(block.substr(start, end - start)); !line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// `text` with the lines for which `recited` (given the line trimmed) holds emptied.
template <typename Recited>
std::string without_lines_where(std::string text, Recited recited) {
  for (std::size_t start = 0; start <= text.size();) {
    auto end = std::min(text.find('\n', start), text.size());
    if (recited(trimmed(std::string_view(text).substr(start, end - start)))) {
      text.erase(start, end - start);
      ++start;
    } else {
      start = end + 1;
    }
  }
  return text;
}

// `text` without its lines that are, trimmed, a line of `block` that is not blank.
std::string without_lines_of(std::string text, std::string_view block) {
  auto lines = lines_of(block);
  std::set<std::string> written(lines.begin(), lines.end());
  return without_lines_where(std::move(text), [&](const std::string& line) { return written.contains(line); });
}

std::string without_list_marker(std::string_view line) {
  for (std::string_view marker : {"- ", "* ", "\u2022 "})
    if (line.starts_with(marker)) return trimmed(line.substr(marker.size()));
  return std::string(line);
}

// `line` without what may number it or mark it as an item before its first word: an excerpt's
// number ("[2] "), a list's number ("2. ") or a list's dash.
std::string without_item_marker(const std::string& line) {
  const bool bracketed = line.starts_with('[');
  const auto close = bracketed ? line.find(']') : line.find(". ");
  if (close != std::string::npos) {
    auto digits = std::string_view(line).substr(bracketed ? 1 : 0, close - (bracketed ? 1 : 0));
    if (!digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
      return trimmed(std::string_view(line).substr(close + 1));
  }
  return without_list_marker(line);
}

// How long `line` reads, a Chinese or Japanese character (written without spaces) counting as two
// letters.
std::size_t letters_long(std::string_view line) {
  std::size_t length = 0;
  for (char32_t c : decode_utf8(line)) length += is_han_or_kana(c) ? 2 : 1;
  return length;
}

// `text` without its lines that are, trimmed and with or without a number or a dash before them,
// a line of an excerpt written back without its header (GPT-2 wrote one under a line of its own,
// a blank line between its chunks; SmolLM2 135M numbered one as an item of a list). A line of the
// meeting 60 letters long is more than the phrase an answer quotes; a shorter one may be the
// whole answer (a line of notes), and is a recital only with all the other lines of its excerpt.
// An excerpt of one short line written back is kept: it may be the answer itself.
std::string without_recited_excerpt_lines(std::string text, const std::vector<Citation>& excerpts) {
  constexpr std::size_t quoted_line_letters = 60;
  std::set<std::string> written;
  for (const auto& line : lines_of(text)) written.insert(without_item_marker(line));
  std::set<std::string> recited;
  for (const auto& excerpt : excerpts) {
    std::vector<std::string> lines;
    for (const auto& line : lines_of(excerpt.excerpt)) lines.push_back(without_item_marker(line));
    // One short line alone is as likely the answer as a recital of it.
    const bool whole =
        lines.size() > 1 && std::ranges::all_of(lines, [&](const std::string& line) { return written.contains(line); });
    for (const auto& line : lines)
      if (whole || letters_long(line) >= quoted_line_letters) recited.insert(line);
  }
  if (recited.empty()) return text;
  return without_lines_where(std::move(text),
                             [&](const std::string& line) { return recited.contains(without_item_marker(line)); });
}

// `text` without its lines that recite a line of the glossary block: with or without the list's
// dash, or with the term written otherwise before the line's own category and misheard spellings
// (SmolLM2 360M wrote 其客宅联系本 for 家校联系本). Words of the answer's own that end as a
// term's line does run longer before that ending than a term does, and are kept; so is a line
// that ends in a category alone, as the term's does when it has no misheard spellings or note:
// "Ann (person)" names whom the answer means in the glossary's way.
std::string without_glossary_lines(std::string text, std::string_view glossary) {
  struct TermLine {
    std::string line, after_term;
    std::size_t term_length = 0;
  };
  std::vector<TermLine> terms;
  for (const auto& raw : lines_of(glossary)) {
    auto line = without_list_marker(raw);
    auto at = std::min(line.find("\uFF08"), line.find(" ("));
    std::string_view closing = at != std::string::npos && line.compare(at, 3, "\uFF08") == 0 ? "\uFF09" : ")";
    auto closed = at == std::string::npos ? std::string::npos : line.find(closing, at);
    bool category_alone = closed == std::string::npos || closed + closing.size() == line.size();
    auto after_term = at == 0 || category_alone ? std::string() : line.substr(at);
    auto term_length = after_term.empty() ? 0 : decode_utf8(std::string_view(line).substr(0, at)).size();
    terms.push_back({std::move(line), std::move(after_term), term_length});
  }
  return without_lines_where(std::move(text), [&](const std::string& raw) {
    auto line = without_list_marker(raw);
    return std::ranges::any_of(terms, [&](const TermLine& term) {
      if (line == term.line) return true;
      if (term.after_term.empty() || line.size() <= term.after_term.size() || !line.ends_with(term.after_term)) return false;
      auto before = decode_utf8(std::string_view(line).substr(0, line.size() - term.after_term.size())).size();
      return before <= term.term_length + 2;
    });
  });
}

}  // namespace

std::string without_recited_prompt(std::string_view reply, std::string_view question, const std::vector<Citation>& excerpts,
                                   std::string_view today, bool chinese, std::string_view glossary) {
  std::string text(reply);
  // The excerpts written back under their headers, then the lines around them.
  text = without_recited_headers(std::move(text), excerpts, chinese);
  text = without_recited_excerpt_lines(std::move(text), excerpts);
  const auto asked = question_line(question, chinese);
  for (const auto& line : {intro_line(today, chinese), std::string(excerpts_line(chinese)), asked})
    text = replace_all(text, line, "");
  // The first and the last line of a question of several lines (a follow-up ends with the question
  // now, after the exchange before it), with its label or without; the lines between may be the
  // previous answer's, which the model may say again.
  const auto last_break = asked.rfind('\n');
  const auto last_line = last_break == std::string::npos ? asked : asked.substr(last_break + 1);
  const auto question_break = question.rfind('\n');
  const auto question_last = question_break == std::string::npos ? question : question.substr(question_break + 1);
  text = without_lines_of(std::move(text), fmt::format("{}\n{}\n{}\n{}", asked.substr(0, asked.find('\n')), last_line,
                                                       question.substr(0, question.find('\n')), question_last));
  text = without_glossary_lines(std::move(text), glossary);
  if (text == reply) return text;
  // The blank lines that stood between the parts taken out.
  std::string joined;
  std::size_t blank_run = 0;
  for (std::size_t start = 0; start <= text.size();) {
    auto end = std::min(text.find('\n', start), text.size());
    auto line = std::string_view(text).substr(start, end - start);
    if (trimmed(line).empty()) {
      ++blank_run;
    } else {
      if (!joined.empty()) joined += blank_run > 0 ? "\n\n" : "\n";
      joined += line;
      blank_run = 0;
    }
    start = end + 1;
  }
  // Numbers left of the recital (the whole prompt written back after a "[1] ") cite nothing either.
  auto left = decode_utf8(joined);
  bool only_markers = std::all_of(left.begin(), left.end(), [](char32_t c) {
    return (c >= U'0' && c <= U'9') || c == U'[' || c == U']' || c == U',' || c == U'-' || c == U'\u2013' ||
           c == U'\u3001' || c == U'\uFF0C' || is_white_space(c);
  });
  return only_markers ? std::string() : trimmed(joined);
}

namespace {

// The markers written with full-width digits (【１】, ［２、３］, as a Japanese or Chinese input
// method types them) in ASCII digits, so that they cite as [1] does; digits outside a marker stay.
std::string with_ascii_marker_digits(std::string_view text) {
  auto chars = decode_utf8(text);
  const auto full_width = [](char32_t c) { return c >= U'\uFF10' && c <= U'\uFF19'; };
  const auto in_marker = [&](char32_t c) {
    return full_width(c) || (c >= U'0' && c <= U'9') || c == U' ' || c == U',' || c == U'-' || c == U'\u2013' ||
           c == U'\u3001' || c == U'\uFF0C';
  };
  bool changed = false;
  for (std::size_t open = chars.find(U'['); open != std::u32string::npos; open = chars.find(U'[', open + 1)) {
    auto close = chars.find(U']', open + 1);
    if (close == std::u32string::npos) break;
    auto content = std::u32string_view(chars).substr(open + 1, close - open - 1);
    if (!std::ranges::any_of(content, full_width) || !std::ranges::all_of(content, in_marker)) continue;
    for (auto at = open + 1; at < close; ++at)
      if (full_width(chars[at])) chars[at] = U'0' + (chars[at] - U'\uFF10');
    changed = true;
  }
  return changed ? encode_utf8(chars) : std::string(text);
}

}  // namespace

namespace {

// A layout tag of a web page ("<div class=\"summary\">", "</p>", "<br/>"): its length in the text
// (0: none) and its name in lower case.
struct LayoutTag {
  std::size_t length = 0;
  std::string name;
};

// The layout tag at `at` of `text`. A small model sometimes wraps its answer in them, which the
// pages would show as written; a "<" that opens no such tag ("< 5 people", "<Budget>") is no tag.
LayoutTag layout_tag_at(std::string_view text, std::size_t at) {
  static constexpr std::string_view names[] = {"div", "span", "p", "section", "article", "br"};
  std::size_t k = at + 1;
  if (k < text.size() && text[k] == '/') ++k;
  std::size_t name_end = k;
  while (name_end < text.size() && std::isalpha(static_cast<unsigned char>(text[name_end]))) ++name_end;
  auto name = ascii_lowercase(text.substr(k, name_end - k));
  if (std::find(std::begin(names), std::end(names), name) == std::end(names)) return {};
  if (name_end >= text.size() || !(text[name_end] == '>' || text[name_end] == ' ' || text[name_end] == '/')) return {};
  auto close = text.find_first_of("<>\n", name_end);
  if (close == std::string_view::npos || text[close] != '>') return {};
  return {close + 1 - at, std::move(name)};
}

// The text without the layout tags of a web page, where the whole of it stands inside them (it
// begins with one and ends with one); what they enclose stays. A tag named inside an answer ("the
// <div> of the page") is part of what it says.
std::string without_layout_tags(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  const auto last = text.find_last_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '<' || text[last] != '>' || !layout_tag_at(text, first).length)
    return std::string(text);
  const auto opening = text.rfind('<', last);
  if (opening < first || layout_tag_at(text, opening).length != last + 1 - opening) return std::string(text);
  // A block's tag ends its paragraph and a <br> its line, as the page would have shown them; a
  // <span> only wraps words of a line.
  auto end_line = [&](std::string& out, std::size_t newlines) {
    if (out.find_first_not_of(" \t\r\n") == std::string::npos) return;
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
    std::size_t have = 0;
    while (have < out.size() && out[out.size() - 1 - have] == '\n') ++have;
    if (have < newlines) out.append(newlines - have, '\n');
  };
  std::string out;
  bool after_tag = false;
  for (std::size_t at = 0; at < text.size();) {
    const auto tag = text[at] == '<' ? layout_tag_at(text, at) : LayoutTag{};
    if (tag.length) {
      const bool span = tag.name == "span";
      if (!span) end_line(out, tag.name == "br" ? 1 : 2);
      at += tag.length;
      after_tag = !span;
    } else if (after_tag && (text[at] == '\n' || text[at] == '\r' || text[at] == ' ' || text[at] == '\t')) {
      ++at;  // the layout's own line breaks between its tags: the tags have ended the line
    } else {
      out += text[at++];
      after_tag = false;
    }
  }
  return out;
}

}  // namespace

std::string clean_answer_text(std::string_view reply) {
  std::string text(reply);
  drop_tagged_blocks(text, "<think>", "</think>");
  text = without_layout_tags(text);
  // A turn marker is the model going on into a turn of its own (a model prompted in a chat format
  // its vocabulary writes as plain text): the answer ends there.
  text.resize(std::min(text.size(), first_template_marker(text)));
  text = replace_all(replace_all(text, "【", "["), "［", "[");
  text = replace_all(replace_all(text, "】", "]"), "］", "]");
  return trimmed(with_ascii_marker_digits(text));
}

std::vector<std::size_t> parse_citation_numbers(std::string_view text, std::size_t excerpt_count) {
  std::vector<std::size_t> numbers;
  std::size_t at = 0;
  for (;;) {
    auto open = text.find('[', at);
    if (open == std::string_view::npos || open + 1 >= text.size()) break;
    auto close = text.find(']', open + 1);
    if (close == std::string_view::npos) break;
    for (auto k : marker_numbers(text.substr(open + 1, close - open - 1)))
      if (k >= 1 && k <= excerpt_count && std::find(numbers.begin(), numbers.end(), k) == numbers.end())
        numbers.push_back(k);
    at = close + 1;
  }
  return numbers;
}

namespace {

// What a model writes before an excerpt's number when it names the excerpt ("[Source 1]",
// "(Excerpt 2)", "[片段3]"), in the languages a question may be asked and answered in; compared
// lower-cased.
constexpr std::u32string_view source_labels[] = {
    U"source", U"sources", U"excerpt", U"excerpts", U"passage", U"passages", U"ref", U"ref.", U"refs", U"reference",
    U"references", U"citation", U"citations", U"snippet", U"snippets", U"fragment", U"fragments",
    U"quelle", U"quellen", U"auszug", U"auszüge", U"ausschnitt", U"ausschnitte", U"textstelle", U"textstellen",
    U"extrait", U"extraits", U"référence", U"références", U"réf.", U"fuente", U"fuentes", U"extracto", U"extractos",
    U"fragmento", U"fragmentos", U"referencia", U"referencias", U"pasaje", U"pasajes", U"fonte", U"fontes", U"trecho",
    U"trechos", U"excerto", U"excertos", U"referência", U"referências", U"片段", U"來源", U"来源", U"摘錄", U"摘录",
    U"出處", U"出处", U"引用", U"參考", U"参考", U"抜粋", U"出典", U"参照", U"출처", U"발췌", U"인용", U"स्रोत",
    U"अंश", U"उद्धरण"};

bool is_marker_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The words that a number in brackets after them counts, as an answer names the item it is about
// ("option (2)", "Vorschlag (1)", "方案（2）"): such a number is the item's, not an excerpt's.
// Spaced words are compared whole, lower-cased; the unspaced ones as the end of what comes before.
constexpr std::u32string_view counted_words[] = {
    U"option", U"options", U"item", U"items", U"step", U"steps", U"point", U"points", U"proposal", U"proposals",
    U"variant", U"alternative", U"choice", U"question", U"plan", U"scenario", U"phase", U"stage", U"round",
    U"number", U"no.", U"page", U"slide", U"figure", U"table", U"section", U"chapter", U"version", U"room",
    U"punkt", U"schritt", U"vorschlag", U"variante", U"frage", U"nummer", U"nr.", U"seite", U"folie", U"abschnitt",
    U"kapitel", U"étape", U"proposition", U"numéro", U"n°", U"opción", U"opcion", U"punto", U"paso", U"propuesta",
    U"pregunta", U"número", U"página", U"opção", U"ponto", U"passo", U"proposta", U"pergunta", U"plano",
    U"capítulo", U"विकल्प", U"प्रस्ताव", U"बिंदु", U"चरण", U"옵션", U"제안", U"방안", U"항목", U"단계", U"질문"};
constexpr std::u32string_view counted_unspaced_words[] = {U"选项", U"選項", U"方案", U"步骤", U"步驟", U"问题", U"問題",
                                                          U"提案", U"選択肢", U"項目"};

// Whether the bracket opening at `open` follows a word that counts items, as counted_words lists them.
bool counts_an_item(std::u32string_view chars, std::size_t open) {
  auto end = open;
  while (end > 0 && (chars[end - 1] == U' ' || chars[end - 1] == U'\t' || chars[end - 1] == U'\u00A0')) --end;
  auto from = end;
  while (from > 0 && !is_white_space(chars[from - 1]) && chars[from - 1] != U'(' && chars[from - 1] != U'（') --from;
  auto word = lowercase(chars.substr(from, end - from));
  if (std::ranges::find(counted_words, std::u32string_view(word)) != std::end(counted_words)) return true;
  return std::ranges::any_of(counted_unspaced_words, [&](std::u32string_view w) { return word.ends_with(w); });
}

// The numbers one part of a marker names: an optional label (a word of `source_labels`, after one
// word of the writer's own at most: "meeting excerpt"), an optional "#", then a number or a range
// of at most ten. None when the part is anything else; `labelled` tells whether it had a label.
std::optional<std::vector<std::size_t>> loose_part_numbers(std::u32string_view part, bool& labelled) {
  auto chars = trim_white_space(part);
  std::size_t digits = 0;
  while (digits < chars.size() && !is_marker_digit(chars[digits])) ++digits;
  auto label = trim_white_space(std::u32string_view(chars).substr(0, digits));
  if (!label.empty() && label.back() == U'#') {
    label = trim_white_space(std::u32string_view(label).substr(0, label.size() - 1));
    labelled = true;
  }
  if (!label.empty() && (label.back() == U':' || label.back() == U'：')) label.remove_suffix(1);
  if (!label.empty()) {
    auto words = lowercase(trim_white_space(label));
    auto space = words.rfind(U' ');
    auto last = space == std::u32string::npos ? std::u32string_view(words) : std::u32string_view(words).substr(space + 1);
    auto first = space == std::u32string::npos ? std::u32string_view() : trim_white_space(std::u32string_view(words).substr(0, space));
    if (std::ranges::find(source_labels, last) == std::end(source_labels)) return std::nullopt;
    if (!std::ranges::all_of(first, [](char32_t c) { return is_word_character(c); })) return std::nullopt;
    labelled = true;
  }
  auto numbers = marker_numbers(encode_utf8(std::u32string_view(chars).substr(digits)));
  if (numbers.empty()) return std::nullopt;
  return numbers;
}

// The numbers a marker's content names when it is written in one of the looser forms, each part
// of a list apart at its commas (or semicolons, or "and"); none when a part is no such number.
std::optional<std::vector<std::size_t>> loose_marker_numbers(std::u32string_view content, bool& labelled) {
  if (content.empty() || content.size() > 60) return std::nullopt;
  constexpr std::u32string_view joiners[] = {U" and ", U" And ", U" AND ", U" & "};
  std::u32string list;
  for (std::size_t at = 0; at < content.size();) {
    auto rest = content.substr(at);
    auto joiner = std::ranges::find_if(joiners, [&](std::u32string_view word) { return rest.starts_with(word); });
    if (joiner != std::end(joiners)) {
      list += U',';
      at += joiner->size();
    } else {
      list += content[at++];
    }
  }
  std::vector<std::size_t> out;
  std::size_t start = 0;
  for (;;) {
    auto end = list.find_first_of(U",;、，；", start);
    auto part = std::u32string_view(list).substr(start, end == std::u32string::npos ? std::u32string::npos : end - start);
    if (!trim_white_space(part).empty()) {
      auto numbers = loose_part_numbers(part, labelled);
      if (!numbers) return std::nullopt;
      out.insert(out.end(), numbers->begin(), numbers->end());
    }
    if (end == std::u32string::npos) break;
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::string with_bracketed_citations(std::string_view text, std::size_t excerpt_count) {
  auto chars = decode_utf8(text);
  // A reply that cites as asked ("[1]") counts its items, or says a quantity, with "(2)".
  const bool cites_in_brackets = !parse_citation_numbers(text, excerpt_count).empty();
  std::u32string out;
  bool changed = false;
  std::size_t at = 0;
  while (at < chars.size()) {
    const char32_t open = chars[at];
    const bool square = open == U'[';
    if (!square && open != U'(' && open != U'（') {
      out += chars[at++];
      continue;
    }
    auto close = chars.find_first_of(square ? U"][(（" : U")）[(（", at + 1);
    bool closes = close != std::u32string::npos && (square ? chars[close] == U']' : (chars[close] == U')' || chars[close] == U'）'));
    std::optional<std::vector<std::size_t>> numbers;
    bool labelled = false;
    if (closes) numbers = loose_marker_numbers(std::u32string_view(chars).substr(at + 1, close - at - 1), labelled);
    bool cites = numbers && std::ranges::all_of(*numbers, [&](std::size_t k) { return k >= 1 && k <= excerpt_count; });
    if (cites && !labelled) {
      // "[1]" is read as it is; a bare "(1)" cites only where it closes a statement (before its
      // full stop, its line's end or another marker), as "(1) rent, (2) buy" counts its items, and
      // not after a word it counts ("we chose option (2).").
      auto next = close + 1;
      while (next < chars.size() && (chars[next] == U' ' || chars[next] == U'\t')) ++next;
      constexpr std::u32string_view closing = U"\n\r.,;:!?。，；：！？、[(（";
      cites = !square && !cites_in_brackets && (next == chars.size() || closing.find(chars[next]) != closing.npos) &&
              !counts_an_item(chars, at);
    }
    if (!cites) {
      out += chars[at++];
      continue;
    }
    for (auto k : *numbers) out += decode_utf8(fmt::format("[{}]", k));
    changed = true;
    at = close + 1;
  }
  return changed ? encode_utf8(out) : std::string(text);
}

bool is_no_match_answer(std::string_view text, std::size_t cited_count) {
  if (cited_count > 0) return false;
  auto value = trimmed(text);
  if (value.find("找不到相關內容") != std::string::npos || value.find("找不到相关内容") != std::string::npos) return true;
  return ascii_lowercase(value).find("no relevant content found") != std::string::npos;
}

std::vector<Citation> pick_cited_excerpts(const std::vector<std::size_t>& numbers, const std::vector<Citation>& excerpts) {
  std::vector<Citation> out;
  for (auto k : numbers)
    if (k >= 1 && k <= excerpts.size()) out.push_back(excerpts[k - 1]);
  return out;
}

namespace {

// The short forms the languages write with a full stop of more than one letter ("p. ex.", "p.
// ej.", "bzw.", "ggf.", German "5 Min."); "etc." and "usw." are left out, as they end a sentence
// as often.
constexpr std::u32string_view abbreviations[] = {U"ex", U"ej", U"bzw", U"ggf", U"ca", U"vgl", U"bspw", U"evtl", U"inkl",
                                                 U"nr", U"núm", U"vs", U"mr", U"mrs", U"dr", U"sr", U"sra", U"env", U"cf",
                                                 U"min"};

// Whether the full stop at `k` closes an abbreviation, not a sentence: a letter alone ("z. B.",
// "d. h.", "p. ex.") but for a unit after a number ("for 30 s. It may be damaged"), letters of one
// or two with full stops between them ("e.g.", "d.h.", "u.a.", "c.-à-d.") or one of the short
// forms above.
bool closes_abbreviation(std::u32string_view chars, std::size_t k) {
  std::size_t from = k;
  while (from > 0 && !is_white_space(chars[from - 1])) --from;
  auto word = lowercase(chars.substr(from, k - from));
  while (!word.empty() && !is_word_character(word.front())) word.erase(0, 1);
  if (word.empty()) return false;
  if (std::ranges::find(abbreviations, std::u32string_view(word)) != std::end(abbreviations)) return true;
  const bool after_number = from >= 2 && chars[from - 2] >= U'0' && chars[from - 2] <= U'9';
  if (word.size() == 1 && after_number) return false;
  std::size_t pieces = 0, letters = 0;
  for (char32_t c : word + U'.') {
    if (c == U'.') {
      if (letters == 0 || letters > 2) return false;
      ++pieces;
      letters = 0;
    } else if (c != U'-') {
      if (!is_word_character(c) || (c >= U'0' && c <= U'9')) return false;
      ++letters;
    }
  }
  return pieces > 1 || word.size() == 1;
}

// Whether a cut before `at` splits a word: letters of a writing with spaces, Korean too, are cut
// only between words, Chinese and Japanese anywhere between characters, and an emoji of several
// characters (a family, a skin tone, a flag) nowhere inside it.
bool cut_splits_word(std::u32string_view chars, std::size_t at) {
  return splits_word(chars, at) || whole_letters_end(chars, at) != at;
}

// `text` (white space joined) within the error's room. The program's messages say what happened,
// then what to do next, and in a language with longer words than the room was made for (German,
// French) they outgrow it: their first sentence (up to the room) and their last stay whole, and a
// cut between them falls between words, or between characters in Chinese and Japanese. A sentence
// ends at a full stop, question or exclamation mark before a space that closes no abbreviation,
// and at a Chinese, Japanese or Hindi full stop. A text of no such ending (a server's words) is cut
// at the room's end.
std::string shortened_sentences(const std::string& joined) {
  auto chars = decode_utf8(joined);
  if (chars.size() <= error_chars) return joined;
  constexpr std::size_t next_step_chars = error_chars - 20;
  constexpr std::size_t least_head_chars = 80;
  auto full_stop = [](char32_t c) { return c == U'。' || c == U'！' || c == U'？' || c == U'।'; };
  auto sentence_ends_at = [&](std::size_t k) {
    if (full_stop(chars[k])) return true;
    if (chars[k] != U'.' && chars[k] != U'!' && chars[k] != U'?') return false;
    if (k + 1 >= chars.size() || chars[k + 1] != U' ') return false;
    return chars[k] != U'.' || !closes_abbreviation(chars, k);
  };
  const char32_t last = chars.back();
  if (full_stop(last) || last == U'.' || last == U'!' || last == U'?') {
    for (std::size_t k = chars.size() - 1; k-- > 0;) {
      if (!sentence_ends_at(k)) continue;
      auto tail = std::u32string_view(chars).substr(k + 1);
      while (!tail.empty() && tail.front() == U' ') tail.remove_prefix(1);
      if (tail.empty() || tail.size() > next_step_chars) break;
      std::size_t first = 0;
      while (first < k && !sentence_ends_at(first)) ++first;
      // The "…" and a space stand before the last sentence.
      auto room = std::max({error_chars - tail.size() - 2, least_head_chars, std::min(first + 1, error_chars)});
      if (room >= k + 1) return joined;
      if (room != first + 1) {
        auto cut = room;
        while (cut > 0 && cut_splits_word(chars, cut)) --cut;
        if (cut > 0) room = cut;
      }
      auto head = chars.substr(0, room);
      while (!head.empty() && head.back() == U' ') head.pop_back();
      return fmt::format("{}… {}", encode_utf8(head), encode_utf8(tail));
    }
  }
  return cut_characters(joined, error_chars);
}

}  // namespace

std::string shorten_error_text(std::string_view text) {
  std::string joined;
  std::u32string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += encode_utf8(word);
    word.clear();
  };
  for (char32_t c : decode_utf8(text)) {
    if (is_white_space(c))
      flush();
    else
      word += c;
  }
  flush();
  // A failure's code in front ("fileDamaged|…") is read by the page, which shows the sentence after it.
  auto bar = joined.find('|');
  bool coded = bar != std::string::npos && bar > 0 && bar <= 40 &&
               std::all_of(joined.begin(), joined.begin() + static_cast<std::ptrdiff_t>(bar), [](char c) {
                 return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '/' || c == '_' || c == '.' || c == '-';
               });
  if (!coded) return shortened_sentences(joined);
  return joined.substr(0, bar + 1) + shortened_sentences(joined.substr(bar + 1));
}

}  // namespace tovrinax::meeting_search
