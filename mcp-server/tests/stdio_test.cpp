#include "server/stdio.hpp"

#include "database/sqlite/sqlite.hpp"
#include "library_fixture.hpp"
#include "server/json_text.hpp"
#include "server/texts.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tovrinax::mcp {
namespace {

struct Session {
  std::string output;
  std::string errors;
};

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// The loop answers in the language saved beside the database, else the system's; the tests after
// these keep the language they had.
class AnswerLanguageKept {
 public:
  ~AnswerLanguageKept() { set_answer_language(before_); }

 private:
  AnswerLanguage before_ = answer_language();
};

// Runs the loop on what `feed` writes through `send` (into a pipe, as a client would), and
// collects its answers and its error output.
Session serve_fed(const std::function<void(const std::function<void(std::string_view)>& send)>& feed) {
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  std::thread feeder([&] {
    bool open = true;
    feed([&](std::string_view bytes) {
      while (open && !bytes.empty()) {
        auto n = ::write(in[1], bytes.data(), bytes.size());
        if (n <= 0) open = false;
        else bytes.remove_prefix(static_cast<std::size_t>(n));
      }
    });
    ::close(in[1]);
  });
  AnswerLanguageKept kept;
  Session session;
  std::thread out_reader([&] { session.output = drain(out[0]); });
  std::thread err_reader([&] { session.errors = drain(err[0]); });
  serve_stdio("/nonexistent/meeting_minutes.sqlite", {in[0], out[1], err[1]});
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  feeder.join();
  out_reader.join();
  err_reader.join();
  return session;
}

// Runs the loop on `input` through pipes, as a client would feed it.
Session serve(const std::string& input) {
  return serve_fed([&](const auto& send) { send(input); });
}

constexpr std::string_view pong = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n";

TEST(StdioLoop, answers_one_line_per_message_and_skips_blank_lines) {
  auto session = serve(
      "\n"
      " \t \n"
      "\u3000\n"
      "\xEF\xBB\xBF\xEF\xBB\xBF\n"
      "\xEF\xBB\xBF{\"id\":1,\"method\":\"ping\"}\r\n"
      "{\"method\":\"notifications/initialized\"}\n"
      "x\n"
      "{\"id\":1,\"method\":\"ping\"} {}\n"
      "{\"id\":1,\"method\":\"ping\"}");
  std::string expected(pong);
  expected += "{\"error\":{\"code\":-32700,\"message\":\"Parse error: expected value at line 1 column 1\"},"
              "\"id\":null,\"jsonrpc\":\"2.0\"}\n";
  expected += "{\"error\":{\"code\":-32700,\"message\":\"Parse error: trailing characters at line 1 column 26\"},"
              "\"id\":null,\"jsonrpc\":\"2.0\"}\n";
  expected += pong;
  EXPECT_EQ(session.output, expected);
  EXPECT_EQ(session.errors, "");
}

// One bad line must not end a helper that lives as long as the assistant: it is answered like a
// line without JSON and the next line is served. A request whose text holds such bytes (a client
// writing in its legacy code page) is refused under its id, each request of a batch under its own,
// so that the client does not wait for the answer forever; one whose id holds such bytes, under
// the null id, as no answer can write those bytes back.
TEST(StdioLoop, answers_a_line_that_is_not_utf8_and_goes_on) {
  auto refused = [](std::string_view id) {
    return "{\"error\":{\"code\":-32700,\"message\":\"Parse error: the line is not valid UTF-8\"},\"id\":" +
           std::string(id) + ",\"jsonrpc\":\"2.0\"}";
  };
  auto session = serve(
      "{\"id\":1,\"method\":\"ping\"}\n"
      "\"\xC3\x28\"\n"
      "\xFF\n"
      R"({"id":4,"method":"tools/call","params":{"name":"search_meetings","arguments":{"query":"caf)" "\xE9" R"("}}})" "\r\n"
      R"({"id":"b5","method":"ping","params":{"x":")" "\xA4\xA4\xA4\xE5" R"("}})" "\n"
      R"([{"id":6,"method":"ping","params":{"x":")" "\xFF" R"("}},{"method":"notifications/x"},{"id":7,"method":"ping"}])" "\n"
      R"({"id":8,"method":"ping","params":{"x":")" "\xFF" R"("})" "\n"
      R"({"id":"a)" "\xFF" R"(","method":"ping"})" "\n"
      R"([{"id":")" "\xC3" R"(","method":"ping"},{"id":9,"method":"ping","params":{"x":")" "\xC3" R"("}}])" "\n"
      "{\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(session.output, std::string(pong) + refused("null") + "\n" + refused("null") + "\n" + refused("4") + "\n" +
                                refused("\"b5\"") + "\n" + "[" + refused("6") + "," + refused("7") + "]\n" +
                                refused("null") + "\n" + refused("null") + "\n" + "[" + refused("null") + "," +
                                refused("9") + "]\n" + std::string(pong));
  EXPECT_EQ(session.errors, "");
}

// A request spoilt by a lone surrogate escape (grammatical JSON) is refused under its own id: the
// client that sent it waits for that id. A batch gets a refusal for each of its requests; a line
// that is no JSON keeps the null id, and so does a request whose id holds the lone surrogate: no
// answer could carry that id back as the client wrote it, and an id it did not send (U+FFFD)
// would answer another request. An id that is U+FFFD itself is told back.
TEST(StdioLoop, refuses_a_request_with_a_lone_surrogate_under_its_id) {
  auto refused = [](std::string_view id, std::string_view fault) {
    return "{\"error\":{\"code\":-32700,\"message\":\"Parse error: " + std::string(fault) + "\"},\"id\":" + std::string(id) +
           ",\"jsonrpc\":\"2.0\"}";
  };
  auto session = serve(
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"search_meetings","arguments":{"query":"\ud800"}}})" "\n"
      R"({"id":"q","method":"ping","params":{"x":"\udc00"}})" "\n"
      R"([{"id":1,"method":"ping","params":{"x":"\uDBFF"}},{"method":"notifications/x","params":{"y":"\uD800"}},{"id":2,"method":"ping"}])" "\n"
      R"({"method":"notifications/x","params":{"y":"\uD800"}})" "\n"
      R"({"id":3,"method":"ping","params":{"x":"\uD800"})" "\n"
      R"({"jsonrpc":"2.0","id":"\ud800","method":"ping"})" "\n"
      R"([{"id":"a\udfff","method":"ping"},{"id":"\ufffd","method":"ping","params":{"x":"\ud800"}}])" "\n"
      R"({"id":1,"method":"ping"})" "\n");
  std::string expected = refused("7", "unexpected end of hex escape at line 1 column 109") + "\n" +
                         refused("\"q\"", "lone leading surrogate in hex escape at line 1 column 47") + "\n" + "[" +
                         refused("1", "unexpected end of hex escape at line 1 column 46") + "," +
                         refused("2", "unexpected end of hex escape at line 1 column 46") + "]\n" +
                         refused("null", "unexpected end of hex escape at line 1 column 49") + "\n" +
                         refused("null", "unexpected end of hex escape at line 1 column 45") + "\n" +
                         refused("null", "unexpected end of hex escape at line 1 column 29") + "\n" + "[" +
                         refused("null", "lone leading surrogate in hex escape at line 1 column 15") + "," +
                         refused("\"\uFFFD\"", "lone leading surrogate in hex escape at line 1 column 15") + "]\n" +
                         std::string(pong);
  EXPECT_EQ(session.output, expected);
}

long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

// A line over the limit is answered with an error while it streams past: it is never held whole,
// and the lines after it are served. The last case has no line feed before the end of the input.
TEST(StdioLoop, refuses_an_overlong_line_without_holding_it) {
  auto before = peak_resident_kib();
  constexpr std::size_t line_bytes = 96u * 1024 * 1024;
  auto session = serve_fed([&](const auto& send) {
    std::string chunk(1024 * 1024, ' ');
    chunk.front() = '{';
    for (int round = 0; round < 2; ++round) {
      for (std::size_t sent = 0; sent < line_bytes; sent += chunk.size()) send(chunk);
      if (round == 0) send("\n{\"id\":1,\"method\":\"ping\"}\n");
    }
  });
  const std::string& output = session.output;
  std::string refused =
      "{\"error\":{\"code\":-32700,\"message\":\"Parse error: the line is longer than 16777216 bytes\"},"
      "\"id\":null,\"jsonrpc\":\"2.0\"}\n";
  EXPECT_EQ(output, refused + std::string(pong) + refused);
  EXPECT_LT(peak_resident_kib() - before, 64 * 1024) << "the overlong line was held in memory";
}

TEST(StdioLoop, reads_a_line_longer_than_its_buffer) {
  std::string padding(100000, ' ');
  auto session = serve("{\"id\":1," + padding + "\"method\":\"ping\"}\n");
  EXPECT_EQ(session.output, pong);
}

TEST(StdioLoop, reports_a_client_that_closed_its_end) {
  int in[2], out[2], err[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(err), 0);
  ::close(out[0]);  // nobody reads the replies
  std::string line = "{\"id\":1,\"method\":\"ping\"}\n";
  ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(in[1]);
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  AnswerLanguageKept kept;
  serve_stdio("/nonexistent", {in[0], out[1], err[1]});
  std::signal(SIGPIPE, previous);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  EXPECT_EQ(drain(err[0]), "tovrinax-mcp: I/O error: Broken pipe (os error 32)\n");
}

// One line of the replies, read as it comes.
std::string reply_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// The loop on `database` in a thread of its own, spoken to through pipes as a client that reads
// each reply as it comes.
class RunningServer {
 public:
  explicit RunningServer(const std::filesystem::path& database, int stop = -1) {
    EXPECT_EQ(::pipe(in_), 0);
    EXPECT_EQ(::pipe(out_), 0);
    EXPECT_EQ(::pipe(err_), 0);
    server_ = std::thread([this, database, stop] {
      serve_stdio(database, {in_[0], out_[1], err_[1], stop});
      ::close(out_[1]);
      ::close(err_[1]);
    });
  }
  ~RunningServer() {
    rest();
    ::close(in_[0]);
    ::close(err_[0]);
  }

  void send(std::string_view lines) {
    EXPECT_EQ(::write(in_[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  }
  std::string reply() { return reply_line(out_[0]); }
  // Waits until the loop has taken every byte sent so far: it has read the last request and begun it.
  void wait_until_read() {
    int unread = 0;
    while (::ioctl(in_[1], FIONREAD, &unread) == 0 && unread > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Ends the input and answers what the loop wrote after the replies read.
  std::string rest() {
    if (in_[1] >= 0) ::close(std::exchange(in_[1], -1));
    return output_at_end();
  }
  // Waits for the loop to end with its input still open, and answers what it wrote after the
  // replies read.
  std::string output_at_end() {
    if (server_.joinable()) server_.join();
    return out_[0] >= 0 ? drain(std::exchange(out_[0], -1)) : std::string();
  }

 private:
  int in_[2]{-1, -1}, out_[2]{-1, -1}, err_[2]{-1, -1};
  std::thread server_;
};

// A small library in a rollback journal, whose locks keep readers out while the desktop program
// writes, and the desktop program's connection to it.
struct DesktopLibrary {
  DesktopLibrary() {
    desktop.execute_script(
        "CREATE TABLE meetings (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
        "CREATE TABLE transcripts (id TEXT PRIMARY KEY, meeting_id TEXT NOT NULL, transcript TEXT NOT NULL, "
        "timestamp TEXT NOT NULL, audio_start_time REAL, audio_end_time REAL);"
        "CREATE TABLE summary_processes (meeting_id TEXT PRIMARY KEY, status TEXT NOT NULL, result TEXT);");
  }
  tovrinax::testing::TempDir folder;
  std::filesystem::path database = folder / "meeting_minutes.sqlite";
  database::Connection desktop = database::Connection::open(database, {.create = true});
};

std::string cancel_line(std::string_view id) {
  return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + std::string(id) +
         R"(,"reason":"the user stopped it"}})" + "\n";
}

// A client that gives up on a call (here a tool kept waiting by a library that the desktop
// program holds locked) says so with notifications/cancelled: the call is not answered, whether
// it had begun or not, and the requests after it are. A cancellation of a request answered
// already, or of no request, changes nothing. A batch's requests are cancelled one by one, and a
// batch whose every request was cancelled is not answered at all.
TEST(StdioLoop, leaves_a_request_the_client_cancelled_unanswered) {
  DesktopLibrary library;
  auto& desktop = library.desktop;
  desktop.execute_script("BEGIN EXCLUSIVE; INSERT INTO meetings VALUES ('m1', 'Weekly sync', '2024-05-01', '2024-05-01');");
  AnswerLanguageKept kept;
  RunningServer server(library.database);
  auto cancel = cancel_line;
  server.send("{\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(server.reply() + "\n", pong);
  server.send(R"({"id":2,"method":"tools/call","params":{"name":"list_meetings"}})" "\n" + cancel("2") +
              R"({"id":"3","method":"ping"})" "\n" + cancel("1") + cancel("99") + cancel("\"2\"") +
              R"({"id":4,"method":"tools/call","params":{"name":"list_meetings"}})" "\n" +
              R"([{"id":5,"method":"tools/call","params":{"name":"list_meetings"}},{"id":6,"method":"ping"}])" "\n" +
              cancel("5") + cancel("\"6\"") +
              R"([{"id":7,"method":"tools/call","params":{"name":"list_meetings"}},{"id":8,"method":"ping"}])" "\n" +
              cancel("7") + cancel("8") + R"({"id":9,"method":"ping"})" "\n");
  desktop.execute("COMMIT");
  std::vector<std::string> replies;
  std::stringstream rest(server.rest());
  for (std::string line; std::getline(rest, line);) replies.push_back(line);
  ASSERT_EQ(replies.size(), 4u) << ::testing::PrintToString(replies);
  EXPECT_EQ(replies[0], R"({"id":"3","jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(replies[2], R"([{"id":6,"jsonrpc":"2.0","result":{}}])");
  EXPECT_EQ(replies[3], R"({"id":9,"jsonrpc":"2.0","result":{}})");
  auto listed = read_json(replies[1]);
  EXPECT_EQ(listed["id"], 4);
  EXPECT_EQ(listed["result"]["isError"], false) << listed.dump();
  EXPECT_NE(listed["result"]["content"][0]["text"].get<std::string>().find("Weekly sync"), std::string::npos);
}

// A call the client cancels while it runs stops there: its work is left at the next step, and the
// loop answers the next request long before that work could have ended; the same call uncancelled,
// before and after, gives the whole answer. Here a search that matches a large library without an
// index, meeting by meeting.
TEST(StdioLoop, a_call_cancelled_while_it_runs_stops_and_frees_the_loop) {
  testing::Library library({.search_index = false});
  library.sql(R"(
    WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 300)
    INSERT INTO meetings (id, title, created_at, updated_at)
      SELECT 'm' || x, 'Planning ' || x, printf('2024-04-%02dT09:00:00+00:00', 1 + x % 28), '' FROM n;
    WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 60000)
    INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time)
      SELECT 't' || x, 'm' || (1 + x % 300),
        printf('line %d on the budget, the roadmap and hiring for team%d, with milestone%d reviewed', x, x % 97, x % 89),
        printf('%08d', x), x, x + 1 FROM n;)");
  AnswerLanguageKept kept;
  RunningServer server(library.path());
  auto search = [](int id) {
    return R"({"id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"search_meetings","arguments":{"query":"milestone7 roadmap"}}})" "\n";
  };
  auto whole_answer = [&](int id) {
    auto began = std::chrono::steady_clock::now();
    server.send(search(id));
    auto reply = read_json(server.reply());
    EXPECT_EQ(reply["id"], id);
    EXPECT_EQ(reply["result"]["isError"], false) << reply.dump();
    EXPECT_NE(reply["result"]["content"][0]["text"].get<std::string>().find("milestone7"), std::string::npos);
    return std::chrono::steady_clock::now() - began;
  };
  auto whole = whole_answer(1);

  server.send(search(2));
  server.wait_until_read();
  auto cancelled = std::chrono::steady_clock::now();
  server.send(cancel_line("2") + R"({"id":3,"method":"ping"})" "\n");
  EXPECT_EQ(server.reply(), R"({"id":3,"jsonrpc":"2.0","result":{}})");
  auto freed = std::chrono::steady_clock::now() - cancelled;
  EXPECT_LT(freed, whole / 2) << "the cancelled search ran on";

  whole_answer(4);
  EXPECT_EQ(server.rest(), "");
}

// A call kept waiting by a library that the desktop program holds locked stops waiting when the
// client cancels it: the next request is answered while the lock is still held, well before the
// wait for the lock would have ended. A call inside a batch is left out of the batch's answer,
// which its other requests still get.
struct LockedCall {
  std::string_view name, call, cancel, answer;
  friend void PrintTo(const LockedCall& asked, std::ostream* out) { *out << asked.name; }
};
class LockedLibraryCancel : public ::testing::TestWithParam<LockedCall> {};
INSTANTIATE_TEST_SUITE_P(
    StdioLoop, LockedLibraryCancel,
    ::testing::Values(
        LockedCall{"alone", R"({"id":2,"method":"tools/call","params":{"name":"list_meetings"}})" "\n",
                   R"({"id":3,"method":"ping"})" "\n", R"({"id":3,"jsonrpc":"2.0","result":{}})"},
        LockedCall{"in_a_batch",
                   R"([{"id":"3","method":"ping"},{"id":2,"method":"tools/call","params":{"name":"list_meetings"}},)"
                   R"({"id":4,"method":"ping"}])" "\n",
                   "", R"([{"id":"3","jsonrpc":"2.0","result":{}},{"id":4,"jsonrpc":"2.0","result":{}}])"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(LockedLibraryCancel, a_call_cancelled_while_it_waits_for_a_locked_library_stops_waiting) {
  const auto& asked = GetParam();
  DesktopLibrary library;
  auto& desktop = library.desktop;
  desktop.execute("INSERT INTO meetings VALUES ('m1', 'Weekly sync', '2024-05-01', '2024-05-01')");
  AnswerLanguageKept kept;
  RunningServer server(library.database);
  const std::string list = R"({"id":1,"method":"tools/call","params":{"name":"list_meetings"}})" "\n";
  server.send(list);
  ASSERT_NE(server.reply().find("Weekly sync"), std::string::npos);

  desktop.execute_script("BEGIN EXCLUSIVE; INSERT INTO meetings VALUES ('m2', 'Budget review', '2024-05-02', '2024-05-02');");
  auto called = std::chrono::steady_clock::now();
  server.send(asked.call);
  server.wait_until_read();
  server.send(cancel_line("2") + std::string(asked.cancel));
  EXPECT_EQ(server.reply(), asked.answer);
  // The server waits 5 s for a lock before it gives up.
  EXPECT_LT(std::chrono::steady_clock::now() - called, std::chrono::seconds(5)) << "the call waited out the lock";
  desktop.execute("COMMIT");

  server.send(list);
  auto listed = read_json(server.reply());
  EXPECT_EQ(listed["result"]["isError"], false) << listed.dump();
  EXPECT_NE(listed["result"]["content"][0]["text"].get<std::string>().find("Budget review"), std::string::npos);
  EXPECT_EQ(server.rest(), "");
}

// A signal to end the server stops the call it runs (here one kept waiting by a library the desktop
// program holds locked) unanswered, and the loop ends there, with lines still to read: it does not
// wait out the lock, and answers no line sent after the signal.
TEST(StdioLoop, the_stop_ends_the_loop_with_the_call_it_runs) {
  DesktopLibrary library;
  library.desktop.execute_script("BEGIN EXCLUSIVE; INSERT INTO meetings VALUES ('m1', 'Weekly sync', '2024-05-01', '2024-05-01');");
  AnswerLanguageKept kept;
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  auto called = std::chrono::steady_clock::now();
  {
    RunningServer server(library.database, stop[0]);
    server.send(R"({"id":1,"method":"tools/call","params":{"name":"list_meetings"}})" "\n");
    server.wait_until_read();
    ASSERT_EQ(::write(stop[1], "x", 1), 1);
    server.send(R"({"id":2,"method":"ping"})" "\n");
    EXPECT_EQ(server.output_at_end(), "");
  }
  // The server waits 5 s for a lock before it gives up.
  EXPECT_LT(std::chrono::steady_clock::now() - called, std::chrono::seconds(5)) << "the call waited out the lock";
  library.desktop.execute("COMMIT");
  ::close(stop[0]);
  ::close(stop[1]);
}

// A signal to end the server ends it while a reply waits for a client that has stopped reading
// the replies (here one longer than the pipe holds): the loop does not stay in the write.
TEST(StdioLoop, the_stop_ends_the_loop_while_a_reply_waits_to_be_read) {
  int in[2], out[2], err[2], stop[2];
  for (int* ends : {in, out, err, stop}) ASSERT_EQ(::pipe(ends), 0);
  const int holds = ::fcntl(out[0], F_GETPIPE_SZ);
  ASSERT_GT(holds, 0);
  AnswerLanguageKept kept;
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  std::promise<void> ended;
  std::thread server([&] {
    serve_stdio("/nonexistent", {in[0], out[1], err[1], stop[0]});
    ended.set_value();
  });
  const std::string line = R"({"id":")" + std::string(static_cast<std::size_t>(holds) * 2, 'x') + R"(","method":"ping"})" "\n";
  ASSERT_EQ(::write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  // The loop has written what the pipe holds (at most a page short of it) and waits for the rest.
  int unread = 0;
  while (::ioctl(out[0], FIONREAD, &unread) == 0 && unread < holds - 4096)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(::write(stop[1], "x", 1), 1);
  const bool stopped = ended.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(stopped) << "the loop stayed in the write of its reply";
  if (!stopped) ::close(out[0]);  // the write fails and the loop ends
  server.join();
  for (int fd : {in[0], in[1], out[1], err[1], stop[0], stop[1]}) ::close(fd);
  if (stopped) ::close(out[0]);
  std::signal(SIGPIPE, previous);
  EXPECT_EQ(drain(err[0]), "");
}

// A server that can start no more threads once its library is open (here one whose address space
// leaves no room for another thread's stack) still answers a call, which then runs to its end as
// one the client cannot cancel, and goes on.
TEST(StdioLoop, answers_a_call_when_no_thread_can_watch_it_for_a_cancel) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator needs more address space than the limit leaves";
#endif
  DesktopLibrary library;
  library.desktop.execute("INSERT INTO meetings VALUES ('m1', 'Weekly sync', '2024-05-01', '2024-05-01')");
  AnswerLanguageKept kept;
  int in[2], out[2], err[2], go[2], limited[2];
  for (int* ends : {in, out, err, go, limited}) ASSERT_EQ(::pipe(ends), 0);
  pthread_attr_t defaults;
  ASSERT_EQ(::pthread_getattr_default_np(&defaults), 0);
  std::size_t thread_stack = 0;
  ::pthread_attr_getstacksize(&defaults, &thread_stack);
  ::pthread_attr_destroy(&defaults);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int end : {in[1], out[0], err[0], go[1], limited[0]}) ::close(end);
    // Told to, after the first call: the stacks that finished threads left for reuse are taken
    // (glibc keeps a few), so a thread the loop starts needs a stack of its own; then there is
    // room for the loop's own allocations, none for one more stack.
    std::vector<std::thread> holding;
    std::thread limiting([&] {
      char c;
      if (::read(go[0], &c, 1) != 1) ::_exit(3);
      for (int i = 0; i < 64; ++i) holding.emplace_back([end = go[0]] { char c; (void)!::read(end, &c, 1); });
      std::size_t pages = 0;
      std::ifstream("/proc/self/statm") >> pages;
      const rlimit limit{pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + thread_stack / 2, RLIM_INFINITY};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
      (void)!::write(limited[1], "x", 1);
    });
    try {
      serve_stdio(library.database, {in[0], out[1], err[1]});
    } catch (const std::exception& error) {
      const std::string left = std::string("the loop ended with ") + error.what();
      (void)!::write(err[1], left.data(), left.size());
      ::_exit(4);
    }
    ::_exit(0);
  }
  for (int end : {in[0], out[1], err[1], go[0], limited[1]}) ::close(end);
  const std::string list = R"({"id":1,"method":"tools/call","params":{"name":"list_meetings"}})" "\n";
  ASSERT_EQ(::write(in[1], list.data(), list.size()), static_cast<ssize_t>(list.size()));
  EXPECT_NE(reply_line(out[0]).find("Weekly sync"), std::string::npos);
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  char c;
  EXPECT_EQ(::read(limited[0], &c, 1), 1) << "the limit was not set";
  const std::string lines = R"({"id":2,"method":"tools/call","params":{"name":"list_meetings"}})" "\n"
                            R"({"id":3,"method":"ping"})" "\n";
  ASSERT_EQ(::write(in[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ::close(in[1]);
  auto replies = drain(out[0]);
  auto errors = drain(err[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the server ended with status " << status << ": " << errors;
  EXPECT_NE(replies.find(R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":)"), std::string::npos) << replies;
  EXPECT_NE(replies.find("Weekly sync"), std::string::npos) << replies;
  EXPECT_NE(replies.find(R"({"id":3,"jsonrpc":"2.0","result":{}})"), std::string::npos) << replies;
  for (int end : {out[0], err[0], go[1], limited[0]}) ::close(end);
}

TEST(StdioLoop, answers_each_message_in_the_interface_language_saved_at_that_moment) {
  tovrinax::testing::TempDir folder;
  const auto database = folder / "meeting_minutes.sqlite";
  AnswerLanguageKept kept;
  RunningServer server(database);
  // The desktop program is switched from one language to the next between two calls.
  const std::string call = R"({"id":1,"method":"tools/call","params":{"name":"list_meetings"}})"
                           "\n";
  for (auto [tag, language] : {std::pair{"en", AnswerLanguage::en}, std::pair{"zh-CN", AnswerLanguage::zh_cn},
                               std::pair{"de", AnswerLanguage::de}}) {
    std::ofstream(folder / "ui_language.json") << R"({"language":")" << tag << R"("})";
    server.send(call);
    auto reply = read_json(server.reply());
    EXPECT_EQ(reply["result"]["content"][0]["text"], answer_text_in(language, "db.notFound", TextValues{{"path", database.string()}}))
        << tag;
  }
}

}  // namespace
}  // namespace tovrinax::mcp
