/*
 * Checks the line protocol in both directions: parse_line turns one line of JSON into a variant
 * that holds a request, a Ping, a Shutdown or a BadLine, and response_line and error_line turn
 * answers into JSON text. The parsing tests first pin down which alternative came back, so a line
 * taken for the wrong kind fails before its fields are read.
 */
#include "protocol.hpp"

#include "records/json.hpp"

#include <gtest/gtest.h>

namespace brindle {
namespace {

TEST(Protocol, reads_the_desktop_programs_generate_line) {
  auto line = parse_line(
      R"({"type":"generate","prompt":"","max_tokens":4096,"context_size":16384,"model_path":"/m/a.gguf",)"
      R"("temperature":0.7,"top_k":20,"top_p":0.8,"presence_penalty":0.3,"frequency_penalty":0,"repeat_penalty":1.05,)"
      R"("penalty_last_n":256,"stop_tokens":["<|im_end|>"],"kv_cache_type":"q8_0","n_layers":25,)"
      R"("chat":{"system":"S","user":"U"}})");
  // get_if points into the variant, so the parsed line needs a name that outlives the pointer.
  auto* request = std::get_if<GenerateRequest>(&line);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->max_tokens, 4096);
  EXPECT_EQ(request->context_size, 16384u);
  EXPECT_EQ(request->model_path, "/m/a.gguf");
  EXPECT_FLOAT_EQ(*request->sampling.temperature, 0.7f);
  EXPECT_EQ(request->sampling.penalty_last_n, 256);
  EXPECT_EQ(request->stop_tokens, std::vector<std::string>{"<|im_end|>"});
  EXPECT_EQ(request->kv_cache_type, "q8_0");
  EXPECT_EQ(request->n_layers, 25u);
  ASSERT_TRUE(request->chat);
  EXPECT_EQ(request->chat->user, "U");

  // An explicit null counts as an absent member: the optionals stay empty and the line is still a
  // request.
  auto nulls = parse_line(R"({"type":"generate","prompt":"p","max_tokens":null,"temperature":null,"stop_tokens":null})");
  auto* plain = std::get_if<GenerateRequest>(&nulls);
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->max_tokens || plain->sampling.temperature || plain->chat || plain->kv_cache_type);
}

TEST(Protocol, a_line_that_is_no_request_is_told_apart) {
  EXPECT_TRUE(std::holds_alternative<Ping>(parse_line(R"({"type":"ping"})")));
  EXPECT_TRUE(std::holds_alternative<Shutdown>(parse_line(R"({"type":"shutdown"})")));
  // Each pair is a line and a piece its message must hold, mostly the member at fault. 3000000000
  // is above 2147483647, the largest signed 32-bit value.
  const std::pair<const char*, const char*> bad[] = {
      {"not json", "not JSON"},
      {"[1,2]", "not a JSON object"},
      {R"({"prompt":"x"})", "no \"type\""},
      {R"({"type":"generate","context_size":-1})", "context_size"},
      {R"({"type":"generate","max_tokens":3000000000})", "max_tokens"},
      {R"({"type":"generate","top_p":"high"})", "top_p"},
      {R"({"type":"generate","stop_tokens":[1]})", "stop_tokens"},
      {R"({"type":"generate","chat":"hello"})", "chat"},
  };
  for (const auto& [text, holds] : bad) {
    auto parsed = parse_line(text);
    auto* line = std::get_if<BadLine>(&parsed);
    ASSERT_NE(line, nullptr) << text;
    EXPECT_NE(line->message.find(holds), std::string::npos) << line->message;
  }
}

TEST(Protocol, answers_are_one_compact_line_of_valid_utf8) {
  // In the raw string \n is a backslash and an n: the newline in the text goes out escaped, so the
  // answer stays on one line.
  EXPECT_EQ(response_line("a\nb"), R"({"type":"response","text":"a\nb","error":null})");
  EXPECT_EQ(error_line("no model"), R"({"type":"error","message":"no model"})");
  // A token limit can cut a character in two; the line stays readable.
  EXPECT_EQ(response_line("caf\xC3"), "{\"type\":\"response\",\"text\":\"caf\xEF\xBF\xBD\",\"error\":null}");
}

}  // namespace
}  // namespace brindle
