#include "glossary_llm/suggestions.hpp"

#include "provider_stand_in.hpp"
#include "testing/migrated_library.hpp"

#include <gtest/gtest.h>

namespace tovrinax::glossary {
namespace {

TEST(GlossarySuggestions, new_proper_nouns_are_kept_once_and_cut_to_their_limits) {
  // Surrounding blanks are trimmed before the comparison, so " 嘉新 " counts as the known term and
  // its misheard form is dropped with it.
  std::vector<GlossaryTerm> existing{{.term = "嘉新"}};
  Json terms = Json::array();
  terms.push_back({{"term", " 嘉新 "}, {"misheard", {"佳鑫"}}});                                // already there
  // Of the five misheard values two survive: the term itself, the number and the empty string go,
  // while the repeated "Acmy" stays twice.
  terms.push_back({{"term", "Acme"}, {"misheard", {" Acmy ", "Acme", 3, "", "Acmy"}}, {"category", "公司"},
                   {"note", std::string(250, 'n')}});
  terms.push_back({{"term", "Acme"}, {"category", "product"}});                             // second time
  // A misheard value that is a plain string instead of a list gives no forms, and an unknown
  // category becomes other; neither costs the entry.
  terms.push_back({{"term", "acme"}, {"misheard", "Akme"}, {"category", "客人"}});            // other case stays
  // The limit for a term is 30 characters: 31 drops the entry instead of cutting it, 30 is kept. A
  // note is cut instead, from 250 to 200 characters plus the ellipsis.
  terms.push_back({{"term", std::string(31, 'x')}});
  terms.push_back({{"term", std::string(30, 'y')}, {"category", 5}});
  terms.push_back("not an object");
  auto parsed = parse_glossary_suggestions("<think>hmm</think>```json\n" + Json{{"terms", terms}}.dump() + "\n```", existing);
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[0].term, "Acme");
  EXPECT_EQ(parsed[0].misheard, (std::vector<std::string>{"Acmy", "Acmy"}));
  EXPECT_EQ(parsed[0].category, Category::company);
  EXPECT_EQ(parsed[0].note, std::string(200, 'n') + "…");
  EXPECT_EQ(parsed[1].term, "acme");
  EXPECT_TRUE(parsed[1].misheard.empty());
  EXPECT_EQ(parsed[1].category, Category::other);
  EXPECT_EQ(parsed[2].term, std::string(30, 'y'));
  EXPECT_TRUE(parse_glossary_suggestions("nothing to suggest", existing).empty());

  // Fifty different terms, so only the limit of 40 can shorten the list.
  Json many = Json::array();
  for (int i = 0; i < 50; ++i) many.push_back({{"term", "t" + std::to_string(i)}});
  EXPECT_EQ(parse_glossary_suggestions(Json{{"terms", many}}.dump(), {}).size(), 40u);
}

TEST(GlossarySuggestions, the_prompt_lists_the_known_terms) {
  EXPECT_EQ(build_glossary_suggest_prompt({}, " 內容 ", true), "# 已經在詞彙表裡的詞（不要再列）\n（無）\n\n# 會議內容\n內容\n\n請輸出 JSON。");
  EXPECT_EQ(build_glossary_suggest_prompt({}, "x", false), "# Already in the glossary (do not list again)\n(none)\n\n# Meeting content\nx\n\nOutput JSON.");
  EXPECT_EQ(build_glossary_suggest_prompt({{.term = "A"}, {.term = "B"}}, "x", false),
            "# Already in the glossary (do not list again)\nA, B\n\n# Meeting content\nx\n\nOutput JSON.");
  EXPECT_EQ(build_glossary_suggest_prompt({{.term = "A"}, {.term = "嘉新"}}, "x", true),
            "# 已經在詞彙表裡的詞（不要再列）\nA、嘉新\n\n# 會議內容\nx\n\n請輸出 JSON。");
}

TEST(GlossarySuggestions, summaries_newest_first_or_else_transcripts_are_what_the_model_reads) {
  stand_in::ProviderStandIn stand_in;
  tovrinax::testing::MigratedLibrary library;
  auto& pool = library.pool;
  library.run("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p1', 'Launch', 'c', 'u');"
              "INSERT INTO settings (id, provider, model, whisperModel, ollamaEndpoint) VALUES ('1', 'ollama', 'm', 'small', '" +
              stand_in.url() + "')");
  EXPECT_EQ(suggest_glossary_terms(InterfaceLanguage::zh_tw, pool, "p1", std::nullopt, {}, "zh-tw").error(), "這個專案還沒有會議內容");

  // t2 is inserted before t1, and t1 has no audio_start_time; the text expected below has t1
  // first, so insertion order does not decide.
  library.run("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'Kickoff', '2026-03-01T09:00:00+00:00', 'u');"
              "INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES ('m1', 'p1', 'a');"
              "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time) VALUES "
              "('t2', 'm1', '第二句', '00:05', 5), ('t1', 'm1', '佳鑫那邊回覆了', '00:00', NULL)");
  // The rule answers only when the system prompt contains this Chinese phrase, so a usable reply
  // also shows that the Chinese prompt was chosen.
  stand_in.add_chat_rule({{"systemContains", "會議記錄整理員"}, {"reply", R"({"terms":[{"term":"嘉新","misheard":["佳鑫"],"category":"公司","note":"客戶"}]})"}});
  auto suggested = suggest_glossary_terms(InterfaceLanguage::zh_tw, pool, "p1", std::nullopt, {}, "zh-tw");
  ASSERT_TRUE(suggested) << suggested.error();
  ASSERT_EQ(suggested->size(), 1u);
  EXPECT_EQ((*suggested)[0].term, "嘉新");
  // Returns the user message of the first chat request in the log. The log must therefore be
  // cleared before the next call, or the older request would be read again.
  auto user = [&] {
    for (const auto& r : stand_in.requests())
      if (r.path == "/v1/chat/completions") return Json::parse(r.body)["messages"][1]["content"].get<std::string>();
    return std::string();
  };
  EXPECT_NE(user().find("# 會議內容\n佳鑫那邊回覆了\n第二句\n\n請輸出"), std::string::npos) << user();

  stand_in.clear_log();
  // The transcripts stay in the database; with a completed summary present, the model must get the
  // summary under the meeting's title and date and none of the transcript text.
  library.run("INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES "
              "('m1', 'completed', 'x', 'x', '{\"markdown\":\"# Plan\\nShip it.\"}')");
  ASSERT_TRUE(suggest_glossary_terms(InterfaceLanguage::zh_tw, pool, "p1", std::nullopt, {}, "zh-tw"));
  EXPECT_NE(user().find("## Kickoff（2026-03-01）\n# Plan\nShip it."), std::string::npos) << user();
  EXPECT_EQ(user().find("佳鑫"), std::string::npos);
}

}  // namespace
}  // namespace tovrinax::glossary
