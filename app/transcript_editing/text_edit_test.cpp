/*
 * Checks line edits against a real migrated database: what is stored, what the transcript_edits
 * entry remembers, which edits are refused and when the event goes out. The first two tests go
 * through the fixture's edit helper, which plays a caller that owns the transaction; the last
 * calls edit_transcript_text with an event bus. Steps within a test build on each other, since
 * they share one library, so their order matters.
 */
#include "transcript_editing/text_edit.hpp"

#include "core/events.hpp"
#include "testing/migrated_library.hpp"

#include <gtest/gtest.h>

namespace tovrinax::transcript_editing {
namespace {

// A migrated library with one meeting "m1" holding the lines "t1" and "t2".
struct Library : tovrinax::testing::MigratedLibrary {
  // Both lines start without a transcript_edits entry, so the first real change to either one
  // creates it.
  Library() {
    run("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'M', 'c', 'u');"
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t1', 'm1', 'the budge', '00:01'), "
        "('t2', 'm1', 'second', '00:02')");
  }
  std::string sql(const std::string& statement) {
    auto found = rows(statement);
    return found.empty() ? "<none>" : found;
  }
  // Commits only on success, as apply_transcript_text_edit expects of its callers; a refused edit
  // leaves the scope without a commit.
  std::expected<EditedLine, std::string> edit(TextEdit edit) {
    auto connection = pool.acquire();
    database::Transaction transaction(*connection);
    auto edited = apply_transcript_text_edit(*connection, edit);
    if (edited) transaction.commit();
    return edited;
  }
  // Joins both columns into one text, such as "the budge|glossary", so one comparison covers the
  // kept original and the source.
  std::string entry(const std::string& id) {
    return sql("SELECT original_text || '|' || source FROM transcript_edits WHERE transcript_id = '" + id + "'");
  }
};

// Follows one line through its whole cycle: first change, repeat, change by the user, change by
// the glossary, return to the original.
TEST(TranscriptTextEdit, keeps_the_text_before_the_first_change_and_forgets_it_when_the_line_goes_back) {
  Library library;
  // The new text is padded with ASCII spaces and an ideographic space (U+3000); both kinds must be
  // trimmed before storing.
  auto edited = library.edit({.transcript_id = "t1", .new_text = "  the budget \u3000", .source = "glossary"});
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(edited->meeting_id, "m1");
  EXPECT_TRUE(edited->changed);
  EXPECT_EQ(library.sql("SELECT transcript FROM transcripts WHERE id = 't1'"), "the budget");
  EXPECT_EQ(library.entry("t1"), "the budge|glossary");
  std::string edited_at = library.sql("SELECT edited_at FROM transcript_edits WHERE transcript_id = 't1'");
  // Whole seconds in the form YYYY-MM-DDTHH:MM:SSZ take 20 characters; a fraction would make the
  // text longer.
  EXPECT_EQ(edited_at.size(), 20u);
  EXPECT_EQ(edited_at.back(), 'Z');

  // The same text again changes nothing.
  EXPECT_FALSE(library.edit({.transcript_id = "t1", .new_text = "the budget", .source = "user"})->changed);
  // The source stays "glossary" although the user sent the edit, because equal text returns before
  // the entry is touched.
  EXPECT_EQ(library.entry("t1"), "the budge|glossary");
  // A later change keeps the first original and takes its source; the user's mark is never taken away.
  ASSERT_TRUE(library.edit({.transcript_id = "t1", .new_text = "the budget!", .source = "user"}));
  EXPECT_EQ(library.entry("t1"), "the budge|user");
  ASSERT_TRUE(library.edit({.transcript_id = "t1", .new_text = "the budget?", .source = "glossary"}));
  EXPECT_EQ(library.entry("t1"), "the budge|user");
  // Back to the original: nothing is left to show or undo.
  ASSERT_TRUE(library.edit({.transcript_id = "t1", .new_text = "the budge", .source = "glossary"}));
  // The entry goes even though it was marked "user" and the glossary sent the edit: only the text
  // decides.
  EXPECT_EQ(library.entry("t1"), "<none>");
}

TEST(TranscriptTextEdit, refuses_empty_long_missing_and_meanwhile_changed_lines_without_writing) {
  Library library;
  std::string long_text;
  // Each character takes three bytes in UTF-8, so this is 10001 characters in 30003 bytes, one
  // character over the limit.
  for (int i = 0; i < 10001; ++i) long_text += "字";
  // Dropping three bytes removes exactly one character and leaves 10000, the longest text allowed.
  // A limit counted in bytes would refuse it.
  std::string longest = long_text.substr(3);
  struct Case {
    TextEdit edit;
    std::string error;
  } cases[] = {
      {{.transcript_id = "t1", .new_text = " \u3000 ", .source = "user"}, "文字不能是空的；要拿掉這一句請用「刪除」"},
      {{.transcript_id = "t1", .new_text = long_text, .source = "user"}, "一句最多 10,000 字"},
      {{.transcript_id = "gone", .new_text = "x", .source = "user"}, "找不到這一句（可能已被刪除）"},
      {{.transcript_id = "t1", .new_text = "x", .source = "glossary", .read_text = "the budge!"},
       stale_text_message(InterfaceLanguage::zh_tw)},
      // Each refusal is worded in the language the edit carries.
      {{.transcript_id = "gone", .new_text = "x", .source = "user", .language = InterfaceLanguage::en},
       "This line could not be found (it may have been deleted)"},
      {{.transcript_id = "t1", .new_text = "x", .source = "user", .read_text = "the budge!", .language = InterfaceLanguage::en},
       "This line was changed meanwhile; reload and try again"},
  };
  // The cases run on the same library, so a write by any of them would still be visible in the
  // checks after the loop.
  for (const auto& c : cases) {
    auto edited = library.edit(c.edit);
    ASSERT_FALSE(edited) << c.error;
    EXPECT_EQ(edited.error(), c.error);
  }
  EXPECT_EQ(library.sql("SELECT transcript FROM transcripts WHERE id = 't1'"), "the budge");
  // Appending '' turns the count into text, which is what the helper compares.
  EXPECT_EQ(library.sql("SELECT COUNT(*) || '' FROM transcript_edits"), "0");
  // 10000 characters are accepted; the text the caller read is checked exactly.
  auto accepted = library.edit({.transcript_id = "t2", .new_text = longest, .source = "user", .read_text = "second"});
  EXPECT_TRUE(accepted) << accepted.error();
}

// Covers the three outcomes of a standalone edit in turn: unchanged text, changed text and a
// refusal. The checks directly after each call rely on the listener having run by the time the
// call returns.
TEST(TranscriptTextEdit, a_standalone_edit_tells_the_pages_only_when_the_text_changed) {
  Library library;
  EventBus events;
  std::vector<Json> seen;
  events.listen("transcript-changed", [&](const Json& payload) { seen.push_back(payload); });
  // Equal text counts as success with changed false, so the result is true and yet no event
  // follows.
  ASSERT_TRUE(edit_transcript_text(library.pool, events, {.transcript_id = "t2", .new_text = "second", .source = "user"}));
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(edit_transcript_text(library.pool, events, {.transcript_id = "t2", .new_text = "2nd", .source = "user"}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (Json{{"meetingId", "m1"}}));
  EXPECT_FALSE(edit_transcript_text(library.pool, events, {.transcript_id = "t2", .new_text = "", .source = "user"}));
  // Still one: the refused empty text added no event to the one from "2nd".
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace tovrinax::transcript_editing
