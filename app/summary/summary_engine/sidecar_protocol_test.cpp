/*
 * Pins the exact text of request lines and duration strings, and which reply lines are accepted or
 * refused. Requests are compared as text rather than parsed back, so a change of key order, number
 * format or null handling fails here. Replies are given as raw JSON lines, the way the helper
 * would send them. The tests share no state and need no helper process.
 */
#include "summary/summary_engine/sidecar_protocol.hpp"

#include "records/utf8.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tovrinax {
namespace {

TEST(SidecarProtocol, a_generate_line_holds_every_key_in_order_and_leaves_out_the_optional_three) {
  SidecarRequest request{.prompt = "hi \"there\"\n\x01", .max_tokens = 4096, .sampling = {.temperature = 0.7f, .top_p = 1.0f}};
  EXPECT_EQ(serialize_sidecar_request(request),
            R"({"type":"generate","prompt":"hi \"there\"\n\u0001","max_tokens":4096,"context_size":null,)"
            R"("model_path":null,"temperature":0.7,"top_k":null,"top_p":1,"presence_penalty":null,)"
            R"("frequency_penalty":null,"repeat_penalty":null,"penalty_last_n":null,"stop_tokens":null})");

  // Assigning a new request clears max_tokens and the other values set above. This one fills the
  // three optional keys, so the line must end with them in their fixed order.
  request = {.prompt = "", .sampling = {.top_k = -1, .repeat_penalty = std::numeric_limits<float>::quiet_NaN()},
             .stop_tokens = std::vector<std::string>{"<turn|>", "é"}, .kv_cache_type = "q8_0", .n_layers = 25,
             .chat = std::pair(std::string("sys"), std::string("usr"))};
  auto line = serialize_sidecar_request(request);
  EXPECT_NE(line.find(R"("top_k":-1,)"), std::string::npos);
  EXPECT_NE(line.find(R"("repeat_penalty":null,)"), std::string::npos) << "a value that is not a number";
  EXPECT_TRUE(line.ends_with(R"("stop_tokens":["<turn|>","é"],"kv_cache_type":"q8_0","n_layers":25,)"
                             R"("chat":{"system":"sys","user":"usr"}})"))
      << line;
}

TEST(SidecarProtocol, replies_of_both_kinds_are_read_and_malformed_ones_refused) {
  // "type" need not come first, an unknown key is ignored, and a missing "error" reads as none.
  auto ok = parse_sidecar_reply(R"({"text":"abc","type":"response","extra":1})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->kind, SidecarResponse::Kind::response);
  EXPECT_EQ(ok->text, "abc");
  EXPECT_FALSE(ok->error);
  EXPECT_FALSE(ok->cut_off);
  EXPECT_TRUE(parse_sidecar_reply(R"({"type":"response","text":"Half","error":null,"finish":"length"})")->cut_off);
  EXPECT_FALSE(parse_sidecar_reply(R"({"type":"response","text":"All","error":null,"finish":"stop"})")->cut_off);
  EXPECT_EQ(parse_sidecar_reply(R"({"type":"response","text":"","error":"oom"})")->error, "oom");
  auto failed = parse_sidecar_reply(R"({"type":"error","message":"no model"})");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, SidecarResponse::Kind::error);
  EXPECT_EQ(failed->message, "no model");

  // Each line breaks one rule: a missing or mistyped field, an unknown type, a repeated key, an
  // array at the top, no JSON at all, an empty line, or text after the object.
  for (std::string bad : {R"({"type":"response"})", R"({"type":"response","text":1})", R"({"type":"pong"})",
                          R"({"text":"a"})", R"({"type":"response","text":"a","text":"b"})", R"([1])", "not json",
                          "", R"({"type":"error","message":"a"} x)", R"({"type":"response","text":"a","error":3})"})
    EXPECT_FALSE(parse_sidecar_reply(bad)) << bad;
}

TEST(SidecarProtocol, lines_are_trimmed_of_unicode_white_space_and_pongs_recognised) {
  // U+3000 stands before the carriage return, so trimming has to step over a three-byte space as
  // well as ASCII ones.
  EXPECT_EQ(trim_sidecar_line(" \t{\"a\":1}\u3000\r"), "{\"a\":1}");
  EXPECT_EQ(trim_sidecar_line("   "), "");
  EXPECT_TRUE(is_pong_line(R"({"type":"pong","uptime":3})"));
  EXPECT_FALSE(is_pong_line(R"({"type":"response","text":"pong"})"));
  // The bare word is not JSON, which must give false and not an exception.
  EXPECT_FALSE(is_pong_line("pong"));
  EXPECT_FALSE(valid_utf8("\xff"));
}

TEST(SidecarProtocol, time_limits_are_written_as_the_log_shows_them) {
  using namespace std::chrono_literals;
  EXPECT_EQ(format_sidecar_duration(900s), "900s");
  EXPECT_EQ(format_sidecar_duration(2500ms), "2.5s");
  EXPECT_EQ(format_sidecar_duration(500ms), "500ms");
  // Microseconds are shown in the larger unit once they reach a whole millisecond.
  EXPECT_EQ(format_sidecar_duration(1500us), "1.5ms");
}

}  // namespace
}  // namespace tovrinax
