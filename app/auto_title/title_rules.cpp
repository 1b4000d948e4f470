/*
 * Decides where a meeting's title came from, reads and stores it, and turns a model's reply into a
 * usable topic. A recognised stored source wins; otherwise the title's own shape decides between
 * default and manual. For generated titles, build_title_prompt prepares the request and
 * clean_generated_title filters the answer, checking it against the same prompt texts. The date
 * helpers form a pair: title_without_date must recognise what format_title_date writes. The
 * compiled patterns and word lists are function-local statics, built on first use and then kept
 * for the life of the process.
 */
#include "auto_title/title_rules.hpp"

#include "database/sqlite/pool.hpp"
#include "records/answer_markup.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "text/messages.hpp"
#include "text/ui_dictionaries.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <vector>

namespace tovrinax {
namespace {

// Encodes the character and trims it, so this test agrees with trim_whitespace on what counts as
// white space instead of keeping a second list.
bool is_white_space(char32_t c) {
  std::string one;
  append_utf8(one, c);
  return trim_whitespace(one).empty();
}

// The words a made title starts with: the four of the earliest versions, and the word the recorder
// puts before the date in each interface language ("Besprechung 2026-12-30 08:42 PC").
std::string meeting_words_pattern() {
  std::vector<std::string> words = {"Meeting", "會議", "会议", "Réunion"};
  // Languages may share a word with the fixed four or with each other, so a word is added only
  // when it is non-empty and new. An empty alternative would let a bare date pass as a made title.
  for (std::size_t i = 0; i < interface_language_count; ++i)
    if (auto word = lookup_ui_text(static_cast<InterfaceLanguage>(i), "rec.meetingWord"))
      if (!word->empty() && std::find(words.begin(), words.end(), *word) == words.end()) words.push_back(*word);
  std::string pattern;
  // QuoteMeta keeps any punctuation in a translated word literal once it is placed in the
  // patterns.
  for (const auto& word : words) pattern += (pattern.empty() ? "" : "|") + RE2::QuoteMeta(word);
  return pattern;
}

// Returns pointers to statics, so callers must not free them. The word list is initialised before
// the two patterns that embed it, and the doubled braces are fmt escapes for regex repeat counts.
// "Meeting 3_5_2026_2" fits the first pattern, "Meeting 2026-12-30 08:42 PC" the second.
const std::array<const RE2*, 4>& default_title_patterns() {
  static const std::string words = meeting_words_pattern();
  static const RE2 numbered(fmt::format(R"(^({}) \d{{1,2}}_\d{{1,2}}_\d{{2,4}}(_\d{{1,2}}){{0,3}}$)", words));
  static const RE2 dated(fmt::format(R"(^({}) \d{{4}}-\d{{2}}-\d{{2}}([_ T]\d{{2}}[-:]\d{{2}}([-:]\d{{2}})?)?( PC)?$)", words));
  static const RE2 clock(R"((?i)^\d{1,2}-[a-z]{3}-\d{4} \d{1,2}:\d{2} ?(am|pm)( PC)?$)");
  static const RE2 unnamed(R"((?i)^(新會議|未命名會議|untitled( meeting)?|new meeting)$)");
  static const std::array<const RE2*, 4> patterns = {&numbered, &dated, &clock, &unnamed};
  return patterns;
}

// The title the import gives a file whose name holds no name, in each interface language.
const std::vector<std::string>& unnamed_import_titles() {
  static const std::vector<std::string> titles = [] {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < interface_language_count; ++i)
      out.push_back(lookup_message(static_cast<InterfaceLanguage>(i), "batch.untitled"));
    return out;
  }();
  return titles;
}

// Covers the main CJK ideograph block only. Kana and Hangul fall outside it, so a title written
// purely in those is shortened by words, not by the ideograph limit.
bool is_ideograph(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

// Returns a view into the caller's text, so the decoded string must outlive the result. A
// temporary is fine only within the same full expression.
std::u32string_view first_chars(std::u32string_view text, std::size_t limit) { return text.substr(0, limit); }

}  // namespace

// An empty or blank title counts as default. Patterns must match the whole trimmed title, so
// "Meeting 2026-12-30 budget" is not a default one. Import titles are compared exactly, including
// case.
bool is_default_meeting_title(std::string_view title) {
  auto trimmed = trim_whitespace(title);
  if (trimmed.empty()) return true;
  for (const auto* pattern : default_title_patterns())
    if (RE2::FullMatch(re2::StringPiece(trimmed.data(), trimmed.size()), *pattern)) return true;
  return std::ranges::find(unnamed_import_titles(), trimmed) != unnamed_import_titles().end();
}

// A null or unrecognised stored word falls through to a guess from the title: "Meeting 2026-12-30"
// gives default_title, while "Budget plan" gives manual.
TitleSource effective_source(const std::optional<std::string>& stored, std::string_view title) {
  if (stored) {
    auto word = trim_whitespace(*stored);
    if (word == "default") return TitleSource::default_title;
    if (word == "calendar") return TitleSource::calendar;
    if (word == "auto") return TitleSource::auto_title;
    if (word == "manual") return TitleSource::manual;
  }
  return is_default_meeting_title(title) ? TitleSource::default_title : TitleSource::manual;
}

// A missing row yields a message in the given language, whereas a thrown database error yields its
// raw text. A null creation time becomes an empty string, which parse_meeting_timestamp answers
// with no value.
std::expected<MeetingTitleInfo, std::string> load_meeting_title_info(InterfaceLanguage language,
                                                                     database::ConnectionPool& pool,
                                                                     std::string_view meeting_id) {
  try {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT title, title_source, CAST(created_at AS TEXT) FROM meetings WHERE id = ?",
                                 meeting_id);
    if (!row.step()) return std::unexpected(lookup_message(language, "meeting.notFound"));
    MeetingTitleInfo info{.title = row.get<std::string>(0),
                          .stored_source = row.get<std::optional<std::string>>(1),
                          .created_at = row.get<std::optional<std::string>>(2).value_or("")};
    info.source = effective_source(info.stored_source, info.title);
    return info;
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<void, std::string> write_meeting_title(database::ConnectionPool& pool, std::string_view meeting_id,
                                                     std::string_view title, TitleSource source) {
  try {
    auto connection = pool.acquire();
    // Immediate mode takes SQLite's write lock at the start, so waiting for another writer happens
    // before either update. Both updates share the transaction because the transcript chunks carry
    // their own copy of the title.
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    connection->execute("UPDATE meetings SET title = ?, title_source = ?, updated_at = ? WHERE id = ?", title,
                        title_source_text(source), database::now_time_stamp(), meeting_id);
    connection->execute("UPDATE transcript_chunks SET meeting_name = ? WHERE meeting_id = ?", title, meeting_id);
    transaction.commit();
    return {};
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

// The text up to the first "。" serves writes_back_instructions as the opening sentence, and that
// function holds its own copy of the example topic. Changing the example here means changing it
// there.
const std::string_view title_system_prompt_zh =
    "你幫會議取標題。根據會議摘要，寫出一個 8～20 個字的主題，說出這場會議主要在談什麼（例如「嘉新報價與交期討論」）。"
    "不要加日期、標點、引號或「標題：」，只輸出主題那一行。使用台灣繁體中文。";
const std::string_view title_system_prompt_en =
    "You title meetings. From the meeting summary, write a 3–8 word topic saying what the meeting was mainly about "
    "(e.g. \"Acme quote and delivery date\"). No date, punctuation, quotes or \"Title:\"; output only the topic line.";

std::string build_title_prompt(std::string_view current_title, std::string_view summary, bool chinese) {
  // The limit counts decoded characters rather than bytes, so a long Chinese summary is never cut
  // in the middle of a character.
  auto head = encode_utf8(first_chars(decode_utf8(summary), 2000));
  if (!chinese) return fmt::format("Current title: {}\n\nSummary:\n{}", current_title, head);
  return fmt::format("目前標題 / Current title: {}\n\n會議摘要 / Summary:\n{}", current_title, head);
}

namespace {
// A bracket alone is not enough to reject a line: "[Draft] Budget plan" stays a title, while "[",
// "[]", "[{" and "[ \"a\"" count as data.
bool opens_structured_data(std::string_view line) {
  if (line.starts_with('{')) return true;
  if (!line.starts_with('[')) return false;
  auto rest = trim_whitespace(line.substr(1));
  return rest.empty() || rest.starts_with('{') || rest.starts_with('[') || rest.starts_with('"') || rest.starts_with(']');
}
}  // namespace

namespace {

// Quote marks and heading marks deleted, punctuation made a space, and the words joined by single
// spaces.
std::string plain_words(std::string_view line) {
  static const std::u32string deleted = U"\"'#*`‘’“”「」『』《》";
  static const std::u32string spaced = U"!,.:;?！，：；？、。";
  std::u32string chars;
  for (char32_t c : decode_utf8(line)) {
    // Deleted marks leave no gap, but spaced ones part the words: "Q3:budget, 'plan'" becomes "Q3
    // budget plan", and "don't" becomes "dont".
    if (deleted.find(c) != std::u32string::npos) continue;
    chars.push_back(spaced.find(c) != std::u32string::npos ? U' ' : c);
  }
  // Words split at white space, joined by single spaces.
  std::vector<std::u32string> words;
  std::u32string word;
  for (char32_t c : chars) {
    if (is_white_space(c)) {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  std::u32string joined;
  for (const auto& piece : words) {
    if (!joined.empty()) joined.push_back(U' ');
    joined += piece;
  }
  return encode_utf8(joined);
}

// Whether the cleaned line is the title request's own instructions written back: their opening
// sentence, or a run of at least 12 characters of them. The example topics they give stay titles.
bool writes_back_instructions(std::string_view cleaned) {
  struct Instructions {
    std::string words;
    std::string opening;
    std::string example;
  };
  static const std::array<Instructions, 2> known = [] {
    std::array<Instructions, 2> out;
    const std::array<std::string_view, 2> prompts = {title_system_prompt_zh, title_system_prompt_en};
    // These must be written as plain_words would leave them, without quotes or punctuation, since
    // they are compared directly with a cleaned line.
    const std::array<std::string_view, 2> examples = {"嘉新報價與交期討論", "Acme quote and delivery date"};
    for (std::size_t i = 0; i < prompts.size(); ++i) {
      auto first = prompts[i].substr(0, prompts[i].find(i == 0 ? "。" : "."));
      out[i] = {plain_words(prompts[i]), plain_words(first), std::string(examples[i])};
    }
    return out;
  }();
  for (const auto& instructions : known) {
    // Tested before the substring search, because the English example is itself a run of more than
    // 12 characters inside the prompt and would otherwise be rejected.
    if (cleaned == instructions.example) return false;
    if (cleaned.starts_with(instructions.opening)) return true;
    // The minimum length spares short topics that happen to occur in the prompt, such as "meeting
    // summary" cut down to "meeting".
    if (utf8_char_count(cleaned) >= 12 && instructions.words.find(cleaned) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Works on the first useful line only and returns no value when it cannot be a topic. The order
// matters: checks that need markup or punctuation run on the raw line, before plain_words removes
// the signs they look for.
std::optional<std::string> clean_generated_title(std::string_view reply) {
  static const RE2 think(R"((?s)<think>.*?</think>)");
  static const RE2 label(R"((?i)^(#+\s*)?(標題|主題|會議標題|title|topic)\s*[:：]\s*)");
  static const RE2 leading_date(R"(^\d{1,4}[/-]\d{1,2}([/-]\d{1,4})?\s*)");
  // The title prompt's own labels (build_title_prompt).
  static const RE2 prompt_label(
      R"((?i)^(#+\s*)?[*_]*\s*(目前標題|會議摘要|current title|summary)(\s*/\s*(current title|summary))?[*_]*\s*[:：])");

  std::string text(reply);
  RE2::GlobalReplace(&text, think, "");
  // Handles a reply whose opening tag is absent: what precedes the last closing tag is dropped as
  // reasoning. The 8 is the length of "</think>".
  if (auto closing = text.rfind("</think>"); closing != std::string::npos) text = text.substr(closing + 8);

  std::optional<std::string> line;
  std::string_view rest = text;
  while (!line) {
    auto end = rest.find('\n');
    auto trimmed = trim_whitespace(rest.substr(0, end));
    // Blank lines and code fences are skipped, so a topic wrapped in a fenced block is still found
    // on the line after the fence.
    if (!trimmed.empty() && !trimmed.starts_with("```")) line = std::string(trimmed);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (!line) return std::nullopt;
  // A title is plain words: a line with a turn marker or a tag ("<template>") is the model writing
  // its prompt back, never a topic.
  if (holds_template_marker(*line) || holds_markup_tag(*line)) return std::nullopt;
  // A line that opens with one of the prompt's labels is the prompt going on, never a topic.
  if (RE2::PartialMatch(*line, prompt_label)) return std::nullopt;
  // The topic written as a Markdown quote or list item: the marks are no part of it.
  static const RE2 block_marks(R"(^(?:(?:>\s*)+|[-+•]\s+|\d{1,2}[.)]\s+))");
  // List and quote marks go first because the label pattern is anchored at the line start: "-
  // Title: Budget plan" becomes "Title: Budget plan", then "Budget plan".
  RE2::Replace(&*line, block_marks, "");
  RE2::Replace(&*line, label, "");
  // A reply in a data form (an object, or a list that opens an object, a text or another list) is
  // a model answering some other request, never a topic.
  if (opens_structured_data(*line)) return std::nullopt;

  std::string cleaned = plain_words(*line);
  // Runs after punctuation has become spaces, so "2026/3/5: Budget plan" arrives as "2026/3/5
  // Budget plan" and leaves "Budget plan". A reply holding just a date ends up empty and is
  // refused below.
  RE2::Replace(&cleaned, leading_date, "");
  cleaned = std::string(trim_whitespace(cleaned));
  if (cleaned.empty() || writes_back_instructions(cleaned)) return std::nullopt;

  auto result = decode_utf8(cleaned);
  // A single ideograph anywhere selects the limit of 24 characters, spaces included, because such
  // text cannot be measured by counting spaces.
  if (std::ranges::any_of(result, is_ideograph)) {
    auto cut = encode_utf8(first_chars(result, 24));
    cleaned = std::string(trim_whitespace(cut));
  } else {
    std::vector<std::string_view> kept;
    std::string_view all = cleaned;
    // Keeps at most ten words. Splitting at one space is enough, since plain_words left single
    // spaces between words.
    while (!all.empty() && kept.size() < 10) {
      auto space = all.find(' ');
      kept.push_back(all.substr(0, space));
      if (space == std::string_view::npos) break;
      all.remove_prefix(space + 1);
    }
    // The kept views point into cleaned, so the joined text is built as a separate string before
    // it replaces the old one.
    cleaned = fmt::format("{}", fmt::join(kept, " "));
    // Ten words of a script written without spaces (Thai, Lao, Khmer, a run of kana) or one endless
    // word are a whole paragraph: a title keeps its first 60 characters.
    if (auto chars = decode_utf8(cleaned); chars.size() > 60) cleaned = std::string(trim_whitespace(encode_utf8(first_chars(chars, 60))));
  }
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

namespace {

// The abbreviated months the pages' dates show beside a day in each language.
using Months = std::array<std::string_view, 12>;
constexpr Months english = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr Months french = {"janv.", "févr.", "mars", "avr.", "mai", "juin", "juill.", "août", "sept.", "oct.", "nov.", "déc."};
constexpr Months spanish = {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sep", "oct", "nov", "dic"};
constexpr Months portuguese = {"jan.", "fev.", "mar.", "abr.", "mai.", "jun.", "jul.", "ago.", "set.", "out.", "nov.", "dez."};
constexpr Months german = {"Jan.", "Feb.", "März", "Apr.", "Mai", "Juni", "Juli", "Aug.", "Sept.", "Okt.", "Nov.", "Dez."};
constexpr Months hindi = {"जन॰", "फ़र॰", "मार्च", "अप्रैल", "मई", "जून", "जुल॰", "अग॰", "सित॰", "अक्टू॰", "नव॰", "दिस॰"};

// Builds a regex alternation from one or more month tables, dropping repeated names and quoting
// the rest so that the dot in "janv." matches only a dot.
std::string month_choice(std::initializer_list<const Months*> lists) {
  std::vector<std::string> names;
  for (const auto* list : lists)
    for (auto name : *list)
      if (std::ranges::find(names, std::string(name)) == names.end()) names.emplace_back(name);
  // Longer names first: "mars" is tried before "mar".
  std::ranges::stable_sort(names, [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::string choice;
  for (const auto& name : names) choice += (choice.empty() ? "" : "|") + RE2::QuoteMeta(name);
  return choice;
}

}  // namespace

// Removes one leading date and its following space: "Mar 5, 2026 Budget plan" gives "Budget plan".
// A title without such a date comes back unchanged. The result is a view into the argument, so the
// title's storage must outlive it.
std::string_view title_without_date(std::string_view title) {
  // Every form format_title_date writes, followed by the space before the topic.
  static const RE2 dated(fmt::format(
      R"(^(?:(?:{en}) \d{{1,2}}(?:, \d{{4}})?|\d{{1,2}} (?:{day_first})(?: \d{{4}})?|\d{{1,2}}\. (?:{de})(?: \d{{4}})?|)"
      R"(\d{{1,2}} de (?:{pt})(?: de \d{{4}})?|\d{{1,4}}/\d{{1,2}}(?:/\d{{1,2}})?|(?:\d{{4}}年)?\d{{1,2}}月\d{{1,2}}日|)"
      R"((?:\d{{4}}년 )?\d{{1,2}}월 \d{{1,2}}일) )",
      fmt::arg("en", month_choice({&english})), fmt::arg("day_first", month_choice({&french, &spanish, &hindi})),
      fmt::arg("de", month_choice({&german})), fmt::arg("pt", month_choice({&portuguese}))));
  re2::StringPiece rest(title.data(), title.size());
  if (!RE2::Consume(&rest, dated)) return title;
  return {rest.data(), rest.size()};
}

// The year is left out when both times fall in the same year: English gives "Mar 5", otherwise
// "Mar 5, 2026". A new or changed form here also needs a matching branch in title_without_date, or
// its date will stay in the topic.
std::string format_title_date(const std::tm& meeting, const std::tm& now, InterfaceLanguage language) {
  const int year = meeting.tm_year + 1900;
  // The remainder keeps the month index within the twelve-entry tables for any non-negative
  // tm_mon.
  const int month = meeting.tm_mon % 12 + 1;
  const int day = meeting.tm_mday;
  const bool this_year = meeting.tm_year == now.tm_year;
  const auto index = static_cast<std::size_t>(month - 1);
  switch (language) {
    case InterfaceLanguage::zh_tw:
    case InterfaceLanguage::zh_cn:
      return this_year ? fmt::format("{}/{}", month, day) : fmt::format("{}/{}/{}", year, month, day);
    case InterfaceLanguage::ja:
      return this_year ? fmt::format("{}月{}日", month, day) : fmt::format("{}年{}月{}日", year, month, day);
    case InterfaceLanguage::ko:
      return this_year ? fmt::format("{}월 {}일", month, day) : fmt::format("{}년 {}월 {}일", year, month, day);
    case InterfaceLanguage::de:
      return this_year ? fmt::format("{}. {}", day, german[index]) : fmt::format("{}. {} {}", day, german[index], year);
    case InterfaceLanguage::pt_br:
      return this_year ? fmt::format("{} de {}", day, portuguese[index])
                       : fmt::format("{} de {} de {}", day, portuguese[index], year);
    case InterfaceLanguage::fr:
    case InterfaceLanguage::es:
    case InterfaceLanguage::hi: {
      const auto& months = language == InterfaceLanguage::fr ? french : language == InterfaceLanguage::es ? spanish : hindi;
      return this_year ? fmt::format("{} {}", day, months[index]) : fmt::format("{} {} {}", day, months[index], year);
    }
    // English leaves the switch for the final return, which also serves any value that has no
    // case.
    case InterfaceLanguage::en:
      break;
  }
  return this_year ? fmt::format("{} {}", english[index], day) : fmt::format("{} {}, {}", english[index], day, year);
}

std::optional<database::UtcTime> parse_meeting_timestamp(std::string_view text) {
  auto trimmed = trim_whitespace(text);
  // Tried first so that a text carrying its own zone keeps that offset; only text this parser
  // refuses is read as plain UTC.
  if (auto zoned = database::parse_rfc3339(trimmed)) return zoned;
  // A plain date and time, "T" or a space between, with an optional fraction: read as UTC.
  static const RE2 plain(R"((\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})(\.\d+)?)");
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::string fraction;
  if (!RE2::FullMatch(re2::StringPiece(trimmed.data(), trimmed.size()), plain, &year, &month, &day, &hour, &minute,
                      &second, &fraction))
    return std::nullopt;
  using namespace std::chrono;
  // The chrono types are fully qualified because the local integers year, month and day hide the
  // names brought in by the using directive.
  year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  // The pattern checks only digit counts, so real ranges are checked here; 2025-02-29 fails
  // date.ok(). Second 60 is accepted and rolls over: 23:59:60 becomes midnight of the next day.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  database::UtcTime time = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
  if (fraction.size() > 1) {
    // Skips the dot, keeps at most nine digits and pads with zeros to get nanoseconds: ".5"
    // becomes "500000000", half a second. Further digits are cut off, not rounded.
    auto digits = fraction.substr(1, 9);
    digits.append(9 - digits.size(), '0');
    time += nanoseconds(std::stoll(digits));
  }
  return time;
}

}  // namespace tovrinax
