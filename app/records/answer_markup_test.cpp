/*
 * Tables of texts run through three markup checks and the function that cuts out tagged blocks.
 * Rows that must match stand beside near misses, such as table rows, comparisons and an unfinished
 * tag, so a looser or stricter matcher fails on one of them.
 */
#include "records/answer_markup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrinax {
namespace {

// Positions count bytes from 0: the closing template tag of the first row fills 0 to 10, so its
// marker begins at 11. The name of 80 letters is over the 64 that longest_marker_name allows and
// must pass as plain text.
TEST(AnswerMarkup, the_turn_markers_of_every_chat_format_are_told_from_text_that_looks_like_them) {
  constexpr auto none = std::string_view::npos;
  // Each text and where its first marker begins.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"</template><|eot_id|><|start_header_id|>user<|end_header_id|>", 11},
      {"The plan.<|im_end|>\n<|im_start|>user", 9},
      {"ok <|endoftext|>", 3},
      {"<start_of_turn>model\nHi", 0},
      {"<|turn>model\nHi<turn|>", 0},
      {"Hi<turn|> and <|im_end|>", 2},  // the first of two forms
      {"<｜hy_User｜>question", 0},
      {"[INST] Summarise [/INST]", 0},
      {"Yes. [/INST] <|im_start|>", 5},
      {"- a | b | c |", none},
      {"x <| y |> z", none},  // a blank: no marker's name
      {"<||>", none},
      {"a<|" + std::string(80, 'n') + "|>", none},
      {"| Owner | Task |\n|---|---|\n| Tom | <br> send the mail |", none},
      {"", none},
  };
  for (const auto& [text, at] : cases) {
    EXPECT_EQ(first_template_marker(text), at) << text;
    EXPECT_EQ(holds_template_marker(text), at != none) << text;
  }
}

// With `blocks` the whole name has to match: "transcript_chunk", one letter short, is found only
// when no names are given.
TEST(AnswerMarkup, tags_of_the_names_asked_for_or_of_any_name) {
  const std::vector<std::string_view> blocks = {"transcript_chunks", "template"};
  struct Case {
    std::string text;
    bool of_blocks, of_any;
  };
  const std::vector<Case> cases = {
      {"<transcript_chunks>\n[00:05] Tom: hello", true, true},
      {"the end</template>", true, true},
      {"Dec 30 <template>", true, true},
      {"a line<br>another", false, true},
      {"<transcript_chunk>", false, true},
      {"a < b and c > d", false, false},
      {"<3 the team", false, false},
      {"<template", false, false},
      {"< template >", false, false},
      {"plain words", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(holds_markup_tag(c.text, blocks), c.of_blocks) << c.text;
    EXPECT_EQ(holds_markup_tag(c.text), c.of_any) << c.text;
  }
}


// In the fourth row a removal makes a new opening tag: once the inner block with x is gone, the
// halves around it join, and the block with y must go too, leaving "z".
TEST(AnswerMarkup, blocks_between_two_tags_are_dropped_an_unclosed_one_with_the_rest) {
  const std::pair<std::string, std::string> cases[] = {
      {"<think>why</think>Answer", "Answer"},
      {"A <think>1</think>B<think>2</think> C", "A B C"},
      {"Answer<think>cut off", "Answer"},
      {"<thi<think>x</think>nk>y</think>z", "z"},
      {"No tags", "No tags"},
      {"Stray </think> closer", "Stray </think> closer"},
  };
  // Each row is copied, because drop_tagged_blocks changes its text in place and the table is
  // const.
  for (auto [text, kept] : cases) {
    drop_tagged_blocks(text, "<think>", "</think>");
    EXPECT_EQ(text, kept);
  }
}

}  // namespace
}  // namespace tovrinax
