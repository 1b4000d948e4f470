#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "glossary/active.hpp"
#include "glossary/commands.hpp"
#include "testing/library_app.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tovrinax::glossary {
namespace {

// The program's commands on a fresh library holding project "p1" and its meeting "m1" with one
// line; the language-model step is switched off in the user's settings.
class MeetingGlossary : public database::testing::AppWithDataFolder {
 protected:
  MeetingGlossary() {
    register_glossary_commands(app_->commands());
    // This call opens the database, so the pool can be fetched only after it, and the rows below
    // go in through that pool.
    auto created = call("initialize_fresh_database");
    if (!created) ADD_FAILURE() << created.error();
    pool_ = app_->state().try_get<database::AppState>()->db_manager->pool();
    std::ofstream(data_ / "llm_options.json") << R"({"glossaryAutoCorrect": false})";
    sql("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p1', 'Launch', 'c', 'u'), ('p2', 'Copy', 'c', 'u')");
    sql("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'M', 'c', 'u')");
    sql("INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES ('m1', 'p1', 'a')");
    sql("INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t1', 'm1', '托瓦納 上線了', '00:00')");
    for (EventName name : std::initializer_list<EventName>{"glossary-applied", "transcript-changed"})
      app_->events().listen(name, [this, name](const Json& payload) {
        // Events may arrive from the threads that run the commands, so the list is changed only
        // under this lock.
        std::lock_guard lock(events_lock_);
        events_.push_back({{"event", name.str()}, {"payload", payload}});
      });
  }
  // Runs a statement and joins the first column of its rows with line breaks; no rows give an
  // empty string and NULL reads as "<null>". Queries of several columns therefore join them with
  // || first, and a count gets || '' to make it text.
  std::string sql(const std::string& statement) {
    auto connection = pool_->acquire();
    auto row = connection->query(statement);
    std::string out;
    while (row.step()) out += (out.empty() ? "" : "\n") + row.get<std::optional<std::string>>(0).value_or("<null>");
    return out;
  }
  // Reports a failed command and goes on with a null answer, because a googletest ASSERT cannot be
  // used in a function that returns a value.
  Json ok(const std::string& name, Json args) {
    auto answer = call(name, std::move(args));
    if (!answer) ADD_FAILURE() << name << ": " << answer.error();
    return answer.value_or(Json());
  }
  // Empties the list as it reads it, so each check covers only what was sent since the last one.
  std::vector<Json> take_events() {
    std::lock_guard lock(events_lock_);
    return std::exchange(events_, {});
  }
  std::shared_ptr<database::ConnectionPool> pool_;
  std::mutex events_lock_;
  std::vector<Json> events_;
};

// The event expected when a meeting's corrections changed; `after_assign` must match too, as the
// whole JSON is compared.
Json applied(bool after_assign) {
  return {{"event", "glossary-applied"}, {"payload", {{"meetingId", "m1"}, {"afterAssign", after_assign}}}};
}
const Json changed = {{"event", "transcript-changed"}, {"payload", {{"meetingId", "m1"}}}};

TEST_F(MeetingGlossary, prepared_corrected_reverted_for_good_and_left_alone_by_the_next_pass) {
  ok("glossary_save", {{"projectId", "p1"}, {"id", nullptr}, {"term", {{"term", "Tovrinax"}, {"misheard", {"托瓦納"}}}}});

  auto state = ok("glossary_prepare_meeting", {{"meetingId", "m1"}});
  EXPECT_EQ(state["projectId"], "p1");
  // The line holds 托瓦納 once, so one replacement is counted; the rest of the line must stay as it
  // was.
  EXPECT_EQ(state["replaceCount"], 1);
  EXPECT_EQ(state["llmStatus"], "off");
  EXPECT_EQ(state["error"], nullptr);
  EXPECT_EQ(sql("SELECT transcript FROM transcripts"), "Tovrinax 上線了");
  // Exact comparison of the list: both events, in this order, and no third.
  EXPECT_EQ(take_events(), (std::vector<Json>{applied(false), changed}));

  auto status = ok("glossary_meeting_status", {{"meetingId", "m1"}});
  EXPECT_EQ(status["projectName"], "Launch");
  EXPECT_EQ(status["termCount"], 1);
  // Nothing was edited after the pass, so the fingerprint it stored still matches the list.
  EXPECT_EQ(status["stale"], false);
  ASSERT_EQ(status["corrections"].size(), 1u);
  auto correction = status["corrections"][0];
  EXPECT_EQ(correction["transcriptId"], "t1");
  EXPECT_EQ(correction["original"], "托瓦納");
  EXPECT_EQ(correction["corrected"], "Tovrinax");
  EXPECT_EQ(correction["kind"], "replace");

  // Does two things that the next lines check apart: it puts the original text back, and it stores
  // the pair as an exception of the meeting's project.
  EXPECT_EQ(ok("glossary_revert_correction", {{"correctionId", correction["id"]}, {"neverAgain", true}}), true);
  EXPECT_EQ(sql("SELECT transcript FROM transcripts"), "托瓦納 上線了");
  EXPECT_EQ(sql("SELECT project_id || ':' || original || '>' || corrected FROM glossary_exceptions"), "p1:托瓦納>Tovrinax");
  EXPECT_EQ(take_events(), (std::vector<Json>{applied(false), changed}));
  // The exception changed the glossary since the pass.
  EXPECT_EQ(ok("glossary_meeting_status", {{"meetingId", "m1"}})["stale"], true);

  // The second pass meets the same term and the same text, and only the exception keeps it from
  // correcting the line again. It also stores the new fingerprint, which is why `stale` is false
  // afterwards.
  ok("glossary_prepare_meeting", {{"meetingId", "m1"}});
  EXPECT_EQ(sql("SELECT transcript FROM transcripts"), "托瓦納 上線了");
  status = ok("glossary_meeting_status", {{"meetingId", "m1"}});
  EXPECT_TRUE(status["corrections"].empty());
  EXPECT_EQ(status["stale"], false);

  // Unknown corrections answer false and tell nobody; revert_all tells the pages even with nothing to do.
  take_events();
  // neverAgain is left out here, which reads as false.
  EXPECT_EQ(ok("glossary_revert_correction", {{"correctionId", 999}}), false);
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(ok("glossary_revert_all", {{"meetingId", "m1"}}), 0);
  EXPECT_EQ(take_events(), (std::vector<Json>{applied(false), changed}));
}

TEST_F(MeetingGlossary, exported_csv_imports_again_with_pins_and_notes) {
  // The note holds a comma and quotation marks, and there are two misheard spellings, so the file
  // needs both CSV quoting and a separator inside one field.
  ok("glossary_save", {{"projectId", "p1"}, {"id", nullptr},
                       {"term", {{"term", "Tovrinax"}, {"misheard", {"托瓦納", "Tovrinex"}}, {"category", "product"},
                                 {"note", "our app, \"the\" name"}, {"pinned", true}}}});
  ok("glossary_save", {{"projectId", "p1"}, {"id", nullptr}, {"term", {{"term", "嘉新"}, {"category", "company"}}}});

  auto file = data_ / "out.csv";
  chooser_->set_next_answer(file);
  EXPECT_EQ(ok("glossary_export_csv", {{"projectId", "p1"}, {"fileName", "Launch-glossary.csv"}}), file.string());
  auto shown = chooser_->shown().back();
  EXPECT_TRUE(shown.save);
  EXPECT_EQ(shown.suggested_name, "Launch-glossary.csv");
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // The file opens with a UTF-8 byte order mark, and its header, categories and pin mark are in
  // the interface language. Spellings are joined by 、, a field with a comma is quoted with its
  // inner quotes doubled, and lines end in CRLF. An unpinned term without spellings or note leaves
  // those fields empty.
  EXPECT_EQ(bytes,
            "\xEF\xBB\xBF正確寫法,常被聽錯成,分類,備註,釘選\r\n"
            "Tovrinax,托瓦納、Tovrinex,產品,\"our app, \"\"the\"\" name\",是\r\n"
            "嘉新,,公司,,\r\n");

  chooser_->set_next_answer(file);
  auto imported = ok("glossary_import_csv", {{"projectId", "p2"}});
  // p2 had no terms, so both are added and none is merged.
  EXPECT_EQ(imported, (Json{{"added", 2}, {"merged", 0}}));
  auto fields = [&](const std::string& project) {
    // Leaves out the ids and the source, which belong to each project's own rows; the fields the
    // file carries must come back equal.
    return sql("SELECT term || '|' || misheard || '|' || category || '|' || note || '|' || pinned FROM glossary_terms "
               "WHERE project_id = '" + project + "' ORDER BY term");
  };
  EXPECT_EQ(fields("p2"), fields("p1"));

  // A cancelled dialog writes nothing.
  EXPECT_EQ(ok("glossary_export_csv", {{"projectId", "p1"}}), nullptr);
  EXPECT_EQ(chooser_->shown().back().suggested_name, "詞彙表.csv");
  // The suggested name is in the interface language.
  set_interface_language(*app_, InterfaceLanguage::en);
  EXPECT_EQ(ok("glossary_export_csv", {{"projectId", "p1"}}), nullptr);
  EXPECT_EQ(chooser_->shown().back().suggested_name, "glossary.csv");
  set_interface_language(*app_, InterfaceLanguage::zh_tw);
  // A project's name may hold what no file name does.
  EXPECT_EQ(ok("glossary_export_csv", {{"projectId", "p1"}, {"fileName", "Q3/Q4: \"Plan\" <draft>?-glossary.csv"}}), nullptr);
  // Each of / : " < > ? becomes one underscore while spaces stay, so the ">?" before "-glossary"
  // turns into two in a row.
  EXPECT_EQ(chooser_->shown().back().suggested_name, "Q3_Q4_ _Plan_ _draft__-glossary.csv");
}

// A folder's name typed into the save prompt is no file a second try writes: the user is told, in
// the interface language, that it is a folder and to give a file name, and the folder stays as it
// was; the system's English words ("Is a directory") go to the log only.
TEST_F(MeetingGlossary, a_folder_chosen_as_the_export_file_is_told_as_a_folder_in_the_interface_language) {
  // The folder's name ends in .csv, so only a look at the disk tells it from a file. The subfolder
  // lets the last check see that nothing inside was removed.
  const auto folder = data_ / "Müller & Söhne.csv";
  std::filesystem::create_directories(folder / "inside");
  for (auto language : {InterfaceLanguage::de, InterfaceLanguage::zh_tw}) {
    set_interface_language(*app_, language);
    chooser_->set_next_answer(folder);
    auto answer = call("glossary_export_csv", {{"projectId", "p1"}, {"fileName", nullptr}});
    ASSERT_FALSE(answer);
    // The message names the path as chosen, so the letters outside ASCII must come through
    // unharmed.
    EXPECT_EQ(answer.error(), lookup_message(language, "export.targetIsFolder", {{"path", folder.string()}}));
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder / "inside"));
}

// A pasted list names each term's category as the page shows it, in any of the ten languages, as
// the paste box's own example does ("Acme | Akme, Ackme | 회사 | 고객" in Korean).
TEST_F(MeetingGlossary, a_pasted_list_reads_the_category_words_of_the_pages_languages) {
  // Korean is the interface language, yet the list below mixes Korean, French, Hindi, German,
  // English and Chinese category words, so matching cannot depend on the current language.
  set_interface_language(*app_, InterfaceLanguage::ko);
  // The fields of a line are the term, its misheard spellings, the category and a note; later ones
  // may be left out, and an empty second field means no spellings.
  auto added = ok("glossary_import_text",
                  {{"projectId", "p2"},
                   {"text", "김지수 | 김지소 | 인명 | 의장\nAcme | Akme, Ackme | 회사 | 고객\nBrindle | | Produit\n"
                            "सारांश | | शब्द\nRiva | | Sonstiges\nBob | | person\n嘉新 | | 公司\nZed | | 회사원"}});
  set_interface_language(*app_, InterfaceLanguage::zh_tw);
  EXPECT_EQ(added, (Json{{"added", 8}, {"merged", 0}}));
  // 회사원 only begins with the word for company, so Zed must become "other": a category word counts
  // when it matches whole. Riva is "other" as well, but because Sonstiges names that category.
  EXPECT_EQ(sql("SELECT term || ' ' || category FROM glossary_terms WHERE project_id = 'p2' ORDER BY term"),
            "Acme company\nBob person\nBrindle product\nRiva other\nZed other\nसारांश term\n嘉新 company\n김지수 person");
}

TEST_F(MeetingGlossary, a_remembered_hand_correction_becomes_a_term_and_its_undo_puts_the_glossary_back) {
  auto done = ok("glossary_remember_correction", {{"from", "佳鑫"}, {"to", " 嘉新 "}, {"defaultName", "  My words  "}});
  // The id is made by the program and cannot be known here, so it is compared with itself and only
  // the remaining fields are tested. The name and the term have both lost their outer spaces.
  EXPECT_EQ(done, (Json{{"projectId", "project-keywords"}, {"projectName", "My words"}, {"termId", done["termId"]},
                        {"added", true}, {"previous", nullptr}}));
  // The spellings are stored as a JSON array, and a term from a hand correction carries the source
  // "edit".
  EXPECT_EQ(sql("SELECT term || '|' || misheard || '|' || source FROM glossary_terms"), "嘉新|[\"佳鑫\"]|edit");

  // With project p1's glossary in force the term goes there, and an existing term gains the spelling.
  ok("glossary_save", {{"projectId", "p1"}, {"id", nullptr}, {"term", {{"term", "嘉新"}, {"misheard", {"加新"}}, {"note", "client"}}}});
  // Saving a term through the command does not change the glossary in force, so p1's is installed
  // by hand.
  set_active_glossary(*app_, load_active_glossary(*pool_, std::string("p1")));
  // A null keywordsOnly reads as false, so the active project takes the term. defaultName goes
  // unused, as the keyword list is not needed.
  auto merged = ok("glossary_remember_correction", {{"from", "佳心"}, {"to", "嘉新"}, {"defaultName", "x"}, {"keywordsOnly", nullptr}});
  EXPECT_EQ(merged["projectName"], "Launch");
  EXPECT_EQ(merged["added"], false);
  // The term before the merge: it lists 加新 but not yet 佳心, so the undo can restore exactly this.
  EXPECT_EQ(merged["previous"], (Json{{"term", "嘉新"}, {"misheard", {"加新"}}, {"category", "other"}, {"note", "client"}, {"pinned", false}}));
  EXPECT_EQ(sql("SELECT misheard FROM glossary_terms WHERE project_id = 'p1'"), "[\"加新\",\"佳心\"]");
  EXPECT_EQ(apply_active_glossary(*app_, "佳心"), "嘉新");  // in force at once

  EXPECT_EQ(ok("glossary_undo_correction", {{"done", merged}}), nullptr);
  EXPECT_EQ(sql("SELECT misheard FROM glossary_terms WHERE project_id = 'p1'"), "[\"加新\"]");
  // The undo reloads the live glossary too, so the removed spelling stops being corrected at once.
  EXPECT_EQ(apply_active_glossary(*app_, "佳心"), "佳心");
  done.erase("previous");  // absent reads as none
  // Undoes the first correction although p1 is active: the term is deleted by its id, whichever
  // list is in force.
  EXPECT_EQ(ok("glossary_undo_correction", {{"done", done}}), nullptr);
  EXPECT_EQ(sql("SELECT COUNT(*) || '' FROM glossary_terms WHERE project_id = 'project-keywords'"), "0");
  // The record lacks termId, which unlike `previous` has no default, so the command must fail
  // rather than delete under an empty id.
  EXPECT_FALSE(call("glossary_undo_correction", {{"done", {{"projectId", "p1"}, {"projectName", "x"}, {"added", true}}}}));
  // A correction that is blank after trimming is refused by the validation, whose message reaches
  // the page in the interface language.
  EXPECT_EQ(call("glossary_remember_correction", {{"from", "a"}, {"to", " "}, {"defaultName", "x"}}).error(), "請輸入正確寫法");
}

}  // namespace
}  // namespace tovrinax::glossary
