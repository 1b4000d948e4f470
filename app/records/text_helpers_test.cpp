/*
 * Checks the text and file helpers mostly through tables of inputs and expected results, with the
 * failing input printed where a message is attached. The file tests work in a temporary directory
 * with real files, folders and a link. Several inputs contain NUL or malformed UTF-8 and are built
 * with care so that the literal holds exactly the intended bytes.
 */
#include "records/address_encoding.hpp"
#include "records/meeting_audio_files.hpp"
#include "records/text_lines.hpp"
#include "records/text_basics.hpp"
#include "records/unicode_case.hpp"
#include "records/whole_file.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace tovrinax {
namespace {

TEST(LowercaseUnicode, follows_the_full_rules_the_same_in_every_locale) {
  struct Case {
    std::string text, lowered;
  };
  const std::vector<Case> cases{
      {"ABC Ünï", "abc ünï"},  {"İ", "i\u0307"},         {"台中", "台中"},
      {"ΟΔΟΣ", "\u03BF\u03B4\u03BF\u03C2"},        {"IDEAS", "ideas"},        {"", ""},
      {"A\xff" "B", "a\uFFFDb"},
  };
  UErrorCode status = U_ZERO_ERROR;
  // Takes a copy of the current default locale, which is put back at the end because the setting
  // is shared by the whole process.
  icu::Locale before;
  for (const char* language : {"en", "tr"}) {
    icu::Locale::setDefault(icu::Locale(language), status);
    for (const auto& [text, lowered] : cases) EXPECT_EQ(lowercase_unicode(text), lowered) << language << ": " << text;
  }
  icu::Locale::setDefault(before, status);
}

// The two encodings differ here only in the tilde, which the query form escapes and the pairing
// form keeps. Escapes are per byte, so one Han character gives three. The explicit length of 2
// keeps the NUL, where a plain literal would end.
TEST(AddressEncoding, encodes_every_byte_outside_the_kept_set) {
  struct Case {
    std::string_view text, query, pairing;
  } cases[] = {
      {"a b~c", "a%20b%7Ec", "a%20b~c"},
      {"\n", "%0A", "%0A"},
      {"瀏", "%E7%80%8F", "%E7%80%8F"},
      {"AZaz09-._", "AZaz09-._", "AZaz09-._"},
      {"&=?/%+", "%26%3D%3F%2F%25%2B", "%26%3D%3F%2F%25%2B"},
      {std::string_view("\0\xff", 2), "%00%FF", "%00%FF"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_query_value(c.text), c.query);
    EXPECT_EQ(encode_pairing_value(c.text), c.pairing);
  }
}

// Walks the text to its end with one cursor, which each call moves past the line it returns.
std::vector<std::string> all_lines(std::string_view text) {
  LineCursor cursor{text};
  std::vector<std::string> lines;
  while (auto line = first_nonempty_line(cursor)) lines.emplace_back(*line);
  return lines;
}

TEST(FirstNonemptyLine, gives_trimmed_lines_and_skips_blank_ones) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(all_lines("\r\n  alpha  \r\n\r\nbeta"), (Lines{"alpha", "beta"}));
  EXPECT_EQ(all_lines("one\ntwo\n"), (Lines{"one", "two"}));
  EXPECT_EQ(all_lines("\u3000\t\n \n"), Lines{});
  EXPECT_EQ(all_lines(""), Lines{});
  // Only a line feed ends a line, so the carriage returns in the middle stay, while the last one
  // is trimmed as white space.
  EXPECT_EQ(all_lines("a\r\rb\r"), Lines{"a\r\rb"});
}

TEST(DateOfTimeStamp, keeps_the_first_ten_bytes_only_where_they_end_a_character) {
  EXPECT_EQ(date_of_time_stamp("2026-03-01T09:00:00Z"), "2026-03-01");
  EXPECT_EQ(date_of_time_stamp("2026-03-01"), "2026-03-01");
  EXPECT_EQ(date_of_time_stamp("2026-03"), "2026-03");
  // Nine ASCII bytes are followed by a three-byte character, so a cut after ten bytes would fall
  // inside it.
  EXPECT_EQ(date_of_time_stamp("2026-03-0一二"), "2026-03-0一二");
}

TEST(TrimWhitespace, removes_unicode_white_space_at_both_ends_only) {
  EXPECT_EQ(trim_whitespace("\u00A0\u3000 a \u3000b\u2029\v"), "a \u3000b");
  EXPECT_EQ(trim_whitespace("\u3000"), "");
  EXPECT_EQ(trim_whitespace("名字"), "名字");  // multi-byte text that merely ends like a space
}

// Extensions match in any case, but a missing, empty or longer one does not count. Part, full and
// recovered files are refused by name even though their extensions are audio ones.
TEST(IsListableAudioFile, accepts_meeting_audio_and_refuses_the_recorders_own_files) {
  for (const char* name : {"Meeting.MP3", "recording.webm", "x.tar.flac", "dir/clip.M4a"}) {
    EXPECT_TRUE(is_listable_audio_file(name)) << name;
  }
  for (const char* name : {".hidden.mp4", "audio_part2.mp4", "sources_part2.m4a", "audio_full.mp4",
                           "sources_full.m4a", "audio_recovered_1.mp4", "notes.txt", "mp3", "song.", "a.mp3x"}) {
    EXPECT_FALSE(is_listable_audio_file(name)) << name;
  }
  EXPECT_TRUE(is_listable_audio_file("Audio_full.mp4"));  // the recorder's names are matched with case
}

// A part number may carry a plus sign and may reach 4294967295, the largest unsigned 32-bit value.
// A sign without digits, a minus sign or a larger number is refused.
TEST(IsMeetingAudioPartFile, takes_the_meetings_own_audio_and_its_parts) {
  struct Case {
    std::string name;
    bool counts;
  };
  std::vector<Case> cases{
      {"audio.mp4", true},
      {"audio.m4a", true},
      {"audio_part2.MP4", true},
      {"audio_part+7.wav", true},
      {"audio_part4294967295.wma", true},
      {"audio_part.mp4", false},
      {"audio_part+.mp4", false},
      {"audio_part-2.mp4", false},
      {"audio_part99999999999.mp4", false},
      {"audio_part2.opus", false},
      {"audio2.mp4", false},
      {"sources.m4a", false},
      {"audio", false},
      {"audio_full.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_meeting_audio_part_file(std::filesystem::path("/m") / c.name), c.counts) << c.name;
}

TEST(ListMeetingAudioFiles, lists_plain_audio_files_only) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  const fs::path& folder = dir.path();
  fs::create_directories(folder / "folder.mp3");
  for (const char* name : {"a.mp3", "b.txt", "audio_part2.mp4"}) std::ofstream(folder / name) << "x";
  // The link points to a file that is itself listed, so only its being a link can keep it out.
  fs::create_symlink(folder / "a.mp3", folder / "link.mp3");

  auto files = list_meeting_audio_files(fs::directory_iterator(folder));
  EXPECT_EQ(files, std::vector<fs::path>{folder / "a.mp3"});

  std::error_code error;
  // With an error code, opening a missing folder yields the end iterator instead of throwing, and
  // the list is then empty.
  EXPECT_TRUE(list_meeting_audio_files(fs::directory_iterator(folder / "missing", error)).empty());
}

TEST(ReadFile, gives_every_byte_or_the_reason_the_file_cannot_be_read) {
  namespace fs = std::filesystem;
  testing::TempDir dir;
  // The length of 6 is given because the text holds a NUL; the carriage return and 0xFF show that
  // nothing is converted on the way.
  const std::string bytes("a\0b\r\n\xff", 6);
  std::ofstream(dir.path() / "bytes", std::ios::binary) << bytes;
  std::ofstream(dir.path() / "empty", std::ios::binary);
  struct Case {
    fs::path path;
    std::expected<std::string, std::errc> read;
  };
  const std::vector<Case> cases = {
      {dir.path() / "bytes", bytes},
      {dir.path() / "empty", std::string()},
      {dir.path() / "absent", std::unexpected(std::errc::no_such_file_or_directory)},
      {dir.path(), std::unexpected(std::errc::is_a_directory)},
      {dir.path() / "bytes" / "inside", std::unexpected(std::errc::not_a_directory)},
  };
  for (const auto& c : cases) {
    auto read = read_file(c.path);
    // Must stop the test on a mismatch, since the lines below read the value or the error from
    // both sides.
    ASSERT_EQ(read.has_value(), c.read.has_value()) << c.path;
    if (read) EXPECT_EQ(*read, *c.read) << c.path;
    else EXPECT_EQ(read.error(), std::make_error_code(c.read.error())) << c.path << ": " << read.error().message();
  }
}

TEST(SafeFileName, replaces_what_file_systems_refuse_and_trims) {
  EXPECT_EQ(safe_file_name("  a/b:c?  "), "a_b_c_");
  // All eight characters are replaced, the tab included, although it would count as white space if
  // trimming came first.
  EXPECT_EQ(safe_file_name("\"*<>|\\\t\x7f"), "________");
  // U+0085 is both a C1 control character and white space; inside a name it becomes one underscore
  // for its two bytes.
  EXPECT_EQ(safe_file_name("会议\xc2\x85记录\u3000"), "会议_记录");
  EXPECT_EQ(safe_file_name("Ünïcode ok"), "Ünïcode ok");
}

TEST(Utf8Lossy, replaces_each_malformed_sequence_by_one_replacement_character) {
  // The three UTF-8 bytes of U+FFFD.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"會議 é 🎤", "會議 é 🎤"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE6\x9C", r},                    // a character cut short
      {"\xE6\x9Cx", r + "x"},             // ... and followed by more text
      {"\xC0\xAF", r + r},                // an overlong form: two bad bytes
      {"\xED\xA0\x80", r + r + r},        // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\x80", r + r},                // stray continuation bytes
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace tovrinax
