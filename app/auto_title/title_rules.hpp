// Meeting titles: which titles the program made itself, where a title counts as coming from, the
// cleaning of a model's topic into a title with the meeting's date in front, and the one write
// that stores a title with its source.
#pragma once

#include "auto_title/title_source.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "text/ui_language.hpp"

#include <ctime>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {

// A title the recorder or the import made (a time stamp, "新會議", "Untitled meeting"), or a
// blank one.
bool is_default_meeting_title(std::string_view title);

// The stored word when it is one of the four (trimmed, case counts); otherwise decided by the title.
TitleSource effective_source(const std::optional<std::string>& stored, std::string_view title);

struct MeetingTitleInfo {
  std::string title;
  std::optional<std::string> stored_source;
  std::string created_at;
  TitleSource source = TitleSource::default_title;
};

// The interface language's "meeting not found", or the database error's text.
std::expected<MeetingTitleInfo, std::string> load_meeting_title_info(InterfaceLanguage language,
                                                                     database::ConnectionPool& pool,
                                                                     std::string_view meeting_id);

// The title, its source and updated_at, and the copy of the title beside the meeting's summary
// input, in one transaction. An unknown meeting changes nothing and is no error.
std::expected<void, std::string> write_meeting_title(database::ConnectionPool& pool, std::string_view meeting_id,
                                                     std::string_view title, TitleSource source);

extern const std::string_view title_system_prompt_zh;
extern const std::string_view title_system_prompt_en;
// The user message in Chinese (with English beside its labels) or in English, the form of the
// system prompt it goes with.
std::string build_title_prompt(std::string_view current_title, std::string_view summary, bool chinese);

// The first usable line of a model's reply, without label, quotes, punctuation or leading date,
// at most 24 characters (with an ideograph) or 10 words.
std::optional<std::string> clean_generated_title(std::string_view reply);

// The meeting's day as the pages write a short date in `language`: "Jan 5", "5. Jan.", "1/5",
// "1月5日" in the current year, with the year otherwise ("Jan 5, 2024", "2024/1/5").
std::string format_title_date(const std::tm& meeting, const std::tm& now, InterfaceLanguage language);

// The title after the date that format_title_date puts in front of a made title, in any of the
// interface languages' forms; the whole title when it does not start with one.
std::string_view title_without_date(std::string_view title);

// RFC 3339 (a space may stand for "T"), or a plain date and time read as UTC.
std::optional<database::UtcTime> parse_meeting_timestamp(std::string_view text);

}  // namespace tovrinax
