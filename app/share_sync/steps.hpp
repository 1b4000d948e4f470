// The per-meeting step of a sharing pass: taking an online copy down, uploading a newly shared
// meeting, and bringing the level, invited people and link of an online copy in line with the
// meeting's setting; and the probe whether the service takes sharing at all.
#pragma once

#include "share_sync/foundation.hpp"
#include "text/ui_language.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class MeetingUploads;
}

namespace tovrinax::share_sync {

struct SyncContext {
  database::ConnectionPool& pool;
  const CloudApiContext& api;
  const net::HttpClientPair& clients;
  MeetingUploads& uploads;
  InterfaceLanguage language = InterfaceLanguage::zh_tw;  // the App's: the language an upload is marked with
};

inline constexpr std::size_t upload_limit = 52'428'800;

// Up to four rounds of take-down, upload or setting sync, each on the row read afresh.
std::expected<void, CloudError> sync_shared_meeting(const SyncContext& context, const std::string& meeting_id);

StepResult take_down_online_copy(const SyncContext& context, const std::string& meeting_id, const ShareSyncRow& row);
StepResult upload_meeting_package(const SyncContext& context, const std::string& meeting_id, const ShareSyncRow& row);
StepResult sync_share_setting(const SyncContext& context, const std::string& meeting_id, const ShareSyncRow& row);

// "en", "fr", "zh-CN", else "zh-TW": the four the service takes for a package's language.
std::string_view upload_language_code(InterfaceLanguage language);

struct NewLink {
  std::string url;
  std::optional<std::string> expires_at;
  // At least 8 bytes beginning with "https://".
  bool usable() const { return url.size() >= 8 && url.starts_with("https://"); }
};
struct Person {
  std::optional<Json> invitation_id;
  std::optional<std::string> email;
  std::string kind;
};
struct View {
  std::int64_t level = 0;
  bool can_manage = false;
  std::vector<Person> people;
  std::optional<NewLink> new_link;
};
struct ShareLinkAnswer {
  std::optional<NewLink> link;
  std::optional<std::string> reason;
};
std::optional<View> read_share_view(std::string_view body);
std::optional<ShareLinkAnswer> read_link_answer(std::string_view body);

enum class ShareLevelsProbe { unknown, supported, not_supported };
ShareLevelsProbe probe_share_levels(const CloudApiContext& context, const net::HttpClientPair& clients);

}  // namespace tovrinax::share_sync
