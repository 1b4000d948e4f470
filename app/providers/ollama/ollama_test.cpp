#include "providers/ollama/ollama.hpp"
#include "text/failure.hpp"

#include "net/net_mode.hpp"
#include "provider_stand_in.hpp"
#include "providers/ollama/metadata.hpp"
#include "testing/captured_log.hpp"
#include "testing/headless_app.hpp"
#include "testing/scoped_env.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

namespace tovrinax::ollama {
namespace {

using namespace std::chrono_literals;
using stand_in::ProviderStandIn;
using tovrinax::testing::ScopedEnv;
using tovrinax::testing::TempDir;

// The stand-in `ollama` program first on PATH, recording each run.
class OllamaProgram {
 public:
  OllamaProgram()
      : path_("PATH", fmt::format("{}:{}", TOVRINAX_STAND_IN_BIN_DIR, std::getenv("PATH"))),
        calls_("OLLAMA_STAND_IN_CALLS", (dir_ / "calls").string()) {}
  // The program's record holds one line for each run. Before the first run there is no file, the
  // first getline fails and the count is 0.
  std::size_t runs() const {
    std::ifstream in(dir_ / "calls");
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  }
  std::string table_file(const std::string& content) {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is handed out. A second call replaces the first table.
    std::ofstream(dir_ / "table") << content;
    return (dir_ / "table").string();
  }

 private:
  // Must stay the first member: `calls_` is built from its path, and it is removed last.
  TempDir dir_;
  ScopedEnv path_;
  ScopedEnv calls_;
};

// Reduces a list to its names in the same order, so a comparison covers order and duplicates but
// not sizes or dates.
std::vector<std::string> names(const std::vector<OllamaModel>& models) {
  std::vector<std::string> out;
  for (const auto& model : models) out.push_back(model.name);
  return out;
}

// The mode is left offline here, yet the server on this computer is still asked. 4.3 GB is in
// units of 1024, as in 4661224676 / 1073741824 = 4.34.
TEST(OllamaModels, the_server_list_in_its_order_with_sizes_written_out) {
  auto mode = std::make_shared<net::NetModeChannel>();
  ProviderStandIn server;
  OllamaProgram program;
  auto models = get_ollama_models(InterfaceLanguage::zh_tw, mode, server.url());
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ(*models, (std::vector<OllamaModel>{
                         {"llama3:8b", "llama3:8b", "4.3 GB", "2025-05-01T10:00:00.000000000Z"},
                         {"qwen2:7b", "qwen2:7b", "4.1 GB", "2025-04-20T08:30:00.000000000Z"}}));
  // An empty list is an answer, not a failure: it gives its own error, and the run count below
  // stays 0 because no fallback is tried.
  server.set_ollama_models({});
  EXPECT_EQ(get_ollama_models(InterfaceLanguage::zh_tw, mode, server.url()).error(),
            "No models found on the Ollama server. Please pull models using 'ollama pull <model>'.");
  EXPECT_EQ(program.runs(), 0u);
  for (std::string endpoint : {"localhost:11434", "HTTPS://localhost:11434", "ftp://x"})
    EXPECT_EQ(get_ollama_models(InterfaceLanguage::zh_tw, mode, endpoint).error(),
              "Invalid endpoint: URL must start with http:// or https://. Please check the URL format.")
        << endpoint;
}

TEST(OllamaModels, three_failures_within_the_budget_fall_back_to_the_command_line_program) {
  auto mode = std::make_shared<net::NetModeChannel>();
  ProviderStandIn server;
  OllamaProgram program;
  // Three failures use up the first try and its two retries, so the request count below is 3 and
  // the program then runs once.
  server.fail_next("GET", "/api/tags", 3, 500);
  auto models = get_ollama_models(InterfaceLanguage::zh_tw, mode, server.url());
  ASSERT_TRUE(models) << models.error();
  // This row comes from the printed table: the id is the table's short hash and the date is its
  // wording, where the server's list repeats the name as id and gives a timestamp.
  EXPECT_EQ(*models, (std::vector<OllamaModel>{{"llama3:8b", "365c0bd3c000", "4.7 GB", "2 weeks ago"}}));
  EXPECT_EQ(server.count("GET", "/api/tags"), 3u);
  EXPECT_EQ(program.runs(), 1u);

  const std::string server_text =
      "Failed after 2 retries: Ollama server error: HTTP 500 Internal Server Error: Server returned an error";
  {
    server.fail_next("GET", "/api/tags", 3, 500);
    ScopedEnv status("OLLAMA_STAND_IN_EXIT", "1");
    // The byte 0xFF cannot occur in UTF-8. It has to come back as the replacement character, bytes
    // EF BF BD, so that the error stays valid text.
    ScopedEnv error("OLLAMA_STAND_IN_STDERR", "could not connect to ollama app\xFF");
    EXPECT_EQ(get_ollama_models(InterfaceLanguage::zh_tw, mode, server.url()).error(),
              server_text + "\n\nAlso tried CLI: Ollama server error: Ollama CLI error: could not connect to ollama app\xEF\xBF\xBD");
  }
  {
    server.fail_next("GET", "/api/tags", 3, 500);
    // A table with a heading and no rows means the program ran well but knows no models. Both
    // reasons then appear in the error, the server's first.
    ScopedEnv table("OLLAMA_STAND_IN_TABLE", program.table_file("NAME ID SIZE MODIFIED\n"));
    EXPECT_EQ(get_ollama_models(InterfaceLanguage::zh_tw, mode, server.url()).error(),
              server_text + "\n\nAlso tried CLI: No models found on the Ollama server. Please pull models using "
                            "'ollama pull <model>'.");
  }
  // A 404 is not asked again.
  server.clear_log();
  server.fail_next("GET", "/api/tags", 1, 404);
  ScopedEnv missing("PATH", "/nonexistent");
  auto not_found = get_ollama_models(InterfaceLanguage::zh_tw, mode, server.url());
  EXPECT_EQ(server.count("GET", "/api/tags"), 1u);
  EXPECT_EQ(not_found.error(),
            "Ollama server error: HTTP 404 Not Found: Server returned an error\n\nAlso tried CLI: Network error: Ollama "
            "CLI not found or not in PATH: No such file or directory. Please check your connection and endpoint URL.");
}

// A user who never installed Ollama: the pages still look whether one runs here (to offer the
// model settings), and its absence is no warning in the log, however often they look.
TEST(OllamaModels, no_server_on_this_computer_is_no_warning) {
  auto mode = std::make_shared<net::NetModeChannel>();
  tovrinax::testing::CapturedLog log;
  ScopedEnv missing("PATH", "/nonexistent");
  int closed = 0;
  {
    // The server lives just long enough to be given a port. Once it is gone nobody listens there,
    // so a connection is refused at once instead of timing out.
    ProviderStandIn gone;
    closed = gone.port();
  }
  auto failed = get_ollama_models(InterfaceLanguage::en, mode, "http://127.0.0.1:" + std::to_string(closed));
  ASSERT_FALSE(failed);
  // The sentence is searched for inside the error, since the failed fallback may add its own text
  // to it.
  EXPECT_NE(failed.error().find(failure_sentence(InterfaceLanguage::en, FailureKind::refused)), std::string::npos)
      << failed.error();
  EXPECT_EQ(log.count("WARN", "app_lib::ollama::ollama", ""), 0u) << log.text();
  EXPECT_GE(log.count("INFO", "app_lib::ollama::ollama", "No Ollama server runs at"), 1u) << log.text();
}

TEST(OllamaModels, another_computer_gets_no_command_line_fallback) {
  auto mode = std::make_shared<net::NetModeChannel>();
  ProviderStandIn server;
  OllamaProgram program;
  server.point_clients_here();
  // The mode is offline and the host is not this computer, so the call ends before any request.
  // The local program could not speak for another computer's models, hence no run either.
  auto failed = get_ollama_models(InterfaceLanguage::zh_tw, mode, "http://outside.example");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), failure_text(InterfaceLanguage::zh_tw, FailureKind::offline)) << "the Offline mode said as such, not as three tries";
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(program.runs(), 0u);
}

TEST(OllamaModels, a_server_slower_than_five_seconds_times_out_without_fallback) {
  auto mode = std::make_shared<net::NetModeChannel>();
  ProviderStandIn server;
  OllamaProgram program;
  // Seven seconds is clearly past the limit of five, so the test takes at least those five
  // seconds. A timeout ends the call for good, unlike the HTTP 500 answers that lead to the
  // program.
  server.answer("GET", "/api/tags", {.body = R"({"models":[]})", .delay = 7s});
  EXPECT_EQ(get_ollama_models(InterfaceLanguage::zh_tw, mode, server.url()).error(),
            "Request timed out after 5 seconds. Please check if the Ollama server is running.");
  EXPECT_EQ(program.runs(), 0u);
}

TEST(OllamaModels, offline_the_fallback_runs_only_when_ollama_host_names_this_computer) {
  auto mode = std::make_shared<net::NetModeChannel>();
  struct Case {
    // Without a value the variable is unset, which is a different case from being set to an empty
    // text.
    std::optional<std::string> host;
    bool allowed;
  };
  // The table below depends on this starting state: online, the two remote hosts would be allowed
  // too.
  ASSERT_FALSE(mode->read().online);
  for (const Case& c : std::vector<Case>{{std::nullopt, true},
                                         {"", true},
                                         {"  \t", true},
                                         {":11434", true},
                                         {"localhost:11434", true},
                                         {"http://[::1]:11434", true},
                                         {"127.0.0.2", true},
                                         {"192.168.1.20:11434", false},
                                         {"https://ollama.example.com", false},
                                         {"bad host name", false}}) {
    ScopedEnv host("OLLAMA_HOST", c.host);
    EXPECT_EQ(ollama_cli_allowed(mode), c.allowed) << c.host.value_or("<unset>");
  }
  // Online, the host no longer matters: the same address that was refused above is now allowed.
  mode->set(true);
  ScopedEnv far("OLLAMA_HOST", "192.168.1.20:11434");
  EXPECT_TRUE(ollama_cli_allowed(mode));
}

TEST(OllamaModels, the_printed_table_and_sizes) {
  // Both line endings and both tabs and runs of spaces must work, while "4.7 GB" and "2 weeks ago"
  // stay whole despite their spaces. The heading, the empty line and the three-word line give no
  // model; the row without a date is kept with an empty one.
  EXPECT_EQ(parse_ollama_list_table("NAME ID SIZE MODIFIED\r\n"
                                    "llama3:8b  365c0bd3c000  4.7 GB  2 weeks ago\r\n"
                                    "broken line here\n"
                                    "\n"
                                    "qwen2:7b\tdead\t12 MB\n"),
            (std::vector<OllamaModel>{{"llama3:8b", "365c0bd3c000", "4.7 GB", "2 weeks ago"}, {"qwen2:7b", "dead", "12 MB", ""}}));
  struct Case {
    std::int64_t bytes;
    std::string text;
  };
  // The unit is chosen before rounding. 1048575 is one byte short of a megabyte, so it stays in KB
  // and 1023.999 is written as 1024.0 KB. Below 1024 the bytes are written without a decimal.
  for (const Case& c : std::vector<Case>{{0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"},
                                         {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {1073741824, "1.0 GB"},
                                         {4661224676, "4.3 GB"}})
    EXPECT_EQ(format_model_size(c.bytes), c.text) << c.bytes;
}

TEST(OllamaModels, cloud_model_names) {
  auto mode = std::make_shared<net::NetModeChannel>();
  // The mark is "-cloud" or ":cloud" at the very end, in any case and with outer blanks ignored.
  for (std::string name : {"gpt-oss:120b-cloud", "qwen3:CLOUD", "library/deepseek-v3-cloud", " kimi:cloud "})
    EXPECT_TRUE(is_cloud_model_name(name)) << name;
  // Near misses: "cloud" has no separator before it, "a-cloud/llama3" has the mark in the middle,
  // and "x:cloudy" goes on after it.
  for (std::string name : {"cloud", "llama3:8b", "cloud-model:8b", "a-cloud/llama3", "x:cloudy"})
    EXPECT_FALSE(is_cloud_model_name(name)) << name;
}

// ---- pull and delete -------------------------------------------------------------------------

// The pull events the pages would see.
struct PullEvents {
  // The listeners keep `this`, so the object must stay where it was built. Declare it after the
  // App, so that it is destroyed while the App still exists.
  explicit PullEvents(App& app) : app(app) {
    for (EventName event : std::initializer_list<EventName>{"ollama-model-download-progress", "ollama-model-download-complete",
                                                            "ollama-model-download-error"})
      ids.push_back(app.events().listen(event, [this, name = event.str()](const Json& payload) {
        // A pull may run on another thread than the test that reads `seen`, so both sides take the
        // lock.
        std::lock_guard lock(mutex);
        // Drops the common front of the event name, so an entry reads like `progress
        // {"modelName":...}` and a single list keeps the order across the three events.
        seen.push_back(name.substr(std::string("ollama-model-download-").size()) + " " + write_json(payload));
      }));
  }
  // Without this the App would keep calling listeners that point to a destroyed object.
  ~PullEvents() {
    for (auto id : ids) app.events().unlisten(id);
  }
  // Returns a copy made under the lock, so the caller can compare it while events still arrive.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return seen;
  }
  App& app;
  std::vector<std::uint64_t> ids;
  std::mutex mutex;
  std::vector<std::string> seen;
};

// One line as the server streams it during a pull. The percent is worked out by the code under
// test: 500 of 1000 is 50.
std::string progress(std::uint64_t completed, std::uint64_t total) {
  return write_json(Json{{"status", "downloading"}, {"completed", completed}, {"total", total}});
}

// Pulls hand work to the network, so they run only while online, even from a server on this
// computer.
class OllamaPull : public ::testing::Test {
 protected:
  // An App whose switch is online.
  static std::shared_ptr<App> online_app() {
    auto app = tovrinax::testing::make_test_app();
    net::set_online(*app, true);
    return app;
  }
};

TEST_F(OllamaPull, progress_is_told_once_per_percent_and_the_model_appears_and_goes_away) {
  ProviderStandIn server;
  auto app = online_app();
  PullEvents events(*app);
  // Eleven lines give three events. 0 percent is not told, the second 500 repeats a percent
  // already told, and lines that are no JSON object are skipped. A total of 0 is skipped rather
  // than divided by, 1.5 is no whole count, and an error that is not a text does not end the pull.
  server.set_pull_script("phi3:mini", {{progress(0, 1000), progress(0, 1000), "not json", "[1]", progress(500, 1000),
                                        progress(500, 1000), R"({"completed":7,"total":0})",
                                        R"({"completed":1.5,"total":10})", R"({"error":5})", progress(1000, 1000),
                                        R"({"status":"success"})"}});
  ASSERT_TRUE(pull_ollama_model(*app, "phi3:mini", server.url()));
  EXPECT_EQ(events.all(), (std::vector<std::string>{R"(progress {"modelName":"phi3:mini","progress":50})",
                                                    R"(progress {"modelName":"phi3:mini","progress":100})",
                                                    R"(complete {"modelName":"phi3:mini"})"}));
  auto request = server.requests().back();
  EXPECT_EQ(request.path, "/api/pull");
  EXPECT_EQ(request.body, R"({"name":"phi3:mini","stream":true})");
  EXPECT_EQ(names(get_ollama_models(interface_language(*app), net::net_mode(*app), server.url()).value()), (std::vector<std::string>{"llama3:8b", "qwen2:7b", "phi3:mini"}));

  ASSERT_TRUE(delete_ollama_model(interface_language(*app), net::net_mode(*app), "phi3:mini", server.url()));
  EXPECT_EQ(server.requests().back().method, "DELETE");
  EXPECT_EQ(server.requests().back().body, R"({"name":"phi3:mini"})");
  EXPECT_EQ(names(get_ollama_models(interface_language(*app), net::net_mode(*app), server.url()).value()), (std::vector<std::string>{"llama3:8b", "qwen2:7b"}));
  // The second delete finds nothing, and the server's own body is passed on after the status.
  EXPECT_EQ(delete_ollama_model(interface_language(*app), net::net_mode(*app), "phi3:mini", server.url()).error(),
            R"(Failed to delete model (HTTP 404 Not Found): {"error":"model 'phi3:mini' not found"})");
}

TEST_F(OllamaPull, a_second_pull_of_the_same_name_is_refused_while_the_first_runs) {
  ProviderStandIn server;
  auto app = online_app();
  PullEvents events(*app);
  // Lines far enough apart that the first pull is still running when a busy machine gets to the second.
  server.set_pull_script("big:1b", {{progress(0, 10), progress(5, 10), progress(10, 10)}, 1s});
  // The lambda refers to the locals above. The future is declared after them, and its destructor
  // waits for the thread, so they outlive the pull even if the test ends early.
  auto first = std::async(std::launch::async, [&] { return pull_ollama_model(*app, "big:1b", server.url()); });
  // Waits until the first pull has claimed the name. The check on the future ends the loop if that
  // pull finishes early, which would otherwise spin for ever.
  while (!is_ollama_download_running(*app, "big:1b") && first.wait_for(5ms) != std::future_status::ready) {
  }
  EXPECT_EQ(pull_ollama_model(*app, "big:1b", server.url()).error(), "Model big:1b is already being downloaded");
  EXPECT_TRUE(first.get());
  // The name must be free as soon as the pull has returned, or a later pull of the same model
  // would be refused.
  EXPECT_FALSE(is_ollama_download_running(*app, "big:1b"));
  EXPECT_EQ(events.all().back(), R"(complete {"modelName":"big:1b"})");
}

TEST_F(OllamaPull, failures_end_the_pull_free_the_name_and_say_why) {
  ProviderStandIn server;
  auto app = online_app();
  PullEvents events(*app);

  // More than the total is not cut to 100: 2000 of 1000 is told as 200, and 3000 of 1000 stops at
  // the cap of 255. The error line ends the pull, so the 1 of 2 after it gives no event.
  server.set_pull_script("bad:1b", {{progress(2000, 1000), progress(3000, 1000), R"({"error":"pull model manifest: file does not exist"})", progress(1, 2)}});
  EXPECT_EQ(pull_ollama_model(*app, "bad:1b", server.url()).error(), "Ollama error: pull model manifest: file does not exist");
  EXPECT_EQ(events.all(), (std::vector<std::string>{
                              R"(progress {"modelName":"bad:1b","progress":200})",
                              R"(progress {"modelName":"bad:1b","progress":255})",
                              R"(error {"modelName":"bad:1b","error":"Ollama error: pull model manifest: file does not exist"})"}));

  // An HTTP failure is worded twice: the returned error starts with "Failed to pull model", while
  // the event carries just the status and the body.
  server.answer("POST", "/api/pull", {.status = 500, .body = "disk full", .content_type = "text/plain"});
  EXPECT_EQ(pull_ollama_model(*app, "x:1b", server.url()).error(), "Failed to pull model (HTTP 500 Internal Server Error): disk full");
  EXPECT_EQ(events.all().back(), R"(error {"modelName":"x:1b","error":"HTTP 500 Internal Server Error: disk full"})");

  // Nobody listens: no event, and trying again at once is no duplicate.
  int closed = 0;
  {
    ProviderStandIn gone;
    closed = gone.port();
  }
  auto nobody = "http://127.0.0.1:" + std::to_string(closed);
  // Taken after the earlier failures, so the comparison at the end shows that the refused
  // connections added no event.
  auto count = events.all().size();
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(pull_ollama_model(*app, "x:1b", nobody).error(), failure_text(*app, FailureKind::refused));
  EXPECT_EQ(events.all().size(), count);
}

TEST_F(OllamaPull, offline_a_pull_sends_nothing_and_going_offline_ends_a_running_one) {
  ProviderStandIn server;
  auto app = online_app();
  PullEvents events(*app);
  // The server is on this computer, where a list request would be sent even offline. A pull is
  // stopped before the request and before any event.
  net::set_online(*app, false);
  EXPECT_EQ(pull_ollama_model(*app, "m:1b", server.url()).error(), failure_text(*app, FailureKind::offline));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(events.all().empty());

  net::set_online(*app, true);
  std::vector<std::string> lines;
  // 101 lines, 50 ms apart, take about five seconds. The switch turns after 300 ms, so it falls
  // well inside the running pull.
  for (int i = 0; i <= 100; ++i) lines.push_back(progress(i, 100));
  server.set_pull_script("m:1b", {lines, 50ms});
  auto switched = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(300ms);
    net::set_online(*app, false);
  });
  auto pulled = pull_ollama_model(*app, "m:1b", server.url());
  // Makes sure the switching thread is done before the results are judged.
  switched.wait();
  EXPECT_EQ(pulled.error(), failure_text(*app, FailureKind::offline));
  EXPECT_FALSE(is_ollama_download_running(*app, "m:1b"));
  // Once lines have been streamed, going offline is told as an error event too, unlike the pull
  // that never started.
  EXPECT_EQ(events.all().back(), write_json(Json{{"modelName", "m:1b"}, {"error", failure_text(*app, FailureKind::offline)}}).insert(0, "error "));
}

// ---- context size ----------------------------------------------------------------------------

TEST(OllamaContext, the_size_comes_from_model_info_the_modelfile_or_the_family) {
  auto mode = std::make_shared<net::NetModeChannel>();
  ProviderStandIn server;
  ModelMetadataCache cache;
  auto show = [&](const std::string& name, Json body) { server.set_ollama_show(name, std::move(body)); };
  // The key is made from the family: "llama" leads to "llama.context_length".
  show("llama3:8b", Json{{"modelfile", "FROM x"}, {"details", {{"family", "llama"}}}, {"model_info", {{"llama.context_length", 131072}}}});
  // The modelfile's 16384 must win over the 8192.0 in the model info.
  show("fraction:1b", Json{{"modelfile", "FROM x\nPARAMETER num_ctx 16384\n"}, {"model_info", {{"context_length", 8192.0}}}});
  // A reported 4000 equals the value used when nothing is known, so the family's guess of 4096
  // takes its place.
  show("four:1b", Json{{"modelfile", ""}, {"details", {{"family", "llama"}}}, {"model_info", {{"llama.context_size", 4000}}}});
  // "lots" is no number, so the family decides: qwen2 gives 8192.
  show("qwen:7b", Json{{"modelfile", "PARAMETER num_ctx lots"}, {"details", {{"family", "qwen2"}}}});
  // With an empty family the name is used. It contains "Llama" as well, but must give 16384 and
  // not llama's 4096.
  show("CodeLlama:13b", Json{{"modelfile", ""}, {"details", {{"family", ""}}}});
  show("plain:1b", Json{{"modelfile", ""}, {"details", {{"family", "unheard"}, {"parameter_size", "1B"}}}});
  struct Case {
    std::string name;
    std::uint64_t size;
  };
  for (const Case& c : std::vector<Case>{{"llama3:8b", 131072}, {"fraction:1b", 16384}, {"four:1b", 4096},
                                         {"qwen:7b", 8192}, {"CodeLlama:13b", 16384}, {"plain:1b", 4000},
                                         {"foo:latest", 4000}})
    EXPECT_EQ(get_ollama_model_context(mode, c.name, server.url(), cache), c.size) << c.name;
  auto requests = server.count("POST", "/api/show");
  // One request for each of the seven names, so a model the server does not know is not retried.
  EXPECT_EQ(requests, 7u);
  EXPECT_EQ(server.requests()[0].body, R"({"name":"llama3:8b","verbose":true})");
  // Answered from the cache, the model the server does not know included.
  EXPECT_EQ(get_ollama_model_context(mode, "llama3:8b", server.url(), cache), 131072u);
  EXPECT_EQ(get_ollama_model_context(mode, "foo:latest", server.url(), cache), 4000u);
  EXPECT_EQ(server.count("POST", "/api/show"), requests);
  // The guess for an unknown model takes the part before the colon as its family.
  EXPECT_EQ(cache.fresh(metadata_cache_key("foo:latest", server.url())),
            (ModelMetadata{"foo:latest", "unknown", "foo", 4000}));
  EXPECT_EQ(cache.fresh(metadata_cache_key("plain:1b", server.url())), (ModelMetadata{"plain:1b", "1B", "unheard", 4000}));
}

TEST(OllamaContext, failures_answer_4000_and_are_asked_again_while_guesses_are_kept) {
  auto mode = std::make_shared<net::NetModeChannel>();
  ModelMetadataCache cache;
  int closed = 0;
  {
    ProviderStandIn gone;
    closed = gone.port();
  }
  auto nobody = "http://127.0.0.1:" + std::to_string(closed);
  EXPECT_EQ(get_ollama_model_context(mode, "llama3:8b", nobody, cache), 4000u);
  // Keeping the 4000 would hide the real size for minutes after the server comes back.
  EXPECT_FALSE(cache.fresh(metadata_cache_key("llama3:8b", nobody))) << "an error was cached";
  EXPECT_EQ(get_model_metadata(mode, "llama3:8b", nobody, cache).error(),
            "Cannot connect to " + nobody + ". Ollama server may not be running.");

  ProviderStandIn server;
  // Good JSON, but without fields the reader needs, so the failure comes from parsing and not from
  // the connection.
  server.answer("POST", "/api/show", {.body = R"({"details":{}})"});
  EXPECT_TRUE(get_model_metadata(mode, "x:1b", server.url(), cache).error().starts_with("Failed to parse API response: "));

  // A cloud model while offline: no request, a guess from the name, kept.
  server.clear_log();
  auto cloud = get_model_metadata(mode, "deepseek-v3.1:671b-cloud", server.url(), cache);
  // The size stays "unknown" even though the tag says 671b; the family comes from the part before
  // the colon, and 16384 from that family.
  EXPECT_EQ(cloud.value(), (ModelMetadata{"deepseek-v3.1:671b-cloud", "unknown", "deepseek-v3.1", 16384}));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(cache.fresh(metadata_cache_key("deepseek-v3.1:671b-cloud", server.url())));

  // No endpoint and an empty endpoint are different keys, so their entries never mix.
  EXPECT_EQ(metadata_cache_key("llama3:8b", std::nullopt), "llama3:8b::default");
  EXPECT_EQ(metadata_cache_key("llama3:8b", ""), "llama3:8b::");
  // The times are passed in, so the limit is tested without waiting: an entry is fresh at 299
  // seconds and stale at exactly 300.
  auto start = std::chrono::steady_clock::now();
  cache.store("k", {"k", "", "", 1}, start);
  EXPECT_TRUE(cache.fresh("k", start + 299s));
  EXPECT_FALSE(cache.fresh("k", start + 300s));
}

TEST(OllamaContext, model_info_and_modelfile_readers) {
  // A text, a negative number and a fraction are passed over in turn. The last key holds a whole
  // number, so its 0 is returned as it stands.
  Json info{{"gemma3.context_length", "big"}, {"gemma3.context_size", -5}, {"context_length", 2.5}, {"context_size", 0}};
  EXPECT_EQ(context_from_model_info(info, "gemma3"), 0u);
  // An empty family still puts the dot in front of the key.
  EXPECT_EQ(context_from_model_info(Json{{".context_length", 77}}, ""), 77u);
  // Keys are compared with their case. "Llama" does not match "llama", and with no usable key the
  // answer is 4000.
  EXPECT_EQ(context_from_model_info(Json{{"Llama.context_length", 77}}, "llama"), 4000u);
  EXPECT_EQ(num_ctx_from_modelfile("FROM x\nPARAMETER  num_ctx\t32768\n"), 32768u);
  // The keyword counts in capitals only, and a number too large for the type, as on the next line,
  // also falls back to 4000.
  EXPECT_EQ(num_ctx_from_modelfile("parameter num_ctx 32768"), 4000u);
  EXPECT_EQ(num_ctx_from_modelfile("PARAMETER num_ctx 99999999999999999999999"), 4000u);
  EXPECT_EQ(fallback_model_metadata("Mistral-Nemo"), (ModelMetadata{"Mistral-Nemo", "unknown", "Mistral-Nemo", 8192}));
}

}  // namespace
}  // namespace tovrinax::ollama
