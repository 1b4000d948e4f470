/*
 * Pins down the upload checks and the meeting id by calling them directly with literal values,
 * with no server or stored state. Headers are mostly built from readable JSON by `meta_header`;
 * those with faulty base64url are written out by hand. Many refused values sit right beside an
 * accepted one, so a shifted limit shows up.
 */
#include "phone_link/upload_meta.hpp"

#include "phone_link/pairing.hpp"
#include "records/base64.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace tovrinax::phone_link {
namespace {

std::string meta_header(std::string_view json) { return encode_base64url(json); }

TEST(PhoneUploadMeta, reads_the_four_keys_and_ignores_others) {
  auto meta = parse_recording_meta(
      meta_header(R"({"title":"Weekly","started_at":"2026-03-01 10:00:00+02:00","language":"zh-tw","duration_seconds":12.5,"x":1})"));
  // Stops the test here on a refusal, since the lines below dereference the optional.
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->title, "Weekly");
  EXPECT_EQ(meta->started_at, "2026-03-01 10:00:00+02:00");
  EXPECT_EQ(meta->language, "zh-tw");
  EXPECT_EQ(meta->duration_seconds, 12.5);
  auto empty = parse_recording_meta(meta_header("{}"));
  ASSERT_TRUE(empty);
  // A missing key leaves the field without a value, which differs from an empty title.
  EXPECT_FALSE(empty->title);
}

TEST(PhoneUploadMeta, refuses_bad_headers) {
  // The JSON is 13 bytes, one more than four groups of three, so its full padding is two signs.
  // Headers are accepted with or without it.
  const std::string padded = meta_header(R"({"title":"a"})") + "==";
  EXPECT_TRUE(parse_recording_meta(padded));
  // "e30" encodes the two bytes of "{}"; "e31" differs only in bits that no byte uses, so
  // accepting it would give one value two spellings.
  const std::string refused[] = {
      "",                                        // no JSON at all
      meta_header(R"({"title":null})"),          // null is a wrong type
      meta_header(R"({"title":"a","title":"b"})"),
      meta_header(R"({"duration_seconds":"3"})"),
      meta_header(R"({"title":"a"} x)"),
      meta_header(R"(["title"])"),
      "e30+",  // "{}" with a character of the standard alphabet
      "e30/",
      "e31",   // unused low bits set
      std::string(4097, 'A'),
  };
  for (const auto& header : refused) EXPECT_FALSE(parse_recording_meta(header)) << header;
}

TEST(PhoneUploadMeta, checks_the_upload_fields) {
  EXPECT_TRUE(is_audio_mp4("audio/mp4"));
  EXPECT_TRUE(is_audio_mp4("AUDIO/MP4"));
  EXPECT_FALSE(is_audio_mp4("audio/mp4; codecs=aac"));
  EXPECT_FALSE(is_audio_mp4("audio/mpeg"));

  // Holds all four permitted punctuation marks; the lengths 7, 8, 128 and 129 below then test both
  // sides of each limit.
  EXPECT_TRUE(is_valid_recording_id("rec:2026.03_01-a"));
  EXPECT_TRUE(is_valid_recording_id(std::string(8, 'a')));
  EXPECT_TRUE(is_valid_recording_id(std::string(128, 'a')));
  EXPECT_FALSE(is_valid_recording_id(std::string(7, 'a')));
  EXPECT_FALSE(is_valid_recording_id(std::string(129, 'a')));
  // Nine characters long, so only the slash can refuse it.
  EXPECT_FALSE(is_valid_recording_id("abcd/efgh"));

  EXPECT_TRUE(is_sha256_hex(std::string(64, 'f')));
  // Fails on length alone, the next on its letters alone.
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'f')));
  EXPECT_FALSE(is_sha256_hex(std::string(64, 'g')));
}

TEST(PhoneUploadMeta, rounds_lengths_to_whole_seconds) {
  // 12.5 and 2.5 tell rounding away from zero from rounding to even, which would give 12 and 2.
  const std::pair<double, std::uint64_t> cases[] = {
      {-3, 0}, {0.4, 0}, {12.5, 13}, {2.5, 3}, {1e30, UINT64_MAX}, {std::nan(""), 0}};
  for (const auto& [seconds, expected] : cases) EXPECT_EQ(whole_seconds(seconds), expected) << seconds;
}

// One recording keeps its meeting id from one delivery to the next; any other computer, phone,
// recording id or audio gives another, also when two parts only trade characters at their border.
TEST(PhoneRecordingMeetingId, one_recording_one_id_and_every_part_counts) {
  const std::string sha(64, 'a');
  const std::string base = recording_meeting_id("pc-1", "phone-0001", "rec-00000001", sha);
  EXPECT_EQ(base, recording_meeting_id("pc-1", "phone-0001", "rec-00000001", sha));
  // The third group starts with the UUID version, 8, and the fourth with the variant, one of 8, 9,
  // a or b.
  EXPECT_TRUE(std::regex_match(base, std::regex("meeting-[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << base;
  // A set drops equal ids, so a size of seven proves that all differ. The last two entries join to
  // the same characters as the base: "phone-0001r" and "ec-00000001" have lengths 11 and 11
  // instead of 10 and 12, and only those lengths separate them.
  const std::set<std::string> ids = {
      base,
      recording_meeting_id("pc-2", "phone-0001", "rec-00000001", sha),
      recording_meeting_id("pc-1", "phone-0002", "rec-00000001", sha),
      recording_meeting_id("pc-1", "phone-0001", "rec-00000002", sha),
      recording_meeting_id("pc-1", "phone-0001", "rec-00000001", std::string(64, 'b')),
      recording_meeting_id("pc-1", "phone-0001r", "ec-00000001", sha),
      recording_meeting_id("", "pc-1phone-0001", "rec-00000001", sha),
  };
  EXPECT_EQ(ids.size(), 7u);
}

}  // namespace
}  // namespace tovrinax::phone_link
