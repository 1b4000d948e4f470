// The phone-link store "state.json" in the phone-link folder: the switch, the port, this
// computer's id, the paired phones (their device keys only as SHA-256), the recordings received
// from phones and the summary options for them. Reading is lenient (missing keys take their
// defaults); writing goes through a temporary file and a rename.
#pragma once

#include "records/json.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::phone_link {

struct PairedDevice {
  std::string device_id;  // "id" in the file
  std::string name;
  std::string key_sha256;
  std::string paired_at;
  std::optional<std::string> last_seen;
  bool see_all = false;
};

struct PhoneUpload {
  std::string device_id;
  std::string recording_id;
  std::string sha256;
  std::string meeting_id;  // the received file is this id with ".m4a"
  std::string title;
  std::string started_at;
  std::string language;
  std::uint64_t duration_seconds = 0;
  bool imported = false;
  // Why its import ended without a meeting, in the words the phone is shown; none otherwise.
  std::optional<std::string> failure;
};

struct PhoneLinkStore {
  bool enabled = false;
  std::uint16_t port = 0;
  std::string pc_id;
  std::vector<PairedDevice> devices;
  std::vector<PhoneUpload> uploads;
  std::optional<bool> auto_summary;
  std::optional<std::string> summary_language;
};

inline constexpr std::size_t max_kept_uploads = 5000;

Json phone_link_store_json(const PhoneLinkStore& store);
// Lenient: a key of the wrong type or missing takes its default; an error only for text that is
// no JSON object.
std::expected<PhoneLinkStore, std::string> parse_phone_link_store(std::string_view text);

// A missing or unreadable file gives the default store; one that does not parse is set aside as
// "state.bad" (`warn` hears why) and the default store is returned.
PhoneLinkStore load_phone_link_store(const std::filesystem::path& path,
                                     const std::function<void(const std::string&)>& warn);
std::expected<void, std::string> save_phone_link_store(const std::filesystem::path& path, const PhoneLinkStore& store);

// Replaces the same recording of the same phone, drops the oldest imported uploads while 5000 or
// more are kept, then appends.
void add_phone_upload(PhoneLinkStore& store, PhoneUpload upload);
const PhoneUpload* find_upload(const PhoneLinkStore& store, std::string_view device_id, std::string_view recording_id);

}  // namespace tovrinax::phone_link
