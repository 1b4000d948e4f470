/*
 * Runs the people changes against a migrated library and checks the outcome mostly through the
 * people list that talk_stats builds from it, and through direct queries where a row matters. Each
 * test starts from the fixture's rows, but the steps inside a test build on one another, so their
 * order counts.
 */
#include "people/changes.hpp"
#include "talk_stats/people.hpp"
#include "testing/migrated_library.hpp"

#include <gtest/gtest.h>

namespace tovrinax::people {
namespace {

// Two meetings with speakers named 王小明 (no voiceprint), a voiceprint person "Mei" with one
// sample and a linked speaker, and a name person "Bo".
class PeopleChanges : public ::testing::Test {
 protected:
  // The second 王小明 has spaces around the name and a link to 'gone', which has no voiceprint row,
  // so it covers trimming and dead links together. "system:1" stands in both meetings for
  // different people, which catches a rename that forgets the meeting id.
  PeopleChanges() {
    lib.run(
        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'A', '2026-01-01', 'u'), "
        "('m2', 'B', '2026-01-02', 'u');"
        "INSERT INTO voiceprints (id, display_name) VALUES ('v1', 'Mei');"
        "INSERT INTO voiceprint_samples (id, voiceprint_id, embedding_model, embedding_dim, embedding, speech_seconds, "
        "origin) VALUES ('s1', 'v1', 'm', 1, x'00', 1, 'enrol');"
        "INSERT INTO speakers (meeting_id, speaker_key, display_name, voiceprint_id) VALUES "
        "('m1', 'system:1', '王小明', NULL), ('m2', 'system:3', ' 王小明 ', 'gone'), ('m1', 'mic', 'Mei', 'v1'), "
        "('m2', 'system:1', 'Bo', NULL)");
  }
  // Writes each person as key=name/number of meetings. A failure becomes the only element, so a
  // failed comparison shows its text.
  std::vector<std::string> keys() {
    auto people = talk_stats::build_people(lib.pool);
    std::vector<std::string> out;
    if (!people) return {people.error()};
    for (const auto& [summary, meetings] : *people) out.push_back(fmt::format("{}={}/{}", summary.key, summary.name, meetings.size()));
    return out;
  }
  testing::MigratedLibrary lib;
};

// A name person's key is made from the name and moves with it; a voiceprint person's key stays.
TEST_F(PeopleChanges, RenameMovesANamePersonAndKeepsAVoiceprintKey) {
  EXPECT_EQ(keys(), (std::vector<std::string>{"name:bo=Bo/1", "name:王小明=王小明/2", "vp:v1=Mei/1"}));
  // The spaces are dropped from the stored name, and the key is lower-cased: "Wang" under
  // "name:wang".
  EXPECT_EQ(rename_person(InterfaceLanguage::zh_tw, lib.pool, "name:王小明", "  Wang  "), "name:wang")
      << "the key the person goes by afterwards";
  EXPECT_EQ(keys(), (std::vector<std::string>{"name:bo=Bo/1", "name:wang=Wang/2", "vp:v1=Mei/1"}));
  EXPECT_EQ(rename_person(InterfaceLanguage::zh_tw, lib.pool, "vp:v1", "MEI LIN"), "vp:v1");
  EXPECT_EQ(keys(), (std::vector<std::string>{"name:bo=Bo/1", "name:wang=Wang/2", "vp:v1=MEI LIN/1"}));
  // The linked speaker's own row must carry the new name too, not just the voiceprint.
  EXPECT_EQ(lib.rows("SELECT display_name FROM speakers WHERE voiceprint_id = 'v1'"), "MEI LIN");
  // Changing only the letter case keeps the key and is allowed.
  EXPECT_EQ(rename_person(InterfaceLanguage::zh_tw, lib.pool, "name:wang", "WANG"), "name:wang");
}

TEST_F(PeopleChanges, RenameRefusals) {
  // Person key, requested name, expected message. 51 letters are one over the limit. "mei"
  // collides with the voiceprint person Mei despite the letter case, and "bo" is refused for v1
  // although v1 would keep its key.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"name:bo", "   ", "名稱不可為空白"},
      {"name:bo", std::string(51, 'x'), "名稱太長（最多 50 個字）"},
      {"name:nobody", "X", "找不到這個人"},
      {"name:bo", " 王小明", "已經有叫「王小明」的人，請改用合併"},
      {"name:bo", "mei", "已經有叫「mei」的人，請改用合併"},
      {"vp:v1", "bo", "已經有叫「bo」的人，請改用合併"},
  };
  // All cases share one library, so a refusal that changed a name would disturb the cases after
  // it.
  for (const auto& [key, name, error] : cases) {
    auto renamed = rename_person(InterfaceLanguage::zh_tw, lib.pool, key, name);
    ASSERT_FALSE(renamed) << key << " " << name;
    EXPECT_EQ(renamed.error(), error);
  }
  // 52 characters with the spaces but 50 without: the limit applies to the trimmed name.
  EXPECT_TRUE(rename_person(InterfaceLanguage::zh_tw, lib.pool, "name:bo", " " + std::string(50, 'y') + " "));
}

// The second merge starts from the result of the first, so by the end all four speakers belong to
// one person.
TEST_F(PeopleChanges, MergeIntoAVoiceprintPersonLeavesOnePerson) {
  EXPECT_EQ(merge_people(InterfaceLanguage::zh_tw, lib.pool, "name:王小明", "vp:v1"), "vp:v1");
  // Three speakers now count as Mei, but they sit in two meetings, and the number counts meetings.
  EXPECT_EQ(keys(), (std::vector<std::string>{"name:bo=Bo/1", "vp:v1=Mei/2"}));
  // A voiceprint person merged into a name person takes that name under its own key.
  EXPECT_EQ(merge_people(InterfaceLanguage::zh_tw, lib.pool, "vp:v1", "name:bo"), "vp:v1");
  EXPECT_EQ(keys(), (std::vector<std::string>{"vp:v1=Bo/2"}));
}

// A name pasted from a Mac (decomposed) in one meeting and typed composed in another: renaming
// the one person renames both speakers.
TEST_F(PeopleChanges, RenameReachesANameInBothUnicodeForms) {
  // The first name holds É as one code point, the second as E followed by a combining accent and
  // in capitals. The key used below is the composed lower-case form, and it has to reach both.
  lib.run("INSERT INTO speakers (meeting_id, speaker_key, display_name) VALUES ('m1', 'system:2', '\u00C9mile'), "
          "('m2', 'system:2', 'E\u0301MILE')");
  ASSERT_TRUE(rename_person(InterfaceLanguage::zh_tw, lib.pool, "name:\u00E9mile", "Emil"));
  EXPECT_EQ(lib.rows("SELECT display_name FROM speakers WHERE speaker_key = 'system:2' ORDER BY meeting_id"), "Emil\nEmil");
}

// The target's voiceprint is the one that survives, with its key and name.
TEST_F(PeopleChanges, MergeTwoVoiceprintsMovesTheSamples) {
  // v2 has a sample but no speaker in any meeting, and must still be found as a merge target.
  lib.run("INSERT INTO voiceprints (id, display_name) VALUES ('v2', 'Nan');"
          "INSERT INTO voiceprint_samples (id, voiceprint_id, embedding_model, embedding_dim, embedding, speech_seconds, "
          "origin) VALUES ('s2', 'v2', 'm', 1, x'00', 1, 'enrol')");
  EXPECT_EQ(merge_people(InterfaceLanguage::zh_tw, lib.pool, "vp:v1", "vp:v2"), "vp:v2");
  // One sample from each voiceprint, both now under v2.
  EXPECT_EQ(lib.rows("SELECT COUNT(*) FROM voiceprint_samples WHERE voiceprint_id = 'v2'"), "2");
  EXPECT_EQ(lib.rows("SELECT id FROM voiceprints"), "v2");
  // The speaker that was linked to v1 follows the merge and takes the target's name.
  EXPECT_EQ(lib.rows("SELECT display_name FROM speakers WHERE speaker_key = 'mic'"), "Nan");
}

TEST_F(PeopleChanges, MergeAndDeleteRefusals) {
  // Nobody is called x, so this also shows that the self-merge test comes before the lookups.
  EXPECT_EQ(merge_people(InterfaceLanguage::zh_tw, lib.pool, "name:x", "name:x").error(), "不能和自己合併");
  // The two missing sides give different messages: the person to merge, then the target.
  EXPECT_EQ(merge_people(InterfaceLanguage::zh_tw, lib.pool, "name:x", "vp:v1").error(), "找不到這個人");
  EXPECT_EQ(merge_people(InterfaceLanguage::zh_tw, lib.pool, "vp:v1", "name:x").error(), "找不到合併目標");
  EXPECT_EQ(delete_person_voiceprint(InterfaceLanguage::zh_tw, lib.pool, "name:bo").error(),
            "這個人沒有聲紋，只是會議裡的名稱；要移除請到該場會議把說話者改名");
  EXPECT_EQ(delete_person_voiceprint(InterfaceLanguage::zh_tw, lib.pool, "vp:none").error(), "找不到這個人");
  // Deleting the voiceprint keeps the speaker's name, which comes back as a name person.
  ASSERT_TRUE(delete_person_voiceprint(InterfaceLanguage::zh_tw, lib.pool, "vp:v1"));
  EXPECT_EQ(keys(), (std::vector<std::string>{"name:bo=Bo/1", "name:mei=Mei/1", "name:王小明=王小明/2"}));
  // The only sample belonged to v1 and has to go with it.
  EXPECT_EQ(lib.rows("SELECT COUNT(*) FROM voiceprint_samples"), "0");
}

}  // namespace
}  // namespace tovrinax::people
