// The helper program itself, run as the desktop program runs it (no arguments, lines on its standard
// streams), on the tiny scripted models of scripts/fixtures/make_brindle_fixtures: their decoding
// follows known texts whatever the sampling settings.
#include "records/json.hpp"
#include "testing/piped_process.hpp"
#include "testing/slowdown.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brindle {
namespace {

using namespace std::chrono_literals;
using tovrinax::Json;

const std::string agreed = " The team agreed to ship the release on Friday.";

std::string model(const std::string& name) { return (std::filesystem::path(BRINDLE_FIXTURES_DIR) / name).string(); }

// The catalogue's sampling groups (as the desktop program sends them) and greedy decoding.
Json generate(const std::string& model_path, const std::string& prompt, Json extra = Json::object()) {
  Json request = {{"type", "generate"},     {"prompt", prompt}, {"max_tokens", 4096}, {"context_size", 2048},
                  {"model_path", model_path}, {"temperature", 1.0}, {"top_k", 64},    {"top_p", 0.95},
                  {"presence_penalty", 0.0}, {"frequency_penalty", 0.0}, {"repeat_penalty", 1.0},
                  {"penalty_last_n", 0},     {"stop_tokens", Json::array()}};
  for (auto& [key, value] : extra.items()) request[key] = value;
  return request;
}

class Helper : public ::testing::Test {
 protected:
  // One thread: the tests run beside each other.
  explicit Helper(std::string idle = "600")
      : process_(BRINDLE_BINARY, {}, {"LLAMA_IDLE_TIMEOUT=" + idle, "OMP_NUM_THREADS=1"}) {}

  // Sends one request and reads its answer, which must be the only line that comes but for the
  // "loaded" line of a generation that loaded its model (counted in `loads_`).
  Json ask(const Json& request, std::chrono::milliseconds limit = 60s) {
    process_.send(tovrinax::write_json(request) + "\n");
    return next_answer(limit);
  }
  Json next_answer(std::chrono::milliseconds limit = 60s) {
    for (;;) {
      auto line = process_.read_line(limit);
      if (!line) {
        ADD_FAILURE() << "no answer; the helper's standard error:\n" << process_.standard_error();
        return nullptr;
      }
      auto answer = tovrinax::parse_json(*line);  // a line that is no JSON fails the test here
      if (answer != Json({{"type", "loaded"}})) return answer;
      ++loads_;
    }
  }
  int loads_ = 0;
  static std::string text_of(const Json& answer) {
    EXPECT_EQ(answer.value("type", ""), "response") << answer.dump();
    EXPECT_TRUE(answer.contains("error") && answer["error"].is_null()) << answer.dump();
    return answer.value("text", "");
  }

  tovrinax::testing::PipedProcess process_;
};

TEST_F(Helper, answers_pings_and_generations_with_the_models_text) {
  EXPECT_EQ(ask({{"type", "ping"}}), Json({{"type", "pong"}}));
  EXPECT_EQ(text_of(ask(generate(model("scripted.gguf"), "Summarise the meeting.\n"))), agreed);
  EXPECT_EQ(loads_, 1) << "the first generation loads its model, and says so";
  EXPECT_EQ(text_of(ask(generate(model("scripted.gguf"), "Was it raw?"))), " raw prompt seen");
  EXPECT_EQ(loads_, 1) << "a model already loaded is not loaded again";
  // A model in parts, its extension in capitals: the parts beside the first are found all the same.
  EXPECT_EQ(text_of(ask(generate(model("Split-00001-of-00003.GGUF"), "Summarise the meeting.\n"))), agreed);
  EXPECT_EQ(loads_, 2);
  EXPECT_EQ(ask({{"type", "ping"}}), Json({{"type", "pong"}}));
}

TEST_F(Helper, every_sampling_setting_and_kv_cache_type_gives_the_same_text) {
  const Json variants[] = {
      {{"temperature", 0.0}},
      {{"temperature", 0.5}, {"top_k", 20}, {"top_p", 0.8}, {"presence_penalty", 0.3}, {"repeat_penalty", 1.05}, {"penalty_last_n", 256}},
      {{"temperature", 0.1}, {"top_k", 20}, {"top_p", 0.88}},
      {{"temperature", nullptr}, {"top_k", nullptr}, {"top_p", nullptr}, {"repeat_penalty", nullptr}, {"stop_tokens", nullptr}},
      {{"kv_cache_type", "q8_0"}},
      {{"kv_cache_type", "q4_0"}, {"n_layers", 3}},
      {{"kv_cache_type", "f16"}, {"context_size", 512}},
  };
  for (const auto& variant : variants)
    EXPECT_EQ(text_of(ask(generate(model("scripted.gguf"), "Notes:\n", variant))), agreed) << variant.dump();
}

TEST_F(Helper, a_chat_request_is_put_in_the_models_own_chat_template) {
  Json chat = {{"prompt", ""}, {"chat", {{"system", "Be brief."}, {"user", "What was decided?"}}}};
  // Without the template the prompt would end in "?", which the model answers otherwise.
  EXPECT_EQ(text_of(ask(generate(model("scripted.gguf"), "", chat))), agreed);
  // A template llama.cpp does not know (Gemma 4's markers), and none at all.
  EXPECT_EQ(text_of(ask(generate(model("gemma4_template.gguf"), "", chat))), agreed);
  EXPECT_EQ(text_of(ask(generate(model("untemplated.gguf"), "", chat))), agreed);
}

// A file whose start-of-text token is ChatML's "<|im_start|>", which its tokenizer puts first: the
// prompt, in its template or formatted by the desktop program, already begins with it, and counts
// the tokens of the same file whose tokenizer adds nothing (the counts of a prompt too long for the
// context show it).
TEST_F(Helper, a_start_of_text_token_the_prompt_already_begins_with_is_not_put_before_it_again) {
  const std::string user(100, 'x');
  const Json requests[] = {
      {{"prompt", ""}, {"chat", {{"system", ""}, {"user", user}}}},
      {{"prompt", ""}, {"chat", {{"system", "Be brief."}, {"user", user}}}},
      {{"prompt", "<|im_start|>user\n" + user + "<|im_end|>\n<|im_start|>assistant\n"}},
  };
  for (const auto& request : requests) {
    auto unadded = ask(generate(model("opener_unadded.gguf"), "", request));
    auto added = ask(generate(model("opener_bos.gguf"), "", request));
    ASSERT_EQ(unadded.value("failure", ""), "tooLong") << unadded.dump();
    EXPECT_EQ(added.value("prompt_tokens", 0u), unadded.value("prompt_tokens", 0u)) << request.dump();
  }
  // A prompt that does not begin with it still gets it.
  auto plain = ask(generate(model("opener_bos.gguf"), user + "\n"));
  auto plain_unadded = ask(generate(model("opener_unadded.gguf"), user + "\n"));
  EXPECT_EQ(plain.value("prompt_tokens", 0u), plain_unadded.value("prompt_tokens", 0u) + 1) << plain.dump();
  Json chat = {{"prompt", ""}, {"chat", {{"system", ""}, {"user", "Hi"}}}};
  EXPECT_EQ(text_of(ask(generate(model("opener_bos.gguf"), "", chat))), agreed);
}

TEST_F(Helper, in_the_files_own_chat_format_the_opening_of_another_turn_ends_the_answer) {
  Json chat = {{"prompt", ""}, {"chat", {{"system", "Be brief."}, {"user", "What was decided?"}}}};
  EXPECT_EQ(text_of(ask(generate(model("next_turn.gguf"), "", chat))), " The team agreed.");
  // A file with no chat format of its own, whose vocabulary writes ChatML's markers as text.
  EXPECT_EQ(text_of(ask(generate(model("plain_markers.gguf"), "", chat))), " The team agreed.");
  // A prompt the desktop program formatted keeps a marker of the vocabulary for its own stop texts;
  // one the vocabulary writes as plain text (it was prompted in a format not its own) ends the answer.
  EXPECT_EQ(text_of(ask(generate(model("next_turn.gguf"), "Notes:\n"))), " The team agreed.<|im_start|> user Go on");
  EXPECT_EQ(text_of(ask(generate(model("plain_markers.gguf"), "Notes:\n"))), " The team agreed.");
}

TEST_F(Helper, stop_texts_and_the_token_limit_end_the_answer) {
  EXPECT_EQ(text_of(ask(generate(model("scripted.gguf"), "Go!"))), " alpha beta STOP gamma delta");
  EXPECT_EQ(text_of(ask(generate(model("scripted.gguf"), "Go!", {{"stop_tokens", {"STOP"}}}))), " alpha beta ");
  // A stop text that spans two tokens, and the first of two that comes.
  EXPECT_EQ(text_of(ask(generate(model("scripted.gguf"), "Go!", {{"stop_tokens", {"delta", "ta ST"}}}))), " alpha be");
  EXPECT_EQ(text_of(ask(generate(model("scripted.gguf"), "Go!", {{"max_tokens", 2}}))), " alpha beta");
  // A limit inside a character (安 is three byte tokens) ends the answer before it.
  EXPECT_EQ(text_of(ask(generate(model("scripted.gguf"), "%"))), " 早安");
  for (int limit : {2, 3}) EXPECT_EQ(text_of(ask(generate(model("scripted.gguf"), "%", {{"max_tokens", limit}}))), " 早") << limit;
}

// An answer that its token limit ended says so, as a chat server's finish reason "length" does:
// its text is the beginning of an answer. One that the model, a stop text or a turn marker ended
// does not.
TEST_F(Helper, an_answer_ended_by_its_token_limit_says_so) {
  struct Case {
    Json request;
    bool at_limit;
  };
  const std::vector<Case> cases = {
      {generate(model("scripted.gguf"), "Go!", {{"max_tokens", 2}}), true},
      {generate(model("scripted.gguf"), "%", {{"max_tokens", 3}}), true},
      {generate(model("scripted.gguf"), "Go!"), false},
      {generate(model("scripted.gguf"), "Go!", {{"stop_tokens", {"STOP"}}, {"max_tokens", 4}}), false},
      {generate(model("plain_markers.gguf"), "Notes:\n"), false},
  };
  for (const auto& c : cases) {
    auto answer = ask(c.request);
    text_of(answer);
    EXPECT_EQ(answer.contains("finish"), c.at_limit) << c.request.dump() << " → " << answer.dump();
    if (c.at_limit) {
      EXPECT_EQ(answer.value("finish", ""), "length") << answer.dump();
    }
  }
}

TEST_F(Helper, the_model_follows_the_file_each_request_names) {
  EXPECT_EQ(text_of(ask(generate(model("scripted.gguf"), "A\n"))), agreed);
  EXPECT_EQ(text_of(ask(generate(model("other.gguf"), "A\n"))), " A different model answered.");
  EXPECT_EQ(text_of(ask(generate(model("scripted.gguf"), "A\n"))), agreed);
}

TEST_F(Helper, a_request_it_cannot_serve_gets_an_error_and_the_helper_goes_on) {
  tovrinax::testing::TempDir dir;
  struct Case {
    Json request;
    std::string message_holds;
  };
  const Case cases[] = {
      {generate((dir / "missing.gguf").string(), "x\n"), "Model file not found"},
      {generate(model("truncated.gguf"), "x\n"), "could not be loaded"},
      {generate(model("notes.gguf"), "x\n"), "not a GGUF"},
      {generate(dir.path().string(), "x\n"), "not a file"},
      {generate(model("scripted.gguf"), std::string(400, 'x') + "\n", {{"context_size", 64}}), "more than a context of 64"},
      {generate(model("scripted.gguf"), "x\n", {{"context_size", 4000000000u}}), "Not enough memory"},
      {generate(model("scripted.gguf"), "x\n", {{"kv_cache_type", "q3"}}), "KV-cache type"},
      {generate(model("scripted.gguf"), "", {{"prompt", ""}}), "no prompt"},
      {generate(model("scripted.gguf"), "x\n", {{"max_tokens", "many"}}), "max_tokens"},
      {{{"type", "generate"}, {"prompt", "x\n"}}, "names no model"},
      {{{"type", "sing"}}, "unknown request type"},
  };
  for (const auto& [request, message_holds] : cases) {
    auto answer = ask(request);
    EXPECT_EQ(answer.value("type", ""), "error") << request.dump();
    EXPECT_NE(answer.value("message", "").find(message_holds), std::string::npos) << answer.dump();
    // A context the computer's memory cannot hold is told apart, with its figures, so that the
    // user reads what to do about it.
    if (message_holds == "Not enough memory") {
      EXPECT_EQ(answer.value("failure", ""), "noMemory") << answer.dump();
      EXPECT_GT(answer.value("need_mib", std::uint64_t{0}), answer.value("free_mib", std::uint64_t{0})) << answer.dump();
    }
    EXPECT_EQ(text_of(ask(generate(model("scripted.gguf"), "x\n"))), agreed) << "after " << request.dump();
  }
  process_.send("this is not JSON\n");
  EXPECT_EQ(next_answer().value("type", ""), "error");
  EXPECT_EQ(ask({{"type", "ping"}}), Json({{"type", "pong"}}));
}

TEST_F(Helper, the_failures_the_user_acts_on_are_named_for_the_desktop_program) {
  // A model trained on 64 tokens reads no more, whatever context the request asks for; the answer
  // counts the prompt's real tokens.
  auto too_long = ask(generate(model("short_context.gguf"), std::string(100, 'x') + "\n", {{"context_size", 2048}}));
  EXPECT_EQ(too_long.value("failure", ""), "tooLong") << too_long.dump();
  EXPECT_EQ(too_long.value("context", 0u), 64u);
  EXPECT_GT(too_long.value("prompt_tokens", 0u), 100u) << "one token a byte, and the start";
  EXPECT_EQ(text_of(ask(generate(model("short_context.gguf"), "x\n"))), agreed) << "a short prompt still fits";

  for (const char* damaged : {"truncated.gguf", "notes.gguf"}) {
    auto answer = ask(generate(model(damaged), "x\n"));
    EXPECT_EQ(answer.value("failure", ""), "fileDamaged") << answer.dump();
  }
  tovrinax::testing::TempDir dir;
  EXPECT_FALSE(ask(generate((dir / "missing.gguf").string(), "x\n")).contains("failure")) << "a missing file is no damaged one";

  // A model whose encoder must read the input first (T5) and one that turns text into numbers (its
  // header gives a pooling type) are refused, for a prompt and for a chat, and the helper stays up
  // for the next model.
  for (const char* not_chat : {"t5.gguf", "embedding.gguf"})
    for (const auto& prompt : {std::string("Summarise the meeting.\n"), std::string()}) {
      auto refused = ask(prompt.empty() ? generate(model(not_chat), "", {{"chat", {{"system", "Be brief."}, {"user", "Hi"}}}})
                                        : generate(model(not_chat), prompt));
      EXPECT_EQ(refused.value("failure", ""), "notChat") << not_chat << ": " << refused.dump();
    }
  EXPECT_EQ(text_of(ask(generate(model("scripted.gguf"), "x\n"))), agreed);
}

// The helper's largest resident size so far, in MiB.
long peak_resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6)) / 1024;
  return -1;
}

// A prompt of megabytes (the bridge takes 16 MB) is found too long without being split into tokens
// whole, which held a hundred times its size: the answer still counts its tokens near enough for
// the desktop program to cut the text to the context.
TEST_F(Helper, a_prompt_far_longer_than_the_context_is_refused_without_holding_its_tokens) {
  EXPECT_EQ(ask({{"type", "ping"}}), Json({{"type", "pong"}}));
  auto before = peak_resident_mib(process_.pid());
  std::string prompt;
  while (prompt.size() < 10'000'000) prompt += std::string(99, 'x') + "\n";
  auto too_long = ask(generate(model("short_context.gguf"), prompt), tovrinax::testing::scaled(60s));
  EXPECT_EQ(too_long.value("failure", ""), "tooLong") << too_long.dump().substr(0, 300);
  auto counted = too_long.value("prompt_tokens", 0.0);
  EXPECT_NEAR(counted, static_cast<double>(prompt.size()), prompt.size() * 0.02) << "one token a byte";
  auto peak = peak_resident_mib(process_.pid());
  // The request's line, its text and the prompt made of it: three copies of 10 MB.
  EXPECT_LT(peak - before, 120) << "MiB resident while the prompt was read and counted";
  EXPECT_EQ(text_of(ask(generate(model("short_context.gguf"), "x\n"))), agreed);
}

TEST_F(Helper, a_shutdown_line_ends_it_during_a_long_generation) {
  // The looping chain runs to the end of a large context: far longer than the test waits.
  process_.send(tovrinax::write_json(generate(model("scripted.gguf"), "Loop#", {{"context_size", 32768}})) + "\n");
  std::this_thread::sleep_for(300ms);
  process_.send(R"({"type":"shutdown"})" "\n");
  auto status = process_.wait_for(3s);
  ASSERT_TRUE(status.has_value()) << "still running 3 s after the shutdown line";
  EXPECT_EQ(*status, 0);
  // The model's "loaded" line, when its load ended before the shutdown came; no answer: nobody waits
  // for one.
  for (auto line = process_.read_line(100ms); line; line = process_.read_line(100ms))
    EXPECT_EQ(tovrinax::parse_json(*line), Json({{"type", "loaded"}})) << "nothing answers a generation nobody waits for";
}

TEST_F(Helper, the_end_of_its_input_ends_it_once_the_requests_read_are_answered) {
  process_.send(tovrinax::write_json(generate(model("scripted.gguf"), "x\n")) + "\n");
  process_.close_input();
  EXPECT_EQ(text_of(next_answer()), agreed);
  EXPECT_EQ(process_.wait_for(3s), std::optional<int>(0));
}

// The environment a process runs with, as the system keeps it for the program it last started.
std::vector<std::string> environment_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::vector<std::string> entries;
  for (std::string entry; std::getline(file, entry, '\0');) entries.push_back(entry);
  return entries;
}

TEST(HelperStart, its_threads_spin_briefly_unless_the_user_chose_how_they_wait) {
  struct Case {
    std::vector<std::string> environment;
    std::vector<std::string> waits;  // the helper's OMP_WAIT_POLICY and GOMP_SPINCOUNT entries once it answers
  };
  const Case cases[] = {
      {{"OMP_WAIT_POLICY", "GOMP_SPINCOUNT"}, {"GOMP_SPINCOUNT=5000"}},
      {{"OMP_WAIT_POLICY=active", "GOMP_SPINCOUNT"}, {"OMP_WAIT_POLICY=active"}},
      {{"OMP_WAIT_POLICY=passive", "GOMP_SPINCOUNT"}, {"OMP_WAIT_POLICY=passive"}},
      {{"OMP_WAIT_POLICY", "GOMP_SPINCOUNT=10000"}, {"GOMP_SPINCOUNT=10000"}},
  };
  for (const auto& [environment, waits] : cases) {
    auto changes = environment;
    changes.push_back("LLAMA_IDLE_TIMEOUT=600");
    tovrinax::testing::PipedProcess helper(BRINDLE_BINARY, {}, changes);
    helper.send(tovrinax::write_json(Json({{"type", "ping"}})) + "\n");
    // Answered by the program that serves, after any new start in its place.
    auto line = helper.read_line(60s);
    ASSERT_TRUE(line) << helper.standard_error();
    EXPECT_EQ(tovrinax::parse_json(*line), Json({{"type", "pong"}}));
    std::vector<std::string> found;
    for (const auto& entry : environment_of(helper.pid()))
      if (entry.starts_with("OMP_WAIT_POLICY=") || entry.starts_with("GOMP_SPINCOUNT=")) found.push_back(entry);
    EXPECT_EQ(found, waits) << environment.front() << ", " << environment.back();
    // Started again under its own name, not as "exe".
    std::string name;
    std::ifstream("/proc/" + std::to_string(helper.pid()) + "/comm") >> name;
    EXPECT_EQ(name, std::filesystem::path(BRINDLE_BINARY).filename().string().substr(0, 15));
    helper.close_input();
    EXPECT_EQ(helper.wait_for(10s), std::optional<int>(0));
  }
}

class IdleHelper : public Helper {
 protected:
  // Long enough that a busy machine's test still asks its second question before it: two seconds on
  // an idle machine, stretched by the run's slowdown.
  IdleHelper() : Helper(std::to_string(static_cast<int>(std::ceil(2 * tovrinax::testing::slowdown())))) {}
};

TEST_F(IdleHelper, it_ends_itself_after_its_idle_time) {
  EXPECT_EQ(text_of(ask(generate(model("scripted.gguf"), "x\n"))), agreed);
  EXPECT_EQ(ask({{"type", "ping"}}), Json({{"type", "pong"}}));
  auto status = process_.wait_for(5s);
  ASSERT_TRUE(status.has_value()) << "still running 5 s after its last request";
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace brindle
