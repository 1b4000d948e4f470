// What a phone sends along with a recording, checked before a byte of the body is stored: the
// "x-meta" header (base64url JSON with title, start time, language and length), the recording id,
// the digest and the media type; and the meeting id that a recording gets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::phone_link {

inline constexpr std::size_t max_meta_bytes = 4096;
inline constexpr std::uint64_t max_upload_bytes = 1073741824;  // 1 GiB

struct RecordingMeta {
  std::optional<std::string> title;
  std::optional<std::string> started_at;
  std::optional<std::string> language;
  std::optional<double> duration_seconds;
};

// None for a value over 4096 bytes, bad base64url, JSON that is not one object, a key given
// twice, a known key of the wrong type (null included) or anything but white space after it.
std::optional<RecordingMeta> parse_recording_meta(std::string_view header_value);

// "audio/mp4" in any ASCII letter case, with no parameters.
bool is_audio_mp4(std::string_view content_type);

// 8 to 128 bytes of ASCII letters, digits and "._:-".
bool is_valid_recording_id(std::string_view id);
// Exactly 64 hex digits (already lower-cased by the caller).
bool is_sha256_hex(std::string_view digest);

// "meeting-" and a UUID made from the computer's id, the phone's id, its recording id and the
// recording's digest: the same recording from the same phone always comes to the same meeting,
// also once the phone's records went with its removal, so that it is not taken in a second time.
std::string recording_meeting_id(std::string_view pc_id, std::string_view device_id, std::string_view recording_id,
                                 std::string_view sha256);

// A length in seconds as whole seconds: negative and NaN give 0, halves round away from zero,
// values beyond 64 bits give the largest value.
std::uint64_t whole_seconds(double seconds);

}  // namespace tovrinax::phone_link
