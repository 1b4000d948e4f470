// The calendar's wiring: its commands, its settings file and the loop that keeps subscriptions
// fresh (a sync every `syncMinutes` while online, checked every 30 s once the database is open).
#pragma once

#include "records/record.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace tovrinax {
class App;
class CommandTable;

void register_calendar(App& app);

namespace calendar {

// "calendar_settings.json" in the data folder.
struct CalendarSettings {
  std::uint32_t sync_minutes = 15;        // 5 to 1440
  bool remind = true;
  std::uint32_t remind_lead_minutes = 1;  // at most 5
};
// Written by the record rules; read by `read_calendar_settings`, whose faults name the key.
constexpr auto record_layout(std::type_identity<CalendarSettings>) {
  using S = CalendarSettings;
  return record<S>("CalendarSettings", field<&S::sync_minutes>("syncMinutes"), field<&S::remind>("remind"),
                   field<&S::remind_lead_minutes>("remindLeadMinutes"));
}
std::expected<CalendarSettings, std::string> read_calendar_settings(const Json& value);
// Bounded; the defaults when the file is missing or unreadable.
CalendarSettings load_calendar_settings(App& app);

void register_calendar_commands(CommandTable& table);
void start_calendar_loop(App& app);

}  // namespace calendar

template <>
struct JsonKind<calendar::CalendarSettings>
    : ReaderRecordKind<calendar::CalendarSettings, calendar::read_calendar_settings> {};

}  // namespace tovrinax
