/*
 * Offers the calendar features as app commands and runs the background loop that syncs
 * subscriptions and checks reminders. Commands that need the library take its connection pool
 * first, do their database and network work through run_blocking, and report failure by throwing;
 * those that change calendars then emit an update event. The options live in a JSON file and are
 * brought into range both when saved and when loaded. The loop and the sync command share one
 * flight object in the app's state, so a sync asked for during another one waits for it. The loop
 * may start before the library is open: it looks again until there is a pool.
 */
#include "calendar/register.hpp"

#include "calendar/reminders.hpp"
#include "calendar/service.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "net/net_mode.hpp"
#include "platform/desktop/dialogs.hpp"
#include "platform/elapsed_clock.hpp"
#include "platform/paths.hpp"
#include "platform/regular_file.hpp"
#include "platform/secret_store.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "records/whole_file.hpp"
#include "text/failure.hpp"
#include "text/file_dialog.hpp"
#include "text/messages.hpp"
#include "text/numbers.hpp"

#include <cstring>
#include <future>
#include <mutex>

namespace tovrinax::calendar {
namespace {

using namespace std::chrono_literals;

constexpr RunMode task = RunMode::task;

// ---- settings ----

std::uint32_t bounded(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
  return std::min(std::max(value, low), high);
}

// Values out of range are moved to the nearest bound, not refused: a sync interval of 2 becomes 5
// and 5000 becomes 1440, while a reminder lead of 9 becomes 5 and 0 stays.
CalendarSettings bounded_settings(CalendarSettings settings) {
  settings.sync_minutes = bounded(settings.sync_minutes, 5, 1440);
  settings.remind_lead_minutes = std::min<std::uint32_t>(settings.remind_lead_minutes, 5);
  return settings;
}

// The JSON library stores signed and unsigned integers apart, and each is read as its own type so
// that a large unsigned number cannot turn negative on the way. 4294967296, -1 and 5.0 all give
// nothing.
std::optional<std::uint32_t> read_u32(const Json& value) {
  if (!value.is_number_integer() && !value.is_number_unsigned()) return std::nullopt;
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(number);
  }
  auto number = value.get<std::int64_t>();
  if (number < 0 || number > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

// Empty when the app has no data folder: loading then falls back to the defaults, while saving
// reports an error.
std::optional<std::filesystem::path> settings_path(App& app) {
  auto folder = app.data_dir();
  if (!folder) return std::nullopt;
  return *folder / "calendar_settings.json";
}

// For commands, which must answer at once: without a pool the user is told that the library is not
// ready. The background loop asks for the pool itself and waits instead.
std::shared_ptr<database::ConnectionPool> calendar_pool(App& app) {
  auto pool = database::library_pool(app);
  if (!pool) throw CommandError(app_text(app, "db.notReady"));
  return pool;
}

LinkProtector protector_of(App& app) { return LinkProtector(app.state().try_get<platform::Credentials>()); }

// A link the user adds or changes is sealed at the user's asking: a locked keyring may show its
// unlock prompt again after a dismissed one (the lists and syncs that come back by themselves never do).
std::string seal_asked_link(App& app, const std::string& link) {
  // The permission has to be given before protect is called, since sealing is the step that may
  // need the keyring. Without a credential store there is no prompt to allow.
  if (auto secrets = app.state().try_get<platform::Credentials>()) secrets->store().allow_unlock_prompt();
  return or_fail(protector_of(app).protect(interface_language(app), link));
}

std::vector<CalendarInfo> calendars_of(App& app, database::ConnectionPool& pool) {
  return or_fail(list_calendars(interface_language(app), pool, protector_of(app)));
}

// An empty id stands for a change of the calendars as a whole; set_meeting_link passes the id of
// the one meeting it changed.
void emit_updated(App& app, const std::string& meeting_id = "") { app.events().emit<"calendar-updated">(meeting_id); }

Instant command_time(const App& app, const std::string& text) {
  auto time = database::parse_rfc3339(text);
  if (!time) throw CommandError(app_text(app, "calendar.badDate"));
  return *time;
}

// ---- commands ----

CalendarUrlPreview test_url(CommandContext& ctx, Arg<"url", std::string> url) {
  // Nothing is stored here. A link that cannot be normalized fails before the network is used, and
  // the preview is made from the downloaded text alone.
  auto link = or_fail(normalize_calendar_url(interface_language(ctx.app()), *url));
  auto text = ctx.app().runtime().run_blocking([&] { return fetch_calendar_feed(interface_language(ctx.app()), net::net_mode(ctx.app()), link); });
  if (!text) throw CommandError(text.error());
  auto preview = preview_calendar_text(interface_language(ctx.app()), *text, database::utc_now());
  if (!preview) throw CommandError(preview.error());
  return *preview;
}

CalendarInfo add_url(CommandContext& ctx, Arg<"name", std::string> name, Arg<"url", std::string> given,
                     Arg<"color", std::optional<std::string>> given_color) {
  auto pool = calendar_pool(ctx.app());
  auto color = given_color->value_or("#3b82f6");
  auto link = or_fail(normalize_calendar_url(interface_language(ctx.app()), *given));
  // The id is made here and not by the database, so the same value serves the insert, the first
  // sync and the search for the new entry in the list.
  auto id = new_calendar_id();
  auto trimmed = std::string(trim_whitespace(*name));
  // A name of blanks alone counts as no name, so the calendar gets the default one.
  if (trimmed.empty()) trimmed = app_text(ctx.app(), "calendar.defaultName");
  auto protector = protector_of(ctx.app());
  // Sealing comes before the insert: the row receives the sealed text, not the link, and a failure
  // to seal leaves no row behind.
  auto sealed = seal_asked_link(ctx.app(), link);
  auto& runtime = ctx.app().runtime();
  or_fail(runtime.run_blocking([&] {
    return calendar_db([&] {
      auto connection = pool->acquire();
        connection->execute(
          "INSERT INTO calendars (id, name, source, url, color, enabled, remind, created_at) "
          "VALUES (?, ?, 'url', ?, ?, 1, 1, ?)",
          id, trimmed, sealed, color, database::now_time_stamp());
    });
  }));
  // The result is dropped on purpose of the flow: the calendar has been added by now, and a failed
  // first download does not undo that or fail the command.
  runtime.run_blocking([&] { (void)sync_calendar(interface_language(ctx.app()), net::net_mode(ctx.app()), *pool, protector, id); });
  emit_updated(ctx.app());
  // The list is read again after the sync, so the entry returned reflects what the sync stored.
  auto calendars = or_fail(runtime.run_blocking([&] { return list_calendars(interface_language(ctx.app()), *pool, protector); }));
  for (auto& info : calendars)
    if (info.id == id) return std::move(info);
  throw CommandError(app_text(ctx.app(), "calendar.addFailed"));
}

// A change of a calendar's fields; each field not given stays as it is. Given as an object, or as
// an array of the five values in this order.
struct CalendarUpdate {
  std::optional<std::string> name;
  std::optional<std::string> color;
  std::optional<bool> enabled;
  std::optional<bool> remind;
  std::optional<std::string> url;
};

// Gives the field names and their order, while the values are read by read_update. A new field has
// to be added in both, along with the array length checked there.
constexpr auto record_layout(std::type_identity<CalendarUpdate>) {
  using U = CalendarUpdate;
  return record<U>("CalendarUpdate", field<&U::name>("name"), field<&U::color>("color"),
                   field<&U::enabled>("enabled"), field<&U::remind>("remind"), field<&U::url>("url"));
}

std::expected<CalendarUpdate, std::string> read_update(const Json& value) {
  // Lets the small readers below leave from the middle of the braces that build the result. It is
  // caught in this function, so callers see a plain error value.
  struct Refused {
    std::string why;
  };
  // A null counts as a field not given, so {"name": null} leaves the name as it is; it does not
  // clear it.
  auto text = [](const Json& v, const char* key) -> std::optional<std::string> {
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) throw Refused{fmt::format("`{}` must be a string", key)};
    return v.get<std::string>();
  };
  auto flag = [](const Json& v, const char* key) -> std::optional<bool> {
    if (v.is_null()) return std::nullopt;
    if (!v.is_boolean()) throw Refused{fmt::format("`{}` must be a boolean", key)};
    return v.get<bool>();
  };
  // Static because the lambda below returns a reference, which needs an object that outlives the
  // call.
  static const Json null_value = nullptr;
  auto at = [&](const char* key, std::size_t index) -> const Json& {
    if (value.is_array()) return value[index];
    auto found = value.find(key);
    return found == value.end() ? null_value : *found;
  };
  // These checks come before any field is looked up: the array branch indexes up to 4 without a
  // check of its own, and a key can be searched for just in an object.
  if (value.is_array() && value.size() != 5) return std::unexpected("expected 5 elements");
  if (!value.is_object() && !value.is_array()) return std::unexpected("expected an object");
  try {
    // Braces read the fields in order: the first one of the wrong type is the one named.
    return CalendarUpdate{text(at("name", 0), "name"), text(at("color", 1), "color"), flag(at("enabled", 2), "enabled"),
                          flag(at("remind", 3), "remind"), text(at("url", 4), "url")};
  } catch (const Refused& refused) {
    return std::unexpected(refused.why);
  }
}

// The rules as the settings page gives them: each {pattern, projectId}, or [pattern, projectId].
struct RulesGiven {
  std::vector<RuleInput> rules;
};

// One bad entry refuses the whole list, so a part of the rules is not saved by mistake for all of
// them. An array entry must have exactly two strings; further keys of an object entry are ignored.
// An empty list is accepted.
std::expected<RulesGiven, std::string> read_rules(const Json& given) {
  std::unexpected<std::string> refused("expected a list of {pattern, projectId}");
  if (!given.is_array()) return refused;
  RulesGiven out;
  for (const auto& entry : given) {
    if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string())
      out.rules.push_back({entry[0].get<std::string>(), entry[1].get<std::string>()});
    else if (entry.is_object() && entry.contains("pattern") && entry.contains("projectId") && entry["pattern"].is_string() &&
             entry["projectId"].is_string())
      out.rules.push_back({entry["pattern"].get<std::string>(), entry["projectId"].get<std::string>()});
    else
      return refused;
  }
  return out;
}

}  // namespace
}  // namespace tovrinax::calendar

namespace tovrinax {
// These specializations stand after the readers they name and before the commands that take the
// types as arguments: a template has to be specialized before the first use that would instantiate
// it.
template <>
struct JsonKind<calendar::CalendarUpdate> : ReaderRecordKind<calendar::CalendarUpdate, calendar::read_update> {};
template <>
struct JsonKind<calendar::RulesGiven> {
  static calendar::RulesGiven read(const Json& value) {
    auto read = calendar::read_rules(value);
    if (!read) throw RecordError(read.error());
    return std::move(*read);
  }
};
template <>
struct TypeShape<calendar::RulesGiven> {
  // The wrapper is not visible to callers: the type is described as the plain list of rules.
  static std::string write(TypeShapes& shapes) { return type_shape<std::vector<calendar::RuleInput>>(shapes); }
};
}  // namespace tovrinax

namespace tovrinax::calendar {
namespace {

// Each given field is written by a statement of its own, with the link last, so the fields ahead
// of a refused link are already stored.
void update(CommandContext& ctx, Arg<"id", std::string> given_id, Arg<"update", CalendarUpdate> given) {
  auto pool = calendar_pool(ctx.app());
  const auto& id = *given_id;
  const auto& change = *given;
  auto& runtime = ctx.app().runtime();
  // A column name cannot be bound as a parameter and is put into the SQL text, so pass nothing but
  // literals from this function as the column. The value and the id are bound.
  auto set = [&](const char* column, const auto& value) {
    or_fail(runtime.run_blocking([&] {
      return calendar_db([&] {
        auto connection = pool->acquire();
        connection->execute(fmt::format("UPDATE calendars SET {} = ? WHERE id = ?", column), value, id);
      });
    }));
  };
  if (change.name) {
    auto trimmed = std::string(trim_whitespace(*change.name));
    // A blank name leaves the old one in place, unlike in add_url, where it gives the default
    // name.
    if (!trimmed.empty()) set("name", trimmed);
  }
  if (change.color) set("color", *change.color);
  // SQLite has no boolean type; the flag is stored as 0 or 1.
  if (change.enabled) set("enabled", std::int64_t{*change.enabled});
  if (change.remind) set("remind", std::int64_t{*change.remind});
  if (change.url) {
    auto link = or_fail(normalize_calendar_url(interface_language(ctx.app()), *change.url));
    auto protector = protector_of(ctx.app());
    auto sealed = seal_asked_link(ctx.app(), link);
    or_fail(runtime.run_blocking([&] {
      return calendar_db([&] {
        auto connection = pool->acquire();
        // The condition on the source keeps an imported calendar from being given a link: for such
        // an id no row matches and nothing changes.
        connection->execute("UPDATE calendars SET url = ? WHERE id = ? AND source = 'url'", sealed, id);
      });
    }));
    // The new link is stored by now and stays even if this download fails, so the result is not
    // looked at.
    runtime.run_blocking([&] { (void)sync_calendar(interface_language(ctx.app()), net::net_mode(ctx.app()), *pool, protector, id); });
  }
  emit_updated(ctx.app());
}

// An id that matches no row deletes nothing, and the command still succeeds and sends the update
// event.
void remove(CommandContext& ctx, Arg<"id", std::string> id) {
  auto pool = calendar_pool(ctx.app());
  or_fail(ctx.app().runtime().run_blocking(
      [&] { return calendar_db([&] { auto connection = pool->acquire();
        connection->execute("DELETE FROM calendars WHERE id = ?", *id); }); }));
  emit_updated(ctx.app());
}

std::vector<CalendarInfo> list(CommandContext& ctx) {
  auto pool = calendar_pool(ctx.app());
  return ctx.app().runtime().run_blocking([&] { return calendars_of(ctx.app(), *pool); });
}

CalendarSettings get_settings(CommandContext& ctx) { return load_calendar_settings(ctx.app()); }

void set_settings(CommandContext& ctx, Arg<"settings", CalendarSettings> settings) {
  auto path = settings_path(ctx.app());
  if (!path) throw CommandError(app_text(ctx.app(), "app.folderMissing"));
  // The system's words go to the log; the user reads what kind of failure it was and what to do.
  auto language = interface_language(ctx.app());
  if (auto made = platform::create_user_folders(path->parent_path()); !made)
    throw CommandError(logged_errno_failure(language, "app_lib::calendar", "calendar: the options folder could not be made", made.error()));
  // The values are brought into range before they are written, so the file holds the same values
  // that loading will give back: an interval of 2 is saved as 5.
  auto written = platform::write_file_atomic_errno(*path, to_json_value(bounded_settings(*settings)).dump(2));
  if (!platform::stands_in_place(written))
    throw CommandError(logged_errno_failure(language, "app_lib::calendar", "calendar: the options could not be written", written.error().error));
  // Whole under its name, the options are saved: only the name may not outlive a power cut.
  if (!written) LOG_WARN("app_lib::calendar", "calendar: {}; the options are kept", written.error().text);
}

// One sync of every subscription at a time: a sync asked for while one runs waits for that one
// and answers with it, instead of downloading every feed again beside it.
struct CalendarSyncFlight {
  // Guards the future below, and is held just while it is checked or replaced, not during a sync.
  std::mutex lock;
  // Shared, so that several callers can wait for the same sync. It becomes ready when the sync
  // ends, which is how a later caller knows that it may start a new one.
  std::shared_future<void> running;
};

void sync_all_once(App& app, database::ConnectionPool& pool) {
  auto flight = app.state().get_or_make<CalendarSyncFlight>();
  std::promise<void> done;
  std::shared_future<void> joined;
  {
    std::lock_guard lock(flight->lock);
    // A wait of zero seconds asks whether the last sync has ended without blocking. If it has not,
    // the caller joins it; if it has, or none has run yet, the caller puts its own future in place
    // and runs the sync itself.
    if (flight->running.valid() && flight->running.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      joined = flight->running;
    else
      flight->running = done.get_future().share();
  }
  if (joined.valid()) {
    LOG_INFO("app_lib::calendar", "calendar: a sync is under way; answering with it");
    // The wait happens after the lock is released, so other callers can still join. It tells that
    // the sync has ended, not whether its downloads succeeded.
    return joined.wait();
  }
  // Marks the sync as ended on every way out, an exception included, so that waiting callers
  // return. It is declared after the promise it refers to and is therefore destroyed first.
  struct Done {
    std::promise<void>& done;
    ~Done() { done.set_value(); }
  } finish{done};
  sync_all_calendars(interface_language(app), net::net_mode(app), pool, protector_of(app));
}

std::vector<CalendarInfo> sync_now(CommandContext& ctx) {
  auto pool = calendar_pool(ctx.app());
  ctx.app().runtime().run_blocking([&] { sync_all_once(ctx.app(), *pool); });
  emit_updated(ctx.app());
  // The list is read after the sync has ended, so a caller that joined another sync gets that
  // sync's results too.
  return ctx.app().runtime().run_blocking([&] { return calendars_of(ctx.app(), *pool); });
}

std::vector<CalendarEventItem> events(CommandContext& ctx, Arg<"from", std::string> from_text,
                                      Arg<"to", std::string> to_text) {
  auto from = command_time(ctx.app(), *from_text);
  auto to = command_time(ctx.app(), *to_text);
  auto pool = calendar_pool(ctx.app());
  // One event more than the limit is asked for, which tells a list that is exactly full from one
  // that is too long. A list that is too long is refused, not cut, so the caller does not take a
  // part for the whole.
  auto listed = or_fail(ctx.app().runtime().run_blocking(
      [&] { return list_calendar_events(*pool, from, to, database::utc_now(), max_listed_events + 1); }));
  if (listed.size() > max_listed_events) throw CommandError(app_text(ctx.app(), "calendar.tooManyToList"));
  return listed;
}

std::vector<CalendarRule> rules_list(CommandContext& ctx) {
  auto pool = calendar_pool(ctx.app());
  return or_fail(ctx.app().runtime().run_blocking([&] { return list_calendar_rules(*pool); }));
}

void rules_save(CommandContext& ctx, Arg<"rules", RulesGiven> given) {
  auto pool = calendar_pool(ctx.app());
  or_fail(ctx.app().runtime().run_blocking([&] { return save_calendar_rules(*pool, given->rules); }));
}

// A meeting's calendar event: the one linked (none when dismissed), and the events around the
// meeting's time it could be linked to, best first.
struct MeetingLinkView {
  std::optional<MeetingCalendarLink> link;
  // Tells a meeting marked as having no event from one that has simply not been linked; the link
  // is empty for both.
  bool dismissed = false;
  std::vector<CalendarEventItem> candidates;
};

constexpr auto record_layout(std::type_identity<MeetingLinkView>) {
  using V = MeetingLinkView;
  return record<V>("MeetingCalendarLinkView", field<&V::link>("link"), field<&V::dismissed>("dismissed"),
                   field<&V::candidates>("candidates"));
}

MeetingLinkView meeting_link(CommandContext& ctx, Arg<"meetingId", std::string> given_id) {
  const std::string& meeting_id = *given_id;
  auto pool = calendar_pool(ctx.app());
  return ctx.app().runtime().run_blocking([&] {
    // A failure here ends the command. The later steps look for suggestions, and when one of them
    // fails the link is returned without candidates.
    auto link = or_fail(read_meeting_calendar_link(*pool, meeting_id));
    MeetingLinkView out;
    out.dismissed = link && link->dismissed;
    if (link && !link->dismissed) out.link = std::move(*link);
    auto span = load_meeting_span(*pool, meeting_id);
    // Two checks: the first for a failed read, the second for a meeting that has no span.
    if (!span || !*span) return out;
    // The search reaches the meeting's length plus two hours to either side: for a meeting of one
    // hour created at 10:00 it runs from 07:00 to 13:00.
    auto half = (*span)->length + std::chrono::seconds(7200);
    auto listed = list_calendar_events(*pool, (*span)->created_at - half, (*span)->created_at + half, database::utc_now());
    if (!listed) return out;
    // The candidates keep the order of the ranking; the scores are used for that order and are not
    // passed on.
    for (auto& [score, event] : rank_link_candidates((*span)->created_at, (*span)->length, *listed))
      out.candidates.push_back(std::move(event));
    return out;
  });
}

// Without an event (no uid or no start) the meeting is marked as having none.
void set_meeting_link(CommandContext& ctx, Arg<"meetingId", std::string> given_id,
                      Arg<"uid", std::optional<std::string>> given_uid, Arg<"start", std::optional<std::string>> given_start) {
  auto pool = calendar_pool(ctx.app());
  const auto& meeting_id = *given_id;
  const auto& uid = *given_uid;
  const auto& start_text = *given_start;
  ctx.app().runtime().run_blocking([&] {
    // The return below leaves the lambda and not the command, so the update event is sent for a
    // dismissed link as well.
    if (!uid || !start_text) {
      or_fail(dismiss_meeting_calendar_link(*pool, meeting_id));
      return;
    }
    auto start = database::parse_rfc3339(*start_text);
    if (!start) throw CommandError(app_text(ctx.app(), "calendar.badDate"));
    // The event is looked up again among the stored occurrences, and the link is written from what
    // is found, not from the caller's values. A start of 10:00 is searched from 09:59 to 10:00 two
    // days later.
    auto listed = or_fail(list_calendar_events(*pool, *start - 60s, *start + 48h, database::utc_now()));
    auto found = find_event_occurrence(listed, *uid, *start);
    if (!found) throw CommandError(app_text(ctx.app(), "calendar.eventNotFound"));
    or_fail(upsert_meeting_calendar_link(*pool, meeting_id, *found, true));
  });
  emit_updated(ctx.app(), meeting_id);
}

void decline(CommandContext& ctx, Arg<"uid", std::string> uid, Arg<"start", std::string> start) {
  auto pool = calendar_pool(ctx.app());
  or_fail(ctx.app().runtime().run_blocking([&] { return decline_reminder(*pool, *uid, *start); }));
}

void pending_import(CommandContext& ctx, Arg<"uid", std::string> uid, Arg<"start", std::string> start) {
  // Kept in the app's state with the time it was set, and not written to the library.
  set_pending_import(*ctx.app().state().get_or_make<PendingImport>(), {*uid, *start, database::utc_now()});
}

// The file's name up to its last dot ("team.2026.ics" gives "team.2026", ".ics" stays whole).
std::string imported_calendar_name(const App& app, const std::filesystem::path& path) {
  auto name = path.filename().string();
  if (name.empty()) return app_text(app, "calendar.importedName");
  auto dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  // A file name on Linux may be any run of bytes, so it is turned into valid UTF-8 before it is
  // stored as the calendar's name.
  return utf8_lossy(name);
}

// The calendar made from the chosen file; none when the user closed the dialog.
std::optional<CalendarInfo> import_file(CommandContext& ctx) {
  auto& runtime = ctx.app().runtime();
  auto chosen = choose_file(ctx.app(), "app_lib::calendar",
                            {.title = app_text(ctx.app(), "fileDialog.calendarFile"), .filters = {{"iCalendar", {"ics"}}}});
  if (!chosen) return std::nullopt;
  auto text = runtime.run_blocking([&]() -> std::expected<std::string, std::string> {
    // A pipe or device is refused before it is waited on; a file is read to the size a feed may have.
    auto file = platform::read_regular_file(*chosen, max_feed_bytes);
    // The path is made valid UTF-8 for the messages; the file itself is opened by the original
    // path.
    auto shown = utf8_lossy(chosen->string());
    if (file.not_regular) return std::unexpected(app_text(ctx.app(), "file.notAFile", {{"path", shown}}));
    // The shift by 20 turns bytes into MiB for the message: 52428800 bytes would read as 50.
    if (file.too_large)
      return std::unexpected(app_text(ctx.app(), "file.tooLarge",
                                      {{"limit", written_number(interface_language(ctx.app()), max_feed_bytes >> 20)}, {"path", shown}}));
    // Reached after the two refusals above, so what is left is an error from the system. Its own
    // words go to the log, and the user gets a sentence for the kind of failure.
    if (!file) {
      LOG_WARN("app_lib::calendar", "calendar: the chosen file could not be read: {}", std::strerror(file.error));
      // An input/output error is the chosen file's disk or share, told by a sentence of its own.
      auto kind = read_failure_of_errno(file.error);
      if (kind == FailureKind::file_unreadable) return std::unexpected(failure_text(ctx.app(), kind));
      return std::unexpected(app_text(ctx.app(), "calendar.fileUnreadable",
                                      {{"error", failure_sentence(interface_language(ctx.app()), kind)}}));
    }
    // The join has to come before the UTF-8 check. A fold may cut "ü" into \xC3 and \xBC with a
    // line break between them, and the check would then refuse a file that is otherwise valid.
    std::string text = join_split_characters(file.bytes);
    if (!valid_utf8(text)) return std::unexpected(app_text(ctx.app(), "calendar.fileNotUtf8"));
    return text;
  });
  if (!text) throw CommandError(text.error());
  // Read here just to refuse a text that is no calendar before any row exists; the result is
  // dropped, and the text itself is handed on for storing.
  if (!read_ics_calendar(*text)) throw CommandError(app_text(ctx.app(), "calendar.notIcsFile"));
  auto pool = calendar_pool(ctx.app());
  auto id = new_calendar_id();
  or_fail(runtime.run_blocking([&] {
    return calendar_db([&] {
      auto connection = pool->acquire();
      // A calendar from a file has no link and starts with reminders off, while one added by link
      // starts with them on. Its source is what makes the link statement in update pass it by.
      connection->execute(
          "INSERT INTO calendars (id, name, source, url, color, enabled, remind, created_at) "
          "VALUES (?, ?, 'file', NULL, '#10b981', 1, 0, ?)",
          id, imported_calendar_name(ctx.app(), *chosen), database::now_time_stamp());
    });
  }));
  // Unlike the first sync of an added link, a failure to store the events fails the command.
  or_fail(runtime.run_blocking([&] {
    return store_calendar_events(
        *pool, {.language = interface_language(ctx.app()), .calendar_id = id, .text = *text, .now = database::utc_now(), .wide_window = true});
  }));
  emit_updated(ctx.app());
  auto calendars = or_fail(runtime.run_blocking([&] { return list_calendars(interface_language(ctx.app()), *pool, protector_of(ctx.app())); }));
  for (auto& info : calendars)
    if (info.id == id) return std::move(info);
  return std::nullopt;
}

// ---- the loop ----

struct LoopState {
  // Weak, so that a waiting timer does not keep the app alive. Once the app is gone the lock
  // fails, nothing more is scheduled, and the loop ends.
  std::weak_ptr<App> app;
  // The sync interval is real time, so a computer that slept past it syncs on waking.
  platform::RepeatSchedule sync;
};

// Declared ahead because schedule and tick call each other.
void tick(std::shared_ptr<LoopState> loop);

// The timer's callback does no work itself but hands the tick to spawn_blocking, since a tick may
// wait for the database and the network.
void schedule(std::shared_ptr<LoopState> loop, std::chrono::milliseconds delay) {
  auto app = loop->app.lock();
  if (!app) return;
  app->runtime().spawn_after(delay, [loop] {
    // Locked again, because the app may have gone away during the delay.
    auto app = loop->app.lock();
    if (!app) return;
    app->runtime().spawn_blocking([loop] { tick(loop); });
  });
}

// One round of the loop. Each way out, other than the app being gone, schedules the next round as
// its last step, so two rounds do not overlap.
void tick(std::shared_ptr<LoopState> loop) {
  auto app = loop->app.lock();
  if (!app) return;
  auto pool = database::library_pool(*app);
  // The library is not open yet: look again in two seconds, with no sync and no reminders until
  // then.
  if (!pool) return schedule(loop, 2000ms);
  // Read anew in each round, so a changed interval takes effect without a restart.
  auto settings = load_calendar_settings(*app);
  // While the computer is offline ran() is not called, so the sync is tried again in the next
  // round and does not wait for another full interval.
  if (loop->sync.due(std::chrono::minutes(static_cast<std::int64_t>(settings.sync_minutes))) && net::is_network_online(*app)) {
    sync_all_once(*app, *pool);
    loop->sync.ran();
    emit_updated(*app);
  }
  // Runs after the sync so that it sees the events just fetched. A failure is logged and the loop
  // goes on.
  if (auto failed = run_reminder_check(*app, *pool, database::utc_now()))
    LOG_WARN("app_lib::calendar", "calendar: reminder check failed: {}", *failed);
  schedule(loop, 30000ms);
}

}  // namespace

// A missing key keeps its default and an unknown one is ignored, but a known key of the wrong
// type, null included, refuses the whole object. Ranges are not checked here: 5000 minutes is
// accepted and later brought down by bounded_settings.
std::expected<CalendarSettings, std::string> read_calendar_settings(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("expected an object"));
  CalendarSettings settings;
  if (auto found = value.find("syncMinutes"); found != value.end()) {
    auto number = read_u32(*found);
    if (!number) return std::unexpected(std::string("`syncMinutes` must be an unsigned 32-bit number"));
    settings.sync_minutes = *number;
  }
  if (auto found = value.find("remind"); found != value.end()) {
    if (!found->is_boolean()) return std::unexpected(std::string("`remind` must be a boolean"));
    settings.remind = found->get<bool>();
  }
  if (auto found = value.find("remindLeadMinutes"); found != value.end()) {
    auto number = read_u32(*found);
    if (!number) return std::unexpected(std::string("`remindLeadMinutes` must be an unsigned 32-bit number"));
    settings.remind_lead_minutes = *number;
  }
  return settings;
}

// Does not fail: without a data folder, or with a file that is missing, is not JSON or has a value
// of the wrong type, the defaults are returned.
CalendarSettings load_calendar_settings(App& app) {
  auto path = settings_path(app);
  if (!path) return {};
  auto text = read_file(*path);
  if (!text) return {};
  // The last argument turns exceptions off, so a broken text gives a discarded value, which the
  // next line checks for.
  auto value = Json::parse(*text, nullptr, false);
  if (value.is_discarded()) return {};
  auto settings = read_calendar_settings(value);
  // Bounded here as well, since a file changed by hand may hold any number.
  return settings ? bounded_settings(*settings) : CalendarSettings{};
}

// The strings are the names the commands are called by and are part of the interface; the
// functions behind them can be renamed freely, as calendar_delete and remove show.
void register_calendar_commands(CommandTable& table) {
  table.add("calendar_test_url", task, test_url);
  table.add("calendar_import_file", task, import_file);
  table.add("calendar_add_url", task, add_url);
  table.add("calendar_update", task, update);
  table.add("calendar_delete", task, remove);
  table.add("calendar_list", task, list);
  table.add("calendar_get_settings", task, get_settings);
  table.add("calendar_set_settings", task, set_settings);
  table.add("calendar_sync_now", task, sync_now);
  table.add("calendar_events", task, events);
  table.add("calendar_decline_reminder", task, decline);
  table.add("calendar_rules_list", task, rules_list);
  table.add("calendar_rules_save", task, rules_save);
  table.add("calendar_meeting_link", task, meeting_link);
  table.add("calendar_set_meeting_link", task, set_meeting_link);
  table.add("calendar_set_pending_import", task, pending_import);
}

// The first round starts at once, without a delay. The loop's state is owned by the tasks that
// carry it and is freed with the last of them.
void start_calendar_loop(App& app) {
  auto loop = std::make_shared<LoopState>();
  loop->app = app.weak_from_this();
  app.runtime().spawn_blocking([loop] { tick(loop); });
}

}  // namespace tovrinax::calendar

namespace tovrinax {

void register_calendar(App& app) {
  calendar::register_calendar_commands(app.commands());
  // The loop can be started ahead of the database because a round that finds no pool just comes
  // back later.
  app.on_start(StartStage::before_database, [](App& app) { calendar::start_calendar_loop(app); });
}

}  // namespace tovrinax
