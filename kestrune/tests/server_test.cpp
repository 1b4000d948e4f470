// The server as the desktop program sees it: the kestrune program on pipes.
#include "helper_process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::HelperProcess;
using testing::request;
using ::testing::HasSubstr;

// With debug_on the debug.* methods exist and hello lists 12 methods; with debug_off it lists 8.
// The second entry names the variable without an equals sign, so it gives it no value, and the
// tests that use it expect debug.sleep to be an unknown method.
const std::vector<std::string> debug_on = {"KESTRUNE_DEBUG=1"};
const std::vector<std::string> debug_off = {"KESTRUNE_DEBUG"};

// The reply is compared as a whole string, so key order, spacing and the order of features and
// methods are all pinned. The method list holds the eight ordinary names, which is why the test
// needs debug_off.
TEST(Server, hello_describes_the_helper) {
  HelperProcess helper({}, debug_off);
  helper.send(R"({"id":"1","method":"hello","params":{"protocol":1}})" "\n");
  auto line = helper.read_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            R"({"id":"1","ok":true,"result":{"features":["diarize","embed","hard_cancel","asr","asr_inline_samples"],)"
            R"("helper_version":"0.1.0","methods":["hello","cancel","shutdown","diarize","embed","asr.load",)"
            R"("asr.transcribe","unload"],"ort_version":"1.28.2","protocol":1,"providers":["cpu"],)"
            R"("sherpa_version":"2.0.3"},"v":1})");
  // End of input is what makes the helper finish; without it wait() would have nothing to wait
  // for.
  helper.close_input();
  EXPECT_EQ(helper.wait(), 0);
  EXPECT_THAT(helper.standard_error(), HasSubstr("kestrune 0.1.0 starting (sherpa-onnx 2.0.3)\n"));
}

TEST(Server, gpu_pack_is_used_only_when_usable) {
  // A usable pack: the CUDA provider library beside an ONNX Runtime that loads.
  auto pack = std::filesystem::temp_directory_path() / ("kestrune-gpu-pack-" + std::to_string(::getpid()));
  // A folder left behind by an earlier process with the same pid would make create_symlink throw,
  // because the link would already exist.
  std::filesystem::remove_all(pack);
  std::filesystem::create_directories(pack);
  // One byte is no loadable library, and yet the first case expects cuda in the list. The provider
  // list therefore rests on this file being present, while the ONNX Runtime beside it has to be
  // the real one.
  std::ofstream(pack / "libonnxruntime_providers_cuda.so").put('x');
  std::filesystem::create_symlink(std::filesystem::path(KESTRUNE_LIBRARY_DIR) / "libonnxruntime.so",
                                  pack / "libonnxruntime.so");
  // Without its ONNX Runtime the pack is not usable.
  auto no_runtime = pack / "no_runtime";
  // This folder lies inside the pack, so the single remove_all at the end clears both.
  std::filesystem::create_directories(no_runtime);
  std::ofstream(no_runtime / "libonnxruntime_providers_cuda.so").put('x');

  // Here pack is a whole environment entry, variable name included, and providers is a JSON array
  // made from the braces: {"cpu", "cuda"} becomes ["cpu","cuda"]. A case without a message expects
  // no mention of the pack at all.
  struct Case {
    std::string pack;
    std::string message;
    Json providers;
  } cases[] = {
      {"TOVRINAX_GPU_RUNTIME=" + pack.string(), "", {"cpu", "cuda"}},
      {"TOVRINAX_GPU_RUNTIME=/tmp", "kestrune: GPU component pack at /tmp not usable; using the CPU\n", {"cpu"}},
      {"TOVRINAX_GPU_RUNTIME=" + no_runtime.string(),
       "kestrune: GPU component pack at " + no_runtime.string() + " not usable; using the CPU\n", {"cpu"}},
      {"TOVRINAX_GPU_RUNTIME=", "", {"cpu"}},
  };
  for (const auto& c : cases) {
    HelperProcess helper({}, {c.pack});
    helper.send(request("h", "hello"));
    EXPECT_EQ(helper.read_reply("h")["result"]["providers"], c.providers) << c.pack;
    helper.close_input();
    EXPECT_EQ(helper.wait(), 0);
    std::string err = helper.standard_error();
    // Checks both directions at once: the pack is mentioned exactly when the case has a message.
    // StartsWith below also requires the warning to come before anything else on standard error.
    EXPECT_EQ(err.find("GPU component pack") != std::string::npos, !c.message.empty()) << err;
    if (!c.message.empty()) {
      EXPECT_THAT(err, ::testing::StartsWith(c.message));
    }
  }
  std::filesystem::remove_all(pack);
}

TEST(Server, answers_bad_lines_and_skips_empty_ones) {
  HelperProcess helper({}, debug_on);
  // One write carries three lines: a bare newline, spaces with a carriage return, and two byte
  // order marks with spaces. A reader that stripped only one mark, or no carriage return, would
  // answer here and shift the replies read below.
  helper.send("\n   \r\n\xEF\xBB\xBF\xEF\xBB\xBF  \n");
  // The text after the closing brace spoils the whole line, so even the id "a" is not taken from
  // it and the error reply cannot carry it.
  helper.send(R"({"id":"a","method":"hello"} x)" "\n");
  helper.send(R"({"id":"b","method":"hello","v":2})" "\n");
  // A byte order mark, a carriage return, protocol version 0 and an unknown field are all
  // accepted, while version 2 on the line before is refused.
  helper.send("\xEF\xBB\xBF" R"({"id":"c","method":"hello","v":0,"extra":1})" "\r\n");
  helper.send(R"({"method":"hello"})" "\n");
  // The replies are read in the order the lines were sent, so the helper has to answer these
  // requests in that order.
  Json bad = helper.read_json();
  EXPECT_EQ(bad["id"], "");
  EXPECT_EQ(bad["error"]["code"], "bad_request");
  EXPECT_THAT(bad["error"]["message"].get<std::string>(), HasSubstr("invalid JSON request: "));
  Json version = helper.read_json();
  EXPECT_EQ(version["id"], "b");
  EXPECT_EQ(version["error"]["message"], "helper supports protocol 1, got 2");
  Json hello = helper.read_json();
  EXPECT_EQ(hello["id"], "c");
  EXPECT_EQ(hello["result"]["methods"].size(), 12u);  // the debug methods are listed too
  Json anonymous = helper.read_json();
  EXPECT_EQ(anonymous["id"], "");
  EXPECT_EQ(anonymous["ok"], true);
  helper.close_input();
  EXPECT_FALSE(helper.read_line(2s));  // nothing else: the empty lines got no reply
  EXPECT_EQ(helper.wait(), 0);
}

TEST(Server, a_line_that_is_not_utf8_ends_serving_and_says_why) {
  HelperProcess helper;
  helper.send(request("h", "hello"));
  ASSERT_EQ(helper.read_reply("h")["ok"], true);
  helper.send("{\"id\":\"x\",\"method\":\"hello\",\"params\":\"\xC3\x28\"}\n");
  // This request is well formed and still gets no answer, because reading stopped at the line
  // before it. The exit status stays 0.
  helper.send(request("after", "hello"));
  EXPECT_FALSE(helper.read_line(2s));
  EXPECT_EQ(helper.wait(), 0);
  EXPECT_THAT(helper.standard_error(), HasSubstr("input line 2 is not valid UTF-8"));
}

// While s1 sleeps for a second it holds the class "job". The second sleep is refused at once and
// not queued, whereas hello and the transcription are answered beside it.
TEST(Server, one_job_per_busy_class) {
  HelperProcess helper({}, debug_on);
  helper.send(request("s1", "debug.sleep", {{"ms", 1000}}));
  helper.send(request("s2", "debug.sleep", {{"ms", 10}}));
  helper.send(request("u1", "no.such.method"));
  helper.send(request("t1", "asr.transcribe", {{"handle", "a99"}}));
  helper.send(request("h1", "hello"));
  std::map<std::string, Json> replies;
  std::vector<Json> sleep_progress;
  // Five requests give five replies, which may come in any order and mixed with progress events,
  // so they are filed by id. The reply of s1 closes the loop, since the other requests need not
  // wait for the sleep.
  while (replies.size() < 5) {
    Json line = helper.read_json();
    ASSERT_FALSE(line.is_null());
    if (line.contains("event")) {
      sleep_progress.push_back(line);
    } else {
      replies[line["id"]] = line;
    }
  }
  EXPECT_EQ(replies["s2"]["error"], Json::parse(R"({"code":"busy","message":"another job is running","retryable":true})"));
  EXPECT_EQ(replies["u1"]["error"]["code"], "busy");  // unknown methods take the class "job" too
  EXPECT_EQ(replies["t1"]["error"]["code"], "unknown_handle");  // class "asr" runs beside it
  EXPECT_EQ(replies["t1"]["error"]["message"], "no such handle: a99 (helper restarted?)");
  EXPECT_EQ(replies["h1"]["ok"], true);
  EXPECT_EQ(replies["s1"]["result"], Json::parse(R"({"slept_ms":1000})"));
  ASSERT_EQ(sleep_progress.size(), 20u);
  // Event i of 20 carries i/20, from 0 up to 0.95, and 1.0 is not sent. The long number is 1/20
  // computed as a float and then widened to a double; a plain double 0.05 would not compare equal,
  // and the same holds for 19/20 below.
  EXPECT_EQ(write_sorted_json(sleep_progress[1]),
            R"({"data":{"fraction":0.05000000074505806,"stage":"sleep"},"event":"progress","id":"s1","v":1})");
  EXPECT_EQ(sleep_progress[19]["data"]["fraction"], static_cast<double>(19.0f / 20.0f));

  // Once a reply is in, the class is free again.
  helper.send(request("s3", "debug.sleep", {{"ms", 0}}));
  EXPECT_EQ(helper.read_reply("s3")["ok"], true);
}

// The helper lives as long as the desktop program uses it and runs one job per speech chunk: the
// threads of finished jobs must not pile up (each holds its stack until it is joined; 200 of them
// would add 1.6 GB). The allocator is kept to one arena here: on a busy machine a job starts before
// the one before it has quite ended, and each such overlap may reserve a new 64 MB arena for good,
// which says nothing about the threads.
TEST(Server, finished_jobs_do_not_pile_up) {
  // Reads the VmSize line in kB. substr(7) drops the label, and stol skips the blanks before the
  // number and stops at the unit. A missing line gives -1, which the check on `before` catches.
  auto virtual_kb = [](pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmSize:")) return std::stol(line.substr(7));
    }
    return -1L;
  };
  auto env = debug_on;
  env.push_back("GLIBC_TUNABLES=glibc.malloc.arena_max=1");
  HelperProcess helper({}, env);
  // Each reply is awaited before the next job is sent, otherwise the next one could be refused as
  // busy. ASSERT_EQ leaves only this lambda when it fails, not the test.
  auto run_jobs = [&](int count, const std::string& prefix) {
    for (int i = 0; i < count; ++i) {
      helper.send(request(prefix + std::to_string(i), "debug.sleep", {{"ms", 0}}));
      ASSERT_EQ(helper.read_reply(prefix + std::to_string(i))["ok"], true);
    }
  };
  // The first jobs bring in whatever the helper allocates once, so that the difference measured
  // afterwards belongs to the 200 later jobs.
  run_jobs(20, "warm");
  long before = virtual_kb(helper.pid());
  run_jobs(200, "s");
  long after = virtual_kb(helper.pid());
  ASSERT_GT(before, 0);
  // The limit is 102400 kB. At 8 MB a stack, 13 unjoined threads already pass it, while 200 joined
  // ones leave ample room.
  EXPECT_LT(after - before, 100 * 1024) << "virtual memory grew from " << before << " kB to " << after << " kB";
  helper.close_input();
  EXPECT_EQ(helper.wait(), 0);
}

TEST(Server, cancelling_a_soft_job_lets_it_answer_cancelled) {
  HelperProcess helper({}, debug_on);
  helper.send(request("s1", "debug.sleep", {{"ms", 4000}}));
  // Three events show that the sleep is running, so the cancel meets a live job and not one that
  // has yet to start.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(helper.read_json()["event"], "progress");
  helper.send(request("c1", "cancel", {{"target", "s1"}}));
  // A target that names no job and a request without a target are both answered normally with
  // found false; neither is an error.
  helper.send(request("c2", "cancel", {{"target", "nobody"}}));
  helper.send(request("c3", "cancel"));
  EXPECT_EQ(helper.read_reply("c1")["result"], Json::parse(R"({"found":true})"));
  EXPECT_EQ(helper.read_reply("c2")["result"], Json::parse(R"({"found":false})"));
  EXPECT_EQ(helper.read_reply("c3")["result"], Json::parse(R"({"found":false})"));
  Json cancelled = helper.read_reply("s1");
  EXPECT_EQ(cancelled["error"], Json::parse(R"({"code":"cancelled","message":"cancelled","retryable":false})"));
}

TEST(Server, cancelling_a_hard_job_ends_the_helper) {
  HelperProcess helper({}, debug_on);
  helper.send(request("b1", "debug.block", {{"ms", 60000}}));
  helper.send(request("c1", "cancel", {{"target", "b1"}}));
  // The blocked job cannot answer for itself within its 60 seconds, so its cancelled reply is sent
  // for it, ahead of the reply to the cancel. Then the helper exits with status 0. Both lines are
  // compared as text, so their order is pinned.
  EXPECT_EQ(helper.read_line(), R"({"error":{"code":"cancelled","message":"cancelled","retryable":false},"id":"b1","ok":false,"v":1})");
  EXPECT_EQ(helper.read_line(), R"({"id":"c1","ok":true,"result":{"found":true,"hard":true},"v":1})");
  EXPECT_EQ(helper.wait(), 0);
}

TEST(Server, end_of_input_cancels_soft_jobs_and_drops_hard_ones) {
  {
    HelperProcess helper({}, debug_on);
    helper.send(request("s1", "debug.sleep", {{"ms", 20000}}));
    // Input is closed only after the job has shown progress, so the test covers a running job.
    EXPECT_EQ(helper.read_json()["event"], "progress");
    helper.close_input();
    EXPECT_EQ(helper.read_reply("s1")["error"]["code"], "cancelled");
    EXPECT_EQ(helper.wait(), 0);
  }
  {
    HelperProcess helper({}, debug_on);
    helper.send(request("b1", "debug.block", {{"ms", 60000}}));
    helper.send(request("h1", "hello"));
    // The hello reply proves the helper has read past b1, so the blocking job was accepted before
    // input ends. Unlike the soft job above, it gets no reply at all.
    EXPECT_EQ(helper.read_reply("h1")["ok"], true);
    helper.close_input();
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_FALSE(helper.read_line(1s));
  }
  {
    // A line that is not UTF-8 ends serving like the end of input.
    HelperProcess helper({}, debug_on);
    // The byte FF occurs nowhere in UTF-8. The escape stops after two digits because "l" is no hex
    // digit. Input stays open here, so the helper has to end by itself.
    helper.send("{\"method\":\"hel\xFFlo\"}\n");
    helper.send(request("h1", "hello"));
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_FALSE(helper.read_line(1s));
  }
}

TEST(Server, shutdown_answers_and_reads_no_further) {
  HelperProcess helper({}, debug_on);
  // One write puts hello right behind shutdown, so it is already waiting when shutdown is handled
  // and must still be ignored. The running sleep may finish its 200 ms, hence the expected order
  // x, then s1.
  helper.send(request("s1", "debug.sleep", {{"ms", 200}}) + request("x", "shutdown") + request("h1", "hello"));
  std::vector<std::string> ids;
  while (auto line = helper.read_line(10s)) {
    Json reply = tovrinax::parse_json(*line);
    if (!reply.contains("event")) ids.push_back(reply["id"]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"x", "s1"}));
  EXPECT_EQ(helper.wait(), 0);
}

TEST(Server, debug_methods_only_with_kestrune_debug) {
  {
    HelperProcess helper({}, debug_off);
    helper.send(request("s1", "debug.sleep"));
    helper.send(request("h1", "hello"));
    EXPECT_EQ(helper.read_reply("s1")["error"],
              Json::parse(R"({"code":"unknown_method","message":"unknown method: debug.sleep","retryable":false})"));
    EXPECT_EQ(helper.read_reply("h1")["result"]["methods"].size(), 8u);
  }
  {
    HelperProcess helper({}, debug_on);
    // A panic is contained: the job is answered as an internal error and the helper goes on
    // serving. The crash below ends the process with status 3 and no reply.
    helper.send(request("p1", "debug.panic"));
    EXPECT_EQ(helper.read_reply("p1")["error"],
              Json::parse(R"({"code":"internal","message":"helper job panicked","retryable":true})"));
    helper.send(request("p2", "debug.sleep", {{"ms", 0}}));  // the class was freed
    EXPECT_EQ(helper.read_reply("p2")["ok"], true);
    helper.send(request("x1", "debug.crash"));
    EXPECT_EQ(helper.wait(), 3);
    EXPECT_FALSE(helper.read_line(1s));
  }
}

TEST(Server, library_output_never_reaches_the_protocol_stream) {
  // A broken model makes the library print its complaint on descriptor 1 or 2; only protocol
  // lines may reach standard output, and the first line there is the hello reply.
  HelperProcess helper({}, debug_on);
  helper.send(request("h1", "hello"));
  EXPECT_EQ(tovrinax::parse_json(helper.read_line().value())["id"], "h1");
  helper.send(request("d1", "diarize", {{"audio", testing::fixture("silence.wav")},
                                        {"segmentation_model", testing::fixture("segmentation.onnx")},
                                        {"embedding_model", testing::fixture("embedding.onnx")}}));
  EXPECT_EQ(helper.read_reply("d1")["result"]["num_clusters"], 0);
  // The loop below then reads what is left until no line comes, and each remaining line has to
  // parse as JSON.
  helper.close_input();
  while (auto line = helper.read_line(10s)) EXPECT_NO_THROW(tovrinax::parse_json(*line)) << *line;
  EXPECT_EQ(helper.wait(), 0);
}

}  // namespace
}  // namespace kestrune
