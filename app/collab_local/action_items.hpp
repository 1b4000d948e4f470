// Action items: the user's to-dos hung on meetings, typed by hand or taken from the to-do lines of a
// meeting's summary, listed open first and by due date, ticked off and deleted.
#pragma once

#include "records/record.hpp"
#include "text/messages.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::database {
class ConnectionPool;
}

namespace tovrinax::collab_local {

struct NewActionItem {
  std::string meeting_id;
  std::string text;
  std::optional<std::string> owner_name;
  std::optional<std::string> due_date;
  std::optional<std::string> note;
};
constexpr auto record_layout(std::type_identity<NewActionItem>) {
  using N = NewActionItem;
  return record<N>("NewActionItem", field<&N::meeting_id>("meetingId"), field<&N::text>("text"),
                   field<&N::owner_name>("ownerName"), field<&N::due_date>("dueDate"), field<&N::note>("note"));
}

// Each key absent or null leaves its column; a blank owner, due date or note clears it.
struct ActionItemPatch {
  std::optional<std::string> text;
  std::optional<std::string> status;
  std::optional<std::string> owner_name;
  std::optional<std::string> due_date;
  std::optional<std::string> note;
};
constexpr auto record_layout(std::type_identity<ActionItemPatch>) {
  using P = ActionItemPatch;
  return record<P>("ActionItemPatch", field<&P::text>("text").defaulted(), field<&P::status>("status").defaulted(),
                   field<&P::owner_name>("ownerName").defaulted(), field<&P::due_date>("dueDate").defaulted(),
                   field<&P::note>("note").defaulted());
}

struct ActionItem {
  std::string id;
  std::string meeting_id;
  std::string text;
  std::string source;  // "manual" or "ai"
  std::string status;  // "open" or "done"
  std::optional<std::string> owner_name;
  std::optional<std::string> due_date;
  std::optional<std::string> note;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> meeting_title;
};
constexpr auto record_layout(std::type_identity<ActionItem>) {
  using A = ActionItem;
  return record<A>("ActionItem", field<&A::id>("id"), field<&A::meeting_id>("meetingId"), field<&A::text>("text"),
                   field<&A::source>("source"), field<&A::status>("status"), field<&A::owner_name>("ownerName"),
                   field<&A::due_date>("dueDate"), field<&A::note>("note"), field<&A::created_at>("createdAt"),
                   field<&A::updated_at>("updatedAt"), field<&A::meeting_title>("meetingTitle"));
}

inline std::string blank_item_text(InterfaceLanguage language) { return lookup_message(language, "actionItem.blank"); }
inline std::string bad_due_date_text(InterfaceLanguage language) { return lookup_message(language, "actionItem.badDueDate"); }
inline std::string bad_status_text(InterfaceLanguage language) { return lookup_message(language, "actionItem.badStatus"); }
inline std::string no_summary_text(InterfaceLanguage language) { return lookup_message(language, "meeting.noSummary"); }

// `text` as a calendar date written year-month-day with hyphens ("2026-02-30" is none), in the
// full form YYYY-MM-DD that sorts by date ("2026-3-5" is 2026-03-05).
std::optional<std::string> calendar_date(std::string_view text);

// The one writer of new rows: the text cleaned (500 characters), the optional texts cleaned, the
// due date checked; answers the new id.
std::expected<std::string, std::string> insert_action_item(InterfaceLanguage language, database::ConnectionPool& pool, const NewActionItem& item,
                                                           std::string_view source);

// Items of meetings not in the trash, of one meeting when given; `status` "open" (also when none)
// or "done" filters, anything else lists both. Open first, dated before undated, by due date,
// then newest first.
std::expected<std::vector<ActionItem>, std::string> list_action_items(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                     const std::optional<std::string>& meeting_id,
                                                                     const std::optional<std::string>& status);

// All of the patch or none of it; `updated_at` always moves.
std::expected<void, std::string> update_action_item(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view id,
                                                    const ActionItemPatch& patch);
std::expected<void, std::string> delete_action_item(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view id);

// A to-do of a summary: its text, and from a table's columns its owner and due date (a due that
// is no calendar day stays in the note, under its column's name, as the summary said it).
struct SummaryActionItem {
  std::string text;
  std::optional<std::string> owner_name;
  std::optional<std::string> due_date;
  std::optional<std::string> note;
  friend bool operator==(const SummaryActionItem&, const SummaryActionItem&) = default;
};
// The to-dos under the to-do headings of a summary's Markdown, in order: list items, and the rows
// of tables (the built-in templates write their action items as one).
std::vector<SummaryActionItem> parse_summary_action_items(std::string_view markdown);

// The summary's to-dos that the meeting does not have yet become items of source "ai"; answers
// how many were added.
std::expected<std::int64_t, std::string> import_action_items_from_summary(InterfaceLanguage language, database::ConnectionPool& pool,
                                                                          std::string_view meeting_id);

}  // namespace tovrinax::collab_local
