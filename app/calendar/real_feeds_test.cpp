// Calendar files that nobody here wrote, the test files shipped with two packaged iCalendar
// libraries (Debian's python3-icalendar, npm's ical), and our own cases: each must read, and
// every recurring series must expand to the instants that libical computes from the same file:
// DTSTART with the instants of every RRULE and RDATE, less EXDATE, EXRULE and moved instances.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

#include "calendar/ics.hpp"
#include "testing/calendar_cases.hpp"
#include "testing/temp_dir.hpp"

namespace tovrinax::calendar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

struct FeedFile {
  fs::path path;
  UtcTime from;
  UtcTime to;
  std::string local_zone;
};

std::vector<FeedFile> feed_files() {
  const char* source = std::getenv("TOVRINAX_SOURCE_DIR");
  std::vector<fs::path> folders = {
      "/usr/lib/python3/dist-packages/icalendar/tests",
      fs::path(source ? source : ".") / "tests/calendar/feeds/node_modules/ical/test",
      fs::path(source ? source : ".") / "tests/calendar/feeds/node_modules/ical/examples",
  };
  std::vector<FeedFile> files;
  for (const fs::path& folder : folders) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder << " is missing: scripts/bootstrap installs it";
    if (!fs::is_directory(folder)) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() != ".ics") continue;
      files.push_back({entry.path(), sys_days{2000y / January / 1}, sys_days{2031y / January / 1}, "Etc/UTC"});
    }
  }
  std::ranges::sort(files, {}, &FeedFile::path);
  for (const testing::CalendarCase& c : testing::calendar_cases()) {
    if (!c.error && !c.libical_differs) files.push_back({c.ics, c.window_start, c.window_end, c.local_zone.name});
  }
  return files;
}

// The zone libical gives a property's TZID: the file's VTIMEZONE, else the system database.
icaltimezone* zone_of(icalcomponent* calendar, icalproperty* property) {
  icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
  if (!tzid) return nullptr;
  const char* name = icalparameter_get_tzid(tzid);
  if (icaltimezone* zone = icalcomponent_get_timezone(calendar, name)) return zone;
  return icaltimezone_get_builtin_timezone(name);
}

struct LibicalSeries {
  icalcomponent* calendar;
  icalcomponent* master;
  icaltimezone* local;  // where floating times and dates are placed, like the pinned local zone
  icaltimetype dtstart;
  icaltimezone* zone;   // DTSTART's

  std::int64_t instant(icaltimetype t, icaltimezone* in) const {
    if (t.is_date) return icaltime_as_timet_with_zone(t, local);
    if (icaltime_is_utc(t)) return icaltime_as_timet_with_zone(t, icaltimezone_get_utc_timezone());
    return icaltime_as_timet_with_zone(t, in ? in : (zone ? zone : local));
  }

  // A date in RDATE or EXDATE of a series with a time of day names that day at the series' time
  // (libical compares an EXDATE date by the day alone).
  icaltimetype on_series_time(icaltimetype t) const {
    if (!t.is_date || dtstart.is_date) return t;
    t.is_date = 0;
    t.hour = dtstart.hour;
    t.minute = dtstart.minute;
    t.second = dtstart.second;
    if (icaltime_is_utc(dtstart)) t.zone = icaltimezone_get_utc_timezone();
    return t;
  }

  // Every instant of every rule of `kind` (RRULE or EXRULE) before `to`.
  std::set<std::int64_t> rule_instants(icalproperty_kind kind, std::int64_t to) const {
    std::set<std::int64_t> instants;
    for (icalproperty* p = icalcomponent_get_first_property(master, kind); p;
         p = icalcomponent_get_next_property(master, kind)) {
      struct icalrecurrencetype rule = kind == ICAL_RRULE_PROPERTY ? icalproperty_get_rrule(p) : icalproperty_get_exrule(p);
      std::unique_ptr<icalrecur_iterator, decltype(&icalrecur_iterator_free)> it(icalrecur_iterator_new(rule, dtstart),
                                                                                  &icalrecur_iterator_free);
      for (icaltimetype t = icalrecur_iterator_next(it.get()); it && !icaltime_is_null_time(t);
           t = icalrecur_iterator_next(it.get())) {
        std::int64_t at = instant(t, zone);
        if (at >= to) break;
        instants.insert(at);
      }
    }
    return instants;
  }

  std::vector<std::int64_t> starts(std::int64_t from, std::int64_t to, std::int64_t length) const {
    std::set<std::int64_t> all = rule_instants(ICAL_RRULE_PROPERTY, to);
    all.insert(instant(dtstart, zone));
    for (icalproperty* p = icalcomponent_get_first_property(master, ICAL_RDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(master, ICAL_RDATE_PROPERTY)) {
      struct icaldatetimeperiodtype value = icalproperty_get_rdate(p);
      icaltimetype t = icaltime_is_null_time(value.time) ? value.period.start : value.time;
      all.insert(instant(on_series_time(t), zone_of(calendar, p)));
    }
    std::set<std::int64_t> removed = rule_instants(ICAL_EXRULE_PROPERTY, to);
    for (icalproperty* p = icalcomponent_get_first_property(master, ICAL_EXDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(master, ICAL_EXDATE_PROPERTY)) {
      removed.insert(instant(on_series_time(icalproperty_get_exdate(p)), zone_of(calendar, p)));
    }
    std::string uid = icalcomponent_get_uid(master);
    for (icalcomponent* e = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); e;
         e = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
      icalproperty* rid = icalcomponent_get_first_property(e, ICAL_RECURRENCEID_PROPERTY);
      if (rid && icalcomponent_get_uid(e) && uid == icalcomponent_get_uid(e)) {
        removed.insert(instant(icalproperty_get_recurrenceid(rid), zone_of(calendar, rid)));
      }
    }
    std::vector<std::int64_t> kept;
    for (std::int64_t at : all) {
      if (at + length > from && at < to && !removed.contains(at)) kept.push_back(at);
    }
    return kept;
  }
};

// Series that libical cannot be asked about the way we read them: a value it refused (it keeps
// an X-LIC-ERROR in its place), or a rule that repeats more often than daily.
bool comparable(icalcomponent* event) {
  if (icalcomponent_get_first_property(event, ICAL_XLICERROR_PROPERTY)) return false;
  for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY); p;
       p = icalcomponent_get_next_property(event, ICAL_RRULE_PROPERTY)) {
    if (icalproperty_get_rrule(p).freq < ICAL_DAILY_RECURRENCE) return false;
  }
  return true;
}

TEST(RealFeeds, ReadAndExpandLikeLibical) {
  std::vector<FeedFile> files = feed_files();
  ASSERT_GE(files.size(), 40u);
  std::size_t series = 0, instants = 0, with_rdate = 0, with_rules = 0;
  for (const FeedFile& file : files) {
    SCOPED_TRACE(file.path.string());
    std::string text = tovrinax::testing::read_file(file.path);
    auto calendar = read_ics_calendar(text);
    ASSERT_TRUE(calendar.has_value()) << not_icalendar_error;
    std::vector<EventOccurrence> ours = expand_calendar_events(*calendar, file.from, file.to, LocalZone{file.local_zone});

    std::unique_ptr<icalcomponent, decltype(&icalcomponent_free)> root(icalparser_parse_string(text.c_str()),
                                                                        &icalcomponent_free);
    if (!root) continue;  // a text only our reader takes (a byte-order mark before the calendar)
    icalcomponent* vcalendar = icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT
                                   ? root.get()
                                   : icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT);
    if (!vcalendar) continue;
    for (icalcomponent* event = icalcomponent_get_first_component(vcalendar, ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(vcalendar, ICAL_VEVENT_COMPONENT)) {
      bool has_rule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) != nullptr;
      bool has_rdate = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY) != nullptr;
      if ((!has_rule && !has_rdate) || !icalcomponent_get_uid(event) ||
          icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) ||
          icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED || !comparable(event)) {
        continue;
      }
      icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
      LibicalSeries libical{vcalendar, event, icaltimezone_get_builtin_timezone(file.local_zone.c_str()),
                            icalproperty_get_dtstart(dtstart), zone_of(vcalendar, dtstart)};
      if (libical.zone && !libical.dtstart.is_date) libical.dtstart = icaltime_set_timezone(&libical.dtstart, libical.zone);
      std::string uid = icalcomponent_get_uid(event);
      // Ours, for the same series: its occurrences that no moved instance gave.
      std::vector<std::int64_t> actual;
      std::int64_t length = 0;
      for (const EventOccurrence& o : ours) {
        if (o.uid != uid || o.recurrence_id) continue;
        actual.push_back(o.start.time_since_epoch().count());
        length = std::max<std::int64_t>(length, (o.end - o.start).count());
      }
      std::vector<std::int64_t> expected =
          libical.starts(file.from.time_since_epoch().count(), file.to.time_since_epoch().count(), length);
      EXPECT_EQ(actual, expected) << uid;
      ++series;
      instants += expected.size();
      if (has_rdate) ++with_rdate;
      if (icalcomponent_count_properties(event, ICAL_RRULE_PROPERTY) > 1) ++with_rules;
    }
  }
  RecordProperty("series", static_cast<int>(series));
  RecordProperty("instants", static_cast<int>(instants));
  std::printf("compared %zu series (%zu with RDATE, %zu with several rules), %zu instants, in %zu files\n", series,
              with_rdate, with_rules, instants, files.size());
  EXPECT_GE(series, 12u);
  EXPECT_GE(with_rdate, 2u);
  EXPECT_GE(with_rules, 1u);
}

}  // namespace
}  // namespace tovrinax::calendar
