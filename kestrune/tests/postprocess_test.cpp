#include "postprocess.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

struct Case {
  EngineKind kind;
  const char* raw;
  const char* expected;
};

TEST(CleanRecognizedText, follows_the_rule_of_each_engine_kind) {
  const auto fire = EngineKind::fire_red_asr;
  const auto ctc = EngineKind::fire_red_asr_ctc;
  const auto sense = EngineKind::sense_voice;
  const auto qwen = EngineKind::qwen3_asr;
  const Case cases[] = {
      // Capital words: long ones and common short ones lowered, abbreviations kept.
      {fire, "这个MODEL很好", "这个model很好"},
      {fire, "HELLO WORLD", "hello world"},
      {fire, "I LIKE IT", "I like it"},
      {fire, "OK", "OK"},
      {ctc, "AND", "and"},
      {fire, "DON'T IT'S THE", "don't it's the"},
      {fire, "AI GPU I'M", "AI GPU I'M"},
      {fire, "Hello iPhone", "Hello iPhone"},
      {fire, "MP3 COVID19", "MP3 covid19"},
      {fire, "'HELLO", "'hello"},
      {ctc, "ROCK'N'ROLL", "rock'n'roll"},
      {fire, "A I", "A I"},
      {fire, "ÉCOLE HELLO", "École hello"},  // the letter É ends the word: "COLE" alone is lowered
      // Tags.
      {sense, "<|zh|><|NEUTRAL|><|Speech|>你好", "你好"},
      {sense, "A<|x|>B", "AB"},
      {sense, "a <|b", "a"},
      {sense, "a<|>b", "ab"},
      {sense, "no tags  here", "no tags here"},
      {sense, "HELLO", "HELLO"},
      // Qwen3-ASR keeps letters and tags.
      {qwen, "<|x|> HELLO", "<|x|> HELLO"},
      // White space for every kind.
      {qwen, "  a \t b\n", "a b"},
      {fire, "  a \t b\n", "a b"},
      {sense, "   ", ""},
      {qwen, "左\u3000右", "左 右"},
      {qwen, "a\u00A0\u2003b\u2028c", "a b c"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_recognized_text(c.kind, c.raw), c.expected) << c.raw;
}

}  // namespace
}  // namespace kestrune
