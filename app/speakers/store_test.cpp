// The stored side of speaker analysis on a migrated library: labels, cuts and joins, speakers rows
// carried over between runs, the reset, naming and learning, matching, and the library's changes.
#include "database/database.hpp"
#include "database/library_index.hpp"
#include "database/sqlite/pool.hpp"
#include "database/speaker_repository.hpp"
#include "database/sqlite/sqlite.hpp"
#include "speakers/analysis_store.hpp"
#include "speakers/voiceprints.hpp"
#include "testing/temp_dir.hpp"
#include "text/failure.hpp"
#include "testing/wait_until.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace tovrinax::speakers {
namespace {

constexpr auto zh = InterfaceLanguage::zh_tw;

struct Library {
  tovrinax::testing::TempDir folder;
  std::shared_ptr<database::DatabaseManager> manager =
      database::create_database_manager(folder / "meeting_minutes.sqlite", folder / "none.db");
  database::ConnectionPool& pool = *manager->pool();

  void meeting(const std::string& id, const char* mode = nullptr) {
    auto connection = pool.acquire();
    connection->execute(
        "INSERT INTO meetings (id, title, created_at, updated_at, folder_path, meeting_mode) VALUES (?, 't', 'c', 'u', "
        "'/nowhere', ?)",
        id, mode ? std::optional<std::string>(mode) : std::nullopt);
  }
  void line(const std::string& meeting, const std::string& id, const std::string& text, double start, double end,
            const char* speaker = "system") {
    auto connection = pool.acquire();
    connection->execute(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, duration, "
        "speaker) VALUES (?, ?, ?, 'now', ?, ?, ?, ?)",
        id, meeting, text, start, end, end - start, speaker);
  }
  // id | text | start | end | speaker | origin | split_from, by start time.
  std::vector<std::string> lines(const std::string& meeting) {
    auto connection = pool.acquire();
    auto rows = connection->query(
        "SELECT id, transcript, audio_start_time, audio_end_time, speaker, speaker_origin, split_from FROM transcripts "
        "WHERE meeting_id = ? ORDER BY audio_start_time, id",
        meeting);
    std::vector<std::string> out;
    while (rows.step())
      out.push_back(fmt::format("{}|{}|{}|{}|{}|{}|{}", rows.get<std::string>(0).substr(0, 3),
                                rows.get<std::string>(1), rows.get<double>(2), rows.get<double>(3),
                                rows.get<std::optional<std::string>>(4).value_or("-"),
                                rows.get<std::optional<std::string>>(5).value_or("-"),
                                rows.get<std::optional<std::string>>(6) ? "piece" : "-"));
    return out;
  }
  std::vector<std::string> speakers(const std::string& meeting) {
    auto connection = pool.acquire();
    auto rows = connection->query(
        "SELECT speaker_key, display_name, match_state FROM speakers WHERE meeting_id = ? ORDER BY speaker_key", meeting);
    std::vector<std::string> out;
    while (rows.step())
      out.push_back(fmt::format("{}={}/{}", rows.get<std::string>(0),
                                rows.get<std::optional<std::string>>(1).value_or("-"),
                                rows.get<std::optional<std::string>>(2).value_or("-")));
    return out;
  }
  std::int64_t count(const std::string& sql) {
    auto connection = pool.acquire();
    auto row = connection->query(sql);
    row.step();
    return row.get<std::int64_t>(0);
  }
};

Embedding voice(float x, float y) {
  Embedding e(8, 0.0f);
  e[0] = x, e[1] = y;
  return e;
}

// Two voices: cluster 0 speaks 0-10 s, cluster 1 10-20 s.
DiarizationRunData two_voices(const std::string& meeting) {
  return DiarizationRunData{.meeting_id = meeting,
                            .source_channel = "mixed",
                            .params_json = "{}",
                            .turns = {{0, 10, 0}, {10, 20, 1}},
                            .clusters = {{0, 10, voice(1, 0)}, {1, 10, voice(0, 1)}}};
}

// Line ids carry the meeting's id after the first meeting "m".
void add_lines(Library& library, const std::string& meeting) {
  std::string suffix = meeting == "m" ? "" : meeting;
  library.line(meeting, "a1" + suffix, "Good morning everyone here", 1, 5);
  library.line(meeting, "a2" + suffix, "thank you all for coming, let us look at the budget", 7, 13);
  library.line(meeting, "a3" + suffix, "Next quarter numbers", 14, 18);
  library.line(meeting, "m1" + suffix, "★ important", 8, 9);
  library.line(meeting, "k1" + suffix, "from my microphone", 2, 3, "mic");
}

TEST(AnalysisStore, labels_cuts_the_spanning_line_and_the_reset_puts_it_back_exactly) {
  Library library;
  library.meeting("m");
  add_lines(library, "m");
  auto before = library.lines("m");
  auto summary = store_diarization_result(zh, library.pool, two_voices("m"));
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->num_clusters, 2u);
  EXPECT_EQ(summary->rows_labelled, 4u);
  EXPECT_EQ(library.lines("m"), (std::vector<std::string>{
                                    "a1|Good morning everyone here|1|5|system:1|system|-",
                                    "k1|from my microphone|2|3|mic|-|-",
                                    "a2|thank you all for coming, |7|10|system:1|system|-",
                                    "m1|★ important|8|9|system|-|-",
                                    "tra|let us look at the budget|10|13|system:2|system|piece",
                                    "a3|Next quarter numbers|14|18|system:2|system|-",
                                }));
  EXPECT_EQ(library.speakers("m"), (std::vector<std::string>{"system:1=-/-", "system:2=-/-"}));
  EXPECT_EQ(library.count("SELECT num_clusters FROM diarization_runs WHERE meeting_id = 'm'"), 2);

  // A second run joins the piece back before cutting again: the same lines come out.
  ASSERT_TRUE(store_diarization_result(zh, library.pool, two_voices("m")));
  EXPECT_EQ(library.count("SELECT COUNT(*) FROM transcripts WHERE meeting_id = 'm'"), 6);

  ASSERT_TRUE(reset_diarization(library.pool, "m"));
  EXPECT_EQ(library.lines("m"), before);
  EXPECT_TRUE(library.speakers("m").empty());
  EXPECT_EQ(library.count("SELECT COUNT(*) FROM diarization_runs"), 0);
  ASSERT_TRUE(reset_diarization(library.pool, "m"));
  EXPECT_EQ(library.lines("m"), before);
}

// Cut lines changed behind the text index's back (as an import of an earlier version left them):
// joining them again meets the index out of step. A new run and the reset land all the same, and
// the index is built again.
TEST(AnalysisStore, a_run_and_the_reset_land_on_lines_the_text_index_is_out_of_step_with) {
  // Three turns: the lines of 7-13 s and of 14-18 s are cut in two.
  auto three = two_voices("m");
  three.turns = {{0, 10, 0}, {10, 16, 1}, {16, 20, 0}};
  using Step = std::function<bool(Library&, const std::function<void()>&)>;
  for (const auto& [name, step] : std::vector<std::pair<std::string, Step>>{
           {"run", [&](Library& library, const auto& set_aside) {
              return store_diarization_result(zh, library.pool, three, set_aside).has_value();
            }},
           {"reset", [](Library& library, const auto& set_aside) {
              return reset_diarization(library.pool, "m", set_aside).has_value();
            }}}) {
    Library library;
    library.meeting("m");
    add_lines(library, "m");
    ASSERT_TRUE(store_diarization_result(zh, library.pool, three));
    const auto cut = library.count("SELECT COUNT(*) FROM transcripts WHERE meeting_id = 'm'");
    ASSERT_EQ(cut, 7);
    auto indexed = [&] {
      auto connection = library.pool.acquire();
      return database::text_indexes_complete(*connection);
    };
    library.manager->resume_transcript_index_build();
    ASSERT_TRUE(tovrinax::testing::wait_until(indexed));
    {
      auto connection = library.pool.acquire();
      connection->execute_script(
          "DROP TRIGGER transcript_trigrams_upd;"
          // Far more words than the index holds: taking them out of it cannot add up.
          "UPDATE transcripts SET transcript = replace(hex(zeroblob(1500)), '0', 'w') WHERE split_from IS NOT NULL");
    }
    int set_aside = 0;
    ASSERT_TRUE(step(library, [&] { ++set_aside; })) << name;
    EXPECT_EQ(set_aside, 1) << name;
    EXPECT_EQ(library.count("SELECT COUNT(*) FROM transcripts WHERE meeting_id = 'm'"), name == "run" ? cut : 5) << name;
    EXPECT_GE(library.count("SELECT COUNT(*) FROM transcripts WHERE transcript LIKE '%wwww%'"), 1) << name;
    library.manager->resume_transcript_index_build();
    EXPECT_TRUE(tovrinax::testing::wait_until(indexed)) << name;
  }
}

TEST(AnalysisStore, an_edited_line_is_labelled_but_never_cut_and_an_in_person_meeting_leaves_system_lines) {
  Library library;
  library.meeting("m");
  add_lines(library, "m");
  {
    auto connection = library.pool.acquire();
    connection->execute(
        "INSERT INTO transcript_edits (transcript_id, meeting_id, original_text, edited_at) VALUES ('a2', 'm', 'x', 'now')");
  }
  ASSERT_TRUE(store_diarization_result(zh, library.pool, two_voices("m")));
  EXPECT_EQ(library.lines("m")[2], "a2|thank you all for coming, let us look at the budget|7|13|system:1|system|-");

  library.meeting("p", "in_person");
  library.line("p", "p1", "hello there", 1, 5);
  library.line("p", "p2", "from the room", 11, 15, "mic:unknown");
  auto summary = store_diarization_result(zh, library.pool, two_voices("p"));
  ASSERT_TRUE(summary);
  EXPECT_EQ(library.lines("p"), (std::vector<std::string>{"p1|hello there|1|5|system|-|-",
                                                          "p2|from the room|11|15|mic:1|mic:unknown|-"}));
  EXPECT_EQ(library.speakers("p"), (std::vector<std::string>{"mic:1=-/-"}));

}

// An analysis that ends after its meeting was deleted for good (from another window) tells the
// page, in the interface language, that the meeting is gone, named by no id.
TEST(AnalysisStore, a_run_ending_after_its_meeting_was_deleted_says_so_in_the_interface_language) {
  Library library;
  for (auto language : {zh, InterfaceLanguage::ja, InterfaceLanguage::de}) {
    auto stored = store_diarization_result(language, library.pool, two_voices("m-gone"));
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), failure_text(language, FailureKind::meeting_missing));
    EXPECT_EQ(stored.error().find("m-gone"), std::string::npos);
  }
}

TEST(AnalysisStore, a_rerun_keeps_the_names_of_voices_found_again_and_reports_the_others) {
  Library library;
  library.meeting("m");
  add_lines(library, "m");
  ASSERT_TRUE(database::rename_meeting_speaker(zh, library.pool, "m", "system", "Before analysis"));
  auto first = store_diarization_result(zh, library.pool, two_voices("m"));
  EXPECT_EQ(first->dropped_names, (std::vector<std::string>{"Before analysis"}));
  ASSERT_TRUE(database::rename_meeting_speaker(zh, library.pool, "m", "system:1", "Alice"));
  ASSERT_TRUE(database::rename_meeting_speaker(zh, library.pool, "m", "system:2", "Bob"));

  // The same voices with their numbers swapped: the names follow the voices.
  auto swapped = two_voices("m");
  swapped.turns = {{0, 10, 5}, {10, 20, 4}};
  swapped.clusters = {{5, 10, voice(1, 0)}, {4, 10, voice(0, 1)}};
  auto second = store_diarization_result(zh, library.pool, swapped);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->dropped_names.empty());
  EXPECT_EQ(library.speakers("m"), (std::vector<std::string>{"system:1=Alice/-", "system:2=Bob/-"}));

  // Bob's voice is gone: his row goes and his name is reported.
  auto one = two_voices("m");
  one.turns = {{0, 20, 0}};
  one.clusters = {{0, 20, voice(1, 0)}};
  auto third = store_diarization_result(zh, library.pool, one);
  EXPECT_EQ(third->dropped_names, (std::vector<std::string>{"Bob"}));
  EXPECT_EQ(library.speakers("m"), (std::vector<std::string>{"system:1=Alice/-"}));
}

TEST(AnalysisStore, a_process_killed_inside_the_store_transaction_leaves_the_transcript_as_it_was) {
  Library library;
  library.meeting("m");
  add_lines(library, "m");
  auto before = library.lines("m");
  auto path = library.folder / "meeting_minutes.sqlite";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto connection = database::Connection::open(path);
    connection.execute_script("BEGIN IMMEDIATE");
    (void)write_diarization_result(connection, two_voices("m"));
    ::kill(::getpid(), SIGKILL);  // after every write, before the commit
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(library.lines("m"), before);
  EXPECT_EQ(library.count("SELECT COUNT(*) FROM speakers"), 0);
  EXPECT_EQ(library.count("SELECT COUNT(*) FROM diarization_runs"), 0);
}

TEST(VoiceprintMatching, scores_decide_between_a_name_a_suggestion_and_nothing) {
  std::vector<MatchSpeaker> speakers{{"system:1", voice(1, 0), 10}, {"system:2", voice(0.6f, 0.8f), 10},
                                     {"system:3", voice(1, 0), 3.99}};
  std::vector<VoiceprintCentroid> people{{"alice", "Alice", voice(1, 0)}, {"bob", "Bob", voice(0, 1)}};
  auto outcome = [](const std::vector<SpeakerMatch>& matches) {
    std::vector<std::string> out;
    for (const auto& m : matches)
      out.push_back(fmt::format("{}->{} {}", m.speaker_key, m.voiceprint_id, m.suggestion_only ? "suggested" : "auto"));
    return out;
  };
  EXPECT_EQ(outcome(match_speakers_to_voiceprints(speakers, people, {})),
            (std::vector<std::string>{"system:1->alice auto", "system:2->bob auto"}));
  // Rejected for that speaker: the next best, whose lead over the rejected one is too small.
  EXPECT_EQ(outcome(match_speakers_to_voiceprints({speakers[1]}, people, {{"system:2", "bob"}})),
            (std::vector<std::string>{"system:2->alice suggested"}));
}

// A speaker named on the page of a meeting deleted for good meanwhile: the user reads that the
// meeting is gone, in the interface language, with what to do, named by no id.
TEST(VoiceprintLearning, naming_a_speaker_of_a_meeting_that_is_gone_says_so_in_the_interface_language) {
  Library library;
  for (const char* name : {"Alice", ""}) {
    SCOPED_TRACE(name);
    auto learned = learn_speaker_name(zh, library.pool, {"m-gone", "system:1", std::nullopt, name, false});
    ASSERT_FALSE(learned);
    EXPECT_EQ(learned.error(), failure_text(zh, FailureKind::meeting_missing));
  }
}

// Matching that the library refuses leaves the analysis and tells the page so in its language, with
// the kind of failure it was: SQLite's own words are for the log.
TEST(VoiceprintMatching, a_failure_of_the_library_is_told_in_the_interface_language) {
  Library library;
  library.meeting("m");
  add_lines(library, "m");
  ASSERT_TRUE(store_diarization_result(zh, library.pool, two_voices("m")));
  {
    auto connection = library.pool.acquire();
    connection->execute("DROP TABLE rejected_suggestions");
  }
  auto counts = apply_voiceprint_matching(zh, library.pool, "m");
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error(), "聲紋比對失敗，可手動命名：" + failure_sentence(zh, FailureKind::library_failed));
}

TEST(VoiceprintLearning, naming_learns_a_voice_that_the_next_meeting_recognises) {
  Library library;
  for (const char* m : {"m", "n"}) {
    library.meeting(m);
    add_lines(library, m);
    ASSERT_TRUE(store_diarization_result(zh, library.pool, two_voices(m)));
  }
  auto learned = learn_speaker_name(zh, library.pool, {"m", "system:1", std::nullopt, "  Alice ", false});
  ASSERT_TRUE(learned) << learned.error();
  EXPECT_EQ(write_json(to_json_value(*learned)),
            R"({"kind":"learned","personId":")" + std::get<VoiceprintLearned>(*learned).person_id +
                R"(","personName":"Alice","samples":1})");
  EXPECT_EQ(library.speakers("m")[0], "system:1=Alice/manual");

  auto counts = apply_voiceprint_matching(zh, library.pool, "n");
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->auto_named, 1u);
  EXPECT_EQ(library.speakers("n"), (std::vector<std::string>{"system:1=Alice/auto", "system:2=-/-"}));

  // A second sample from the other voice makes a strongly different voice ask first.
  ASSERT_TRUE(learn_speaker_name(zh, library.pool, {"n", "system:1", std::nullopt, "alice", false}));
  auto doubtful = learn_speaker_name(zh, library.pool, {"n", "system:2", std::nullopt, "ALICE", false});
  ASSERT_TRUE(doubtful);
  EXPECT_EQ(write_json(to_json_value(*doubtful)), R"({"kind":"needsConfirm","personName":"Alice","similarity":0.0})");
  auto forced = learn_speaker_name(zh, library.pool, {"n", "system:2", std::nullopt, "ALICE", true});
  ASSERT_TRUE(forced);
  EXPECT_EQ(std::get<VoiceprintLearned>(*forced).samples, 3);

  EXPECT_EQ(learn_speaker_name(zh, library.pool, {"m", "system:1", std::nullopt, std::string(51, 'x'), false}).error(),
            "名稱太長（最多 50 個字）");
  auto unknown = learn_speaker_name(zh, library.pool, {"m", "mic", std::nullopt, "Carol", false});
  EXPECT_EQ(write_json(to_json_value(*unknown)), R"({"kind":"notLearned","reason":"no_voiceprint"})");
  auto cleared = learn_speaker_name(zh, library.pool, {"m", "system:1", std::nullopt, "   ", false});
  EXPECT_EQ(write_json(to_json_value(*cleared)), R"({"kind":"reset"})");
  EXPECT_EQ(library.speakers("m")[1], "system:1=-/-");
}

// A name written another way that looks the same is the person already enrolled: its accents
// decomposed (text pasted from a Mac), typed in full-width letters by a Japanese or Chinese input
// method, or with the direction marks of right-to-left text around it. An enrolment joins that
// person and a rename into such a name is refused as one into a taken name.
TEST(VoiceprintLibrary, a_name_that_looks_the_same_written_another_way_is_the_same_person) {
  Library library;
  auto enrol = [&](const std::string& name) {
    auto learned = store_enrolled_sample(library.pool, {std::nullopt, name, Embedding(4, 0.5F), 12.0});
    return std::get<VoiceprintLearned>(learned.value()).person_id;
  };
  auto emile = enrol("\u00C9mile");
  auto alice = enrol("Alice");
  auto zoe = enrol("Zo\u00EB");
  struct Case {
    std::string written;
    std::string person;
  };
  const Case cases[] = {
      {"E\u0301mile", emile},
      {"e\u0301MILE", emile},
      {"\uFF21\uFF4C\uFF49\uFF43\uFF45", alice},
      {"\u200FAlice\u200F", alice},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enrol(c.written), c.person) << c.written;
    auto refused = rename_voiceprint_person(zh, library.pool, zoe, c.written);
    ASSERT_FALSE(refused) << c.written;
    EXPECT_NE(refused.error().find("\u5408\u4F75"), std::string::npos) << refused.error();
  }
  auto list = list_voiceprints(library.pool, EMBEDDING_MODEL_ID);
  ASSERT_EQ(list->size(), 3u);
  // The same letters as another person's, in its own name's other spelling, is no other person.
  ASSERT_TRUE(rename_voiceprint_person(zh, library.pool, alice, "\uFF21LICE"));
  EXPECT_NE(enrol("Emile"), emile);
}

TEST(VoiceprintLibrary, rename_merge_delete_and_clear_with_their_refusals) {
  Library library;
  library.meeting("m");
  add_lines(library, "m");
  ASSERT_TRUE(store_diarization_result(zh, library.pool, two_voices("m")));
  auto person_of = [&](const char* speaker, const char* name) {
    return std::get<VoiceprintLearned>(learn_speaker_name(zh, library.pool, {"m", speaker, std::nullopt, name, false}).value())
        .person_id;
  };
  auto alice = person_of("system:1", "Alice");
  auto bob = person_of("system:2", "Bob");

  EXPECT_EQ(rename_voiceprint_person(zh, library.pool, alice, " bob ").error(), "已經有叫「bob」的人，請改用合併");
  EXPECT_EQ(rename_voiceprint_person(zh, library.pool, "nobody", "Zed").error(), "找不到這個人");
  EXPECT_EQ(rename_voiceprint_person(zh, library.pool, alice, "  ").error(), "名稱不可為空白");
  ASSERT_TRUE(rename_voiceprint_person(zh, library.pool, alice, " ALICE "));
  EXPECT_EQ(library.speakers("m")[0], "system:1=ALICE/manual");

  EXPECT_EQ(merge_voiceprints(zh, library.pool, "x", "x").error(), "不能和自己合併");
  EXPECT_EQ(merge_voiceprints(zh, library.pool, "x", "y").error(), "找不到合併目標");
  EXPECT_EQ(merge_voiceprints(zh, library.pool, "x", alice).error(), "找不到要合併的人");
  ASSERT_TRUE(merge_voiceprints(zh, library.pool, bob, alice));
  auto list = list_voiceprints(library.pool, EMBEDDING_MODEL_ID);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].sample_count, 2);
  EXPECT_EQ(library.speakers("m")[1], "system:2=ALICE/manual");

  ASSERT_TRUE(delete_voiceprint_cascade(library.pool, "nobody"));
  ASSERT_TRUE(delete_voiceprint_cascade(library.pool, alice));
  EXPECT_EQ(library.speakers("m")[0], "system:1=ALICE/-");
  EXPECT_EQ(library.count("SELECT COUNT(*) FROM voiceprint_samples"), 0);
  ASSERT_TRUE(clear_voiceprint_library(library.pool));
  EXPECT_TRUE(list_voiceprints(library.pool, EMBEDDING_MODEL_ID)->empty());
}

}  // namespace
}  // namespace tovrinax::speakers
