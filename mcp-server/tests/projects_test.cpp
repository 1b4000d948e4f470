/*
 * Checks the project readers against a real SQLite file: listing projects and their meetings,
 * loading the current versions, applying marks to items and finding one project by id. Each test
 * writes rows through the fixture's Library and then reads them through its read-only pool. Rows
 * are often added in another order than the expected one, so a reader that forgets to sort fails.
 * Libraries with parts of the schema turned off stand for databases of older versions.
 */
#include "projects/projects.hpp"

#include "library_fixture.hpp"
#include "tools/dispatch.hpp"

#include <gtest/gtest.h>

namespace tovrinax::mcp {
namespace {

// Builds the stored item list from id, kind and status and gives the remaining fields fixed
// values. The values are pasted in without escaping, so they must not hold quotes or backslashes.
// An empty list gives "[]".
std::string items_json(const std::vector<std::tuple<std::string, std::string, std::string>>& items) {
  std::string out = "[";
  for (const auto& [id, kind, status] : items) {
    // The length is 1 while only the opening bracket has been written, so the first item gets no
    // comma.
    if (out.size() > 1) out += ",";
    out += R"({"id":")" + id + R"(","kind":")" + kind + R"(","text":"Text )" + id + R"(","status":")" + status +
           R"(","originMeetingId":"m1","originMeetingTitle":"T","originMeetingDate":"2024-05-01","sources":[]})";
  }
  return out + "]";
}

// GoogleTest creates a new fixture object for each test, so each starts with an empty library.
// Inside this namespace `testing` means the project's own helpers, which is why GoogleTest's base
// class is written with leading colons.
class ProjectReadersTest : public ::testing::Test {
 protected:
  testing::Library library_;
  Pool& pool() { return *library_.pool(); }
};

TEST_F(ProjectReadersTest, projects_sort_by_name_without_case_then_by_creation) {
  // "Alpha" and "alpha" are equal without case, so the creation time decides and p1 comes before
  // p2. "beta" is last although it is the oldest and was added first.
  library_.project("p3", "beta", "2024-01-01T00:00:00+00:00");
  library_.project("p2", "alpha", "2024-01-03T00:00:00+00:00");
  library_.project("p1", "Alpha", "2024-01-02T00:00:00+00:00", "model failed");
  auto projects = list_project_rows(pool());
  ASSERT_EQ(projects.size(), 3u);
  EXPECT_EQ(projects[0].id, "p1");
  EXPECT_EQ(projects[0].last_error, "model failed");
  EXPECT_EQ(projects[1].id, "p2");
  EXPECT_FALSE(projects[1].last_error);
  EXPECT_EQ(projects[2].id, "p3");
}

// The desktop program keeps a project's failure by message key, so that it reads in the language
// of the day; the tools word it in theirs instead of handing the assistant the stored form.
TEST_F(ProjectReadersTest, a_failure_kept_by_key_is_worded_in_the_answer_language) {
  // The stored form is a list of messages, each a key with named values to put into its sentence.
  const std::string kept =
      R"({"messages":[{"key":"project.compareFailed","values":[["title","Weekly sync"],["error","no model"]]}]})";
  // The model's failure inside it is kept by key as well.
  const std::string nested =
      R"({"messages":[{"key":"project.compareFailed","values":[["title","Sync"],["error","{\"messages\":[{\"key\":\"project.reply.noJson\"}]}"]]}]})";
  const std::string unknown = R"({"messages":[{"key":"project.somethingNew","values":[]}]})";
  // The model's failure as it travels, with the code of its kind: its sentence, without the code; a
  // value that only looks alike stays whole.
  const std::string travelling =
      R"({"messages":[{"key":"project.compareFailed","values":[["title","Sync"],["error","connectionLost|The connection broke off."]]},)"
      R"({"key":"project.compareFailed","values":[["title","Plan"],["error","tooLong:9000/4096|Too long for the model."]]},)"
      R"({"key":"project.compareFailed","values":[["title","Q3"],["error","a|b"]]}]})";
  // The names a to e fix the sort order, so index 3 below is the nested failure and index 4 the
  // one with the codes.
  library_.project("p1", "a", "2024-01-01T00:00:00+00:00", kept);
  library_.project("p2", "b", "2024-01-02T00:00:00+00:00", unknown);
  library_.project("p3", "c", "2024-01-03T00:00:00+00:00", "model failed");
  library_.project("p4", "d", "2024-01-04T00:00:00+00:00", nested);
  library_.project("p5", "e", "2024-01-05T00:00:00+00:00", travelling);
  // The answer language outlives this test, so the earlier one is kept here and set again at the
  // end.
  auto before = answer_language();
  struct Case {
    AnswerLanguage language;
    const char* first;
    const char* fourth;
    const char* fifth;
  };
  // The inner failure of the fourth project is worded in the answer language as well. In the
  // fifth, "connectionLost|" and "tooLong:9000/4096|" are cut off, while "a|b" stays whole. Its
  // three messages are joined with a separator that also follows the language.
  for (const auto& c : {Case{AnswerLanguage::en, "Comparing “Weekly sync” with the project failed: no model",
                             "Comparing “Sync” with the project failed: The model did not answer with JSON",
                             "Comparing “Sync” with the project failed: The connection broke off.; Comparing “Plan” with the "
                             "project failed: Too long for the model.; Comparing “Q3” with the project failed: a|b"},
                        Case{AnswerLanguage::ja, "「Weekly sync」とプロジェクトの比較に失敗しました：no model",
                             "「Sync」とプロジェクトの比較に失敗しました：モデルが JSON で回答しませんでした",
                             "「Sync」とプロジェクトの比較に失敗しました：The connection broke off.；「Plan」とプロジェクトの比較に"
                             "失敗しました：Too long for the model.；「Q3」とプロジェクトの比較に失敗しました：a|b"}}) {
    // The wording happens when the rows are read: the same stored rows give another text after
    // each change of language.
    set_answer_language(c.language);
    auto projects = list_project_rows(pool());
    ASSERT_EQ(projects.size(), 5u);
    EXPECT_EQ(projects[0].last_error, c.first);
    EXPECT_EQ(projects[3].last_error, c.fourth);
    EXPECT_EQ(projects[1].last_error, unknown) << "a key without a text here stays as stored";
    EXPECT_EQ(projects[2].last_error, "model failed") << "a text of an older version stays as it is";
    EXPECT_EQ(projects[4].last_error, c.fifth);
  }
  set_answer_language(before);
}

TEST_F(ProjectReadersTest, meetings_have_a_summary_only_when_completed_with_a_result) {
  library_.project("p", "Project");
  struct Row {
    std::string id, status;
    std::optional<std::string> result;
    bool has_summary;
  };
  // "Completed" with a capital still counts, so the status is compared without case. The empty
  // status of m4 means that no summary row is written at all.
  std::vector<Row> rows{{"m1", "Completed", "text", true},
                        {"m2", "completed", std::nullopt, false},
                        {"m3", "failed", "text", false},
                        {"m4", "", std::nullopt, false}};
  int hour = 0;
  for (const auto& row : rows) {
    library_.meeting(row.id, "Title " + row.id, "2024-05-01T0" + std::to_string(++hour) + ":00:00+00:00");
    library_.in_project(row.id, "p");
    if (!row.status.empty()) library_.summary(row.id, row.status, row.result);
  }
  // This meeting is in the project but in the trash, so four meetings are expected and not five.
  library_.meeting("m5", "Trashed", "2024-05-01T09:00:00+00:00", "2024-05-02T00:00:00+00:00");
  library_.in_project("m5", "p");
  auto meetings = list_project_meetings(pool(), "p");
  ASSERT_EQ(meetings.size(), 4u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(meetings[i].id, rows[i].id);
    EXPECT_EQ(meetings[i].has_summary, rows[i].has_summary) << rows[i].id;
  }
  // The second argument holds the ids already worked into the project summary. It is independent
  // of hasSummary: m2 has no finished summary and is still marked as included.
  auto json = project_meetings_json(meetings, {"m2"});
  EXPECT_EQ(write_compact(json[1]),
            R"({"date":"2024-05-01 02:00","hasSummary":false,"id":"m2","inProjectSummary":true,"title":"Title m2"})");
}

TEST_F(ProjectReadersTest, trashed_meetings_stay_in_a_database_without_the_trash_column) {
  // With no deleted_at column there is nothing to filter by, so the reader has to list the meeting
  // without asking for that column.
  testing::Library old({.trash = false});
  old.project("p", "Project");
  old.meeting("m1", "One", "2024-05-01T00:00:00+00:00");
  old.in_project("m1", "p");
  EXPECT_EQ(list_project_meetings(*old.pool(), "p").size(), 1u);
}

TEST_F(ProjectReadersTest, versions_come_current_only_in_seq_then_id_order_and_bad_json_reads_as_empty) {
  library_.project("p", "Project");
  // The first and third rows share seq 2, so their ids decide and m2 comes before m3. The fourth
  // is left out because its superseded_at is set, even though it is an empty string.
  library_.version("p", 2, "m2", items_json({{"b", "todo", "open"}}));
  library_.version("p", 1, "m1", items_json({{"a", "todo", "open"}}), "{}");
  library_.version("p", 2, "m3", "[not json", R"({"added":["b"],"followUp":[],"resolved":[],"changed":[]})");
  library_.version("p", 3, "m4", items_json({}), "{}", "");
  auto versions = load_current_project_versions(pool(), "p");
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[0].meeting_id, "m1");
  // The stored "{}" lacks the required lists, so it reads as an empty update and the version
  // itself is kept.
  EXPECT_TRUE(versions[0].update.added.empty());
  EXPECT_EQ(versions[1].meeting_id, "m2");
  EXPECT_EQ(versions[2].meeting_id, "m3");
  // The two JSON columns fail separately: the items of this version are unreadable, yet its update
  // is still taken.
  EXPECT_TRUE(versions[2].items.empty());
  EXPECT_EQ(versions[2].update.added, (std::vector<std::string>{"b"}));
  // This "m1" is the model name that the fixture writes for each version, not a meeting id.
  EXPECT_EQ(versions[2].model, "m1");
}

TEST_F(ProjectReadersTest, marks_apply_to_todos_and_issues_only) {
  library_.project("p", "Project");
  // Of these six marks four are kept. "noted" is no state a mark can set, and "Open" is dropped
  // because the status must match in case.
  for (auto [item, status] : std::vector<std::pair<std::string, std::string>>{
           {"t1", "resolved"}, {"i1", "open"}, {"i2", "open"}, {"d1", "resolved"}, {"x1", "noted"}, {"x2", "Open"}}) {
    library_.mark("p", item, status);
  }
  auto marks = load_item_overrides(pool(), "p");
  EXPECT_EQ(marks.size(), 4u);
  auto items = *read_project_items_mcp(items_json(
      {{"t1", "todo", "open"}, {"i1", "issue", "resolved"}, {"i2", "issue", "noted"}, {"d1", "decision", "open"},
       {"x2", "todo", "resolved"}}));
  // A mark works both ways: t1 goes from open to resolved and i1 from resolved to open. d1 keeps
  // its status because it is a decision, and x2 because its mark was not loaded.
  auto marked = apply_item_marks(items, marks);
  EXPECT_EQ(marked[0].status, ItemStatus::resolved);
  EXPECT_EQ(marked[1].status, ItemStatus::open);
  EXPECT_EQ(marked[2].status, ItemStatus::open);
  EXPECT_EQ(marked[3].status, ItemStatus::open);
  EXPECT_EQ(marked[4].status, ItemStatus::resolved);
  // i1 and i2 are counted. d1 is open too, but decisions do not count as open items.
  EXPECT_EQ(count_open_items(marked), 2u);
  EXPECT_EQ(items[0].status, ItemStatus::open) << "the stored items stay as they were";
}

TEST_F(ProjectReadersTest, loading_one_project_names_what_is_missing) {
  library_.project("p", "Project");
  EXPECT_EQ(load_project_mcp(pool(), "p").name, "Project");
  try {
    // The id is compared exactly, so the spaces make it unknown, and the message repeats it with
    // the spaces. ADD_FAILURE is reached only if nothing is thrown.
    load_project_mcp(pool(), " p ");
    ADD_FAILURE();
  } catch (const ToolError& error) {
    EXPECT_STREQ(error.what(), "找不到專案： p （請先用 list_projects 取得 id）");
  }
  // Without the project tables the reader must say that this version has no projects, and not that
  // the id is unknown.
  testing::Library old({.projects = false});
  EXPECT_THROW(
      {
        try {
          load_project_mcp(*old.pool(), "p");
        } catch (const ToolError& error) {
          EXPECT_STREQ(error.what(), "這個 Mirola 版本還沒有專案功能");
          // Thrown again after the text is checked, because EXPECT_THROW has to see the exception
          // to accept its type.
          throw;
        }
      },
      ToolError);
}

}  // namespace
}  // namespace tovrinax::mcp
