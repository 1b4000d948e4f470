// Who may see a meeting once it is online: levels 1 (this computer only) to 5 (anyone with the
// link), the invited people of levels 4 and 5, the checks of a requested change, when a change
// lets more people see a meeting, the questions the user answers before such a change, and the
// storing of a meeting's choice and of the default for new meetings.
#pragma once

#include "records/json.hpp"
#include "records/record.hpp"
#include "text/ui_language.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
class MeetingUploads;
namespace database {
class Connection;
class ConnectionPool;
}  // namespace database
}  // namespace tovrinax

namespace tovrinax::cloud {

enum class ShareError { not_found, emails, confirm_needed, bad_level, storage };
// "share.notFound", "share.emails", "share.confirmNeeded", "share.storage" (also for bad_level).
std::string_view share_error_key(ShareError error);

inline constexpr std::size_t max_share_emails = 20;

// The invited people of a stored `share_emails`: none when it is missing or does not read as a
// list of texts.
std::vector<std::string> read_share_emails(const std::optional<std::string>& text);

struct ShareSetting {
  std::int64_t level = 1;
  std::vector<std::string> emails;  // trimmed, lower case, no repeats; empty for levels 1 to 3
  bool operator==(const ShareSetting&) const = default;
};
constexpr auto record_layout(std::type_identity<ShareSetting>) {
  return record<ShareSetting>("ShareSetting", field<&ShareSetting::level>("level"), field<&ShareSetting::emails>("emails"));
}

// A meeting's sharing as read from its row (for a default: level and addresses only).
struct MeetingShareState {
  std::int64_t level = 1;
  std::vector<std::string> emails;
  std::optional<std::string> synced_at;
  bool on_server = false;
  bool pending = false;
  std::optional<std::string> issue;
  std::optional<std::string> link;
  std::optional<std::string> link_expires;
  bool confirmed = false;
};
// What the pages are told; whether the change was confirmed stays with the meeting.
constexpr auto record_layout(std::type_identity<MeetingShareState>) {
  using S = MeetingShareState;
  return record<S>("MeetingShareState", field<&S::level>("level"), field<&S::emails>("emails"),
                   field<&S::synced_at>("syncedAt"), field<&S::on_server>("onServer"), field<&S::pending>("pending"),
                   field<&S::issue>("issue"), field<&S::link>("link"), field<&S::link_expires>("linkExpires"));
}

// {level, emails, syncedAt, onServer, pending, issue, link, linkExpires}
Json share_state_json(const MeetingShareState& state);

// The level and the addresses checked; an absent list keeps the current addresses for levels 4 and 5.
std::expected<ShareSetting, ShareError> validate_share_setting(std::int64_t level,
                                                               const std::optional<std::vector<std::string>>& emails,
                                                               const MeetingShareState& current);
bool share_widens_access(const MeetingShareState& current, const ShareSetting& next);
bool share_change_needs_confirmation(const MeetingShareState& current, const ShareSetting& next);
// A new default: validated, then confirm_needed when it widens and `confirmed` is false.
std::expected<ShareSetting, ShareError> check_share_change(const MeetingShareState& current_default, std::int64_t level,
                                                           const std::optional<std::vector<std::string>>& emails,
                                                           bool confirmed);

std::string shorten_title_for_prompt(std::string_view title);

struct ShareConfirmTexts {
  std::string body;
  std::string yes;
  std::string cancel;
};

// A change of a meeting's sharing that may need the user's yes: the meeting's title, its sharing
// now and the checked new choice, and whether uploads can run now.
struct ShareChangeQuestion {
  std::string_view title;
  MeetingShareState current;
  ShareSetting next;
  bool online = false;
  bool sharing_available = false;
};
// None when the change needs no question. The texts are in `language`.
std::optional<ShareConfirmTexts> meeting_share_confirm_text(InterfaceLanguage language,
                                                            const ShareChangeQuestion& question);
ShareConfirmTexts default_share_confirm_text(InterfaceLanguage language, const ShareSetting& next);
ShareConfirmTexts new_link_confirm_text(InterfaceLanguage language, std::string_view title);

// ---- storage ------------------------------------------------------------------------------

// A meeting that `uploads` holds counts as pending.
std::expected<MeetingShareState, ShareError> read_meeting_share_state(database::Connection& connection,
                                                                      const MeetingUploads& uploads,
                                                                      std::string_view meeting_id);
std::expected<MeetingShareState, ShareError> load_meeting_share_state(database::ConnectionPool& pool,
                                                                      const MeetingUploads& uploads,
                                                                      std::string_view meeting_id);
// A meeting's new sharing choice as asked for; an absent list keeps the current addresses for
// levels 4 and 5. Without `confirmed` a change that needs the user's yes is refused.
struct ShareSettingChange {
  std::int64_t level = 1;
  std::optional<std::vector<std::string>> emails;
  bool confirmed = false;
};
// Checks and stores a meeting's choice in one transaction and marks it for the sharing sync;
// an unconfirmed change that needs a yes fails with confirm_needed.
std::expected<MeetingShareState, ShareError> store_meeting_share_setting(database::ConnectionPool& pool,
                                                                         const MeetingUploads& uploads,
                                                                         std::string_view meeting_id,
                                                                         const ShareSettingChange& change);

// The default of new meetings; level 1 without addresses when none is set or it cannot be used.
ShareSetting load_default_share_setting(database::ConnectionPool& pool);

// The commands meeting_share_get, meeting_share_set, meeting_share_new_link, share_default_get
// and share_default_set.
void register_share_commands(App& app);

}  // namespace tovrinax::cloud
