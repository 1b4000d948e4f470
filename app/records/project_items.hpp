// The items of a project's rolling summary as they are stored in project_versions (items_json,
// update_json). The desktop program writes and reads them (projects/project_records.hpp) and
// tovrinax-mcp reads the same columns, so both hold these records: the keys, their order and the
// enumeration words are a shared format.
#pragma once

#include "records/export_item_row.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::projects {

using tovrinax::ItemKind;
using tovrinax::ItemStatus;

// Only the meeting's id, title and date are certain to be there; code that uses the section, quote
// or time must handle their absence.
struct SourceRef {
  std::string meeting_id;
  std::string meeting_title;
  std::string meeting_date;
  std::optional<std::string> section;
  std::optional<std::uint64_t> section_index;
  std::optional<std::string> quote;
  std::optional<double> start_time;  // seconds into the meeting's recording
};
// Named for the pages apart from the live assistant's source, which has other fields.
constexpr auto record_layout(std::type_identity<SourceRef>) {
  // The four optional fields may be missing from an object and are written as null when absent.
  // The array form needs all seven positions.
  return record<SourceRef>("ProjectSourceRef", field<&SourceRef::meeting_id>("meetingId"),
                           field<&SourceRef::meeting_title>("meetingTitle"),
                           field<&SourceRef::meeting_date>("meetingDate"), field<&SourceRef::section>("section"),
                           field<&SourceRef::section_index>("sectionIndex"), field<&SourceRef::quote>("quote"),
                           field<&SourceRef::start_time>("startTime"));
}

// Both texts are plain strings, so an empty side is held as "" and a null in the JSON fails to
// read.
struct ItemChange {
  std::string meeting_id;
  std::string meeting_date;
  std::string before;
  std::string after;
};
constexpr auto record_layout(std::type_identity<ItemChange>) {
  return record<ItemChange>("ItemChange", field<&ItemChange::meeting_id>("meetingId"),
                            field<&ItemChange::meeting_date>("meetingDate"), field<&ItemChange::before>("before"),
                            field<&ItemChange::after>("after"));
}

// The initial kind and status serve items built in code. Neither field is defaulted in the layout,
// so stored JSON without one of them fails with "missing field" instead of taking info or noted.
struct Item {
  std::string id;
  ItemKind kind = ItemKind::info;
  std::string text;
  ItemStatus status = ItemStatus::noted;
  std::string origin_meeting_id;
  std::string origin_meeting_title;
  std::string origin_meeting_date;
  std::vector<SourceRef> sources;
  std::vector<ItemChange> history;
  std::optional<std::string> resolved_meeting_id;
};
constexpr auto record_layout(std::type_identity<Item>) {
  // Objects without "history" read as having an empty one. In the array form that default has no
  // effect, because the required position of resolvedMeetingId follows it: nine elements fail with
  // "invalid length 9, expected struct Item with 10 elements".
  return record<Item>("Item", field<&Item::id>("id"), field<&Item::kind>("kind"), field<&Item::text>("text"),
                      field<&Item::status>("status"), field<&Item::origin_meeting_id>("originMeetingId"),
                      field<&Item::origin_meeting_title>("originMeetingTitle"),
                      field<&Item::origin_meeting_date>("originMeetingDate"), field<&Item::sources>("sources"),
                      field<&Item::history>("history").defaulted(),
                      field<&Item::resolved_meeting_id>("resolvedMeetingId"));
}

// Carries the item's id because it stands outside the item, unlike ItemChange, which lies in the
// item's own history.
struct ChangedEntry {
  std::string item_id;
  std::string before;
  std::string after;
};
constexpr auto record_layout(std::type_identity<ChangedEntry>) {
  return record<ChangedEntry>("ChangedEntry", field<&ChangedEntry::item_id>("itemId"),
                              field<&ChangedEntry::before>("before"), field<&ChangedEntry::after>("after"));
}

// Entries in `changed` are records with their own texts; the other four lists hold plain strings.
struct ProgressUpdate {
  std::vector<std::string> added;
  std::vector<std::string> follow_up;
  std::vector<std::string> resolved;
  std::vector<ChangedEntry> changed;
  std::vector<std::string> warnings;
};
constexpr auto record_layout(std::type_identity<ProgressUpdate>) {
  // Only "warnings" may be left out. An update with nothing to report still needs the other four
  // keys with empty arrays, since null does not read as a list. As "warnings" comes last, a
  // four-element array reads too.
  return record<ProgressUpdate>("ProgressUpdate", field<&ProgressUpdate::added>("added"),
                                field<&ProgressUpdate::follow_up>("followUp"),
                                field<&ProgressUpdate::resolved>("resolved"),
                                field<&ProgressUpdate::changed>("changed"),
                                field<&ProgressUpdate::warnings>("warnings").defaulted());
}

}  // namespace tovrinax::projects
