#include "glossary_llm/proofreading.hpp"

#include "provider_stand_in.hpp"
#include "testing/migrated_library.hpp"
#include "testing/slowdown.hpp"
#include "testing/wait_until.hpp"

#include <gtest/gtest.h>

namespace tovrinax::glossary {
namespace {

// Ids follow the position, so the line at index 2 is "t3" and is what a model reply calls "S3".
std::vector<GlossaryLine> lines_at(const std::vector<std::pair<double, std::string>>& lines) {
  std::vector<GlossaryLine> out;
  for (const auto& [start, text] : lines) out.push_back({"t" + std::to_string(out.size() + 1), text, start});
  return out;
}

TEST(ProofreadWindows, cut_at_180_seconds_and_3000_characters_with_two_context_lines) {
  std::vector<std::pair<double, std::string>> ten;
  for (int i = 0; i < 10; ++i) ten.push_back({i * 5.0, "short"});
  EXPECT_EQ(split_proofread_windows(lines_at(ten)), (std::vector<ProofreadWindow>{{0, 10, 0, 0}}));

  // 179.9 s still belongs to the window begun at 0 and 180.0 does not. The fourth line starts a
  // new window with its own 180 s, and the two lines before it, indices 1 and 2, become its
  // context.
  EXPECT_EQ(split_proofread_windows(lines_at({{0, "a"}, {100, "b"}, {179.9, "c"}, {180.0, "d"}, {200, "e"}})),
            (std::vector<ProofreadWindow>{{0, 3, 0, 0}, {3, 5, 1, 3}}));

  // Two halves make exactly 3000 characters, which still fits; "y" would be the 3001st. Context is
  // not counted in the limit: the second window shows 3000 characters of context beside its own
  // one.
  std::string half(1500, 'x');
  EXPECT_EQ(split_proofread_windows(lines_at({{0, half}, {1, half}, {2, "y"}})),
            (std::vector<ProofreadWindow>{{0, 2, 0, 0}, {2, 3, 0, 2}}));
  // An overlong line is neither split nor dropped. It stands alone, and serves whole as context
  // for the window after it.
  EXPECT_EQ(split_proofread_windows(lines_at({{0, std::string(5000, 'z')}, {1, "next"}})),
            (std::vector<ProofreadWindow>{{0, 1, 0, 0}, {1, 2, 0, 1}}));
  EXPECT_TRUE(split_proofread_windows({}).empty());
}

TEST(ProofreadPrompt, stars_the_lines_to_fix_and_labels_their_times) {
  // Fractions of a second are cut, not rounded: 3605.5 s is 1:00:05 and 3725.2 s is 1:02:05. The
  // spaces around the third line must be gone from the prompt.
  auto lines = lines_at({{3600.0, "會議開始。"}, {3605.5, "先看上週進度。"}, {3725.2, " 佳鑫那邊回覆了。 "}, {3731.0, "下週再跟嘉新確認。"}});
  EXPECT_EQ(build_proofread_prompt("- 嘉新（公司）", lines, {2, 4, 0, 2}, true),
            "# 詞彙表\n- 嘉新（公司）\n\n# 逐字稿（只修正標 ★ 的句子）\n"
            "[S1] [1:00:00] 會議開始。\n[S2] [1:00:05] 先看上週進度。\n"
            "★[S3] [1:02:05] 佳鑫那邊回覆了。\n★[S4] [1:02:11] 下週再跟嘉新確認。\n\n請輸出 JSON。");
  // The edges of the time label: 59.9 stays at 00:59, the hour is left out up to 59:59, a negative
  // start shows as 00:00, and 43389.5 s is 12 h, 3 min and 9 s.
  auto labels = build_proofread_prompt("", lines_at({{59.9, "a"}, {3599.0, "b"}, {-2.0, "c"}, {43389.5, "d"}}), {0, 4, 0, 0}, true);
  EXPECT_NE(labels.find("[S1] [00:59] a"), std::string::npos);
  EXPECT_NE(labels.find("[S2] [59:59] b"), std::string::npos);
  EXPECT_NE(labels.find("[S3] [00:00] c"), std::string::npos);
  EXPECT_NE(labels.find("[S4] [12:03:09] d"), std::string::npos);
}

TEST(ProofreadFixes, only_fixes_that_fit_a_starred_line_are_kept) {
  auto lines = lines_at({{0, "context"}, {1, "context two"}, {2, "佳鑫那邊回覆了，佳鑫很好"}, {3, "Acmy ships"}});
  // The exception covers this pair alone: Acmy to Acne is refused below while Acmy to Acme passes.
  ExceptionSet exceptions{{"Acmy", "Acne"}};
  const ProofreadWindow starred{.start = 2, .end = 4};
  // The id is passed as Json, not as a string, so that one case can give it a number.
  auto fix = [](Json id, std::string original, std::string corrected) {
    return Json{{"id", std::move(id)}, {"original", std::move(original)}, {"corrected", std::move(corrected)}};
  };
  // Ids are read leniently in form but strictly in content: "s4", "[S3]" and "+3" all name a line,
  // while "S3a" and a bare number do not. The last case has 14 letters, inside the limit of 20, so
  // it is the growth from one character that drops it.
  Json reply{{"fixes", Json::array({
                           fix("S3", " 佳鑫 ", "嘉新"),          // kept, trimmed
                           fix("s4", "Acmy", "Acme"),            // kept
                           fix("[S3]", "佳鑫", "嘉新"),          // the same fix again
                           fix("+3", "回覆", "回復"),            // kept
                           fix("S1", "context", "contest"),      // a context line
                           fix("S0", "x", "y"),
                           fix("S3a", "佳鑫", "家新"),
                           fix(3, "佳鑫", "家新"),               // the id is a number
                           fix("S3", "佳鑫", std::string(21, 'x')),
                           fix("S3", "佳鑫", "佳鑫"),
                           fix("S3", "佳鑫", "嘉\n新"),
                           fix("S3", "不在", "不再"),            // not in the line
                           fix("S4", "Acmy", "Acne"),            // an exception of the project
                           fix("S3", "", "嘉新"),                // nothing to find
                           fix("S3", "那", ""),                  // nowhere to put it back later
                           fix("S3", "那", "abcdefghijklmn"),    // far longer than what it replaces
                       })}};
  // Models often wrap their answer in prose and a code fence, so the parser has to find the JSON
  // inside.
  std::string text = "Sure:\n```json\n" + reply.dump() + "\n```";
  // Fixes keep the order of the reply, carry the transcript id instead of the label, and appear
  // once even when the repeat spelt its id differently.
  EXPECT_EQ(parse_proofread_fixes(text, lines, starred, exceptions),
            (std::vector<ProofreadFix>{{"t3", "佳鑫", "嘉新"}, {"t4", "Acmy", "Acme"}, {"t3", "回覆", "回復"}}));
  // A reply without JSON, or with "fixes" of the wrong type, means no fixes and is not an error.
  EXPECT_TRUE(parse_proofread_fixes("No changes needed.", lines, starred, exceptions).empty());
  EXPECT_TRUE(parse_proofread_fixes("{\"fixes\": \"none\"}", lines, starred, exceptions).empty());

  // Forty elements that name a context line use up the limit although none is kept, so the good
  // fix after them is lost. The limit counts elements looked at, not fixes accepted.
  Json many{{"fixes", Json::array()}};
  for (int i = 0; i < 40; ++i) many["fixes"].push_back(fix("S1", "x", "y"));
  many["fixes"].push_back(fix("S4", "Acmy", "Acme"));
  EXPECT_TRUE(parse_proofread_fixes(many.dump(), lines, starred, exceptions).empty());  // the 41st is not looked at
}

// A model told to leave punctuation alone that changes it is rewriting the sentence, not fixing a
// name: a small one gave a short line the next line's words and another full stop.
TEST(ProofreadFixes, a_fix_that_changes_punctuation_is_dropped) {
  auto lines = lines_at({{0, "はやむさんの均屈をはんん、ちょうべす。"}, {1, "たかまくとさんがたんとうきます。"},
                         {2, "佳鑫那邊回覆了，佳鑫很好"}, {3, "Acmy ships"}, {4, "We moved to node js and wifi six."},
                         {5, "ジョンスミスさんが来ます。"}, {6, "约翰史密斯说，好的"}});
  // All seven lines are starred, so no case can be dropped for naming a context line.
  const ProofreadWindow starred{.start = 0, .end = 7};
  struct Case {
    std::string id, original, corrected;
    bool kept;
  };
  // Each pair compares the marks on both sides. A comma kept in place passes, while one removed,
  // added or turned into another mark does not. The first case has 19 characters against 16,
  // within the limit of 20, so length is not what drops it.
  for (const auto& c : std::vector<Case>{
           {"S1", "はやむさんの均屈をはんん、ちょうべす。", "たかまくとさんがたんとうきます.", false},
           {"S1", "均屈をはんん、", "研究は順調", false},
           {"S1", "はやむさん", "ハヤブサ", true},
           {"S3", "回覆了，", "回復了，", true},
           {"S3", "回覆了，", "回復了", false},
           {"S3", "佳鑫", "嘉新。", false},
           {"S4", "Acmy ships", "Acme ships", true},
           // A name's own marks inside its word are the name's.
           {"S5", "node js", "Node.js", true},
           {"S5", "wifi six", "Wi-Fi 6", true},
           {"S5", "wifi six.", "Wi-Fi 6!", false},
           // So is the dot between the given and family names of a Japanese or Chinese name.
           {"S6", "ジョンスミス", "ジョン・スミス", true},
           {"S7", "约翰史密斯", "约翰·史密斯", true},
           {"S7", "约翰史密斯", "約翰‧史密斯", true},
           {"S7", "说，好的", "说好的", false},
           {"S7", "说，好", "说。好", false},
       }) {
    // Every case gets a reply of its own and no exceptions, so neither the removal of repeats nor
    // the element limit can affect the count.
    Json reply{{"fixes", Json::array({Json{{"id", c.id}, {"original", c.original}, {"corrected", c.corrected}}})}};
    EXPECT_EQ(parse_proofread_fixes(reply.dump(), lines, starred, {}).size(), c.kept ? 1u : 0u)
        << c.original << " -> " << c.corrected;
  }
}

TEST(ProofreadFixes, apply_in_order_to_the_first_occurrence_and_skip_what_is_gone) {
  // The first fix leaves 嘉新和佳鑫, changing one occurrence only. The second finds nothing. The third
  // looks for 和嘉新, but the text after 和 is still 佳鑫, so it is skipped too and missing from the
  // applied list.
  auto [text, applied] = apply_proofread_fixes("佳鑫和佳鑫", {{"t", "佳鑫", "嘉新"}, {"t", "不在", "x"}, {"t", "和嘉新", "與嘉新"}});
  EXPECT_EQ(text, "嘉新和佳鑫");
  EXPECT_EQ(applied, (std::vector<ProofreadFix>{{"t", "佳鑫", "嘉新"}}));
}

// A meeting "m1" of project "p1" and a local model played by the provider stand-in.
struct ModelLibrary : tovrinax::testing::MigratedLibrary {
  // As a member it is built before the constructor's body runs, so its url() can go into the
  // settings row there.
  stand_in::ProviderStandIn stand_in;
  ModelLibrary() {
    run("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p1', 'Launch', 'c', 'u');"
        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'M', 'c', 'u');"
        "INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES ('m1', 'p1', 'a');"
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time) VALUES "
        "('t1', 'm1', '佳鑫那邊回覆了', '00:00', 0), ('t2', 'm1', '下週跟Acmy確認', '00:05', 5);");
    run("INSERT INTO settings (id, provider, model, whisperModel, ollamaEndpoint) VALUES ('1', 'ollama', 'm', 'small', '" +
        stand_in.url() + "')");
  }
  std::string text(const std::string& id) { return rows("SELECT transcript FROM transcripts WHERE id = '" + id + "'"); }
  // Runs the step over meeting m1 with one glossary term and no exceptions. Traditional Chinese is
  // the output language, used when the transcript's own language does not decide.
  std::expected<ProofreadOutcome, std::string> proofread() {
    std::vector<GlossaryTerm> terms{{.term = "嘉新", .misheard = {"佳鑫"}}};
    ExceptionSet exceptions;
    return run_llm_proofreading(pool, {std::nullopt, "m1", "p1", terms, exceptions}, {}, "zh-tw");
  }
};

TEST(LlmProofreading, a_fix_that_no_longer_fits_its_line_is_dropped_and_the_valid_one_applied) {
  ModelLibrary library;
  // The two lines start 5 s apart and share a window, so a single reply carries both fixes.
  library.stand_in.add_chat_rule(
      {{"systemContains", "逐字稿校對員"},
       {"reply", R"({"fixes":[{"id":"S1","original":"佳鑫","corrected":"嘉新"},{"id":"S2","original":"Acmy","corrected":"Acme"}]})"},
       {"delayMs", tovrinax::testing::scaled(std::chrono::milliseconds(1500)).count()}});
  // While the model thinks, the user rewrites the second line: its fix no longer matches. The edit
  // waits for the question to reach the model, and the answer takes long enough for a busy machine
  // (stretched by the run's slowdown).
  std::thread edit([&] {
    // Once the request has arrived, the prompt already holds the old second line. An earlier edit
    // would have the fix refused against the lines as read, and the check at the time of applying
    // would go untested.
    EXPECT_TRUE(tovrinax::testing::wait_until([&] { return library.stand_in.count("POST", "/v1/chat/completions") > 0; }));
      library.run("UPDATE transcripts SET transcript = '下週跟 Acme 確認' WHERE id = 't2'");
  });
  auto outcome = library.proofread();
  // The join comes before the ASSERT, which returns from the test when it fails; destroying a
  // thread that is still joinable would end the whole program.
  edit.join();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->target_error, std::nullopt);
  EXPECT_EQ(outcome->corrections, 1u);
  EXPECT_EQ(outcome->failed_windows, 0u);
  EXPECT_EQ(library.text("t1"), "嘉新那邊回覆了");
  EXPECT_EQ(library.text("t2"), "下週跟 Acme 確認");
  // The skipped fix leaves no row behind: the table holds just the applied one, marked "llm".
  EXPECT_EQ(library.rows("SELECT transcript_id || ':' || original || '>' || corrected || ':' || kind FROM transcript_corrections"),
            "t1:佳鑫>嘉新:llm");
  auto requests = library.stand_in.requests();
  auto chat = std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/v1/chat/completions"; });
  // Dropping a fix does not cause the window to be asked again.
  EXPECT_EQ(chat, 1);
}

TEST(LlmProofreading, the_prompts_are_in_the_transcripts_language_whatever_the_output_language) {
  // The output language is Traditional Chinese; the meeting is held in English.
  ModelLibrary library;
  // Both lines are replaced, so no Chinese text is left to sway the choice of language.
  library.run("UPDATE transcripts SET transcript = 'We will send the draft to Acmy before the review on Friday.' WHERE id = 't1';"
              "UPDATE transcripts SET transcript = 'Acmy asked for the budget figures of the second quarter.' WHERE id = 't2'");
  // The rule matches a phrase of the English system prompt, so the correction depends on that
  // prompt having been sent.
  library.stand_in.add_chat_rule(
      {{"systemContains", "You are a transcript proofreader"},
       {"reply", R"({"fixes":[{"id":"S2","original":"Acmy","corrected":"Acme"}]})"}});
  std::vector<GlossaryTerm> terms{{.term = "Acme", .misheard = {"Acmy"}, .category = Category::company}};
  auto outcome = run_llm_proofreading(library.pool, {std::nullopt, "m1", "p1", terms, {}}, {}, "zh-tw");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->corrections, 1u);
  EXPECT_EQ(library.text("t2"), "Acme asked for the budget figures of the second quarter.");
  std::string user;
  // The second message of the chat request is the user prompt; the first is the system prompt.
  for (const auto& request : library.stand_in.requests())
    if (request.path == "/v1/chat/completions") user = Json::parse(request.body)["messages"][1]["content"].get<std::string>();
  // Both lines are starred because the window starts at the first line and has no context. The
  // headings and the category label are English too, although the output language is zh-tw.
  EXPECT_EQ(user,
            "# Glossary\n- Acme (company): often misheard as Acmy\n\n# Transcript (fix only the sentences marked ★)\n"
            "★[S1] [00:00] We will send the draft to Acmy before the review on Friday.\n"
            "★[S2] [00:05] Acmy asked for the budget figures of the second quarter.\n\nOutput JSON.");
}

TEST(LlmProofreading, a_failing_window_is_counted_with_its_error) {
  ModelLibrary library;
  library.stand_in.add_chat_rule({{"status", 400}, {"errorBody", "{\"error\":\"model crashed\"}"}});
  // A window that fails does not fail the run: the outcome still has a value, with the failure
  // counted and its message kept, and the transcript stays as it was.
  auto outcome = library.proofread();
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->failed_windows, 1u);
  EXPECT_FALSE(outcome->last_error.empty());
  EXPECT_EQ(library.text("t1"), "佳鑫那邊回覆了");
}

}  // namespace
}  // namespace tovrinax::glossary
