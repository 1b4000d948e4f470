#include "core/media_scope.hpp"

#include <gtest/gtest.h>

namespace tovrinax {
namespace {

using Kind = MediaRange::Kind;

// Ranges against a 1,000-byte file: the part sent is the part announced, a range that asks for
// nothing is refused, and a field the server may ignore gives the whole file.
TEST(MediaRange, answers_a_range_field_as_http_reads_it) {
  struct Case {
    std::optional<std::string_view> field;
    Kind kind;
    std::uintmax_t first = 0;
    std::uintmax_t length = 0;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, Kind::whole},
           {"bytes=0-99", Kind::part, 0, 100},
           {"bytes=999-1500", Kind::part, 999, 1},
           {"bytes=990-", Kind::part, 990, 10},
           {"bytes=-10", Kind::part, 990, 10},
           {"bytes=-5000", Kind::part, 0, 1000},
           {" Bytes = 5-9 ", Kind::part, 5, 5},
           {"bytes=5-9,", Kind::part, 5, 5},
           {"bytes=-0", Kind::unsatisfiable},
           {"bytes=1000-", Kind::unsatisfiable},
           {"bytes=1000-1500", Kind::unsatisfiable},
           {"bytes=99999999999999999999999-", Kind::unsatisfiable},
           {"bytes=1000-1001,2000-", Kind::unsatisfiable},
           {"bytes=9-5", Kind::whole},
           {"bytes=0-1,5-9", Kind::whole},
           {"bytes=", Kind::whole},
           {"bytes=a-b", Kind::whole},
           {"items=0-9", Kind::whole},
       }) {
    auto range = resolve_media_range(c.field, 1000);
    auto label = std::string(c.field.value_or("(none)"));
    EXPECT_EQ(range.kind, c.kind) << label;
    if (c.kind == Kind::part) {
      EXPECT_EQ(range.first, c.first) << label;
      EXPECT_EQ(range.length, c.length) << label;
    }
  }
  EXPECT_EQ(resolve_media_range("bytes=0-", 0).kind, Kind::unsatisfiable) << "an empty file has no bytes to give";
  EXPECT_EQ(resolve_media_range("bytes=-1", 0).kind, Kind::unsatisfiable);
}

TEST(MediaScope, a_meetings_files_lose_their_tokens_with_it) {
  MediaScope scope;
  auto kept = scope.allow("/meetings/a/audio.mp4", "a");
  auto gone = scope.allow("/meetings/b/audio.mp4", "b");
  EXPECT_EQ(scope.allow("/meetings/b/audio.mp4", "b"), gone);
  scope.revoke("b");
  EXPECT_EQ(scope.file_of(gone), std::nullopt);
  EXPECT_EQ(scope.address_of("/meetings/b/audio.mp4"), std::nullopt);
  EXPECT_EQ(scope.file_of(kept), std::filesystem::path("/meetings/a/audio.mp4"));
  // Allowed again (the meeting came back from the trash), the file gets a new token.
  EXPECT_NE(scope.allow("/meetings/b/audio.mp4", "b"), gone);
}

}  // namespace
}  // namespace tovrinax
