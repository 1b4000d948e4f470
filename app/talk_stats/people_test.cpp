#include "talk_stats/people.hpp"
#include "talk_stats/project_stats.hpp"
#include "testing/migrated_library.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::talk_stats {
namespace {

// "Zoë" is stored composed; the speakers below may name her with an e and a combining diaeresis.
std::vector<VoiceprintName> library() { return {{"v1", "Alice"}, {"v2", "BOB"}, {"v3", "Zo\u00EB"}}; }

TEST(PersonKeys, LinkThenNameThenNobody) {
  const std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::string("Someone else"), std::string("v1"), std::string("vp:v1")},
      {std::string("  bob "), std::nullopt, std::string("vp:v2")},
      {std::string("Carol"), std::string("gone"), std::string("name:carol")},
      {std::nullopt, std::string("gone"), std::nullopt},
      {std::string(" ÉMILE "), std::nullopt, std::string("name:émile")},
      // Typed on a Mac, a name arrives decomposed: the same person as the composed spelling.
      {std::string("E\u0301mile"), std::nullopt, std::string("name:\u00E9mile")},
      {std::string("ZOE\u0308"), std::nullopt, std::string("vp:v3")},
      // Typed with a Japanese input method's full-width letters: the same person.
      {std::string("\uFF21\uFF2C\uFF29\uFF23\uFF25"), std::nullopt, std::string("vp:v1")},
      {std::string("\uFF23\uFF41\uFF52\uFF4F\uFF4C"), std::nullopt, std::string("name:carol")},
      // Pasted with the direction marks of right-to-left text or a zero-width space around it.
      {std::string("\u200F\u0623\u062D\u0645\u062F\u200F"), std::nullopt, std::string("name:\u0623\u062D\u0645\u062F")},
      {std::string("\u200Balice "), std::nullopt, std::string("vp:v1")},
      {std::string("\u200F\u200B"), std::nullopt, std::nullopt},
      {std::string("   "), std::nullopt, std::nullopt},
  };
  for (const auto& [name, voiceprint, key] : cases)
    EXPECT_EQ(person_key_for(name, voiceprint, library()), key) << name.value_or("<none>");
}

// A library with meetings, speakers and timed lines; people are read back through build_people.
class PeopleLibrary : public ::testing::Test {
 protected:
  void meeting(const std::string& id, const std::string& created, bool trashed = false) {
    lib.run("INSERT INTO meetings (id, title, created_at, updated_at, deleted_at) VALUES ('" + id + "', 'T " + id +
            "', '" + created + "', 'u', " + (trashed ? "'x'" : "NULL") + ")");
  }
  void speaker(const std::string& meeting, const std::string& key, const std::string& name,
               const std::string& voiceprint = "NULL") {
    lib.run("INSERT INTO speakers (meeting_id, speaker_key, display_name, voiceprint_id) VALUES ('" + meeting + "', '" +
            key + "', " + name + ", " + voiceprint + ")");
  }
  void line(const std::string& meeting, const std::string& key, double start, double end, const std::string& text) {
    lib.run(fmt::format("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, "
                        "audio_end_time, speaker) VALUES ('{}-{}', '{}', '{}', '0', {}, {}, '{}')",
                        meeting, ++lines, meeting, text, start, end, key));
  }
  const Person* person(const std::vector<Person>& people, const std::string& key) {
    for (const auto& p : people)
      if (p.first.key == key) return &p;
    return nullptr;
  }
  testing::MigratedLibrary lib;
  int lines = 0;
};

TEST_F(PeopleLibrary, NamesAcrossMeetingsMakeOnePersonWithFiguresPerMeeting) {
  lib.run("INSERT INTO voiceprints (id, display_name) VALUES ('v1', 'Zed'), ('v2', '')");
  lib.run("INSERT INTO voiceprint_samples (id, voiceprint_id, embedding_model, embedding_dim, embedding, speech_seconds, "
          "origin) VALUES ('s1', 'v1', 'm', 1, x'00', 1, 'enrol'), ('s2', 'v1', 'other', 1, x'00', 1, 'enrol')");
  meeting("m1", "2026-01-01");
  meeting("m2", "2026-02-01");
  meeting("m3", "2026-03-01", true);
  speaker("m1", "system:1", "' Alice '");
  speaker("m2", "system:1", "'alice'");
  speaker("m2", "system:2", "'alice'");
  speaker("m3", "system:1", "'Alice'");
  speaker("m3", "system:2", "'Trashed only'");
  line("m1", "system:1", 0, 30, "hi there");
  line("m1", "mic", 30, 60, "hello");
  line("m2", "system:1", 0, 30, "one two three four five six seven eight nine ten");
  line("m2", "system:2", 30, 60, "eleven twelve");
  line("m2", "mic", 60, 90, "me");

  auto people = build_people(lib.pool);
  ASSERT_TRUE(people) << people.error();
  ASSERT_EQ(people->size(), 2u);  // the nameless voiceprint and the name used only in the trash are gone
  const auto* alice = person(*people, "name:alice");
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->first.name, "alice");  // the spelling of the latest meeting that is not in the trash
  EXPECT_EQ(alice->first.meeting_count, 2u);
  EXPECT_DOUBLE_EQ(alice->first.talk_seconds, 90);
  EXPECT_EQ(alice->first.last_meeting_at, "2026-02-01");
  const auto& second = alice->second[1];
  EXPECT_EQ(second.speaker_keys, (std::vector<std::string>{"system:1", "system:2"}));
  EXPECT_DOUBLE_EQ(second.talk_seconds, 60);
  EXPECT_DOUBLE_EQ(second.share, 60.0 / 90.0);
  EXPECT_EQ(second.segments, 2u);
  EXPECT_DOUBLE_EQ(second.units_per_minute.value(), 12.0);  // (10 + 2) words over one minute
  EXPECT_DOUBLE_EQ(alice->second[0].units_per_minute.value(), 4.0);

  const auto* zed = person(*people, "vp:v1");
  ASSERT_NE(zed, nullptr);
  EXPECT_EQ(zed->first.sample_count, 2);
  EXPECT_EQ(zed->first.meeting_count, 0u);
  EXPECT_FALSE(zed->first.last_meeting_at);
  auto listed = order_people_for_list(*people);
  EXPECT_EQ(listed.back().key, "vp:v1");  // without meetings, after everybody with one
  EXPECT_EQ(find_person(InterfaceLanguage::zh_tw, lib.pool, "vp:v2").error(), "找不到這個人");
  EXPECT_EQ(find_person(InterfaceLanguage::zh_tw, lib.pool, "name:Alice").error(), "找不到這個人");
}

// A name written composed in one meeting and decomposed in another (as pasted from a Mac) is one
// person, named as the latest meeting spelled it.
TEST_F(PeopleLibrary, OneNameInTwoUnicodeFormsIsOnePerson) {
  meeting("m1", "2026-01-01");
  meeting("m2", "2026-02-01");
  speaker("m1", "system:1", "'\u00C9mile'");
  speaker("m2", "system:1", "'E\u0301mile'");
  auto people = build_people(lib.pool);
  ASSERT_TRUE(people) << people.error();
  ASSERT_EQ(people->size(), 1u);
  EXPECT_EQ(people->front().first.key, "name:\u00E9mile");
  EXPECT_EQ(people->front().first.meeting_count, 2u);
  EXPECT_EQ(people->front().first.name, "E\u0301mile");  // as the latest meeting wrote it
}

// A person's meetings carry their title, date and project whether the speaker was named or only
// linked to a voiceprint; meetings no named or linked speaker talked in are not theirs.
TEST_F(PeopleLibrary, PersonMeetingsCarryTheirProjectForNamedAndLinkedSpeakers) {
  lib.run("INSERT INTO voiceprints (id, display_name) VALUES ('v1', 'Zed')");
  lib.run("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p1', 'Roadmap', 'c', 'u')");
  meeting("in-project", "2026-01-01");
  meeting("loose", "2026-02-01");
  meeting("nameless", "2026-03-01");
  lib.run("INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES ('in-project', 'p1', 'a')");
  speaker("in-project", "system:1", "NULL", "'v1'");
  speaker("loose", "system:1", "'Zed'", "'v1'");
  speaker("loose", "system:2", "'Bea'");
  speaker("nameless", "system:1", "'  '");
  line("in-project", "system:1", 0, 10, "hello");

  auto people = build_people(lib.pool);
  ASSERT_TRUE(people) << people.error();
  std::vector<std::string> seen;
  for (const auto& [summary, meetings] : *people)
    for (const auto& m : meetings)
      seen.push_back(fmt::format("{} {} {} {} {}", summary.key, m.meeting_id, m.title, m.date,
                                 m.project_name.value_or("-")));
  EXPECT_EQ(seen, (std::vector<std::string>{"name:bea loose T loose 2026-02-01 -",
                                            "vp:v1 in-project T in-project 2026-01-01 Roadmap",
                                            "vp:v1 loose T loose 2026-02-01 -"}));
}

// The list reads the meetings, and their lines, of named or linked speakers only, each meeting
// found by its id: walking the meetings or the lines instead reads the whole library.
TEST_F(PeopleLibrary, PeopleQueriesFindTheirMeetingsAndLinesByTheMeetingId) {
  auto connection = lib.pool.acquire();
  const std::pair<std::string, std::string> cases[] = {
      {people_meetings_query(), "SEARCH m USING INDEX sqlite_autoindex_meetings_1 (id=?)"},
      {"SELECT meeting_id, audio_start_time, audio_end_time, speaker, transcript FROM transcripts\nWHERE "
       "audio_start_time IS NOT NULL AND audio_end_time IS NOT NULL AND " + people_lines_condition(),
       "SEARCH transcripts USING INDEX"},
  };
  for (const auto& [sql, lookup] : cases) {
    std::string steps;
    auto rows = connection->query("EXPLAIN QUERY PLAN " + sql);
    while (rows.step()) steps += rows.get<std::string>(3) + "; ";
    EXPECT_NE(steps.find(lookup), std::string::npos) << steps;
    EXPECT_EQ(steps.find("SCAN m "), std::string::npos) << steps;
    EXPECT_EQ(steps.find("SCAN m;"), std::string::npos) << steps;
    EXPECT_EQ(steps.find("SCAN transcripts"), std::string::npos) << steps;
  }
}

TEST_F(PeopleLibrary, ProjectStatisticsNameAndMergeSpeakers) {
  lib.run("INSERT INTO voiceprints (id, display_name) VALUES ('v1', 'Voice Anna')");
  lib.run("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p', 'P', 'c', 'u')");
  meeting("m1", "2026-01-01");
  meeting("m2", "2026-01-02");
  lib.run("INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES ('m1', 'p', 'a'), ('m2', 'p', 'a')");
  speaker("m1", "system:1", "'Anna'", "'v1'");
  speaker("m1", "system:2", "'voice anna'");
  speaker("m1", "mic", "'我'");
  line("m1", "system:1", 0, 10, "a");
  line("m1", "system:2", 10, 15, "b");
  line("m1", "mic", 15, 35, "c");
  line("m1", "mic:1", 35, 40, "d");
  line("m1", "system:3", 40, 45, "e");
  line("m1", "system:4", 45, 50, "f");

  auto meetings = project_talk_stats(lib.pool, "p", std::string("Li"), InterfaceLanguage::en);
  ASSERT_TRUE(meetings) << meetings.error();
  ASSERT_EQ(meetings->size(), 2u);
  const auto& m1 = (*meetings)[0];
  ASSERT_EQ(m1.speakers.size(), 5u);
  EXPECT_EQ(m1.speakers[0].label, "我");
  EXPECT_TRUE(m1.speakers[0].is_me);
  EXPECT_EQ(m1.speakers[1].label, "Voice Anna");  // one person: the voiceprint's name, times added
  EXPECT_EQ(m1.speakers[1].person_key, "vp:v1");
  EXPECT_DOUBLE_EQ(m1.speakers[1].talk_seconds, 15);
  EXPECT_EQ(m1.speakers[2].label, "Speaker 1");
  EXPECT_FALSE(m1.speakers[2].person_key);
  EXPECT_EQ(m1.speakers[3].label, "Speaker 3");  // unnamed speakers stay apart
  EXPECT_EQ(m1.speakers[4].label, "Speaker 4");
  EXPECT_DOUBLE_EQ(m1.me_share.value(), 20.0 / 50.0);
  EXPECT_TRUE((*meetings)[1].legacy);
  EXPECT_FALSE((*meetings)[1].me_share);
}

}  // namespace
}  // namespace tovrinax::talk_stats
