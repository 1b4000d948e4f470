/*
 * Drives the server's message handler with JSON-RPC messages and compares its replies, from bare
 * pings and batches up to tool calls against real database files. The fixture starts with a path
 * where no file exists yet, so a test decides what the handler finds there. Two kinds of failure
 * are kept apart: a faulty request gets a JSON-RPC `error`, while a tool that cannot do its work
 * gets a normal `result` with `isError` set and the text in `content`.
 */
#include "server/handler.hpp"

#include "library_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::mcp {
namespace {

// Sends one line's worth of JSON and answers the reply as compact text ("" for no reply).
class HandlerTest : public ::testing::Test {
 protected:
  std::string reply(std::string_view message) {
    auto answer = handle_message(state_, read_json(message));
    return answer ? write_compact(*answer) : "";
  }
  // Takes the `result` out of the reply. A protocol error has no such member and shows up as null,
  // so tests of those errors use `reply` instead.
  Json tool_call(const Json& params) {
    auto answer = handle_message(state_, Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", params}});
    return answer ? (*answer)["result"] : Json();
  }

  // Must stay declared before state_, whose path is built from it. Members are destroyed in
  // reverse order, so the state also goes before the folder does.
  tovrinax::testing::TempDir dir_;
  ServerState state_{dir_ / "meeting_minutes.sqlite"};
};

// The presence of `id`, not its value, makes a request: `"id":null` is answered, while an unknown
// method without an id is passed over in silence. With an id, even notifications/initialized is
// treated as a call and refused as unknown. A message with `result` or `error` but no method is a
// response and gets no reply.
TEST_F(HandlerTest, answers_requests_and_batches_and_ignores_notifications_and_responses) {
  struct Case {
    std::string message;
    std::string reply;
  };
  // Replies keep the shape of the batch: a nested batch gives a nested array, members without a
  // reply are left out, and a batch with no replies gives nothing rather than `[]`. An empty batch
  // is an error at any depth shown here.
  for (const auto& [message, expected] : std::vector<Case>{
           {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
           {R"({"method":"ping","id":null})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
           {R"({"method":"ping","id":"a"})", R"({"id":"a","jsonrpc":"2.0","result":{}})"},
           {"[]", R"({"error":{"code":-32600,"message":"Invalid Request: empty batch"},"id":null,"jsonrpc":"2.0"})"},
           {"[1,2]",
            R"([{"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"},)"
            R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"}])"},
           {R"([{"method":"notifications/initialized"},{"method":"x"}])", ""},
           {R"([{"method":"notifications/initialized"},{"method":"ping","id":7}])", R"([{"id":7,"jsonrpc":"2.0","result":{}}])"},
           {"[[]]", R"([{"error":{"code":-32600,"message":"Invalid Request: empty batch"},"id":null,"jsonrpc":"2.0"}])"},
           {R"([[{"method":"ping","id":1}]])", R"([[{"id":1,"jsonrpc":"2.0","result":{}}]])"},
           {R"({"id":5,"result":{}})", ""},
           {R"({"id":5,"error":{"code":1}})", ""},
           {R"({"id":5})", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":5,"jsonrpc":"2.0"})"},
           {"{}", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
           {R"({"method":5,"id":1})", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":1,"jsonrpc":"2.0"})"},
           {"\"text\"", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
           {R"({"method":"notifications/initialized","id":2})",
            R"({"error":{"code":-32601,"message":"Method not found: notifications/initialized"},"id":2,"jsonrpc":"2.0"})"},
           {R"({"method":"Ping","id":3})", R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":3,"jsonrpc":"2.0"})"},
           {R"({"method":"resources/list","id":1,"params":{"cursor":"x"}})", R"({"id":1,"jsonrpc":"2.0","result":{"resources":[]}})"},
           {R"({"method":"resources/templates/list","id":1})", R"({"id":1,"jsonrpc":"2.0","result":{"resourceTemplates":[]}})"},
           {R"({"method":"prompts/list","id":1})", R"({"id":1,"jsonrpc":"2.0","result":{"prompts":[]}})"},
           {R"({"method":"logging/setLevel","id":1,"params":{"level":"debug"}})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
       }) {
    EXPECT_EQ(reply(message), expected) << message;
  }
}

// Versions are matched exactly as strings. An unknown one, one with a leading space, a number or
// params of the wrong kind all get the newest version instead of an error.
TEST_F(HandlerTest, initialize_echoes_a_known_protocol_version_and_otherwise_offers_the_newest) {
  struct Case {
    std::string params;
    std::string version;
  };
  for (const auto& [params, version] : std::vector<Case>{
           {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
           {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
           {R"({"protocolVersion":"2024-10-07"})", "2025-06-18"},
           {R"({"protocolVersion":" 2025-06-18"})", "2025-06-18"},
           {R"({"protocolVersion":20250326})", "2025-06-18"},
           {"[]", "2025-06-18"},
       }) {
    auto answer = read_json(reply(R"({"id":1,"method":"initialize","params":)" + params + "}"));
    EXPECT_EQ(answer["result"]["protocolVersion"], version) << params;
  }
  // With no params at all the handshake still succeeds.
  auto result = read_json(reply(R"({"id":1,"method":"initialize"})"))["result"];
  EXPECT_EQ(result["protocolVersion"], "2025-06-18");
  EXPECT_EQ(write_compact(result["capabilities"]), R"({"tools":{"listChanged":false}})");
  EXPECT_EQ(write_compact(result["serverInfo"]), R"({"name":"tovrinax","title":"Mirola 澄岫","version":"0.1.0"})");
  EXPECT_TRUE(result["instructions"].get<std::string>().starts_with("Mirola: the user's own meeting recordings"));
}

// Names are compared exactly, so a capital letter or a leading space makes a tool unknown, and the
// message repeats the name as it was sent.
TEST_F(HandlerTest, tools_call_refuses_a_missing_or_unknown_name_before_the_database) {
  EXPECT_EQ(reply(R"({"id":1,"method":"tools/call","params":{"name":5}})"),
            R"({"error":{"code":-32602,"message":"Missing tool name"},"id":1,"jsonrpc":"2.0"})");
  EXPECT_EQ(reply(R"({"id":1,"method":"tools/call"})"),
            R"({"error":{"code":-32602,"message":"Missing tool name"},"id":1,"jsonrpc":"2.0"})");
  EXPECT_EQ(reply(R"({"id":1,"method":"tools/call","params":{"name":"List_meetings"}})"),
            R"({"error":{"code":-32602,"message":"Unknown tool: List_meetings"},"id":1,"jsonrpc":"2.0"})");
  EXPECT_EQ(reply(R"({"id":1,"method":"tools/call","params":{"name":" list_meetings"}})"),
            R"({"error":{"code":-32602,"message":"Unknown tool:  list_meetings"},"id":1,"jsonrpc":"2.0"})");
  // The pool is still unset, which shows that these requests were refused before the database was
  // opened.
  EXPECT_FALSE(state_.pool);
}

// Walks one server state through three stages at the same path: no file, a database without the
// expected tables, then a usable one. A failed opening must leave the pool unset, or the later
// stages could not succeed without a restart.
TEST_F(HandlerTest, a_missing_or_foreign_database_is_a_tool_error_and_is_tried_again_next_time) {
  auto path = state_.database_path.string();
  auto missing = tool_call({{"name", "list_meetings"}});
  EXPECT_EQ(missing["isError"], true);
  EXPECT_EQ(missing["content"][0]["type"], "text");
  EXPECT_EQ(missing["content"][0]["text"],
            "找不到 Mirola 資料庫：" + path + "（請先開啟 Mirola 會記錄過至少一場會議，或用 --db 指定路徑）");

  {
    // The inner block closes this connection before the server opens the file.
    auto other = database::Connection::open(state_.database_path, {.create = true});
    other.execute_script("CREATE TABLE notes (x)");
  }
  EXPECT_EQ(tool_call({{"name", "list_meetings"}})["content"][0]["text"], path + " 不是 Mirola 資料庫");
  EXPECT_FALSE(state_.pool);

  {
    auto other = database::Connection::open(state_.database_path);
    // The tables are added to the same file, so what was refused a moment ago is now accepted.
    // `meetings` has no deleted_at column here, and the listing must cope with that.
    other.execute_script(
        "CREATE TABLE meetings (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
        "CREATE TABLE transcripts (id TEXT, meeting_id TEXT, transcript TEXT, timestamp TEXT, audio_start_time REAL, audio_end_time REAL);"
        "CREATE TABLE summary_processes (meeting_id TEXT, status TEXT, result TEXT);");
  }
  auto listed = tool_call({{"name", "list_meetings"}});
  EXPECT_EQ(listed["isError"], false);
  // The tool's answer is JSON carried as text inside the reply, so it has to be parsed a second
  // time.
  EXPECT_EQ(read_json(listed["content"][0]["text"].get<std::string>())["total"], 0);
  EXPECT_TRUE(state_.pool);

  // A folder exists at this path but is no file, and is reported the same way as a missing
  // database.
  std::filesystem::create_directory(dir_ / "folder.sqlite");
  ServerState folder(dir_ / "folder.sqlite");
  auto answer = handle_message(folder, Json{{"id", 1}, {"method", "tools/call"}, {"params", {{"name", "list_projects"}}}});
  EXPECT_TRUE((*answer)["result"]["content"][0]["text"].get<std::string>().starts_with("找不到 Mirola 資料庫："));
}

TEST_F(HandlerTest, a_file_that_is_no_database_cannot_be_opened) {
  { std::ofstream(state_.database_path) << "not a database, just text that is long enough to have a header"; }
  auto text = tool_call({{"name", "get_meeting"}, {"arguments", {{"meeting_id", "x"}}}})["content"][0]["text"];
  // Code 26 is SQLite's SQLITE_NOTADB. Just the beginning is compared, which leaves SQLite's own
  // wording after it open.
  EXPECT_TRUE(text.get<std::string>().starts_with("無法開啟資料庫（唯讀）：error returned from database: (code: 26)"))
      << text;
}

TEST_F(HandlerTest, tool_answers_are_indented_json_and_tool_errors_keep_their_text) {
  testing::Library library;
  library.meeting("m1", "Weekly", "2024-05-01T02:00:00+00:00");
  // A state of its own, since the fixture's path has no database behind it.
  ServerState state(library.path());
  auto call = [&](const Json& params) {
    // Dereferenced without a check: the message carries an id, so a reply is expected.
    return (*handle_message(state, Json{{"id", 1}, {"method", "tools/call"}, {"params", params}}))["result"];
  };
  auto ok = call({{"name", "list_meetings"}, {"arguments", {{"limit", 1}}}});
  EXPECT_EQ(ok["isError"], false);
  auto text = ok["content"][0]["text"].get<std::string>();
  // Indented by two spaces, unlike the compact reply around it. createdAt keeps the stored form
  // and is not turned into local time.
  EXPECT_TRUE(text.starts_with("{\n  \"meetings\": [\n    {\n      \"createdAt\": \"2024-05-01T02:00:00+00:00\",")) << text;

  // Bad arguments for a known tool come back as a tool error with the reader's text, not as a
  // JSON-RPC error like a missing or unknown name.
  auto refused = call({{"name", "list_meetings"}, {"arguments", {{"limit", "5"}}}});
  EXPECT_EQ(refused["isError"], true);
  EXPECT_EQ(refused["content"][0]["text"], "參數錯誤：invalid type: string \"5\", expected i64");
}

}  // namespace
}  // namespace tovrinax::mcp
