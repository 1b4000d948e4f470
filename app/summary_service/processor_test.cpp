#include "summary_service/english_cache.hpp"
#include "summary_service/processor.hpp"
#include "summary_service/progress.hpp"

#include "provider_stand_in.hpp"
#include "summary/template_store.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tovrinax::summary {
namespace {

TEST(SummaryText, sections_cut_at_line_ends_sentences_and_spaces_with_overlap) {
  EXPECT_TRUE(chunk_text_by_tokens("abc", 0, 0).empty());
  EXPECT_TRUE(chunk_text_by_tokens("", 10, 0).empty());
  EXPECT_EQ(chunk_text_by_tokens(std::string(20, 'a'), 7, 0), std::vector<std::string>{std::string(20, 'a')});

  // chunk 35 -> 100 characters, overlap 4 -> 12: a line feed after the 5th character is too early,
  // so the last ". " of the window is used.
  std::string text = "abcd\n" + std::string(50, 'x') + ". " + std::string(100, 'y');
  auto parts = chunk_text_by_tokens(text, 35, 4);
  ASSERT_GE(parts.size(), 2u);
  EXPECT_EQ(parts[0], "abcd\n" + std::string(50, 'x') + ". ");
  EXPECT_TRUE(parts[1].starts_with(std::string(10, 'x') + ". ")) << parts[1];

  // No separator at all: hard cuts; start always moves on even when the overlap is larger.
  auto hard = chunk_text_by_tokens(std::string(250, 'z'), 35, 100);
  EXPECT_EQ(hard[0].size(), 100u);
  EXPECT_GT(hard.size(), 2u);

  // Chinese text: whole characters, never a cut inside one.
  std::string zh;
  for (int i = 0; i < 150; ++i) zh += "字";
  for (const auto& part : chunk_text_by_tokens(zh, 35, 0)) EXPECT_EQ(part.size() % 3, 0u);
}

TEST(SummaryText, cleaning_reasoning_and_fences) {
  auto a = clean_summary_markdown("<think>plan</think>\n\n# Title");
  EXPECT_EQ(a.text, "# Title");
  EXPECT_TRUE(a.reasoning_removed);
  auto b = clean_summary_markdown("<THINKING mode=\"x\">hidden</think> Body");
  EXPECT_EQ(b.text, "Body");
  auto c = clean_summary_markdown("```markdown\n# Head\n```");
  EXPECT_EQ(c.text, "# Head");
  EXPECT_FALSE(c.reasoning_removed);
  EXPECT_EQ(clean_summary_markdown("```Markdown\n# Head\n```").text, "```Markdown\n# Head\n```");
  EXPECT_EQ(clean_summary_markdown("```markdown\n# Head").text, "```markdown\n# Head");
  // A summary wrapped whole in a web page's block, as SmolLM2 135M wrote one, is what it holds;
  // an element that does not wrap the whole reply, or another one, stays as written.
  EXPECT_EQ(clean_summary_markdown("<div class=\"summary\">\nThe budget was approved.\n\n</div>").text, "The budget was approved.");
  EXPECT_EQ(clean_summary_markdown(" <SECTION>\n## Итоги\n- Бюджет утверждён\n</section >\n").text, "## Итоги\n- Бюджет утверждён");
  EXPECT_EQ(clean_summary_markdown("<div>a</div>\nmore\n<div>b</div>").text, "<div>a</div>\nmore\n<div>b</div>");
  EXPECT_EQ(clean_summary_markdown("<details>\nx\n</details>").text, "<details>\nx\n</details>");
  // Blocks inside the wrapping one are counted off to find its end: one nested in it is taken off
  // too, while a reply of two blocks side by side, or a wrapper closed before the end, stays.
  EXPECT_EQ(clean_summary_markdown("<div class=\"summary\">\n<div class=\"body\">\n## Decisions\n- Ship in May\n</div>\n</div>").text,
            "## Decisions\n- Ship in May");
  EXPECT_EQ(clean_summary_markdown("<div>\n<div>A</div>\n<div>B</div>\n</div>").text, "<div>A</div>\n<div>B</div>");
  EXPECT_EQ(clean_summary_markdown("<div><div>A</div></div>\n<div>B</div>").text, "<div><div>A</div></div>\n<div>B</div>");
  EXPECT_EQ(clean_summary_markdown("<article>\n<section>\nJean-Luc and O'Neil agree.\n</section>\n</article>").text,
            "Jean-Luc and O'Neil agree.");
  EXPECT_EQ(summary_reply_problem("Summary chunk", clean_summary_markdown("<div class=\"summary\"></div>").text),
            "Summary chunk returned no visible summary content after reasoning removal");
  auto open = clean_summary_markdown("<think>never closed");
  EXPECT_EQ(summary_reply_problem("Final summary", open.text), "Final summary contained an unterminated reasoning marker");
  EXPECT_EQ(summary_reply_problem("Summary chunk", clean_summary_markdown("<think>x</think>").text),
            "Summary chunk returned no visible summary content after reasoning removal");
  EXPECT_FALSE(summary_reply_problem("X", "fine"));
}

TEST(SummaryText, scripts_tokens_overflow_words_and_normalization_fallback) {
  EXPECT_EQ(convert_summary_script("软件", std::string("ZH_tw")), "軟體");
  EXPECT_EQ(convert_summary_script("软件", std::string("zh-Hant-TW")), "软件");
  EXPECT_EQ(convert_summary_script("软件", std::nullopt), "软件");
  EXPECT_EQ(estimate_tokens(""), 0u);
  EXPECT_EQ(estimate_tokens("abc"), 1u);   // ceil(0.9 * 1.1)
  EXPECT_EQ(estimate_tokens("你好"), 2u);  // ceil(1.4 * 1.1)
  EXPECT_TRUE(is_context_overflow_error("Error: Trying to keep the first 4096 tokens"));
  EXPECT_TRUE(is_context_overflow_error("maximum CONTEXT length exceeded"));
  EXPECT_FALSE(is_context_overflow_error("server busy"));

  std::stop_source source;
  auto fallback = resolve_english_normalization(std::unexpected(std::string("boom")), "pass1", source.get_token());
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->text, "pass1");
  EXPECT_TRUE(fallback->fallback);
  source.request_stop();
  EXPECT_EQ(resolve_english_normalization(std::unexpected(std::string("boom")), "pass1", source.get_token()).error(),
            "boom");
}

TEST(SummaryPrompts, texts_follow_the_template_and_markers) {
  EXPECT_NE(build_chunk_prompt("a ★ b").find("Keep such lines in your summary, with their sign."), std::string::npos);
  EXPECT_EQ(build_chunk_prompt("a ★b").find("Keep such lines"), std::string::npos);
  EXPECT_TRUE(build_chunk_prompt("x").ends_with("to be confirmed. " + std::string() + "The owner of an action item is "
                                                "a person's name or the speaker label shown on that line of the "
                                                "transcript. Never copy a first-person word from the speech (such as "
                                                "我, I, me, je or moi) as the owner: when someone says they will do it "
                                                "and the line has no name or speaker label, leave the owner as "
                                                "unassigned. \n\n<transcript_chunk>\nx\n</transcript_chunk>"));
  Template with_prompt{.name = "N", .prompt = ""};
  EXPECT_TRUE(build_final_system_prompt(with_prompt).starts_with(
      "You are an expert meeting summarizer. Generate a final meeting report from the source text, following the "
      "user-defined instructions below."));
  Template sections{.name = "N", .description = "d", .sections = {{"A", "a", "list"}}};
  auto system = build_final_system_prompt(sections);
  EXPECT_NE(system.find("\n5. If a section has no relevant info, write \"None noted in this section.\""), std::string::npos);
  EXPECT_TRUE(system.ends_with("\n\n<template>\n# <Add Title here>\n\n**A**\n\n\n</template>"));
  EXPECT_EQ(build_final_user_prompt("S", ""), "<transcript_chunks>\nS\n</transcript_chunks>\n");
  EXPECT_EQ(build_final_user_prompt("S", " "),
            "<transcript_chunks>\nS\n</transcript_chunks>\n\n\nUser Provided Context:\n\n<user_context>\n \n</user_context>");
  std::size_t chars = 0;
  for (unsigned char c : english_editor_system_prompt()) chars += (c & 0xc0) != 0x80;
  EXPECT_EQ(chars, 645u);
}

TEST(EnglishCache, fingerprints_records_and_result_composition) {
  EXPECT_EQ(text_fingerprint(""), "cbf29ce484222325:0");
  EXPECT_EQ(text_fingerprint("abc"), "e71fa2190541574b:3");
  const SummaryCacheSource source{.transcript_fingerprint = text_fingerprint("t"),
                                  .custom_prompt_fingerprint = text_fingerprint("p"),
                                  .template_id = "standard_meeting",
                                  .template_fingerprint = "f",
                                  .token_threshold = 32768,
                                  .model_provider = "ollama",
                                  .model_name = "m",
                                  .max_tokens = 512u,
                                  .temperature = 0.7f};
  auto written = write_summary_cache_source(source);
  EXPECT_EQ(written["temperature"].get<double>(), 0.699999988079071);
  EXPECT_EQ(read_summary_cache_source_object(written).value(), source);
  written["token_threshold"] = "32768";
  EXPECT_FALSE(read_summary_cache_source_object(written));

  ContextInfo info{.mode = "single", .chunks = 1, .tokens = 5, .context = 8192, .source = "ollama"};
  EXPECT_EQ(write_json(write_context_info(info)),
            R"({"chunks":1,"context":8192,"incomplete":false,"mode":"single","source":"ollama","tokens":5})");
  Json no_flag = write_context_info(info);
  no_flag.erase("incomplete");
  EXPECT_FALSE(read_context_info_object(no_flag)->incomplete);

  auto result = compose_summary_result({.markdown = "# Title\n\n## Part\n- one",
                                        .english = "# Title\n\n## Part\n- one",
                                        .source = source,
                                        .language = std::string("fr"),
                                        .context = info});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["markdown"], "## Part\n- one");
  EXPECT_EQ((*result)["english_cache"]["output_language"], "French");
  // A summary that is its title alone is refused in words the page shows in its own language.
  for (auto title_only : {"# Title only", "# Title only\n\n  \n"}) {
    auto refused = compose_summary_result({.markdown = title_only, .english = "x", .source = source, .context = info});
    ASSERT_FALSE(refused) << title_only;
    EXPECT_EQ(render_stored_message(InterfaceLanguage::de, refused.error()),
              lookup_message(InterfaceLanguage::de, "summary.onlyTitle"));
  }
  EXPECT_EQ((*compose_summary_result({.markdown = "#Tag kept", .english = "x", .source = source, .context = info}))["markdown"],
            "#Tag kept");

  std::string stored = write_json(*result);
  // Same source in another language: reused; the same language again: not.
  EXPECT_EQ(find_reusable_english_summary(stored, source, std::string("de")).value(),
            std::optional<std::string>("# Title\n\n## Part\n- one"));
  EXPECT_EQ(find_reusable_english_summary(stored, source, std::string("fr")).value(), std::nullopt);
  EXPECT_EQ(find_reusable_english_summary(stored, source, std::string("en")).value(), std::nullopt);
  EXPECT_EQ(find_reusable_english_summary("not json", source, std::string("en")).value(), std::nullopt);
  EXPECT_FALSE(find_reusable_english_summary("not json", source, std::string("de")));
  auto changed = source;
  changed.custom_openai_endpoint = "http://127.0.0.1:1234/";
  EXPECT_EQ(find_reusable_english_summary(stored, changed, std::string("de")).value(), std::nullopt);
}

TEST(EnglishCache, where_a_summary_was_made) {
  EXPECT_TRUE(summary_made_on_device(LlmProvider::BuiltInAI, "", std::nullopt, std::nullopt));
  EXPECT_FALSE(summary_made_on_device(LlmProvider::Ollama, "gpt-oss:120b-CLOUD ", std::string("localhost:11434"), std::nullopt));
  EXPECT_TRUE(summary_made_on_device(LlmProvider::Ollama, "qwen3", std::string("localhost:11434"), std::nullopt));
  EXPECT_FALSE(summary_made_on_device(LlmProvider::Ollama, "qwen3", std::string("http://192.168.1.5:11434"), std::nullopt));
  EXPECT_TRUE(summary_made_on_device(LlmProvider::Ollama, "qwen3", std::nullopt, std::nullopt));
  EXPECT_TRUE(summary_made_on_device(LlmProvider::LmStudio, "m", std::nullopt, std::string("http://127.0.0.1:1234/v1")));
  EXPECT_FALSE(summary_made_on_device(LlmProvider::LmStudio, "m", std::nullopt, std::string("http://127.0.0.2:1234/v1")));
  EXPECT_FALSE(summary_made_on_device(LlmProvider::LmStudio, "m", std::nullopt, std::nullopt));
  EXPECT_FALSE(summary_made_on_device(LlmProvider::CustomOpenAI, "m", std::nullopt, std::string("http://localhost:1")));
}

// Generation against the loopback model server, answering by system prompt.
class Generation : public ::testing::Test {
 protected:
  SummaryGenerationInput input(std::string transcript, std::uint64_t context) {
    SummaryGenerationInput in;
    in.chat.provider = LlmProvider::Ollama;
    in.chat.model = "m";
    in.chat.ollama_endpoint = stand_in_.url();
    in.transcript = std::move(transcript);
    in.template_id = "t";
    in.working_template = Template{.name = "N", .description = "d", .sections = {{"A", "a", "list"}}};
    in.context_tokens = context;
    in.detected_language = "en";
    in.context_input = SummaryContextInput{.source = "ollama"};
    return in;
  }
  std::size_t calls_with_system(std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& r : stand_in_.requests()) {
      if (r.path == "/v1/chat/completions" && Json::parse(r.body)["messages"][0]["content"].get<std::string>().starts_with(prefix)) ++n;
    }
    return n;
  }
  stand_in::ProviderStandIn stand_in_;
};

TEST_F(Generation, one_call_then_translation_into_the_summary_language) {
  stand_in_.add_chat_rule({{"systemContains", "filling in the provided Markdown"}, {"reply", "# T\n\nEnglish body"}});
  stand_in_.add_chat_rule({{"systemContains", "precise translator"}, {"reply", "<think>x</think>软件"}});
  auto in = input("Alice: we ship friday.", 32768);
  in.summary_language = "zh-tw";
  auto out = generate_summary(in);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->english_markdown, "# T\n\nEnglish body");
  EXPECT_EQ(out->markdown, "軟體");  // Taiwan usage
  EXPECT_TRUE(out->reasoning_stripped);
  EXPECT_EQ(out->context.mode, "single");
  EXPECT_EQ(calls_with_system("You are a precise translator. Translate the provided Markdown document into Traditional "
                              "Chinese (Taiwan"),
            1u);
}

TEST_F(Generation, the_runs_thinking_switch_reaches_each_of_its_calls) {
  stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", "# T\n\nBody"}});
  stand_in_.add_chat_rule({{"systemContains", "precise translator"}, {"reply", "Corps"}});
  for (bool allow : {false, true}) {
    stand_in_.clear_log();
    auto in = input("Alice: we ship friday.", 32768);
    in.summary_language = "fr";
    in.allow_thinking = allow;
    ASSERT_TRUE(generate_summary(in));
    ASSERT_EQ(stand_in_.count("POST", "/v1/chat/completions"), 2u) << "the summary and its translation";
    // Ollama is told "none" only while thinking is off.
    for (const auto& request : stand_in_.requests()) {
      if (request.path != "/v1/chat/completions") continue;
      EXPECT_EQ(Json::parse(request.body).contains("reasoning_effort"), !allow) << request.body;
    }
  }
}

TEST_F(Generation, a_small_context_sections_and_combines_and_a_second_overflow_ends_the_run) {
  std::string transcript;
  for (int i = 0; i < 700; ++i) transcript += "Speaker " + std::to_string(i % 3) + ": item number " + std::to_string(i) + ".\n";
  stand_in_.add_chat_rule({{"systemContains", "expert meeting summarizer."}, {"userContains", "<transcript_chunk>"}, {"reply", "part"}});
  stand_in_.add_chat_rule({{"systemContains", "synthesizing"}, {"reply", "combined"}});
  stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", "# T\n\nBody"}});
  auto out = generate_summary(input(transcript, 8000));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->context.mode, "chunked");
  EXPECT_GT(out->chunk_count, 1u);
  EXPECT_EQ(out->context.reason, "gpu");
  EXPECT_EQ(calls_with_system("You are an expert at synthesizing"), 1u);

  stand_in_.clear_chat_rules();
  stand_in_.clear_log();
  stand_in_.add_chat_rule({{"status", 400}, {"errorBody", "{\"error\":\"the prompt exceeds the context window\"}"}});
  auto run = input("short talk", 32768);
  run.interface_language = InterfaceLanguage::ja;
  auto overflow = generate_summary(run);
  ASSERT_FALSE(overflow);
  // The server's words go to the log; the user is told the model's limit, as far as the run knows
  // it, in the run's interface language and as that language writes numbers.
  EXPECT_EQ(overflow.error(), "[context-overflow] " + failure_text(InterfaceLanguage::ja, FailureKind::too_long, {{"limit", "32,768"}}));
  EXPECT_TRUE(is_context_overflow_error(failure_text(InterfaceLanguage::ja, FailureKind::too_long, {{"limit", "512"}})));
}

// Each model call is announced before it is made, in the order the run makes them, so the page
// can say what the run is doing and, for a transcript summarised in pieces, which piece of how many.
TEST_F(Generation, a_run_reports_each_stage_before_its_model_call_in_order) {
  std::string long_talk;
  for (int i = 0; i < 700; ++i) long_talk += "Speaker " + std::to_string(i % 3) + ": item number " + std::to_string(i) + ".\n";
  stand_in_.add_chat_rule({{"userContains", "<transcript_chunk>"}, {"reply", "part"}});
  stand_in_.add_chat_rule({{"systemContains", "synthesizing"}, {"reply", "combined"}});
  stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", "# T\n\nBody"}});
  stand_in_.add_chat_rule({{"systemContains", "precise translator"}, {"reply", "# T\n\nCorps"}});
  stand_in_.add_chat_rule({{"systemContains", "English Markdown editor"}, {"reply", "# T\n\nBody"}});
  struct Case {
    std::string name;
    std::string transcript;
    std::uint64_t context;
    std::optional<std::string> language, detected, cached;
    std::vector<std::string> stages;  // "sections" stands for every piece, numbered in turn
  };
  const std::vector<Case> cases = {
      {"long, in French", long_talk, 8000, "fr", "en", std::nullopt, {"sections", "combining", "report", "translating"}},
      {"short, English", "Alice: we ship friday.", 32768, std::nullopt, "en", std::nullopt, {"report"}},
      {"short, German", "Alice: wir liefern Freitag.", 32768, std::nullopt, "de", std::nullopt, {"report", "english"}},
      {"cached English", "Alice: we ship friday.", 32768, "fr", "en", "# T\n\nBody", {"translating"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stand_in_.clear_log();
    auto in = input(c.transcript, c.context);
    in.summary_language = c.language;
    in.detected_language = c.detected;
    in.cached_english = c.cached;
    std::vector<SummaryProgress> seen;
    std::size_t calls_before_report = 0;
    in.on_progress = [&](const SummaryProgress& progress) {
      seen.push_back(progress);
      // Reported before the call it names, never after it.
      EXPECT_EQ(stand_in_.count("POST", "/v1/chat/completions"), calls_before_report++);
    };
    auto out = generate_summary(in);
    ASSERT_TRUE(out) << out.error();
    std::vector<SummaryProgress> expected;
    for (const auto& stage : c.stages) {
      if (stage != "sections") {
        expected.push_back({stage, 0, 0});
        continue;
      }
      ASSERT_GT(out->chunk_count, 1u);
      for (std::uint64_t piece = 1; piece <= out->chunk_count; ++piece) expected.push_back({stage, piece, out->chunk_count});
    }
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].stage, expected[i].stage) << i;
      EXPECT_EQ(seen[i].piece, expected[i].piece) << i;
      EXPECT_EQ(seen[i].pieces, expected[i].pieces) << i;
    }
  }
}

// While a piece's model call waits for the model or for its load, the line still names that piece;
// a call of any other stage, or the wait before the first stage, names no piece.
TEST(SummaryProgressLine, a_wait_keeps_the_piece_its_call_summarises) {
  const SummaryProgress second{"sections", 2, 5};
  const SummaryProgress again{"sections", 1, 9, true};
  struct Case {
    ModelWait wait;
    SummaryProgress during;
    std::optional<SummaryProgress> said;
  };
  const std::vector<Case> cases = {
      {ModelWait::waiting, second, SummaryProgress{"waiting", 2, 5}},
      {ModelWait::loading, second, SummaryProgress{"loading", 2, 5}},
      {ModelWait::loading, again, SummaryProgress{"loading", 1, 9, true}},
      {ModelWait::waiting, {"combining"}, SummaryProgress{"waiting"}},
      {ModelWait::loading, {"report"}, SummaryProgress{"loading"}},
      {ModelWait::waiting, {}, SummaryProgress{"waiting"}},
      {ModelWait::working, second, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.during.stage + " " + std::to_string(static_cast<int>(c.wait)));
    EXPECT_EQ(waiting_progress(c.wait, c.during), c.said);
  }
}

// A run the model's context turned back starts again in smaller pieces: its count starts again
// too, and every piece of the new count says so, so the page never shows the count going back
// without why.
TEST_F(Generation, a_run_started_again_in_smaller_pieces_says_so_with_each_piece_of_the_new_count) {
  std::string long_talk;
  for (int i = 0; i < 700; ++i) long_talk += "Speaker " + std::to_string(i % 3) + ": item number " + std::to_string(i) + ".\n";
  const Json overflow = {{"status", 400}, {"errorBody", "{\"error\":\"the prompt exceeds the context window\"}"}, {"times", 1}};
  struct Case {
    std::string name;
    std::uint64_t context;
    std::string first_call;  // what the call that overflows holds
    std::string first_stage;
  };
  const std::vector<Case> cases = {
      {"in pieces from the start", 8000, "<transcript_chunk>", "sections"},
      {"in one piece at first", 32768, "<transcript_chunks>", "report"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stand_in_.clear_chat_rules();
    Json turned_back = overflow;
    turned_back["userContains"] = c.first_call;
    stand_in_.add_chat_rule(turned_back);
    stand_in_.add_chat_rule({{"userContains", "<transcript_chunk>"}, {"reply", "part"}});
    stand_in_.add_chat_rule({{"systemContains", "synthesizing"}, {"reply", "combined"}});
    stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", "# T\n\nBody"}});
    std::vector<SummaryProgress> seen;
    auto in = input(long_talk, c.context);
    in.on_progress = [&](const SummaryProgress& progress) { seen.push_back(progress); };
    auto out = generate_summary(in);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->context.reason, "overflow");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().stage, c.first_stage);
    EXPECT_FALSE(seen.front().again);
    // The pieces of the new count, each marked as the run started again, numbered from one.
    std::vector<SummaryProgress> again;
    for (const auto& progress : seen)
      if (progress.stage == "sections" && progress.again) again.push_back(progress);
    ASSERT_EQ(again.size(), out->chunk_count);
    ASSERT_GT(out->chunk_count, 1u);
    for (std::size_t i = 0; i < again.size(); ++i) {
      EXPECT_EQ(again[i].piece, i + 1);
      EXPECT_EQ(again[i].pieces, out->chunk_count);
    }
    // Unmarked pieces are the first attempt's only: none comes after the first marked one.
    auto first_again = std::ranges::find_if(seen, [](const SummaryProgress& p) { return p.again; });
    EXPECT_TRUE(std::none_of(first_again, seen.end(), [](const SummaryProgress& p) { return p.stage == "sections" && !p.again; }));
  }
}

TEST_F(Generation, an_english_summary_is_normalized_unless_the_transcript_is_english_and_a_failed_pass_keeps_pass_one) {
  stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", "# T\n\nPass one"}});
  stand_in_.add_chat_rule({{"systemContains", "English Markdown editor"}, {"status", 500}, {"errorBody", "down"}});
  auto in = input("Texte en français", 32768);
  in.detected_language.reset();
  auto out = generate_summary(in);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->markdown, "# T\n\nPass one");
  EXPECT_TRUE(out->normalization_fallback);
  EXPECT_EQ(calls_with_system("You are a precise English Markdown editor."), 1u);

  stand_in_.clear_log();
  in.detected_language = "en";
  in.summary_language = "en-GB";
  ASSERT_TRUE(generate_summary(in));
  EXPECT_EQ(calls_with_system("You are a precise English Markdown editor."), 0u);
  EXPECT_EQ(stand_in_.count("POST", "/v1/chat/completions"), 1u);
}

TEST_F(Generation, a_cached_english_text_only_translates_and_reports_the_stored_plan) {
  stand_in_.add_chat_rule({{"systemContains", "precise translator"}, {"reply", "Bonjour"}});
  auto in = input("text", 32768);
  in.summary_language = "fr";
  in.cached_english = "Hello";
  ContextInfo stored{.mode = "chunked", .chunks = 3, .tokens = 9, .context = 8192, .source = "ollama", .reason = "gpu"};
  in.context_input->cached_context = stored;
  auto out = generate_summary(in);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->markdown, "Bonjour");
  EXPECT_EQ(out->context, stored);
  EXPECT_EQ(stand_in_.count("POST", "/v1/chat/completions"), 1u);
}

// A section that fails twice ends the run naming the section before the failure's own sentence, in
// the interface language; a failure of a known kind keeps its code, where the run stored an English
// wrapper around the code and another language's sentence.
TEST_F(Generation, a_section_that_fails_twice_is_named_in_the_interface_language) {
  std::string transcript(5000, 'a');
  for (std::size_t i = 50; i < transcript.size(); i += 50) transcript[i] = ' ';
  struct Case {
    Json rule;
    std::string code;  // the failure's code in front, or none
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {{{"reply", "<think>only thoughts</think>"}}, "", lookup_message(InterfaceLanguage::de, "summary.onlyReasoning")},
      {{{"events", Json::array({R"({"choices":[{"delta":{"content":"Teil"}}]})"})}}, "connectionLost",
       failure_sentence(InterfaceLanguage::de, FailureKind::connection_lost)},
  };
  for (const auto& c : cases) {
    stand_in_.clear_chat_rules();
    stand_in_.clear_log();
    Json rule = c.rule;
    rule["systemContains"] = "expert meeting summarizer.";
    stand_in_.add_chat_rule(rule);
    auto in = input(transcript, 8000);
    in.interface_language = InterfaceLanguage::de;
    auto out = generate_summary(in);
    ASSERT_FALSE(out) << c.rule.dump();
    std::string said = out.error();
    if (!c.code.empty()) {
      ASSERT_TRUE(said.starts_with(c.code + "|")) << said;
      said.erase(0, c.code.size() + 1);
    }
    EXPECT_TRUE(said.starts_with("Abschnitt 1 von ")) << said;
    EXPECT_TRUE(said.ends_with(" des Transkripts konnte auch im zweiten Versuch nicht zusammengefasst werden: " + c.sentence))
        << said;
    EXPECT_EQ(stand_in_.count("POST", "/v1/chat/completions"), 2u) << "a section is tried twice";
  }
}

// What SmolLM2-135M wrote when prompted in Llama 3's turns, and when it wrote its prompt back.
const std::string echo_in_foreign_turns =
    "</template><|eot_id|><|start_header_id|>user<|end_header_id|>\n\n<transcript_chunks>\n[00:05] Speaker: Tom";
const std::string echo_of_the_transcript = "<transcript_chunks>\n[00:05] Tom: the budget is 4,000.\n</transcript_chunks>";
// What SmolLM2-135M wrote for a short client meeting under the standard template: the transcript
// block written back, reworded in the speakers' voices with dates of its own ("February 3rd" where
// the meeting said the second), no word of the template; and what SmolLM2-360M wrote for it.
const std::string reworded_transcript_block =
    "<transcript_chunks>\nGood afternoon, Priya. Thank you for meeting with us today about the warehouse project. I "
    "appreciate your efforts to meet our budget and timeline. We have a tight deadline of $420,000 in inventory system "
    "migration within six weeks. The go-life date is March 15th at works; we will begin on February 3rd for the second "
    "phase.\n</transcript_chunks>";
const std::string skeleton_in_its_tags =
    "<template>\n# <Add Title here>\n\n**Key Points**\n\n**Decisions**\n\n**Action Items**\n\n**Discussion by Topic**\n\n"
    "**Open Questions & Follow-ups**\n\n**Risks & Concerns**\n\n\n</template>";

TEST_F(Generation, a_reply_that_writes_back_the_prompt_or_nothing_is_no_summary_and_says_so) {
  struct Case {
    std::string reply;
    bool summary;
    bool empty = false;  // said as a reply with nothing in it, not as instructions given back
  };
  const std::vector<Case> cases = {
      {echo_in_foreign_turns, false},
      {echo_of_the_transcript, false},
      {reworded_transcript_block, false},
      {skeleton_in_its_tags, false},
      {"# Notes\n\nTom asked.<|im_end|>\n<|im_start|>user\nSummarise again", false},
      {"", false, true},  // a turn ended at once
      {" \n", false, true},
      {"# Notes\n\n| Owner | Task |\n|---|---|\n| Tom | mail<br>marketing |", true},
      {"# Notes\n\nCosts < 4,000 and delivery > 2 weeks.", true},
      // The template's headings written back with nothing under them (SmolLM2-135M over a Spanish
      // meeting), its title left as the skeleton has it, or a title of its own.
      {"<<summary>>\n\n**A**\n\n**Final Meeting Report**", false},
      {"# <Add Title here>\n\n**A**\n\n", false},
      {"# Budget review\n\n## A:\n\n**Risks & Concerns:**", false},
      {"# Budget review\n\n**A**\n\n**The budget is 4,000.**", true},
      {"# Budget review\n\n**A:** the budget is 4,000", true},
      // A summary whose lines are bold: sentences ending as their language ends them, or phrases
      // of the meeting under the template's section, more than a title of the model's own.
      {"# बजट समीक्षा\n\n**A**\n\n**बजट को मंज़ूरी मिल गई।**", true},
      {"# 予算会議\n\n**A**\n\n**予算は承認されました！**", true},
      {"# 预算会议\n\n**A**\n\n**预算获得批准！**", true},
      {"# Budget review\n\n**A**\n\n**Budget approved**\n\n**Maria prepares the contract**", true},
      {"**A**\n\n**Presupuesto aprobado**\n**María prepara el contrato**", true},
  };
  for (const auto& c : cases) {
    stand_in_.clear_chat_rules();
    stand_in_.clear_log();
    stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", c.reply}});
    auto in = input("Tom: the budget is 4,000.", 32768);
    in.interface_language = InterfaceLanguage::de;
    auto out = generate_summary(in);
    EXPECT_EQ(out.has_value(), c.summary) << c.reply;
    if (!c.summary) {
      EXPECT_EQ(out.error(), c.empty ? failure_text_with(FailureKind::no_summary,
                                                         lookup_message(InterfaceLanguage::de, "summary.emptyReply"))
                                     : failure_text(InterfaceLanguage::de, FailureKind::no_summary))
          << c.reply;
    }
    EXPECT_EQ(stand_in_.count("POST", "/v1/chat/completions"), 1u) << "the final report is asked once";
  }
}

// Every built-in template's skeleton written back, in English and in Chinese, with its title line
// as given or as a title of the model's own, holds no summary.
TEST_F(Generation, the_skeleton_of_every_built_in_template_written_back_is_no_summary) {
  for (const auto& id : builtin_template_ids()) {
    auto json = builtin_template_json(id);
    ASSERT_TRUE(json) << id;
    auto read = read_template_json(*json);
    ASSERT_TRUE(read) << id << ": " << read.error();
    for (bool chinese : {false, true}) {
      auto working = prepare_summary_template(*read, chinese);
      auto skeleton = summary_template_skeleton(working);
      for (const auto& reply : {skeleton, "# Presupuesto Faro\n\n" + skeleton.substr(skeleton.find("\n\n") + 2)}) {
        stand_in_.clear_chat_rules();
        stand_in_.add_chat_rule({{"systemContains", "expert meeting summarizer"}, {"reply", reply}});
        auto in = input("Ana: el presupuesto es de cuatro mil euros.", 32768);
        in.working_template = working;
        auto out = generate_summary(in);
        ASSERT_FALSE(out) << id << "\n" << reply;
        EXPECT_EQ(out.error(), failure_text(InterfaceLanguage::zh_tw, FailureKind::no_summary)) << id;
      }
    }
  }
}

// A translation that fails says so in the interface language around the failure's own sentence,
// keeping the failure's code, where the run stored an English wrapper around a raw code.
TEST_F(Generation, a_failed_translation_is_said_in_the_interface_language) {
  stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", "# T\n\nbody"}});
  stand_in_.add_chat_rule(
      {{"systemContains", "precise translator"}, {"events", Json::array({R"({"choices":[{"delta":{"content":"Teil"}}]})"})}});
  auto in = input("Tom: the budget is 4,000.", 32768);
  in.summary_language = "ja";
  in.interface_language = InterfaceLanguage::de;
  auto out = generate_summary(in);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), failure_text_with(FailureKind::connection_lost,
                                           lookup_message(InterfaceLanguage::de, "summary.translationFailed",
                                                          {{"error", failure_sentence(InterfaceLanguage::de,
                                                                                      FailureKind::connection_lost)}})));
}

// A final report, or a translation, that is only the model's reasoning (closed or never closed)
// fails the run with what happened and what to change, in the interface language, where the
// page showed the English problem text meant for the log.
TEST_F(Generation, a_reply_of_only_reasoning_says_so_in_the_interface_language) {
  struct Case {
    std::string summary_reply, translation_reply, key;
  };
  const std::vector<Case> cases = {
      {"<think>only thoughts</think>", "", "summary.onlyReasoning"},
      {"<think>it never ends", "", "summary.reasoningUnended"},
      {"# T\n\nbody", "<think>Ich übersetze …</think>", "summary.onlyReasoning"},
      {"# T\n\nbody", "<think>Ich übersetze …", "summary.reasoningUnended"},
  };
  for (const auto& c : cases) {
    stand_in_.clear_chat_rules();
    stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", c.summary_reply}});
    stand_in_.add_chat_rule({{"systemContains", "precise translator"}, {"reply", c.translation_reply}});
    auto in = input("Tom: the budget is 4,000.", 32768);
    in.summary_language = "de";
    in.interface_language = InterfaceLanguage::fr;
    auto out = generate_summary(in);
    ASSERT_FALSE(out) << c.summary_reply << " / " << c.translation_reply;
    EXPECT_EQ(out.error(), lookup_message(InterfaceLanguage::fr, c.key)) << c.summary_reply << " / " << c.translation_reply;
  }
}

// A reply the model broke off at its answer budget (finish reason "length") ends the run with what
// happened and what to change, in the interface language, wherever it came in the run: its
// beginning was stored as the whole summary, or a section's beginning as the whole section. Only
// the English copy may fall back to the summary of pass one, which stands whole.
TEST_F(Generation, a_reply_cut_off_at_its_budget_is_no_summary_and_says_so) {
  std::string long_talk(5000, 'a');
  for (std::size_t i = 50; i < long_talk.size(); i += 50) long_talk[i] = ' ';
  const Json cut = {{"reply", "# T\n\n- Tom will send the"}, {"finishReason", "length"}};
  const Json whole = {{"reply", "# T\n\nWhole"}};
  auto rule = [](Json answer, std::string system) {
    answer["systemContains"] = std::move(system);
    return answer;
  };
  struct Case {
    std::string name;
    std::vector<Json> rules;
    std::string transcript;
    std::optional<std::string> summary_language;
    std::size_t calls;  // the requests the run made (0: not counted)
  };
  const std::vector<Case> cases = {
      {"final report", {rule(cut, "filling in")}, "Tom: the budget is 4,000.", std::nullopt, 1},
      {"section", {rule(cut, "expert meeting summarizer.")}, long_talk, std::nullopt, 1},
      {"combined sections",
       {rule({{"reply", "part"}}, "expert meeting summarizer."), rule(cut, "synthesizing"), rule(whole, "filling in")},
       long_talk + long_talk + long_talk,
       std::nullopt,
       0},
      {"translation", {rule(whole, "filling in"), rule(cut, "precise translator")}, "Tom: the budget is 4,000.",
       std::string("ja"), 2},
  };
  for (const auto& c : cases) {
    stand_in_.clear_chat_rules();
    stand_in_.clear_log();
    for (const auto& r : c.rules) stand_in_.add_chat_rule(r);
    auto in = input(c.transcript, 8000);
    in.summary_language = c.summary_language;
    in.interface_language = InterfaceLanguage::de;
    auto out = generate_summary(in);
    ASSERT_FALSE(out) << c.name << ": " << out->markdown;
    EXPECT_EQ(out.error(), lookup_message(InterfaceLanguage::de, "summary.cutOff")) << c.name;
    if (c.calls > 0) {
      EXPECT_EQ(stand_in_.count("POST", "/v1/chat/completions"), c.calls) << c.name;
    }
  }

  stand_in_.clear_chat_rules();
  stand_in_.add_chat_rule(rule(whole, "filling in"));
  stand_in_.add_chat_rule(rule(cut, "English Markdown editor"));
  auto normalized = input("Texte en français", 32768);
  normalized.detected_language.reset();
  auto out = generate_summary(normalized);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->markdown, "# T\n\nWhole");
  EXPECT_TRUE(out->normalization_fallback);
}

// A model caught repeating itself writes until its answer budget: the run says that it looped and
// offers a larger model (the context was not full, so a larger context would not help), in the
// interface language. A loop may count its copies on. A long reply that only ran out of budget,
// text that only looks alike included, is told to be made again.
TEST_F(Generation, a_reply_that_loops_until_its_budget_says_the_model_repeated_itself) {
  std::string lines = "# Weekly sync\n\n## Decisions\n\n- Ship on Friday.\n";
  for (int i = 0; i < 40; ++i) lines += "- The team agreed to ship the release on Friday.\n- Bob will send the notes.\n";
  lines += "- The team agreed to sh";
  std::string sentence = "# Weekly sync\n\nThe meeting covered the budget. ";
  for (int i = 0; i < 30; ++i) sentence += "It was a good meeting. ";
  std::string chinese = "# 週會\n\n";
  for (int i = 0; i < 60; ++i) chinese += "團隊同意週五發布。";
  std::string varied = "# Weekly sync\n\n";
  for (int i = 0; i < 80; ++i) varied += "- Item " + std::to_string(i) + ": owner " + std::string(1, char('a' + i % 26)) + " reviews part " + std::to_string(i * 7) + ".\n";
  varied += "- Item 80: owner";
  // A loop that counts on: only its numbers change, each one up from the one a copy before.
  std::string numbered = "# Weekly sync\n\n## Action items\n\n";
  for (int i = 1; i <= 40; ++i) numbered += std::to_string(i) + ". Bob will send the notes to the team.\n";
  numbered += "41";
  std::string steps = "# Weekly sync\n\nThe rollout goes in steps: ";
  for (int i = 1; i <= 30; ++i) steps += "step " + std::to_string(i) + ", ";
  // Summaries broken off in the middle of text that only looks alike.
  std::string figures = "# Weekly figures\n\n| Week | Calls | Sales |\n|---|---|---|\n";
  for (int i = 1; i <= 30; ++i) figures += "| Week " + std::to_string(i) + " | " + std::to_string(40 + i * i % 17) + " | " + std::to_string(7 + i * 5 % 11) + " |\n";
  figures += "| Week 31 | 4";
  std::string empty_cells = "# Risks\n\n| Risk | Owner | Due |\n|---|---|---|\n";
  for (auto risk : {"Vendor late", "Budget cut", "Key person away", "Scope creep", "Test rig broken", "Licence ends", "Audit findings"})
    empty_cells += std::string("| ") + risk + " | — | — |\n";
  empty_cells += "| Data loss | —";
  std::string follow_ups = "# Weekly sync\n\n## Next steps\n\n";
  for (auto who : {"Alice", "Bob", "Chen", "Dana", "Emil", "Farah", "Goran", "Hana", "Ines", "Jürgen"})
    follow_ups += std::string("- Follow up with ") + who + " on the budget figures.\n";
  follow_ups += "- Follow up with Kai on the";
  std::string japanese = "# 定例会議\n\n";
  for (auto line : {"予算は来週までに確定する。", "田中さんが議事録を送る。", "次回の会議は金曜日に行う。", "テスト結果は月曜日に共有する。"})
    japanese += std::string("- ") + line + "\n";
  japanese += "- 顧客への連絡は……";
  // Layout that repeats one character, cut off in its middle: a wide table's separator row padded
  // to its columns, a rule of box-drawing characters, a long rule. A model that writes nothing but
  // rules until its budget is caught in a loop.
  std::string wide_table = "# Rota\n\n|";
  for (std::string day : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday", "Next Monday", "Next Tuesday"}) {
    day.resize(12, ' ');
    wide_table += " " + day + " |";
  }
  wide_table += "\n|";
  for (int i = 0; i < 8; ++i) wide_table += "--------------|";
  wide_table += "--------";
  std::string box_rule = "# Timeline\n\n```\nQ1 ";
  for (int i = 0; i < 60; ++i) box_rule += "─";
  // What SmolLM2-360M wrote when asked for a rule of box-drawing characters, cut off at 80 tokens.
  std::string box_bars = "Here is the line of 60 box-drawing characters:\n\n";
  for (int i = 0; i < 32; ++i) box_bars += "│ ";
  const std::string long_rule = "# Weekly sync\n\nThe meeting covered the budget.\n\n" + std::string(150, '=');
  const std::string endless_rule = "# Weekly sync\n\nThe meeting covered the budget.\n\n" + std::string(4000, '-');
  std::string endless_borders = "# Weekly sync\n\n| Item | Owner |\n";
  for (int i = 0; i < 500; ++i) endless_borders += "|---";
  // Copies of a sign that is no layout, a few hundred bytes before the budget: a loop.
  std::string laughing = "# Weekly sync\n\nThe team laughed about the demo. ";
  for (int i = 0; i < 150; ++i) laughing += "😂";
  std::string ellipsis = "# 周会\n\n预算下周确定";
  for (int i = 0; i < 100; ++i) ellipsis += "…";
  struct Case {
    std::string name, reply;
    bool loops;
  };
  const std::vector<Case> cases = {
      {"lines", lines, true},
      {"wide table cut off in its rule", wide_table, false},
      {"box-drawing rule", box_rule, false},
      {"box-drawing bars", box_bars, false},
      {"long rule", long_rule, false},
      {"endless rule", endless_rule, true},
      {"endless table borders", endless_borders, true},
      {"laughing faces", laughing, true},
      {"Chinese ellipsis", ellipsis, true},
      {"one sentence", sentence, true},
      {"Chinese", chinese, true},
      {"varied lines", varied, false},
      {"numbered lines", numbered, true},
      {"counted steps", steps, true},
      {"table of figures", figures, false},
      {"table of empty cells", empty_cells, false},
      {"similar follow-ups", follow_ups, false},
      {"Japanese ending in dots", japanese, false},
  };
  for (auto language : {InterfaceLanguage::de, InterfaceLanguage::ja}) {
    for (const auto& c : cases) {
      stand_in_.clear_chat_rules();
      stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", c.reply}, {"finishReason", "length"}});
      auto in = input("Tom: we ship on Friday.", 32768);
      in.interface_language = language;
      auto out = generate_summary(in);
      ASSERT_FALSE(out) << c.name;
      EXPECT_EQ(out.error(), c.loops ? failure_text_with(FailureKind::no_summary, lookup_message(language, "summary.repeating"))
                                     : lookup_message(language, "summary.cutOff"))
          << c.name;
    }
  }
}

// A reply that copies the transcript under the template's headings (as a small model does for a
// template it cannot fill) is no summary; a summary that quotes a line or two of it is one.
TEST_F(Generation, a_reply_that_copies_the_transcript_is_no_summary) {
  const std::vector<std::string> said = {
      "Margaret: The museum trip is planned for April 17th.",          "Daniel: We have sixty four students across three classes.",
      "Margaret: The tickets come to seven hundred and sixty eight dollars.", "Priya: The buses cost four hundred and fifty dollars.",
      "Daniel: We need two parents for every class as chaperones.",   "Priya: The bake sale will be held on March 28th in the gym.",
      "Margaret: Every item at the bake sale has to be nut free.",     "Daniel: I will send the permission slips home on Monday.",
      "Priya: I will ask the parents for cakes and cookies.",          "Margaret: I will book the buses before the end of the week.",
      "Daniel: The children loved the science museum last year.",      "Priya: Thank you all, see you at the next board meeting.",
  };
  std::string transcript;
  for (const auto& line : said) transcript += line + "\n";
  std::string copy = "# Event planning\n\n**Date and place**\n\n**Budget**\n\n";
  for (const auto& line : said) copy += "- " + line.substr(0, line.find(':')) + ": **" + line.substr(line.find(": ") + 2) + "**\n";
  std::string unlabelled = "# Notes\n\n";
  for (const auto& line : said) unlabelled += line.substr(line.find(": ") + 2) + "\n";
  const std::string quoting =
      "# Notes\n\n- The museum trip is on April 17th for 64 students; tickets cost $768 and buses $450.\n"
      "- Margaret: \"Every item at the bake sale has to be nut free.\"\n- The bake sale is on March 28th in the gym.\n"
      "- Daniel: I will send the permission slips home on Monday.\n- Margaret books the buses this week.\n";
  for (const auto& [reply, summary] : std::vector<std::pair<std::string, bool>>{{copy, false}, {unlabelled, false}, {quoting, true}}) {
    stand_in_.clear_chat_rules();
    stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", reply}});
    auto out = generate_summary(input(transcript, 32768));
    EXPECT_EQ(out.has_value(), summary) << reply;
    if (!summary) {
      EXPECT_EQ(out.error(), failure_text(InterfaceLanguage::zh_tw, FailureKind::no_summary)) << reply;
    }
  }
}

// A reply in the transcript's own line form, time and speaker first, is the transcript given back
// however it was reworded: a reply of the kind SmolLM2-360M wrote for an 80-second school-trip
// meeting, nine such lines with times of its own, five of them word for word, the others changed
// ("Monday" for Friday, a school doctor nobody named). Summaries that quote a line or two in that form, or
// list their points with the time and speaker in front, stay summaries, in English and Chinese.
TEST_F(Generation, a_reply_in_the_transcripts_own_line_form_is_no_summary) {
  const std::string school_trip =
      "[00:00] Ana: Good morning. Today we need to settle the school trip to the science museum.\n"
      "[00:06] Ben: The museum has offered us the twelfth of May, a Tuesday, for two classes.\n"
      "[00:13] Ana: How many pupils is that?\n"
      "[00:16] Ben: Fifty two pupils and six teachers. Tickets are nine euros each, so about five hundred and twenty euros.\n"
      "[00:25] Clara: The bus company quoted three hundred and eighty euros for the day.\n"
      "[00:31] Ana: Then the total is around nine hundred euros. The parents' association agreed to pay half.\n"
      "[00:39] Clara: I can send the letter to the parents on Friday.\n"
      "[00:43] Ben: I will book the tickets this week, before the museum gives the date to another school.\n"
      "[00:50] Ana: Good. We still need a first aid volunteer. Clara, can you ask the nurse?\n"
      "[00:56] Clara: Yes, I will ask her tomorrow.\n"
      "[01:00] Ben: One worry: if it rains, the outdoor part of the visit is cancelled.\n"
      "[01:06] Ana: Then we keep the planetarium show as the backup. Let's decide: the trip is on the twelfth of May.\n"
      "[01:14] Ben: Agreed.\n"
      "[01:16] Clara: Agreed. We meet again on the fifth of May to check the list.";
  const std::string given_back =
      "[00:00] Ana: Good morning. Today we need to settle the school trip to the science museum.\n"
      "[00:05] Ben: The museum has offered us the twelfth of May, a Tuesday, for two classes.\n"
      "[00:12] Ben: Fifty two pupils and six teachers. Tickets are nine euros each, so about five hundred and twenty euros.\n"
      "[00:20] Clara: The bus company quoted three hundred and eighty euros for the day.\n"
      "[00:28] Ana: Then the total is around nine hundred euros. The parents' association will pay the rest.\n"
      "[00:36] Clara: I will send the letter to the parents on Monday.\n"
      "[00:44] Ben: I will book the tickets this week, before the museum gives the date to another school.\n"
      "[00:52] Clara: Yes, I will ask the nurse and the school doctor tomorrow.\n"
      "[01:02] Ana: If it rains, we keep the planetarium show. The trip is on the twelfth of May.";
  const std::string quoting =
      "# School trip to the science museum\n\n**Key Points**\n\nThe trip for two classes is on the twelfth of May "
      "and costs about nine hundred euros, half paid by the parents' association.\n\n**Decisions**\n\n"
      "- The trip is on the twelfth of May [01:06].\n\n**Action Items**\n\n| Owner | Task | Due | Time |\n"
      "| --- | --- | --- | --- |\n| Clara | Send the letter to the parents | Friday | [00:39] |\n"
      "| Ben | Book the tickets | This week | [00:43] |\n\n**Risks & Concerns**\n\n"
      "[01:00] Ben: One worry: if it rains, the outdoor part of the visit is cancelled.\n"
      "[01:06] Ana: Then we keep the planetarium show as the backup.";
  const std::string listed =
      "# School trip\n\n**Action Items**\n\n- [00:39] Clara: sends the letter to the parents on Friday.\n"
      "- [00:43] Ben: books the tickets this week.\n- [00:56] Clara: asks the nurse tomorrow.\n"
      "- **[01:16] Clara:** the next meeting is on the fifth of May.";
  const std::string short_meeting = "[00:00] Tom: The budget is 4,000.\n[00:04] Ann: Agreed, we order on Monday.";
  const std::string chinese = "[00:00] 王明：预算是四千元。\n[00:06] 李华：同意，周一下单。\n[00:10] 王明：我来联系供应商。";
  struct Case {
    std::string transcript, reply;
    bool summary;
  };
  const std::vector<Case> cases = {
      {school_trip, given_back, false},
      {school_trip, "# School trip\n\n" + given_back, false},
      {school_trip, quoting, true},
      {school_trip, listed, true},
      {short_meeting, "**[00:01] Tom:** The budget is four thousand.\n\n[00:05] Ann: Agreed, the order goes out Monday.", false},
      {short_meeting, "# Budget\n\nThe budget of 4,000 was agreed; Ann orders on Monday.", true},
      {short_meeting, "# Budget\n\n[00:04] Ann: Agreed, we order on Monday.", true},
      {"[00:00] Dr. Lee: The scan is clear.\n[00:05] Ms. Park: Then we discharge him tomorrow.",
       "[00:00] Dr. Lee: The scan looks clear.\n[00:06] Ms. Park: He goes home tomorrow.", false},
      {chinese, "[00:01] 王明：预算是四千。\n[00:05] 李华：同意。\n[00:09] 王明：我联系供应商。", false},
      {chinese, "# 预算会议\n\n**要点**\n\n- 预算四千元获得同意 [00:06]。\n\n**行动项**\n\n[00:10] 王明：联系供应商。", true},
      // Without speakers the transcript has no line form of its own that a summary could not share.
      {"[00:00] The budget is 4,000.\n[00:04] Agreed, we order on Monday.",
       "[00:00] Budget: 4,000, agreed.\n[00:04] Order: Monday.", true},
  };
  for (const auto& c : cases) {
    stand_in_.clear_chat_rules();
    stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", c.reply}});
    auto in = input(c.transcript, 32768);
    in.interface_language = InterfaceLanguage::de;
    auto out = generate_summary(in);
    EXPECT_EQ(out.has_value(), c.summary) << c.reply;
    if (!c.summary && !out) {
      EXPECT_EQ(out.error(), failure_text(InterfaceLanguage::de, FailureKind::no_summary)) << c.reply;
    }
  }
}

TEST_F(Generation, an_echo_in_a_section_a_translation_or_the_english_copy) {
  std::string transcript(5000, 'a');
  for (std::size_t i = 50; i < transcript.size(); i += 50) transcript[i] = ' ';
  stand_in_.add_chat_rule({{"systemContains", "expert meeting summarizer."}, {"reply", echo_of_the_transcript}});
  auto sectioned = generate_summary(input(transcript, 8000));
  ASSERT_FALSE(sectioned);
  EXPECT_EQ(sectioned.error(), failure_text(InterfaceLanguage::zh_tw, FailureKind::no_summary)) << "said as it is, not wrapped";
  EXPECT_EQ(stand_in_.count("POST", "/v1/chat/completions"), 2u) << "the section is asked twice";

  stand_in_.clear_chat_rules();
  stand_in_.add_chat_rule({{"systemContains", "filling in"}, {"reply", "# T\n\nPass one"}});
  stand_in_.add_chat_rule({{"systemContains", "precise translator"}, {"reply", "<document>\n# T\n</document>"}});
  stand_in_.add_chat_rule({{"systemContains", "English Markdown editor"}, {"reply", echo_in_foreign_turns}});
  auto translated = input("Alice: we ship friday.", 32768);
  translated.summary_language = "fr";
  EXPECT_EQ(generate_summary(translated).error(), failure_text(InterfaceLanguage::zh_tw, FailureKind::no_summary));

  auto normalized = input("Texte en français", 32768);
  normalized.detected_language.reset();
  auto out = generate_summary(normalized);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->markdown, "# T\n\nPass one") << "the summary stands without its English copy";
  EXPECT_TRUE(out->normalization_fallback);
}

}  // namespace
}  // namespace tovrinax::summary
