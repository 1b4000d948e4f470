/*
 * Turns the fields sent with an upload into checked values, and those into a meeting id. The
 * checks share no state and can run in any order; bad input comes back as an empty optional or
 * false. The length passes the parser with its sign and size unchecked, and `whole_seconds` brings
 * it into range.
 */
#include "phone_link/upload_meta.hpp"

#include "core/uuid.hpp"
#include "records/base64.hpp"
#include "records/json.hpp"
#include "records/text_basics.hpp"

#include <cmath>
#include <limits>
#include <set>

namespace tovrinax::phone_link {

std::optional<RecordingMeta> parse_recording_meta(std::string_view header_value) {
  if (header_value.size() > max_meta_bytes) return std::nullopt;
  auto decoded = decode_base64url(header_value);
  if (!decoded) return std::nullopt;
  std::set<std::string> keys;
  bool repeated = false;
  // A parsed object holds one value per key, so a repeat shows only while parsing. Depth 1 means
  // the outer object's own keys: {"x":1,"x":2} is refused though x is unknown, {"a":{"a":1}} is
  // not.
  Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == Json::parse_event_t::key && !keys.insert(parsed.get<std::string>()).second) repeated = true;
    return true;
  };
  Json root;
  try {
    root = Json::parse(*decoded, watch);  // refuses anything but white space after the value
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (repeated || !root.is_object()) return std::nullopt;
  RecordingMeta meta;
  for (const char* key : {"title", "started_at", "language"}) {
    auto found = root.find(key);
    if (found == root.end()) continue;
    if (!found->is_string()) return std::nullopt;
    std::string text = found->get<std::string>();
    // The first letter tells the three keys apart, so a new key starting with t, s or l needs a
    // fuller test.
    if (key[0] == 't') meta.title = std::move(text);
    else if (key[0] == 's') meta.started_at = std::move(text);
    else meta.language = std::move(text);
  }
  if (auto found = root.find("duration_seconds"); found != root.end()) {
    if (!found->is_number()) return std::nullopt;
    meta.duration_seconds = found->get<double>();
  }
  return meta;
}

bool is_audio_mp4(std::string_view content_type) {
  return equal_ignoring_ascii_case(content_type, "audio/mp4");
}

bool is_valid_recording_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 128) return false;
  for (char c : id) {
    // Plain ranges do not depend on the locale, and bytes of non-ASCII letters fall outside them.
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                   c == ':' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

bool is_sha256_hex(std::string_view digest) {
  if (digest.size() != 64) return false;
  for (char c : digest)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string recording_meeting_id(std::string_view pc_id, std::string_view device_id, std::string_view recording_id,
                                 std::string_view sha256) {
  // Each part led by its length, so that no two sets of parts give the same name.
  std::string name = "phone-recording";
  // "ab", "c" gives " 2:ab 1:c", while "a", "bc" gives " 1:a 2:bc". Changing the order or format
  // changes the ids of recordings already delivered.
  for (std::string_view part : {pc_id, device_id, recording_id, sha256}) {
    name += ' ';
    name += std::to_string(part.size());
    name += ':';
    name += part;
  }
  return "meeting-" + uuid_of_name(name);
}

std::uint64_t whole_seconds(double seconds) {
  // Written as a negation so that NaN, which fails every ordering comparison, also gives 0.
  if (!(seconds > 0)) return 0;
  double rounded = std::round(seconds);
  // The bound is 2^64, which a double holds exactly; converting a value that large, or infinity,
  // to 64 bits is undefined.
  if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(rounded);
}

}  // namespace tovrinax::phone_link
