// The calendar service: subscriptions and imported calendars in the database, their download and
// sync, the event list of a window, title rules and remembered series projects, and the links
// between meetings and event occurrences. Everything here blocks (database, network): run it on
// the blocking pool. Failures come back as the user's text.
//
// A subscription link is private, like a password: it is never logged, never put into an error
// text and never handed to a page; pages get `mask_calendar_url`. In the database the column holds
// it encrypted (AES-256-GCM) under a key that lives in the user's secret store, so a database
// copied to another account or computer holds links that cannot be read there.
#pragma once

#include "calendar/ics.hpp"
#include "net/net_mode.hpp"
#include "records/caught.hpp"
#include "records/record.hpp"
#include "text/ui_language.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
namespace database {
class ConnectionPool;
}
namespace platform {
class Credentials;
}
}  // namespace tovrinax

namespace tovrinax::calendar {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

inline constexpr std::string_view calendar_db_prefix = "行事曆資料讀寫失敗：";

// "行事曆資料讀寫失敗：" and the text of what `work` threw.
template <class F>
auto calendar_db(F&& work) -> std::expected<decltype(work()), std::string> {
  return caught(std::forward<F>(work),
                [](std::string_view what) { return std::string(calendar_db_prefix).append(what); });
}

// ---- links and their protection ----

// "cal-" or "rule-" and 32 lower-case hexadecimal digits of a random UUID.
std::string new_prefixed_id(std::string_view prefix);
std::string new_calendar_id();

// Trimmed, "webcal://" and "webcals://" read as "https://", and refused unless an http(s) address
// with a host. The text is kept as typed otherwise.
std::expected<std::string, std::string> normalize_calendar_url(InterfaceLanguage language, std::string_view text);
// Scheme, host and the first 6 characters of the path, then "…"; "（已隱藏）" ("(hidden)") when unreadable.
std::string mask_calendar_url(InterfaceLanguage language, std::string_view link);

// Seals and opens links with the key kept in the secret store (made on first use).
class LinkProtector {
 public:
  explicit LinkProtector(std::shared_ptr<platform::Credentials> credentials) : credentials_(std::move(credentials)) {}
  // Base64 of nonce, ciphertext and tag; the user's sentence when the key is in a keyring that
  // stays locked or cannot be kept.
  std::expected<std::string, std::string> protect(InterfaceLanguage language, std::string_view link) const;
  struct Revealed {
    std::string link;
    bool plain = false;  // stored readable by an older version: store it sealed again
  };
  // None when the text cannot be opened here (another user's key, damaged text).
  std::optional<Revealed> reveal(std::string_view stored) const;

 private:
  std::shared_ptr<platform::Credentials> credentials_;
};

// ---- calendars ----

struct CalendarInfo {
  std::string id;
  std::string name;
  std::string source;
  std::optional<std::string> url_masked;
  std::string color;
  bool enabled = true;
  bool remind = true;
  std::optional<std::string> last_synced_at;
  std::optional<std::string> last_error;
  std::int64_t event_count = 0;
};
constexpr auto record_layout(std::type_identity<CalendarInfo>) {
  using C = CalendarInfo;
  return record<C>("CalendarInfo", field<&C::id>("id"), field<&C::name>("name"), field<&C::source>("source"),
                   field<&C::url_masked>("urlMasked"), field<&C::color>("color"), field<&C::enabled>("enabled"),
                   field<&C::remind>("remind"), field<&C::last_synced_at>("lastSyncedAt"),
                   field<&C::last_error>("lastError"), field<&C::event_count>("eventCount"));
}

std::expected<std::vector<CalendarInfo>, std::string> list_calendars(InterfaceLanguage language,
                                                                     database::ConnectionPool& pool,
                                                                     const LinkProtector& protector);

// ---- download and sync ----

inline constexpr std::uint64_t max_feed_bytes = 52'428'800;

std::expected<std::string, std::string> fetch_calendar_feed(InterfaceLanguage language, const net::NetModeHandle& mode,
                                                            const std::string& link);

// A calendar's iCalendar text as downloaded or imported, read at `now`; `wide_window` for an
// imported file; `language` words a refusal and the reading notes kept as the calendar's error.
struct CalendarEventsUpdate {
  InterfaceLanguage language = InterfaceLanguage::zh_tw;
  std::string calendar_id;
  std::string_view text;
  Instant now;
  bool wide_window = false;
};
// Replaces every stored occurrence of the calendar by those of the text in the window around `now`
// (30 days each way, or 366 for an imported file) in one transaction, and moves the meetings'
// links to their occurrences' new starts; answers their number.
std::expected<std::size_t, std::string> store_calendar_events(database::ConnectionPool& pool,
                                                              const CalendarEventsUpdate& update);

// Downloads and stores one subscription; a failure is recorded on the calendar and answered.
std::expected<std::size_t, std::string> sync_calendar(InterfaceLanguage language, const net::NetModeHandle& mode,
                                                      database::ConnectionPool& pool, const LinkProtector& protector,
                                                      const std::string& calendar_id);
// Every enabled subscription, one after the other; nothing while offline.
void sync_all_calendars(InterfaceLanguage language, const net::NetModeHandle& mode, database::ConnectionPool& pool,
                        const LinkProtector& protector);

// What a feed holds around `now`, for the test of a link before it is added.
struct CalendarUrlPreview {
  std::size_t events = 0;
  std::optional<std::string> next_title;
  std::optional<std::string> next_start;
  bool next_all_day = false;
  bool has_attendees = false;
};
constexpr auto record_layout(std::type_identity<CalendarUrlPreview>) {
  using P = CalendarUrlPreview;
  return record<P>("CalendarUrlPreview", field<&P::events>("events"), field<&P::next_title>("nextTitle"),
                   field<&P::next_start>("nextStart"), field<&P::next_all_day>("nextAllDay"),
                   field<&P::has_attendees>("hasAttendees"));
}
std::expected<CalendarUrlPreview, std::string> preview_calendar_text(InterfaceLanguage language, std::string_view text,
                                                                  Instant now);

// ---- event list ----

struct CalendarEventItem {
  std::string calendar_id;
  std::string calendar_name;
  std::string color;
  std::string uid;
  std::string start;
  std::string end;
  bool all_day = false;
  bool recurring = false;
  std::string title;
  std::vector<std::string> attendees;
  std::optional<std::string> location;
  bool busy = true;
  std::string status;  // "upcoming", "live", "missed", "recorded"
  std::optional<std::string> meeting_id;
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
  // The start as the feed writes it (`EventOccurrence::written_start`), kept in a meeting's link:
  // by it the link follows an all-day or floating occurrence when the computer changes zone. Not
  // for the pages.
  std::optional<std::string> written_start;
};
constexpr auto record_layout(std::type_identity<CalendarEventItem>) {
  using E = CalendarEventItem;
  return record<E>("CalendarEventItem", field<&E::calendar_id>("calendarId"), field<&E::calendar_name>("calendarName"),
                   field<&E::color>("color"), field<&E::uid>("uid"), field<&E::start>("start"), field<&E::end>("end"),
                   field<&E::all_day>("allDay"), field<&E::recurring>("recurring"), field<&E::title>("title"),
                   field<&E::attendees>("attendees"), field<&E::location>("location"), field<&E::busy>("busy"),
                   field<&E::status>("status"), field<&E::meeting_id>("meetingId"), field<&E::project_id>("projectId"),
                   field<&E::project_name>("projectName"));
}

// Occurrences of enabled calendars overlapping (from, to), in start order; the first `most` of them.
std::expected<std::vector<CalendarEventItem>, std::string> list_calendar_events(database::ConnectionPool& pool,
                                                                                Instant from, Instant to, Instant now,
                                                                                std::optional<std::size_t> most = std::nullopt);

// The most occurrences the pages are given at once: a span of two centuries of a busy calendar
// answered 99 MB of JSON, where a page shows a week.
inline constexpr std::size_t max_listed_events = 10'000;

// ---- title rules and series ----

struct CalendarRule {
  std::string id;
  std::string pattern;
  std::string project_id;
};
constexpr auto record_layout(std::type_identity<CalendarRule>) {
  using R = CalendarRule;
  return record<R>("CalendarRule", field<&R::id>("id"), field<&R::pattern>("pattern"),
                   field<&R::project_id>("projectId"));
}
std::expected<std::vector<CalendarRule>, std::string> list_calendar_rules(database::ConnectionPool& pool);
using SeriesProjects = std::map<std::string, std::string>;
std::expected<SeriesProjects, std::string> load_series_projects(database::ConnectionPool& pool);
// The first rule whose pattern, trimmed of Unicode white space and lower-cased, is in the
// lower-cased title; none when no rule's is (a blank pattern matches nothing).
const CalendarRule* first_matching_rule(std::string_view title, const std::vector<CalendarRule>& rules);
// The series' remembered project, else the project of the first matching rule.
std::optional<std::string> project_for_calendar_event(std::string_view uid, std::string_view title,
                                                      const std::vector<CalendarRule>& rules,
                                                      const SeriesProjects& series);
struct RuleInput {
  std::string pattern;
  std::string project_id;
};
constexpr auto record_layout(std::type_identity<RuleInput>) {
  return record<RuleInput>("CalendarRuleInput", field<&RuleInput::pattern>("pattern"),
                           field<&RuleInput::project_id>("projectId"));
}
// Replaces all rules in one transaction; blank patterns and empty project ids are left out.
std::expected<void, std::string> save_calendar_rules(database::ConnectionPool& pool, const std::vector<RuleInput>& rules);

// ---- meeting links ----

struct MeetingCalendarLink {
  std::string uid;
  std::string start;
  std::string title;
  std::vector<std::string> attendees;
  bool manual = false;
  bool dismissed = false;
};
// As the pages see a link in force: a dismissed one is not shown, so `dismissed` is not written.
constexpr auto record_layout(std::type_identity<MeetingCalendarLink>) {
  using L = MeetingCalendarLink;
  return record<L>("MeetingCalendarLink", field<&L::uid>("uid"), field<&L::start>("start"), field<&L::title>("title"),
                   field<&L::attendees>("attendees"), field<&L::manual>("manual"));
}

std::expected<std::optional<MeetingCalendarLink>, std::string> read_meeting_calendar_link(
    database::ConnectionPool& pool, std::string_view meeting_id);
// The meeting's event when linked and not dismissed; never fails.
std::optional<MeetingCalendarLink> meeting_calendar_event(database::ConnectionPool& pool, std::string_view meeting_id);
std::expected<void, std::string> upsert_meeting_calendar_link(database::ConnectionPool& pool,
                                                              std::string_view meeting_id,
                                                              const CalendarEventItem& event, bool manual);
std::expected<void, std::string> dismiss_meeting_calendar_link(database::ConnectionPool& pool,
                                                               std::string_view meeting_id);

struct MeetingSpan {
  Instant created_at;
  std::chrono::seconds length{0};
  std::string title;
};
std::expected<std::optional<MeetingSpan>, std::string> load_meeting_span(database::ConnectionPool& pool,
                                                                         std::string_view meeting_id);

std::optional<std::int64_t> span_match_score(Instant lo, Instant hi, Instant start, Instant end);
// Best first; equal scores keep list order. All-day events are never candidates.
std::vector<std::pair<std::int64_t, CalendarEventItem>> rank_link_candidates(Instant created_at,
                                                                             std::chrono::seconds length,
                                                                             const std::vector<CalendarEventItem>& events);
const CalendarEventItem* find_event_occurrence(const std::vector<CalendarEventItem>& events, std::string_view uid,
                                               Instant start);

// The occurrence the user picked for the next imported meeting, held in memory for 6 hours.
struct PendingImportChoice {
  std::string uid;
  std::string start;
  Instant chosen_at;
};
// The App's slot of that choice.
struct PendingImport {
  std::mutex lock;
  std::optional<PendingImportChoice> choice;
};
void set_pending_import(PendingImport& slot, PendingImportChoice choice);
// The choice when it is younger than 6 hours at `now` (the slot is emptied), else none (an older
// choice stays).
std::optional<PendingImportChoice> take_pending_import(PendingImport& slot, Instant now);

}  // namespace tovrinax::calendar
