/*
 * Turns a gathered meeting or project record into a list of document blocks, and a meeting also
 * into a Markdown note with YAML front matter. build_meeting_blocks is the shared core:
 * render_meeting_markdown renders its blocks and puts the front matter before them, and
 * build_project_document sets the same blocks under a heading for each meeting, with their
 * headings lowered. The options choose the sections, and the order of the pushes is the order in
 * the document. Fixed wording is looked up by a Chinese key through export_label_text. Nothing is
 * kept between calls; beside the arguments, dates depend on the machine's local time zone.
 */
#include "export/build.hpp"

#include "export/writers.hpp"
#include "meeting_search/unicode_text.hpp"
#include "projects/project_store.hpp"
#include "records/export_labels.hpp"
#include "records/local_time.hpp"
#include "records/text_basics.hpp"
#include "text/numbers.hpp"
#include "text/replace_all.hpp"

#include <fmt/format.h>
#include <unicode/locdspnm.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>

namespace tovrinax::export_docs {
namespace {

// Decides between "(…)" and "（…）", ", " and "、" and similar pairs wherever a text is put together
// below.
bool latin(Language language) { return writes_ascii_punctuation(language); }

// False for an empty text and for a sign or blank, so a slice that passes can go straight to
// number().
bool digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks nothing itself: callers pass slices of two or four characters that digits() has accepted,
// so the value cannot overflow. Leading zeros are harmless: "09" gives 9.
int number(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// The numbers are as written, with no time zone applied. `rest` is a view into the text that was
// read and must not outlive it.
struct Stamp {
  int year, month, day, hour, minute;
  std::string_view rest;  // after the minutes
};

// "YYYY-MM-DD?HH:MM" at the start, with `separators` allowed between date and time.
std::optional<Stamp> read_date_time(std::string_view text, std::string_view separators) {
  // Sixteen characters is the whole fixed pattern, so every index and slice below lies inside the
  // text.
  if (text.size() < 16) return std::nullopt;
  if (!digits(text.substr(0, 4)) || text[4] != '-' || !digits(text.substr(5, 2)) || text[7] != '-' ||
      !digits(text.substr(8, 2)) || separators.find(text[10]) == std::string_view::npos || !digits(text.substr(11, 2)) ||
      text[13] != ':' || !digits(text.substr(14, 2)))
    return std::nullopt;
  Stamp stamp{number(text.substr(0, 4)), number(text.substr(5, 2)), number(text.substr(8, 2)), number(text.substr(11, 2)),
              number(text.substr(14, 2)), text.substr(16)};
  // Hour and minute need no lower bound, since digits() lets no minus sign through.
  if (stamp.month < 1 || stamp.month > 12 || stamp.day < 1 || stamp.day > 31 || stamp.hour > 23 || stamp.minute > 59)
    return std::nullopt;
  return stamp;
}

// ":SS" and an optional fraction; answers what follows.
std::optional<std::string_view> read_seconds(std::string_view rest) {
  // 60 is allowed for a leap second. The value is only checked, not returned, as the export shows
  // whole minutes.
  if (rest.size() < 3 || rest[0] != ':' || !digits(rest.substr(1, 2)) || number(rest.substr(1, 2)) > 60) return std::nullopt;
  rest.remove_prefix(3);
  if (rest.starts_with('.')) {
    // Starts behind the point; a point with no digit after it makes the whole stamp unreadable.
    // ":05.123Z" leaves "Z".
    std::size_t k = 1;
    while (k < rest.size() && rest[k] >= '0' && rest[k] <= '9') ++k;
    if (k == 1) return std::nullopt;
    rest.remove_prefix(k);
  }
  return rest;
}

// Only the key goes through the label table; `detail` must already be in the export's language.
std::string two_levels(Language language, std::string_view key, std::string_view detail) {
  auto label = export_label_text(key, language);
  return latin(language) ? fmt::format("{} ({})", label, detail) : fmt::format("{}（{}）", label, detail);
}

// The translation's language as the export's language names it: a Chinese export keeps the
// program's own Chinese names of the interface languages (英文, 法文, 繁體中文, …); any other name is
// the one the Unicode locale data gives in the export's language, as the pages name languages
// ("Französisch", "chinois traditionnel"); a code no data knows stays as it is.
std::string translation_name(Language language, const std::optional<std::string>& code) {
  struct Name {
    std::string_view code, traditional, simplified;
  };
  static constexpr Name chinese_names[] = {{"en", "英文", "英文"},         {"zh-TW", "繁體中文", "繁体中文"},
                                           {"zh-CN", "簡體中文", "简体中文"}, {"fr", "法文", "法文"},
                                           {"es", "西班牙文", "西班牙文"},   {"pt-BR", "葡萄牙文", "葡萄牙文"},
                                           {"ja", "日文", "日文"},           {"de", "德文", "德文"},
                                           {"ko", "韓文", "韩文"},           {"hi", "印地文", "印地文"}};
  // No code counts as English and a bare "zh" as Traditional Chinese. The view may point into
  // `code`, which outlives it here.
  const std::string_view wanted = !code ? std::string_view("en") : *code == "zh" ? std::string_view("zh-TW") : *code;
  // 0 and 3 are the places of Traditional and Simplified Chinese in `locales` below. A code
  // missing from the table goes on to the locale data.
  if (language == 0 || language == 3)
    for (const auto& name : chinese_names)
      if (name.code == wanted) return std::string(language == 0 ? name.traditional : name.simplified);
  // The export languages' locales, in their order; the Chinese variants are named by their script
  // ("Traditional Chinese", not "Chinese (Taiwan)").
  static constexpr const char* locales[] = {"zh-Hant-TW", "en", "fr", "zh-Hans-CN", "es", "pt-BR", "ja", "de", "ko", "hi"};
  // Portuguese drops its region, so that it is named plainly as Portuguese and not as the
  // Brazilian variety.
  const std::string subject = wanted == "zh-TW" ? "zh-Hant" : wanted == "zh-CN" ? "zh-Hans" : wanted == "pt-BR" ? "pt" : std::string(wanted);
  // One status serves both tags: an ICU call that is handed a failed status does nothing, so a
  // single check after the second is enough.
  UErrorCode status = U_ZERO_ERROR;
  // A language number outside the list names things in English here, while export_label_text falls
  // back to number 0.
  const auto in = icu::Locale::forLanguageTag(locales[language < export_language_count ? language : 1], status);
  const auto of = icu::Locale::forLanguageTag(subject, status);
  if (U_FAILURE(status)) return std::string(wanted);
  // createInstance hands over ownership; the unique_ptr frees the object on each return below.
  std::unique_ptr<icu::LocaleDisplayNames> names(icu::LocaleDisplayNames::createInstance(in, ULDN_DIALECT_NAMES));
  icu::UnicodeString shown;
  if (!names || names->localeDisplayName(of, shown).isBogus() || shown.isEmpty()) return std::string(wanted);
  std::string out;
  shown.toUTF8String(out);
  return out;
}

// Makes one tag out of free text: words are joined with hyphens and the signs # , [ ] dropped, so
// "#Q3 plan, [draft]" becomes "Q3-plan-draft". A text of nothing but such signs and white space
// gives an empty string, which the caller skips. It works on code points, so no multi-byte
// character is cut.
std::string tag_text(std::string_view candidate) {
  std::vector<std::string> pieces;
  std::u32string piece;
  for (char32_t c : meeting_search::decode_utf8(candidate)) {
    if (meeting_search::is_white_space(c)) {
      // Empty pieces are left out, so several blanks, or a lone "#" between two words, still give
      // one hyphen: "a # b" becomes "a-b".
      if (!piece.empty()) pieces.push_back(meeting_search::encode_utf8(piece));
      piece.clear();
    } else if (c != U'#' && c != U',' && c != U'[' && c != U']') {
      piece.push_back(c);
    }
  }
  // The last word has no white space after it to push it.
  if (!piece.empty()) pieces.push_back(meeting_search::encode_utf8(piece));
  return fmt::format("{}", fmt::join(pieces, "-"));
}

}  // namespace

// A language number out of range gets the labels of number 0, Traditional Chinese.
std::string export_label_text(std::string_view key, Language language) {
  return std::string(export_label(key, static_cast<ExportLanguage>(language < export_language_count ? language : 0)));
}

// Tries the strictest reading first: with an offset the moment is converted to local time, without
// one it is shown unshifted, and the rest is only cut. "2024-05-01T23:30:00+02:00" is 21:30 UTC
// and reads "2024-05-02 05:30" on a machine at UTC+8. "2024-05-01T14:30" has no seconds, fails
// both readings and reaches the last line, which gives "2024-05-01 14:30".
std::string format_export_date(std::string_view stamp) {
  if (auto when = read_date_time(stamp, "Tt ")) {
    if (auto after = read_seconds(when->rest)) {
      std::string_view zone = *after;
      // Stays empty when no offset can be read, so that such a stamp falls through to the next
      // reading instead of being taken as UTC.
      std::optional<int> offset_minutes;
      if (zone == "Z" || zone == "z") {
        offset_minutes = 0;
      } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone.substr(1, 2)) && zone[3] == ':' &&
                 digits(zone.substr(4, 2))) {
        // The sign applies to the whole sum, not to the hours alone: "-05:30" gives -330.
        int minutes = number(zone.substr(1, 2)) * 60 + number(zone.substr(4, 2));
        offset_minutes = zone[0] == '-' ? -minutes : minutes;
      }
      if (offset_minutes) {
        // Zeroed first, so the seconds count as 0. std::tm counts years from 1900 and months from
        // 0.
        std::tm utc{};
        utc.tm_year = when->year - 1900;
        utc.tm_mon = when->month - 1;
        utc.tm_mday = when->day;
        utc.tm_hour = when->hour;
        utc.tm_min = when->minute;
        // timegm reads the fields as UTC. Local time is UTC plus the offset, so the offset comes
        // off: 14:30 at +08:00 loses 480 minutes and is 06:30 UTC.
        std::time_t moment = timegm(&utc) - static_cast<std::time_t>(*offset_minutes) * 60;
        const std::tm local = tovrinax::local_time(moment);
        return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                           local.tm_hour, local.tm_min);
      }
    }
  }
  // Here only "T" may separate date and time, and nothing may follow the seconds.
  if (auto when = read_date_time(stamp, "T")) {
    if (auto after = read_seconds(when->rest); after && after->empty())
      return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", when->year, when->month, when->day, when->hour, when->minute);
  }
  return replace_all(meeting_search::first_chars(stamp, 16), "T", " ");
}

std::string format_meeting_length(Language language, double seconds) {
  // Rounding comes before the split into hours and minutes, so the minutes part never shows 60:
  // 3570 seconds are 59.5 minutes, rounded to 60, shown as "1 h 0 min". A half rounds up, so 90
  // seconds are 2 minutes and 30 seconds are 1.
  const long long minutes = std::llround(seconds / 60.0);
  // Rounded to no minute at all: "1 min" would claim a length the meeting never had.
  if (minutes < 1) {
    // The numbers follow the order of `locales` in translation_name; Spanish and Portuguese share
    // one wording.
    switch (language) {
      case 1: return "under 1 min";
      case 2: return "moins d’1 min";
      case 3: return "不到 1 分钟";
      case 4:
      case 5: return "menos de 1 min";
      case 6: return "1 分未満";
      case 7: return "unter 1 min";
      case 8: return "1분 미만";
      case 9: return "1 मिनट से कम";
      default: return "不到 1 分鐘";
    }
  }
  long long h = minutes / 60;
  long long m = minutes % 60;
  // Languages with their own words for the units come before the latin() test, which answers "h"
  // and "min" for its whole group. What is left at the end gets Traditional Chinese.
  if (language == 3) return minutes < 60 ? fmt::format("{} 分钟", minutes) : fmt::format("{} 小时 {} 分钟", h, m);
  if (language == 6) return minutes < 60 ? fmt::format("{} 分", minutes) : fmt::format("{} 時間 {} 分", h, m);
  if (language == 8) return minutes < 60 ? fmt::format("{}분", minutes) : fmt::format("{}시간 {}분", h, m);
  if (language == 9)
    return minutes < 60 ? fmt::format("{} मिनट", minutes) : fmt::format("{} {} {} मिनट", h, h == 1 ? "घंटा" : "घंटे", m);
  if (latin(language)) return minutes < 60 ? fmt::format("{} min", minutes) : fmt::format("{} h {} min", h, m);
  return minutes < 60 ? fmt::format("{} 分鐘", minutes) : fmt::format("{} 小時 {} 分鐘", h, m);
}

// A linked name is a plain run because its double brackets are markup; an unlinked one is a
// literal run with the name whole. Inside a link the four signs that would end or divide it are
// removed: "core|team [A]" becomes "[[coreteam A]]".
DocRun obsidian_link_text(std::string_view name, bool wikilinks, bool linkable) {
  if (!wikilinks || !linkable) return literal_run(std::string(name));
  std::string kept;
  // Going byte by byte is fine for UTF-8, as these ASCII signs never occur inside a multi-byte
  // character.
  for (char c : name)
    if (c != '[' && c != ']' && c != '|' && c != '#') kept += c;
  return plain_run(fmt::format("[[{}]]", kept));
}

DocBlock heading_block(int level, std::string text) {
  return Heading{static_cast<std::uint8_t>(level), {literal_run(std::move(text))}};
}

// Sections follow one another as info, summary, to-dos, notes, transcript and recipe results. The
// document's own section headings are level 2, and nest_headings is given the level that embedded
// Markdown has to stand under.
Blocks build_meeting_blocks(const MeetingExportData& meeting, const ContentOptions& options, bool wikilinks,
                            Language language) {
  // Labels would manage without this, but the colon and bracket choices below use the number
  // directly and have to agree with them.
  if (language >= export_language_count) language = 0;
  auto label = [&](std::string_view key) { return export_label_text(key, language); };
  Blocks blocks;
  if (options.info) {
    Meta meta;
    meta.rows.push_back({label("日期時間"), {plain_run(format_export_date(meeting.created_at))}});
    // An unknown length and a length of zero both leave the row out.
    if (meeting.length_seconds && *meeting.length_seconds > 0) {
      meta.rows.push_back({label("長度"), {plain_run(format_meeting_length(language, *meeting.length_seconds))}});
    }
    if (meeting.project_name)
      meta.rows.push_back({label("專案"), {obsidian_link_text(*meeting.project_name, wikilinks, true)}});
    if (meeting.calendar_title) meta.rows.push_back({label("行事曆活動"), {literal_run(*meeting.calendar_title)}});
    if (!meeting.participants.empty()) {
      Runs value;
      for (std::size_t k = 0; k < meeting.participants.size(); ++k) {
        // Separators are runs of their own, since each name beside them may be a link or literal
        // text.
        if (k) value.push_back(plain_run(latin(language) ? ", " : "、"));
        value.push_back(obsidian_link_text(meeting.participants[k].name, wikilinks, meeting.participants[k].named));
      }
      meta.rows.push_back({label("與會者"), std::move(value)});
    }
    // The credit is one of the info rows, so it is absent when options.info is off.
    if (options.credit_footer)
      meta.rows.push_back({label("記錄者"), {DocRun{.text = label("Mirola AI 助理"), .link = std::string(makers_site)}}});
    blocks.push_back(std::move(meta));
  }

  // Read outside the summary option because the to-do section draws on it even when the summary
  // itself is not shown. A blank summary counts as none.
  std::optional<std::string> main_summary;
  if (meeting.summary_markdown && !meeting_search::is_blank(*meeting.summary_markdown))
    main_summary = std::string(trim_whitespace(*meeting.summary_markdown));
  if (options.summary) {
    std::optional<std::string> translated;
    if (meeting.summary_translation && !meeting_search::is_blank(*meeting.summary_translation))
      translated = std::string(trim_whitespace(*meeting.summary_translation));
    auto lang = options.summary_lang;
    // When only the translation is wanted but there is none, the main summary takes its place.
    // With SummaryLang::main a translation is left out; any other choice shows whichever of the
    // two exist, the main one first.
    bool show_main = main_summary && (lang != SummaryLang::translated || !translated);
    bool show_translated = translated && lang != SummaryLang::main;
    auto add_summary = [&](std::string title, const std::string& text) {
      blocks.push_back(heading_block(2, std::move(title)));
      Blocks read = parse_markdown(text);
      // The to-do section below lists these items itself, so they are taken out here to avoid
      // showing them twice. With that section off they stay in the summary.
      if (options.todos) read = strip_todo_sections(std::move(read));
      nest_headings(read, 2);
      for (auto& block : read) blocks.push_back(std::move(block));
    };
    if (show_main) add_summary(label("摘要"), *main_summary);
    if (show_translated) add_summary(two_levels(language, "摘要", translation_name(language, meeting.summary_translation_language)), *translated);
  }

  if (options.todos) {
    // Items come from the main summary, not from the translation, even if only the translation is
    // shown above.
    auto todos = main_summary ? extract_todos(parse_markdown(*main_summary)) : std::vector<TodoItem>{};
    // The user's own items follow the summary's; one taken from the summary is there already, and
    // is ticked when the user marked it done, with the owner and due date the user gave it.
    for (const auto& item : meeting.action_items) {
      auto text = trim_whitespace(item.text);
      if (text.empty()) continue;
      // Matches on the exact trimmed text, case included. The search also covers the user's items
      // already added, so two of those with the same text become one line.
      auto same = std::ranges::find_if(todos, [&](const TodoItem& todo) { return trim_whitespace(todo.text) == text; });
      if (same != todos.end()) {
        // A tick can be added but not taken away: an open item of the user leaves a finished one
        // from the summary finished. A blank owner or due date likewise does not erase what the
        // summary gave.
        same->done = same->done || item.done;
        if (item.owner && !trim_whitespace(*item.owner).empty()) same->owner = item.owner;
        if (item.due && !trim_whitespace(*item.due).empty()) same->due = item.due;
        continue;
      }
      todos.push_back({std::string(text), item.owner, item.due, item.done});
    }
    if (!todos.empty()) {
      blocks.push_back(heading_block(2, label("待辦")));
      List list;
      for (const auto& todo : todos) list.items.push_back({.runs = {literal_run(format_todo_line(todo, language))}, .task = todo.done});
      blocks.push_back(std::move(list));
    }
  }

  if (options.notes) {
    // Enriched notes replace the user's raw notes; the raw ones appear only when the enriched ones
    // are absent or blank.
    if (meeting.enrichment_markdown && !meeting_search::is_blank(*meeting.enrichment_markdown)) {
      // The enriched notes bring their own section headings; they stand beside the document's own.
      Blocks read = parse_markdown(*meeting.enrichment_markdown);
      nest_headings(read, 1);
      for (auto& block : read) blocks.push_back(std::move(block));
    } else if (!meeting_search::is_blank(meeting.notes_text)) {
      blocks.push_back(heading_block(2, label("我的筆記")));
      Blocks read = parse_markdown(meeting.notes_text);
      nest_headings(read, 2);
      for (auto& block : read) blocks.push_back(std::move(block));
    }
  }

  if (options.transcript && !meeting.lines.empty()) {
    blocks.push_back(heading_block(2, label("逐字稿")));
    // French sets a blank before the colon, so it is tested ahead of the group it would otherwise
    // fall into.
    std::string_view separator = language == 2 ? " : " : latin(language) ? ": " : "：";
    for (const auto& line : meeting.lines) {
      // A line without words is dropped together with its translation.
      if (meeting_search::is_blank(line.text)) continue;
      Runs runs;
      if (options.transcript_times && line.audio_start_time)
        runs.push_back(plain_run(fmt::format("[{}] ", written_recording_time(*line.audio_start_time))));
      if (options.transcript_speakers && line.speaker && !line.speaker->empty())
        runs.push_back(DocRun{.text = fmt::format("{}{}", *line.speaker, separator), .bold = true, .literal = true});
      // The index of the first run after the prefix: 2 with time and speaker, 1 with one of them,
      // 0 with neither. It is passed on as direction_from, so the paragraph's direction comes from
      // the spoken words and not from the time or the name.
      std::size_t own_words = runs.size();
      runs.push_back(literal_run(std::string(trim_whitespace(line.text))));
      if (options.translation && line.translation && !meeting_search::is_blank(*line.translation)) {
        // A line break inside the paragraph keeps the translation in one block with its line.
        runs.push_back(plain_run("\n"));
        runs.push_back(DocRun{.text = fmt::format("→ {}", trim_whitespace(*line.translation)), .italic = true, .literal = true});
      }
      blocks.push_back(Paragraph{.runs = std::move(runs), .direction_from = own_words});
    }
  }

  if (options.recipes && !meeting.recipes.empty()) {
    blocks.push_back(heading_block(2, label("Recipes 結果")));
    for (const auto& recipe : meeting.recipes) {
      // Cut after the conversion to local time, so this is the local day; ten characters are
      // "2024-05-01".
      std::string date = meeting_search::first_chars(format_export_date(recipe.created_at), 10);
      blocks.push_back(heading_block(3, latin(language) ? fmt::format("{} ({})", recipe.recipe_name, date)
                                                        : fmt::format("{}（{}）", recipe.recipe_name, date)));
      Blocks read = parse_markdown(recipe.output);
      nest_headings(read, 3);
      for (auto& block : read) blocks.push_back(std::move(block));
    }
  }
  return blocks;
}

// Backslashes are doubled first; done after the quotes, that step would also double the
// backslashes that escape them. A line feed becomes a blank, which keeps the value on one line.
std::string yaml_quote(std::string_view text) {
  return fmt::format("\"{}\"", replace_all(replace_all(replace_all(text, "\\", "\\\\"), "\"", "\\\""), "\n", " "));
}

// The same 64-bit FNV-1a of the trimmed text that tells a project when a summary changed.
std::string note_body_hash(std::string_view body) { return projects::summary_fingerprint(body); }

// The body is rendered first because its hash goes into the front matter. The hash covers the body
// alone, so a change to the front matter does not alter it. The options shape the body only:
// project, attendees and tags are written even with options.info off.
std::string render_meeting_markdown(const MeetingExportData& meeting, const ContentOptions& options, bool wikilinks,
                                    Language language) {
  if (language >= export_language_count) language = 0;
  std::string body = render_document_markdown({meeting.title, build_meeting_blocks(meeting, options, wikilinks, language)});
  std::string out = "---\n";
  out += fmt::format("title: {}\n", yaml_quote(meeting.title));
  out += fmt::format("date: {}\n", replace_all(format_export_date(meeting.created_at), " ", "T"));
  if (meeting.project_name)
    out += fmt::format("project: {}\n",
                       yaml_quote(wikilinks ? fmt::format("[[{}]]", *meeting.project_name) : *meeting.project_name));
  if (!meeting.participants.empty()) {
    out += "attendees:\n";
    for (const auto& participant : meeting.participants) out += fmt::format("  - {}\n", yaml_quote(participant.name));
  }
  out += "tags:\n  - meeting\n";
  // Starts with the fixed tag, so a project or tag called "Meeting" is not written a second time.
  std::vector<std::string> written = {"meeting"};
  std::vector<std::string> candidates;
  // The project's name goes first, so its spelling wins over an equal tag.
  if (meeting.project_name) candidates.push_back(*meeting.project_name);
  candidates.insert(candidates.end(), meeting.tags.begin(), meeting.tags.end());
  for (const auto& candidate : candidates) {
    std::string tag = tag_text(candidate);
    if (tag.empty()) continue;
    // Compared after tag_text has shaped them, so "Q3 plan" and "q3-plan" count as one and the
    // earlier spelling stays.
    if (std::any_of(written.begin(), written.end(), [&](const std::string& seen) { return equal_ignoring_ascii_case(seen, tag); }))
      continue;
    out += fmt::format("  - {}\n", yaml_quote(tag));
    written.push_back(tag);
  }
  out += fmt::format("tovrinax_id: {}\n", yaml_quote(meeting.meeting_id));
  out += fmt::format("tovrinax_hash: {}\n", yaml_quote(note_body_hash(body)));
  out += "---\n\n";
  return out + body;
}

// The summary section is written whatever the options say; info, history and the meetings
// themselves depend on them.
ExportDoc build_project_document(const ProjectExportData& data, const ContentOptions& options, bool wikilinks,
                                 Language language) {
  if (language >= export_language_count) language = 0;
  auto label = [&](std::string_view key) { return export_label_text(key, language); };
  auto date_of = [](std::string_view stamp) { return meeting_search::first_chars(format_export_date(stamp), 10); };
  auto plain_list = [](const std::vector<std::string>& texts) {
    List list;
    for (const auto& text : texts) list.items.push_back({.runs = {literal_run(text)}});
    return list;
  };
  ExportDoc document{data.name, {}};
  auto& blocks = document.blocks;
  if (options.info) {
    Meta meta;
    meta.rows.push_back({label("會議數"), {plain_run(std::to_string(data.meetings.size()))}});
    // The period is taken from the first and last entry without sorting, so data.meetings has to
    // arrive in date order. A single meeting shows its date at both ends. The check is needed
    // because front() and back() may not be called on an empty vector.
    if (!data.meetings.empty())
      meta.rows.push_back({label("期間"), {plain_run(fmt::format("{} {} {}", date_of(data.meetings.front().created_at),
                                                                latin(language) ? "\u2013" : "\uff5e",
                                                                date_of(data.meetings.back().created_at)))}});
    blocks.push_back(std::move(meta));
  }
  blocks.push_back(heading_block(2, label("專案總摘要")));
  using Pick = bool (*)(const ProjectSummaryItem&);
  // Every item fits at least one group: actionable ones go to the first or the last depending on
  // `resolved`, and those neither actionable nor decisions to the third. An item that is both a
  // decision and actionable is listed twice. The lambdas capture nothing, which lets them convert
  // to the one pointer type.
  const std::pair<std::string_view, Pick> groups[] = {
      {"🔁 要繼續追的", [](const ProjectSummaryItem& item) { return item.actionable && !item.resolved; }},
      {"決定", [](const ProjectSummaryItem& item) { return item.decision; }},
      {"資訊與數字", [](const ProjectSummaryItem& item) { return !item.actionable && !item.decision; }},
      {"✅ 已解決", [](const ProjectSummaryItem& item) { return item.actionable && item.resolved; }},
  };
  bool any = false;
  for (const auto& [key, pick] : groups) {
    List list;
    for (const auto& item : data.items) {
      if (!pick(item)) continue;
      list.items.push_back({.runs = {DocRun{.text = fmt::format("[{}] ", label(item.kind_key)), .bold = true},
                                     literal_run(latin(language) ? fmt::format("{} ({})", item.text, item.origin_title)
                                                                 : fmt::format("{}（{}）", item.text, item.origin_title))}});
    }
    // A group without items gets no heading; `any` stays false only if that holds for all four,
    // and then the placeholder below stands in.
    if (list.items.empty()) continue;
    any = true;
    blocks.push_back(heading_block(3, label(key)));
    blocks.push_back(std::move(list));
  }
  if (!any) blocks.push_back(Paragraph{{plain_run(label("（還沒有專案總摘要）"))}});

  if (options.project_history && !data.history.empty()) {
    blocks.push_back(heading_block(2, label("進度更新歷史")));
    for (const auto& entry : data.history) {
      blocks.push_back(heading_block(3, fmt::format("{}\u3000{}", date_of(entry.meeting_date), entry.meeting_title)));
      // Points at the entry's lists instead of copying them; the pointers are used only within
      // this pass of the loop.
      const std::pair<std::string_view, const std::vector<std::string>*> parts[] = {
          {"🆕 新增", &entry.added}, {"🔁 要繼續追", &entry.follow_up}, {"✅ 已解決", &entry.resolved}};
      for (const auto& [key, texts] : parts) {
        if (texts->empty()) continue;
        blocks.push_back(Paragraph{{DocRun{.text = label(key), .bold = true}}});
        blocks.push_back(plain_list(*texts));
      }
      // Handled apart from the other three because each change is a pair of texts, joined as
      // "before → after".
      if (!entry.changed.empty()) {
        blocks.push_back(Paragraph{{DocRun{.text = label("🔄 更新"), .bold = true}}});
        std::vector<std::string> texts;
        for (const auto& [before, after] : entry.changed) texts.push_back(fmt::format("{} \u2192 {}", before, after));
        blocks.push_back(plain_list(texts));
      }
      // The placeholder appears only when all four lists are empty, so a heading in the history is
      // never left bare.
      if (entry.added.empty() && entry.follow_up.empty() && entry.resolved.empty() && entry.changed.empty())
        blocks.push_back(Paragraph{{plain_run(label("（沒有變化）"))}});
    }
  }

  if (options.project_meetings == ProjectMeetings::inline_ && !data.meetings.empty()) {
    blocks.push_back(heading_block(2, label("各場會議")));
    for (const auto& meeting : data.meetings) {
      blocks.push_back(heading_block(3, fmt::format("{}\u3000{}", date_of(meeting.created_at), meeting.title)));
      Blocks inner = build_meeting_blocks(meeting, options, wikilinks, language);
      // The meeting's title above is level 3, so its level 2 sections move to 4 and the recipe
      // headings from 3 to 5.
      lower_headings(inner, 2);
      for (auto& block : inner) blocks.push_back(std::move(block));
    }
  }
  return document;
}

}  // namespace tovrinax::export_docs
