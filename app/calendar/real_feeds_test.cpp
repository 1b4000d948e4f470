// Calendar files that nobody here wrote: the test files shipped with two packaged iCalendar
// libraries (Debian's python3-icalendar, npm's ical). Each must read, and every recurring series
// must expand to the instants that libical computes from the same file.
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "calendar/ics.hpp"
#include "testing/temp_dir.hpp"

namespace tovrinax::calendar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

using testing::read_file;

std::vector<fs::path> feed_files() {
  const char* source = std::getenv("TOVRINAX_SOURCE_DIR");
  std::vector<fs::path> folders = {
      "/usr/lib/python3/dist-packages/icalendar/tests",
      fs::path(source ? source : ".") / "tests/calendar/feeds/node_modules/ical/test",
      fs::path(source ? source : ".") / "tests/calendar/feeds/node_modules/ical/examples",
  };
  std::vector<fs::path> files;
  for (const fs::path& folder : folders) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder << " is missing: scripts/bootstrap installs it";
    if (!fs::is_directory(folder)) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".ics") files.push_back(entry.path());
    }
  }
  std::ranges::sort(files);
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

std::int64_t libical_instant(icaltimetype t, icaltimezone* zone) {
  if (t.is_date) return icaltime_as_timet_with_zone(t, nullptr);  // floating: UTC, like the pinned local zone
  return icaltime_as_timet_with_zone(t, icaltime_is_utc(t) ? icaltimezone_get_utc_timezone() : zone);
}

// libical's instants of one master event inside [from, to), less its EXDATEs and the instants
// that events with the same UID and a RECURRENCE-ID replace.
std::vector<std::int64_t> libical_series(icalcomponent* calendar, icalcomponent* master, std::int64_t from,
                                         std::int64_t to) {
  icalproperty* dtstart_property = icalcomponent_get_first_property(master, ICAL_DTSTART_PROPERTY);
  icaltimezone* zone = zone_of(calendar, dtstart_property);
  icaltimetype dtstart = icalproperty_get_dtstart(dtstart_property);
  if (zone && !dtstart.is_date) dtstart = icaltime_set_timezone(&dtstart, zone);  // so a UTC UNTIL compares as an instant
  std::set<std::int64_t> removed;
  for (icalproperty* p = icalcomponent_get_first_property(master, ICAL_EXDATE_PROPERTY); p;
       p = icalcomponent_get_next_property(master, ICAL_EXDATE_PROPERTY)) {
    icaltimezone* exdate_zone = zone_of(calendar, p);
    removed.insert(libical_instant(icalproperty_get_exdate(p), exdate_zone ? exdate_zone : zone));
  }
  std::string uid = icalcomponent_get_uid(master);
  for (icalcomponent* e = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); e;
       e = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
    icalproperty* rid = icalcomponent_get_first_property(e, ICAL_RECURRENCEID_PROPERTY);
    if (rid && icalcomponent_get_uid(e) && uid == icalcomponent_get_uid(e)) {
      removed.insert(libical_instant(icalproperty_get_recurrenceid(rid), zone_of(calendar, rid)));
    }
  }
  icalproperty* rrule = icalcomponent_get_first_property(master, ICAL_RRULE_PROPERTY);
  std::unique_ptr<icalrecur_iterator, decltype(&icalrecur_iterator_free)> it(
      icalrecur_iterator_new(icalproperty_get_rrule(rrule), dtstart), &icalrecur_iterator_free);
  std::vector<std::int64_t> instants;
  for (icaltimetype t = icalrecur_iterator_next(it.get()); it && !icaltime_is_null_time(t);
       t = icalrecur_iterator_next(it.get())) {
    std::int64_t instant = libical_instant(t, zone);
    if (instant >= to) break;
    if (instant >= from && !removed.contains(instant)) instants.push_back(instant);
  }
  return instants;
}

TEST(RealFeeds, ReadAndExpandLikeLibical) {
  const std::int64_t from = sys_seconds{sys_days{2000y / January / 1}}.time_since_epoch().count();
  const std::int64_t to = sys_seconds{sys_days{2021y / January / 1}}.time_since_epoch().count();
  std::vector<fs::path> files = feed_files();
  ASSERT_GE(files.size(), 25u);
  std::size_t series = 0, instants = 0;
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.string());
    std::string text = read_file(path);
    auto calendar = read_ics_calendar(text);
    ASSERT_TRUE(calendar.has_value()) << not_icalendar_error;
    std::vector<EventOccurrence> ours =
        expand_calendar_events(*calendar, UtcTime{seconds{from}}, UtcTime{seconds{to}}, LocalZone{"Etc/UTC"});

    std::unique_ptr<icalcomponent, decltype(&icalcomponent_free)> root(icalparser_parse_string(text.c_str()),
                                                                        &icalcomponent_free);
    ASSERT_TRUE(root);
    icalcomponent* vcalendar = icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT
                                   ? root.get()
                                   : icalcomponent_get_first_component(root.get(), ICAL_VCALENDAR_COMPONENT);
    for (icalcomponent* event = icalcomponent_get_first_component(vcalendar, ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(vcalendar, ICAL_VEVENT_COMPONENT)) {
      if (!icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) || !icalcomponent_get_uid(event) ||
          icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY)) {
        continue;
      }
      std::string uid = icalcomponent_get_uid(event);
      std::vector<std::int64_t> expected = libical_series(vcalendar, event, from, to);
      std::vector<std::int64_t> actual;
      for (const EventOccurrence& o : ours) {
        if (o.uid == uid && !o.recurrence_id) actual.push_back(o.start.time_since_epoch().count());
      }
      EXPECT_EQ(actual, expected) << uid;
      ++series;
      instants += expected.size();
    }
  }
  RecordProperty("series", static_cast<int>(series));
  RecordProperty("instants", static_cast<int>(instants));
  std::printf("compared %zu series, %zu instants, in %zu files\n", series, instants, files.size());
  EXPECT_GE(series, 6u);
}

}  // namespace
}  // namespace tovrinax::calendar
