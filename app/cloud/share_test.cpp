/*
 * Tests the sharing rules in three layers: pure checks on levels and addresses, the wording of the
 * questions, and reading and storing against a real database in a temporary folder. The first two
 * layers build their input with the sharing helper and touch no database. The ShareStore fixture
 * sets up a fresh library for each test, and its tests change columns by raw SQL, call the
 * function under test and read the columns back. Several of these tests are sequences in which
 * each step starts from the row the previous one left, so the order of their statements matters.
 */
#include "cloud/share.hpp"

#include "cloud/sharing.hpp"
#include "database/database.hpp"
#include "database/sqlite/pool.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

namespace tovrinax::cloud {
namespace {

using Emails = std::optional<std::vector<std::string>>;

// Wraps a list so that a call can tell an explicit list, even an empty one, from std::nullopt,
// which means keep the current addresses.
Emails listed(std::vector<std::string> emails) { return emails; }

// Builds a current state from the fields the checks and texts depend on; the rest keep their
// initial values.
MeetingShareState sharing(std::int64_t level, std::vector<std::string> emails = {}, bool on_server = false,
                          std::optional<std::string> issue = std::nullopt) {
  MeetingShareState state;
  state.level = level;
  state.emails = std::move(emails);
  state.on_server = on_server;
  state.issue = std::move(issue);
  return state;
}

TEST(ShareChecks, levels_and_addresses_are_validated) {
  // Valid levels run from 1 to 5, so 0 and 6 are the nearest values outside on either side.
  EXPECT_EQ(validate_share_setting(0, {}, sharing(1)).error(), ShareError::bad_level);
  EXPECT_EQ(share_error_key(ShareError::bad_level), "share.storage");
  EXPECT_EQ(validate_share_setting(6, {}, sharing(1)).error(), ShareError::bad_level);
  // Addresses given with a level that has no list are dropped, not rejected.
  EXPECT_EQ(validate_share_setting(2, listed({"a@b.co"}), sharing(1))->emails.size(), 0u);
  // Level 4 needs at least one address, while level 5 accepts an empty list.
  EXPECT_EQ(validate_share_setting(4, listed({}), sharing(1)).error(), ShareError::emails);
  EXPECT_TRUE(validate_share_setting(5, listed({}), sharing(1)));
  // With no list given, the addresses of the current state carry over, here from level 5 to level
  // 4.
  EXPECT_EQ(validate_share_setting(4, std::nullopt, sharing(5, {"a@b.co", "c@d.co"}))->emails,
            (std::vector<std::string>{"a@b.co", "c@d.co"}));
  // Addresses are trimmed and lowercased, including the accented É, and duplicates are removed
  // after that: the first two entries become one, and order is kept.
  EXPECT_EQ(validate_share_setting(4, listed({"  Ana@Example.COM ", "ana@example.com", "ÉVA@exemple.fr"}), sharing(1))->emails,
            (std::vector<std::string>{"ana@example.com", "éva@exemple.fr"}));
  // Each entry breaks the address form in its own way: no @, an empty local part, two @ signs, no
  // dot in the domain, a trailing, doubled or leading dot, a space, a comma, a control character,
  // and a length of 255 characters.
  for (const std::string& bad : std::vector<std::string>{"ana.example.com", "@example.com", "ana@ex@ample.com", "ana@example", "ana@example.com.",
                          "ana@example..com", "ana@.example.com", "an a@example.com", "ana,b@example.com",
                          "ana@example.c\x01m", std::string(250, 'a') + "@b.co"})
    EXPECT_EQ(validate_share_setting(4, listed({bad}), sharing(1)).error(), ShareError::emails) << bad;
  EXPECT_TRUE(validate_share_setting(4, listed({"ana@a-very-long-domain-name.example.com"}), sharing(1)));

  std::vector<std::string> twenty, twenty_one;
  // Numbers 0 to 19 go to twenty and number 20 to twenty_one; the insert below then puts the first
  // twenty in front, which makes 21.
  for (int i = 0; i < 21; ++i) (i < 20 ? twenty : twenty_one).push_back(fmt::format("p{}@example.com", i));
  twenty_one.insert(twenty_one.begin(), twenty.begin(), twenty.end());
  EXPECT_TRUE(validate_share_setting(4, twenty, sharing(1)));
  EXPECT_EQ(validate_share_setting(4, twenty_one, sharing(1)).error(), ShareError::emails);
  auto repeated = twenty;
  // The limit counts addresses after duplicates are removed: P0 lowercases to the p0 already
  // listed, so 21 entries come down to 20 and pass.
  repeated.push_back("P0@example.com");
  EXPECT_EQ(validate_share_setting(4, repeated, sharing(1))->emails.size(), 20u);
}

TEST(ShareChecks, which_changes_let_more_people_see_a_meeting) {
  // Widening and needing confirmation are separate answers, because a change can need consent
  // without letting more people in.
  struct Case {
    MeetingShareState current;
    ShareSetting next;
    bool widens;
    bool needs_confirmation;
  };
  std::vector<Case> cases = {
      {sharing(2), {3, {}}, true, true},
      {sharing(3), {2, {}}, false, false},
      {sharing(4, {"a@b.co"}), {3, {}}, true, true},
      {sharing(5), {3, {}}, true, true},
      {sharing(4, {"a@b.co"}), {2, {}}, false, false},
      {sharing(4, {"a@b.co"}), {5, {"a@b.co"}}, true, true},
      {sharing(5, {"a@b.co", "c@d.co"}), {4, {"a@b.co"}}, false, false},
      {sharing(5, {"a@b.co"}), {4, {"a@b.co", "e@f.co"}}, true, true},
      {sharing(4), {4, {"a@b.co"}}, true, true},
      {sharing(3), {1, {}}, false, true},
      {sharing(1), {1, {}}, false, false},
      {sharing(1), {2, {}}, true, true},
  };
  for (const auto& [current, next, widens, needs] : cases) {
    EXPECT_EQ(share_widens_access(current, next), widens) << current.level << " -> " << next.level;
    EXPECT_EQ(share_change_needs_confirmation(current, next), needs) << current.level << " -> " << next.level;
  }
  // The same change from 1 to 2 is refused unconfirmed and accepted confirmed; narrowing from 3 to
  // 2 passes without consent.
  EXPECT_EQ(check_share_change(sharing(1), 2, {}, false).error(), ShareError::confirm_needed);
  EXPECT_TRUE(check_share_change(sharing(1), 2, {}, true));
  EXPECT_TRUE(check_share_change(sharing(3), 2, {}, false));
}

TEST(ShareTexts, questions_name_what_will_happen) {
  // The meeting is already on the server, so the question is about who can see it and not about
  // uploading.
  auto widen = meeting_share_confirm_text(InterfaceLanguage::en, {.title = "Weekly",
                                                                  .current = sharing(2, {}, true),
                                                                  .next = {3, {}},
                                                                  .online = true,
                                                                  .sharing_available = true});
  ASSERT_TRUE(widen);
  EXPECT_EQ(widen->body,
            "Let more people see this meeting?\n\nSharing for \"Weekly\": Only me \u2192 Team\n\n"
            "People in your team can see it.\nWhile you are offline, the upload waits until you switch to green.");
  EXPECT_EQ(widen->yes, "Allow");
  EXPECT_EQ(widen->cancel, "Cancel");

  // Leaving level 1 asks about the upload itself. With sharing not available, the button and the
  // last line say that the upload comes later.
  auto upload = meeting_share_confirm_text(InterfaceLanguage::en, {.title = "Weekly",
                                                                   .current = sharing(1),
                                                                   .next = {2, {}},
                                                                   .online = true,
                                                                   .sharing_available = false});
  ASSERT_TRUE(upload);
  EXPECT_TRUE(upload->body.starts_with("Upload this meeting to the server?\n\n"));
  EXPECT_NE(upload->body.find("The title, the transcript"), std::string::npos);
  EXPECT_TRUE(upload->body.ends_with("Only your account can see it.\nNothing uploads until online sync opens and you "
                                     "switch to green. Until then this is only remembered."));
  EXPECT_EQ(upload->yes, "Agree (upload later)");

  // Going back to level 1 lists each loss that applies: the server copy, the three invited people
  // and the link. Being offline adds that the deletion has to wait.
  auto back = meeting_share_confirm_text(InterfaceLanguage::en, {.title = "Weekly",
                                                                 .current = sharing(5, {"a@b.co", "c@d.co", "e@f.co"}, true),
                                                                 .next = {1, {}},
                                                                 .online = false,
                                                                 .sharing_available = false});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->body,
            "Change back to \"This computer only\"?\n\nSharing for \"Weekly\": Anyone with link \u2192 This computer "
            "only\n\nThe copy on the server is deleted. The one on this computer is not affected.\nPeople invited (3) "
            "will no longer be able to see it.\nThe link will stop working.\nThe deletion happens only while the "
            "switch is green and the online service can be reached. Until then the online copy is still there.\n"
            "Anything others already downloaded or copied cannot be taken back.");
  EXPECT_EQ(back->yes, "Keep on this computer only");

  // In this language the link question is a single line, without the header that names the meeting
  // and its levels.
  auto link = meeting_share_confirm_text(InterfaceLanguage::zh_tw, {.title = "週會",
                                                                    .current = sharing(3),
                                                                    .next = {5, {}},
                                                                    .online = true,
                                                                    .sharing_available = false});
  ASSERT_TRUE(link);
  EXPECT_EQ(link->body, "要讓有連結的人都能看嗎？（快速分享-7天後失效）");
  EXPECT_EQ(link->yes, "同意（開放後建立連結）");

  // The level stays at 3, but the issue confirm_required makes the question due again. The header
  // then shows one level name instead of an arrow between two.
  auto again = meeting_share_confirm_text(InterfaceLanguage::fr, {.title = "Hebdo",
                                                                  .current = sharing(3, {}, false, "confirm_required"),
                                                                  .next = {3, {}},
                                                                  .online = true,
                                                                  .sharing_available = true});
  ASSERT_TRUE(again);
  EXPECT_NE(again->body.find("Partage de « Hebdo » : Équipe\n\n"), std::string::npos);
  // No texts means no question: neither narrowing from 3 to 2 nor staying at level 1 asks for
  // anything.
  EXPECT_FALSE(meeting_share_confirm_text(InterfaceLanguage::en, {.title = "t",
                                                                  .current = sharing(3),
                                                                  .next = {2, {}},
                                                                  .online = true,
                                                                  .sharing_available = true}));
  EXPECT_FALSE(meeting_share_confirm_text(InterfaceLanguage::en, {.title = "t",
                                                                  .current = sharing(1),
                                                                  .next = {1, {}},
                                                                  .online = true,
                                                                  .sharing_available = true}));

  // The six further interface languages have their own texts, not English or Chinese.
  auto german = meeting_share_confirm_text(InterfaceLanguage::de, {.title = "Wochenrunde",
                                                                   .current = sharing(1),
                                                                   .next = {2, {}},
                                                                   .online = true,
                                                                   .sharing_available = true});
  ASSERT_TRUE(german);
  EXPECT_TRUE(german->body.starts_with(
      "Dieses Meeting auf den Server hochladen?\n\nFreigabe für „Wochenrunde“: Nur dieser Computer \u2192 Nur ich\n\n"))
      << german->body;
  EXPECT_EQ(german->yes, "Sicherung per Cloud-Sync");
  // The cancel label follows the language too, not just the body and the yes label.
  EXPECT_EQ(new_link_confirm_text(InterfaceLanguage::ja, "週次").cancel, "キャンセル");

  // The default's question lists the addresses in full, because later meetings are shared with
  // them without another question.
  auto preset = default_share_confirm_text(InterfaceLanguage::en, {4, {"a@b.co", "c@d.co"}});
  EXPECT_EQ(preset.body,
            "Set new meetings to “Specific people”?\n\nFrom now on the transcript and summary of every new meeting are "
            "uploaded to Mirola online automatically and shared with the people you listed, without asking again. "
            "Audio is not uploaded. Earlier meetings stay as they are.\n\nNew people: a@b.co, c@d.co");
  EXPECT_EQ(preset.yes, "Use this default");
  EXPECT_EQ(new_link_confirm_text(InterfaceLanguage::zh_cn, "周会").yes, "生成新链接");
}

TEST(ShareTexts, titles_are_shortened_to_one_plain_line) {
  // At 61 characters the first 60 are kept and an ellipsis is added; exactly 60 stay untouched.
  EXPECT_EQ(shorten_title_for_prompt(std::string(61, 'x')), std::string(60, 'x') + "\u2026");
  EXPECT_EQ(shorten_title_for_prompt(std::string(60, 'x')), std::string(60, 'x'));
  // Outer spaces go, the line break becomes a space, and U+202E, which reverses text direction, is
  // removed so that it cannot reorder the question around the title.
  EXPECT_EQ(shorten_title_for_prompt("  Plan\nreview\u202E "), "Plan review");
  // Length is counted in characters, not bytes: 會 takes three bytes in UTF-8 but counts as one, so
  // 59 of the x characters still fit.
  EXPECT_EQ(shorten_title_for_prompt("會" + std::string(60, 'x')), "會" + std::string(59, 'x') + "\u2026");
}

// A migrated library with one live and one trashed meeting.
class ShareStore : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = database::open_database(folder_.path());
    pool_ = manager_->pool();
    auto connection = pool_->acquire();
    // Both rows start the same, with sharing columns at their defaults; gone is then marked
    // deleted, so it exists in the table but must be treated as not found.
    for (const char* id : {"m1", "gone"})
      connection->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES (?, 'Weekly', 'c', 'u')", id);
    connection->execute("UPDATE meetings SET deleted_at = 'd' WHERE id = 'gone'");
  }
  // Runs before the members are destroyed, so the database is closed while its folder still
  // exists.
  void TearDown() override { database::close_database(*manager_); }
  void run(const std::string& sql) {
    auto connection = pool_->acquire();
    connection->execute_script(sql);
  }
  // SQL quote() keeps values apart in the text: a NULL reads NULL, a string comes in single quotes
  // and a number stands bare. The column name is formatted in because an identifier cannot be
  // bound as a parameter.
  std::string column(const std::string& name) {
    auto connection = pool_->acquire();
    auto row = connection->query(fmt::format("SELECT quote({}) FROM meetings WHERE id = 'm1'", name));
    row.step();
    return row.get<std::string>(0);
  }

  // Declared first and therefore destroyed last, after the pool and the manager that use files in
  // it.
  tovrinax::testing::TempDir folder_;
  std::shared_ptr<database::DatabaseManager> manager_;
  std::shared_ptr<database::ConnectionPool> pool_;
  MeetingUploads uploads_;
};

TEST_F(ShareStore, reading_follows_the_columns) {
  // A trashed meeting and an unknown id give the same error.
  EXPECT_EQ(load_meeting_share_state(*pool_, uploads_, "gone").error(), ShareError::not_found);
  EXPECT_EQ(load_meeting_share_state(*pool_, uploads_, "none").error(), ShareError::not_found);
  // Level 1 with a server id left means the online copy still has to be removed, hence pending.
  // Addresses that are not valid JSON read as an empty list instead of failing.
  run("UPDATE meetings SET share_level = 1, server_meeting_id = 's', share_emails = 'not json' WHERE id = 'm1'");
  auto removal = load_meeting_share_state(*pool_, uploads_, "m1");
  EXPECT_TRUE(removal->pending);
  EXPECT_TRUE(removal->emails.empty());
  // Without a server id, a shared level whose synced_at is NULL is pending because it still waits
  // for the sync.
  run("UPDATE meetings SET share_level = 3, server_meeting_id = NULL, share_issue = 'upload_unknown' WHERE id = 'm1'");
  EXPECT_TRUE(load_meeting_share_state(*pool_, uploads_, "m1")->pending);
  {
    // While an upload of this meeting is running, upload_unknown is hidden. The guard's scope ends
    // before the next read, where the issue shows again.
    MeetingUploadGuard uploading(uploads_, "m1");
    EXPECT_FALSE(load_meeting_share_state(*pool_, uploads_, "m1")->issue);
  }
  run("UPDATE meetings SET synced_at = 't' WHERE id = 'm1'");
  auto synced = load_meeting_share_state(*pool_, uploads_, "m1");
  EXPECT_FALSE(synced->pending);
  EXPECT_EQ(synced->issue, "upload_unknown");
  // Compares the exact text, so key names, key order and explicit nulls are all part of what is
  // tested.
  EXPECT_EQ(share_state_json(*synced).dump(),
            R"({"level":3,"emails":[],"syncedAt":"t","onServer":false,"pending":false,"issue":"upload_unknown","link":null,"linkExpires":null})");
}

TEST_F(ShareStore, storing_marks_the_meeting_for_the_sync_and_keeps_the_confirmation_rule) {
  // From level 1 to 3 without consent is refused, and the column read that follows shows that
  // nothing was written.
  EXPECT_EQ(store_meeting_share_setting(*pool_, uploads_, "m1", {.level = 3}).error(), ShareError::confirm_needed);
  EXPECT_EQ(column("share_level"), "1");
  // A confirmed change stores the cleaned addresses as JSON, records the consent and sets
  // synced_at to NULL, which leaves the meeting waiting for the sync.
  auto raised = store_meeting_share_setting(*pool_, uploads_, "m1", {.level = 4,
                                                           .emails = listed({"A@b.co", "c@d.co"}),
                                                           .confirmed = true});
  ASSERT_TRUE(raised);
  EXPECT_EQ(column("share_emails"), "'[\"a@b.co\",\"c@d.co\"]'");
  EXPECT_EQ(column("share_confirmed"), "1");
  EXPECT_EQ(column("synced_at"), "NULL");
  // Fewer people while the confirmed choice waits: the confirmation carries over.
  ASSERT_TRUE(store_meeting_share_setting(*pool_, uploads_, "m1", {.level = 4, .emails = listed({"a@b.co"})}));
  EXPECT_EQ(column("share_confirmed"), "1");
  EXPECT_EQ(store_meeting_share_setting(*pool_, uploads_, "m1", {.level = 4, .emails = listed({"a@b.co", "e@f.co"})}).error(),
            ShareError::confirm_needed);
  // Puts the row in a synced state with no open consent, so the next stores show what they change
  // and what they leave.
  run("UPDATE meetings SET synced_at = 't', share_confirmed = 0, share_issue = 'too_big' WHERE id = 'm1'");
  ASSERT_TRUE(store_meeting_share_setting(*pool_, uploads_, "m1", {.level = 4, .emails = std::nullopt}));
  EXPECT_EQ(column("synced_at"), "'t'");  // the same choice: nothing written
  // Narrowing to level 2 needs no consent. It drops the addresses, even the one passed in, and
  // clears the too_big issue.
  ASSERT_TRUE(store_meeting_share_setting(*pool_, uploads_, "m1", {.level = 2, .emails = listed({"x@y.co"})}));
  EXPECT_EQ(column("share_emails"), "NULL");
  EXPECT_EQ(column("share_issue"), "NULL");
  EXPECT_EQ(column("share_confirmed"), "0");
  // Unlike too_big, upload_unknown outlasts a store.
  run("UPDATE meetings SET share_issue = 'upload_unknown' WHERE id = 'm1'");
  ASSERT_TRUE(store_meeting_share_setting(*pool_, uploads_, "m1", {.level = 2, .confirmed = true}));
  EXPECT_EQ(column("share_issue"), "'upload_unknown'");
  EXPECT_EQ(store_meeting_share_setting(*pool_, uploads_, "gone", {.level = 2, .confirmed = true}).error(), ShareError::not_found);
}

TEST_F(ShareStore, a_write_elsewhere_that_commits_meanwhile_delays_a_store_and_is_kept) {
  auto other = pool_->acquire();
  // Takes the write lock at once, so the store below has to wait for this connection instead of
  // meeting it halfway.
  other->execute("BEGIN IMMEDIATE");
  other->execute("UPDATE meetings SET title = 'Weekly sync' WHERE id = 'm1'");
  // The other writer commits while the store waits for the write lock.
  std::thread committer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other->execute("COMMIT");
  });
  // Runs on the main thread while the lock is held; it can succeed only after the commit about 300
  // milliseconds later.
  auto stored = store_meeting_share_setting(*pool_, uploads_, "m1", {.level = 2, .confirmed = true});
  // Joined before the assertion, because a failed ASSERT_TRUE returns from the test and destroying
  // a thread that is still joinable ends the program.
  committer.join();
  ASSERT_TRUE(stored) << "the store failed";
  EXPECT_EQ(column("share_level"), "2");
  // The other writer's title is still there, so the store did not put back an older value of a
  // column it does not own.
  EXPECT_EQ(column("title"), "'Weekly sync'");
}

TEST_F(ShareStore, the_default_falls_back_to_this_computer_only) {
  // With no row stored, the default is level 1 and no addresses.
  EXPECT_EQ(load_default_share_setting(*pool_), (ShareSetting{1, {}}));
  // Level 4 is meaningless without addresses, so an unreadable list drops the default to level 1.
  // The same list under level 5 costs just the addresses, as level 5 works without them.
  run("INSERT INTO share_default (id, level, emails) VALUES (1, 4, 'nope')");
  EXPECT_EQ(load_default_share_setting(*pool_), (ShareSetting{1, {}}));
  run("UPDATE share_default SET level = 5");
  EXPECT_EQ(load_default_share_setting(*pool_), (ShareSetting{5, {}}));
  run(R"(UPDATE share_default SET level = 4, emails = '["Ana@b.co"]')");
  EXPECT_EQ(load_default_share_setting(*pool_), (ShareSetting{4, {"ana@b.co"}}));
}

}  // namespace
}  // namespace tovrinax::cloud
