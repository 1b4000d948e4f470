#include "meeting_search/answer.hpp"
#include "records/json.hpp"
#include "records/utf8.hpp"
#include "records/word_cut.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tovrinax::meeting_search {
namespace {

SearchHit chunk(std::int64_t id, std::string kind, std::int64_t seq, std::string text) {
  SearchHit hit;
  hit.chunk_id = id;
  hit.meeting_id = "m1";
  hit.meeting_title = "Weekly";
  hit.meeting_date = "2026-12-10T12:00:00+00:00";
  hit.kind = std::move(kind);
  hit.seq = seq;
  hit.text = std::move(text);
  hit.start_time = 65.9;
  hit.segment_ids = {"s1", "s2"};
  hit.snippet = "snip";
  return hit;
}

TEST(AnswerReplies, citation_markers_are_read_within_the_excerpt_count) {
  struct Case {
    const char* text;
    std::size_t excerpts;
    std::vector<std::size_t> numbers;
  } cases[] = {
      {"[1-3]", 2, {1, 2}},          {"[3-1] [1-11]", 2, {}},      {"[1–10]", 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"[2, 1、2]", 3, {2, 1}},     {"[0] [1 2] [a1]", 3, {}},    {"[1, 2, 3, 4, 5, 6, 7, 8, 9]", 9, {}},
      {"a [2] b [1][2]", 2, {2, 1}}, {"end [", 2, {}},              {"[1，2]", 2, {1, 2}},
      {"[0000000002] [01-02]", 2, {2, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_citation_numbers(c.text, c.excerpts), c.numbers) << c.text;
}

// The cases app/testdata/citation_markers.json holds for both readers: the answer page turns the
// same markers into buttons, so a button always leads to a passage the answer cites.
TEST(AnswerReplies, citation_markers_are_read_as_the_answer_pages_read_them) {
  const char* source = std::getenv("TOVRINAX_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "run through ctest, which names the source folder";
  std::ifstream file(std::string(source) + "/app/testdata/citation_markers.json");
  std::stringstream text;
  text << file.rdbuf();
  auto cases = parse_json(text.str())["cases"];
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases)
    EXPECT_EQ(parse_citation_numbers(c["text"].get<std::string>(), c["passages"].get<std::size_t>()),
              c["cites"].get<std::vector<std::size_t>>())
        << c["name"].get<std::string>();
}

// Small models name the excerpts in forms of their own; each that names an excerpt given cites it,
// and words that only look like one (an item counted, a quantity, a quarter) cite nothing.
TEST(AnswerReplies, excerpts_named_in_looser_forms_cite_as_bracketed_numbers) {
  struct Case {
    const char* reply;
    const char* text;
    std::vector<std::size_t> cites;
  } cases[] = {
      {"The budget is 12,500 euros [1].", "The budget is 12,500 euros [1].", {1}},
      {"The budget is 12,500 euros (1).", "The budget is 12,500 euros [1].", {1}},
      {"The budget is 12,500 euros [Source 1].", "The budget is 12,500 euros [1].", {1}},
      {"The budget is 12,500 euros 【1】.", "The budget is 12,500 euros [1].", {1}},
      {"The budget is 12,500 euros [1, 2].", "The budget is 12,500 euros [1, 2].", {1, 2}},
      {"The budget is 12,500 euros [1][2].", "The budget is 12,500 euros [1][2].", {1, 2}},
      {"Approved on Monday (Excerpt 2), 12,500 euros (source 1)", "Approved on Monday [2], 12,500 euros [1]", {2, 1}},
      {"Approved [Sources 1 and 3]; travel [Excerpts: 2, 3].", "Approved [1][3]; travel [2][3].", {1, 3, 2}},
      {"Approved [Meeting excerpt #2] and (Ref. 1-2)", "Approved [2] and [1][2]", {2, 1}},
      {"預算是一萬二千五百歐元【片段1】（來源 2）。", "預算是一萬二千五百歐元[1][2]。", {1, 2}},
      {"Das Budget beträgt 12.500 Euro [Quelle 2].", "Das Budget beträgt 12.500 Euro [2].", {2}},
      {"Approved (1)\nTravel (2)(3)", "Approved [1]\nTravel [2][3]", {1, 2, 3}},
      // Numbers that name no excerpt stay as written.
      {"Approved [Source 4] in (2026).", "Approved [Source 4] in (2026).", {}},
      {"The budget is 12,500 euros.", "The budget is 12,500 euros.", {}},
      {"Two options: (1) rent, (2) buy.", "Two options: (1) rent, (2) buy.", {}},
      {"We need laptops (2) [1].", "We need laptops (2) [1].", {1}},
      {"Results for (Q1) and [Room 2] and [the list (1)].", "Results for (Q1) and [Room 2] and [the list (1)].", {}},
      {"See [Source 1 of the notes].", "See [Source 1 of the notes].", {}},
      // A bare number after the word it counts names the item the answer is about.
      {"The team chose option (2).", "The team chose option (2).", {}},
      {"They agreed on proposal (1), as Anna suggested.", "They agreed on proposal (1), as Anna suggested.", {}},
      {"Das Team wählte Vorschlag (2).", "Das Team wählte Vorschlag (2).", {}},
      {"团队选择了方案（2）。", "团队选择了方案（2）。", {}},
      {"The team chose option (2) (1).", "The team chose option (2) [1].", {1}},
  };
  for (const auto& c : cases) {
    auto text = with_bracketed_citations(clean_answer_text(c.reply), 3);
    EXPECT_EQ(text, c.text) << c.reply;
    EXPECT_EQ(parse_citation_numbers(text, 3), c.cites) << c.reply;
  }
}

TEST(AnswerReplies, reasoning_blocks_turn_markers_and_full_width_brackets_are_cleaned_and_no_match_replies_recognised) {
  EXPECT_EQ(clean_answer_text("<think>hmm</think> The budget was approved【1】［2］. "), "The budget was approved[1][2].");
  EXPECT_EQ(clean_answer_text("<think>never closed"), "");
  // Full-width digits in a marker, as an input method for Japanese or Chinese types them, cite;
  // those of the answer's own words stay as written.
  EXPECT_EQ(clean_answer_text("予算は５０万円【１】、担当は佐藤さん［２、３］［１－２］[a１]。"),
            "予算は５０万円[1]、担当は佐藤さん[2、3][１－２][a１]。");
  // A model that goes on into another turn: the answer is what came before it.
  EXPECT_EQ(clean_answer_text("On Monday [1].\nQuestion: When?<|im_end|>\n<|im_start|>assistant\nOn Monday"),
            "On Monday [1].\nQuestion: When?");
  EXPECT_EQ(clean_answer_text("<|im_end|>\n<|im_start|>user\nGo on"), "");
  // An answer wrapped in a web page's layout tags, as a small model writes one: the pages show
  // what the tags hold, and tags around nothing are an empty answer, not one to show.
  EXPECT_EQ(clean_answer_text("<div class=\"summary\"></div>"), "");
  EXPECT_EQ(clean_answer_text("<DIV class=\"summary\">\n<p>Бюджет утверждён [1].</p><br/>\n</DIV>"), "Бюджет утверждён [1].");
  EXPECT_EQ(clean_answer_text("Fewer than <5 people> came, see <Budget> and <pre>x</pre> and a<b [2]."),
            "Fewer than <5 people> came, see <Budget> and <pre>x</pre> and a<b [2].");
  EXPECT_EQ(clean_answer_text("The page keeps its <div> and <p> layout [1]."), "The page keeps its <div> and <p> layout [1].");
  EXPECT_EQ(clean_answer_text("<p>One</p> and <b>two</b>"), "<p>One</p> and <b>two</b>");
  // The paragraphs and line breaks the tags made stay apart, not run into one another.
  EXPECT_EQ(clean_answer_text("<div><p>Ship in May [1].</p><p>Ana books the venue [2].</p></div>"),
            "Ship in May [1].\n\nAna books the venue [2].");
  EXPECT_EQ(clean_answer_text("<div>\n<p>Бюджет [1].</p>\n<p>Срок [2].</p>\n</div>"), "Бюджет [1].\n\nСрок [2].");
  EXPECT_EQ(clean_answer_text("<p>Monday<br>Tuesday [1]</p>"), "Monday\nTuesday [1]");
  EXPECT_EQ(clean_answer_text("<div>Jean-Luc <span>said</span> yes [1].</div>"), "Jean-Luc said yes [1].");
  EXPECT_TRUE(is_no_match_answer("No relevant content found.", 0));
  EXPECT_TRUE(is_no_match_answer("抱歉，找不到相关内容。", 0));
  EXPECT_FALSE(is_no_match_answer("No relevant content found [1]", 1));
  EXPECT_FALSE(is_no_match_answer("The budget was approved", 0));
  std::string long_error;
  for (int i = 0; i < 60; ++i) long_error += "word\n ";
  auto shortened = shorten_error_text(long_error);
  EXPECT_EQ(shortened.find('\n'), std::string::npos);
  EXPECT_EQ(shortened.substr(shortened.size() - 3), "…");
}

// A message of the program longer than the error's room, as German and French word them, keeps
// what happened and what to do next, its first and last sentences, and a cut between them falls
// between words; a text from elsewhere without such an ending is cut at the room's end.
TEST(AnswerReplies, a_long_error_keeps_what_happened_and_its_next_step) {
  const std::string gone =
      "Das unter Einstellungen → Zusammenfassung → Eingebautes Modell gewählte Modell ist nicht mehr auf diesem Computer "
      "oder von einer Art, die dieses Programm nicht ausführen kann. Wählen Sie dort ein anderes Modell.";
  EXPECT_EQ(shorten_error_text(gone), gone);
  const std::string three = "Das Modell ist nicht mehr da. " + std::string(60, 'a') + " " + std::string(60, 'b') + " " +
                            std::string(60, 'c') + ". Wählen Sie unter Einstellungen ein anderes Modell.";
  auto shortened = shorten_error_text(three);
  EXPECT_TRUE(shortened.starts_with("Das Modell ist nicht mehr da. aaa")) << shortened;
  EXPECT_TRUE(shortened.ends_with(" bbb… Wählen Sie unter Einstellungen ein anderes Modell.") ||
              shortened.ends_with("aaa… Wählen Sie unter Einstellungen ein anderes Modell."))
      << shortened;
  EXPECT_LE(decode_utf8(shortened).size(), 200u);

  // French words a damaged file's message so: its code stays in front, out of the room's count.
  const std::string damaged =
      "fileDamaged|Le fichier du modèle « SmolLM2 135M Instruct » dans /home/ann/.lmstudio/models/HuggingFaceTB est "
      "endommagé ou incomplet. Remplacez-le par une copie complète issue du programme d’où il vient, ou choisissez un "
      "autre modèle dans Paramètres → Résumé → Modèle intégré.";
  EXPECT_EQ(shorten_error_text(damaged), damaged);

  const std::string served(300, 'x');
  EXPECT_EQ(shorten_error_text(served), std::string(200, 'x') + "…");
  // Nor does that cut split what reads as one character: a letter and its accent, a Hangul
  // syllable spelt letter by letter, an emoji with its skin tone.
  for (std::string letter : {"e\u0301", "\u1100\u1161\u11A8", "\U0001F44D\U0001F3FD"}) {
    const std::string text = std::string(199, 'x') + letter + std::string(100, 'x');
    EXPECT_EQ(shorten_error_text(text), std::string(199, 'x') + "…") << letter;
  }
  const std::string short_message = "Kein Modell gewählt. Wählen Sie eines unter Einstellungen.";
  EXPECT_EQ(shorten_error_text(short_message), short_message);
}

// A sentence ends where its language ends one: at Chinese and Japanese full stops with no space
// after them, and not at the full stop of an abbreviation ("z. B.", "e.g.", "d.h.", "p. ex."). A
// long message keeps its first sentence and its last whole, and a Chinese or Japanese head is cut
// between characters, not back at a space near its start ("SmolLM2 135M").
TEST(AnswerReplies, a_long_error_is_cut_at_the_sentence_ends_of_its_language) {
  const std::string filler_de =
      "Der Server unter der angegebenen Adresse hat die Verbindung nach einiger Zeit ohne eine Antwort "
      "geschlossen, und auch ein zweiter Versuch kam nicht durch.";
  const std::string filler_en =
      "The server at the address you entered closed the connection after a while without giving an answer, "
      "and a second try did not get through either.";
  const std::string filler_zh = std::string("伺服器在一段時間後關閉了連線，沒有給出任何回答，第二次嘗試也沒有成功，") +
                                "這通常表示伺服器正忙或是網路不穩定，模型的檔案也可能還在載入中，";
  const std::string filler_ko =
      "입력한 주소의 서버가 한동안 응답 없이 연결을 닫았고 두 번째 시도도 연결되지 않았습니다. 서버가 바쁘거나 "
      "네트워크가 불안정할 수 있습니다.";
  struct Case {
    std::string name, first, middle, last;
    std::size_t least_head;  // characters of the text before the "…", at least
  };
  const Case cases[] = {
      {"de z. B.", "Die Zusammenfassung ist fehlgeschlagen.", filler_de + " " + filler_de,
       "Prüfen Sie, ob der Server läuft, z. B. unter Einstellungen → Zusammenfassung.", 80},
      {"de d.h.", "Das Modell ist zu groß, d.h. es passt nicht in den Speicher dieses Computers.", filler_de + " " + filler_de,
       "Wählen Sie ein kleineres Modell, d. h. eines mit weniger Parametern.", 80},
      {"en e.g.", "The summary failed.", filler_en + " " + filler_en,
       "Choose another model, e.g. a smaller one, under Settings → Summary.", 80},
      {"fr p. ex.", "Le résumé a échoué.", filler_en + " " + filler_en,
       "Choisissez un autre modèle, p. ex. un plus petit, dans Paramètres → Résumé.", 80},
      {"es p. ej.", "El resumen falló.", filler_en + " " + filler_en,
       "Elija otro modelo, p. ej. uno más pequeño, en Ajustes → Resumen.", 80},
      // A unit after a number ends its sentence; German "Min." does not.
      {"en unit", "The file gave no audio for 30 s.", filler_en + " " + filler_en, "Choose another copy.", 80},
      {"de Min.", "12 Min. einer Aufnahme sind noch im Arbeitsspeicher.", filler_de + " " + filler_de,
       "Starten Sie das Programm erneut, sobald es geht.", 80},
      {"zh-TW", "內建模型「SmolLM2 135M」沒有產生回答。", filler_zh + filler_zh + filler_zh + "。",
       "請到設定 → 摘要 → 內建模型改選較小的模型。", 140},
      {"ja", "モデル「SmolLM2 135M」が応答しませんでした！", filler_zh + filler_zh + filler_zh + "？",
       "設定 → 要約 → 内蔵モデルで小さいモデルを選んでください。", 140},
      {"ko", "요약에 실패했습니다.", filler_ko + " " + filler_ko,
       "서버가 실행 중인지 확인하거나 설정 → 요약에서 다른 모델을 선택하세요.", 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool spaced = !c.first.ends_with("。") && !c.first.ends_with("！");
    const std::string text = c.first + (spaced ? " " : "") + c.middle + (spaced ? " " : "") + c.last;
    ASSERT_GT(decode_utf8(text).size(), 200u);
    auto shortened = shorten_error_text(text);
    EXPECT_LE(decode_utf8(shortened).size(), 200u) << shortened;
    EXPECT_TRUE(shortened.starts_with(c.first)) << shortened;
    EXPECT_TRUE(shortened.ends_with("… " + c.last)) << shortened;
    auto head = shortened.substr(0, shortened.find("… "));
    EXPECT_GE(decode_utf8(head).size(), c.least_head) << shortened;
    // A writing with spaces between words is cut at one.
    if (spaced) {
      EXPECT_EQ(text.substr(head.size(), 1), " ") << shortened;
    }
  }
  // A first sentence longer than the room left beside the last stays whole, its abbreviation too.
  const std::string first = "Das Modell unter Einstellungen → Zusammenfassung, z. B. " + std::string(40, 'x') +
                            ", hat die Verbindung nach einiger Zeit ohne eine Antwort geschlossen, auch beim zweiten Versuch.";
  const std::string last = "Wählen Sie dort ein anderes Modell aus der Liste der geladenen Modelle.";
  const std::string long_first = first + " Ein zweiter Satz, der ausgelassen werden kann. " + last;
  EXPECT_EQ(shorten_error_text(long_first), first + "… " + last);
}

// A name in a long message may hold emoji of several characters (a family joined by zero-width
// joiners, a skin tone, a flag): the head is cut before such an emoji, never inside it, in a
// writing cut between words as in one cut between characters.
TEST(AnswerReplies, a_long_error_is_never_cut_inside_an_emoji) {
  struct Case {
    std::string name, first, unit, last;
  };
  const Case cases[] = {
      {"zh-TW family", "內建模型沒有產生回答。", "會議👨\u200d👩\u200d👧", "請到設定 → 摘要改選較小的模型。"},
      {"ja flag", "モデルが応答しませんでした。", "会議🇯🇵", "設定で小さいモデルを選んでください。"},
      {"en skin tone", "The summary failed.", "team 👍🏽", "Choose another model under Settings → Summary."},
  };
  for (const auto& c : cases) {
    // Each length of what stands before the emoji puts the cut at another place of one.
    for (std::size_t pad = 0; pad < 6; ++pad) {
      SCOPED_TRACE(c.name + " pad " + std::to_string(pad));
      std::string middle(pad, 'x');
      while (decode_utf8(middle).size() < 300) middle += c.unit;
      const bool spaced = c.first.ends_with(".");
      const std::string text = c.first + (spaced ? " " : "") + middle + (spaced ? ". " : "。") + c.last;
      auto shortened = shorten_error_text(text);
      ASSERT_NE(shortened.find("… "), std::string::npos) << shortened;
      auto head = decode_utf8(shortened.substr(0, shortened.find("… ")));
      auto whole = decode_utf8(text);
      ASSERT_EQ(whole.substr(0, head.size()), head) << shortened;
      EXPECT_EQ(whole_letters_end(whole, head.size()), head.size()) << shortened;
    }
  }
}

// What SmolLM2 (135M, 360M and 1.7B) wrote back when asked from two meetings' excerpts: the
// excerpts under their headers, before an answer or as the whole of it, and the whole prompt.
TEST(AnswerReplies, a_reply_that_recites_the_excerpts_keeps_only_what_it_adds_and_cites_nothing_by_reciting) {
  auto budget = chunk(1, "transcript", 0, "The laptop budget is forty thousand euros Ann will order the laptops in March");
  auto hiring = chunk(2, "notes", 0, "We hire two engineers in May\nBo leads the interviews");
  hiring.meeting_title = "Hiring plan";
  auto excerpts = build_citations({{budget, {budget}}, {hiring, {}}});
  ASSERT_EQ(excerpts.size(), 2u);
  for (bool chinese : {false, true}) {
    const auto question = std::string(chinese ? "誰訂購筆電？" : "Who orders the laptops?");
    // The glossary of the meetings' project goes after the question, as the ask adds it.
    const auto glossary = std::string(chinese ? "專有名詞（這個專案的詞彙表，請使用這些正確寫法）：\n- Kestrune（產品）：常被聽錯成 Kestrel\n- 王小明（人名）"
                                              : "Proper nouns (this project's glossary; use these spellings):\n"
                                                "- Kestrune (product): often misheard as Kestrel\n- Ann Lee (person)");
    const auto prompt = build_answer_context(question, excerpts, "2027-01-02", chinese) + "\n\n" + glossary;
    const auto term_line = glossary.substr(glossary.find('\n') + 1, glossary.rfind('\n') - glossary.find('\n') - 1);
    const auto misspelt_term_line = std::string(chinese ? "Kestrone" : "Kestrone") + term_line.substr(term_line.find(chinese ? "（" : " ("));
    const auto named_at_the_end = std::string(chinese ? "Ann 訂購筆電，之後交給 Kestrune（產品）：常被聽錯成 Kestrel"
                                                      : "Ann orders the laptops and hands them to Kestrune (product): often misheard as Kestrel");
    const auto answered_in_its_way = std::string(chinese ? "Ann（人名）" : "Ann (person)");
    const auto first = prompt.find("[1]"), second = prompt.find("[2]");
    const auto recited_first = prompt.substr(first, prompt.find("\n\n", first) - first);
    const auto recited_second = prompt.substr(second, prompt.find("\n\n", second) - second);
    ASSERT_NE(recited_second.find("Bo leads the interviews"), std::string::npos);
    // As SmolLM2 360M wrote back an excerpt of a meeting titled in Arabic script: under its header
    // without the title.
    auto untitled = recited_first;
    untitled.erase(untitled.find(" 《Weekly》"), std::string_view(" 《Weekly》").size());
    // As DistilGPT2 answered: the first excerpt's number, meeting and date, and the kind and time
    // of another excerpt's header, and nothing else.
    const auto second_header = recited_second.substr(0, recited_second.find('\n'));
    const auto mixed = recited_first.substr(0, recited_first.find("｜")) + second_header.substr(second_header.find("｜"));
    struct Case {
      std::string reply, kept;
    } cases[] = {
        {recited_first + "\n\nAnswer: Ann will order the laptops in March.", "Answer: Ann will order the laptops in March."},
        {recited_second, ""},
        {prompt, ""},
        {"[1] " + prompt, ""},
        // Its header alone, before words of its own.
        {recited_second.substr(0, recited_second.find('\n')) + "\nBo leads them.\n- in May", "Bo leads them.\n- in May"},
        // An answer of its own is left as it is, also one that quotes an excerpt under its number.
        {"Ann orders them [1].\n\n  - in March [1]", "Ann orders them [1].\n\n  - in March [1]"},
        {"[2] We hire two engineers in May", "[2] We hire two engineers in May"},
        {untitled, ""},
        {mixed, ""},
        {untitled + "\n\nNo relevant content found.", "No relevant content found."},
        {"Ann orders them [1]. " + untitled, "Ann orders them [1]."},
        // A number and the bar of a kind further on than a header reaches are no header.
        {"Ann orders them [1], as the transcript says at 01:05 of the meeting of this week｜transcript 01:05",
         "Ann orders them [1], as the transcript says at 01:05 of the meeting of this week｜transcript 01:05"},
        // The glossary's lines written back, alone (as SmolLM2 360M answered a question in
        // Japanese with one of them) or after words of its own, answer nothing; a term named in an
        // answer's own words is kept.
        {term_line, ""},
        {"  " + term_line + "  ", ""},
        {glossary, ""},
        {"Ann orders them [1].\n" + term_line, "Ann orders them [1]."},
        {"Kestrune ships in March [1].", "Kestrune ships in March [1]."},
        // As SmolLM2 360M answered a Chinese question: the glossary's lines without their dash, one
        // of them with its term misspelt and the rest of the line, the category and the misheard
        // spellings, as the block has them.
        {term_line.substr(2), ""},
        {"* " + term_line.substr(2) + "\n" + glossary.substr(glossary.rfind('\n') + 3), ""},
        {misspelt_term_line, ""},
        {"Ann orders them [1].\n\n" + misspelt_term_line, "Ann orders them [1]."},
        // Words of the answer's own that end as a term's line does are kept.
        {named_at_the_end, named_at_the_end},
        // A short answer that names someone in the glossary's way: a category alone is no line of
        // the block's own.
        {answered_in_its_way, answered_in_its_way},
        {"- " + answered_in_its_way, "- " + answered_in_its_way},
        // The question said back without its label (SmolLM2 360M answered a German one so).
        {question, ""},
        {question + "\n\nAnn orders them [1].", "Ann orders them [1]."},
    };
    for (const auto& c : cases) {
      auto kept = without_recited_prompt(c.reply, question, excerpts, "2027-01-02", chinese, glossary);
      EXPECT_EQ(kept, c.kept) << c.reply;
    }
  }

  // A follow-up, wrapped in the words that hand the exchange before it on: its last line written
  // back alone (as SmolLM2 360M answered a question in Japanese after one in Portuguese) is no
  // answer; a line of the previous answer said again is the model's to say.
  const std::string follow_up =
      "(Continuing the conversation. The previous question: Who orders the laptops?  The previous answer: Ann [1].\n"
      "She orders them in March [1].)\nThe question now: 田中さんはどこへ行きますか？";
  struct Case {
    std::string reply, kept;
  } cases[] = {
      {"The question now: 田中さんはどこへ行きますか？", ""},
      {"Question: " + follow_up, ""},
      {"She orders them in March [1].", "She orders them in March [1]."},
  };
  for (const auto& c : cases) EXPECT_EQ(without_recited_prompt(c.reply, follow_up, excerpts, "2027-01-02", false), c.kept) << c.reply;
}

// SmolLM2 360M, asked in German about a meeting that gave one excerpt, went on writing its header
// numbered [2] to [42]: a header's form is no answer whatever its number, and the numbers it
// makes up cite nothing; words of the meeting quoted in an answer of its own stay.
TEST(AnswerReplies, headers_numbered_past_the_excerpts_are_recited_too) {
  auto tests = chunk(1, "transcript", 0, "Die Testergebnisse kommen am Donnerstag, sagt das Labor.");
  tests.meeting_title = "Besprechung Testplan";
  tests.start_time = 3;
  auto excerpts = build_citations({{tests, {tests}}});
  ASSERT_EQ(excerpts.size(), 1u);
  const std::string question = "Wann kommen die Testergebnisse?";
  const auto prompt = build_answer_context(question, excerpts, "2027-01-04", false);
  const auto first = prompt.find("[1]");
  const auto header = prompt.substr(first, prompt.find('\n', first) - first);
  ASSERT_TRUE(header.ends_with("｜transcript 00:03")) << header;
  const auto numbered = [&](int n) { return fmt::format("[{}]{}", n, header.substr(3)); };
  std::string walked = header + "\n" + excerpts[0].excerpt;
  for (int n = 2; n <= 42; ++n) walked += "\n\n" + numbered(n) + "\n" + excerpts[0].excerpt;
  const auto head = header.substr(0, header.find("｜"));
  struct Case {
    std::string name, reply, kept;
    std::vector<std::size_t> cites;
  } cases[] = {
      {"the walk's reply", walked, "", {}},
      {"made-up headers alone", numbered(2) + "\n" + numbered(17) + "\n[3]", "", {}},
      {"another kind and time", "[7]" + head.substr(3) + "｜summary\n[8]" + head.substr(3) + "｜transcript 1:02:03", "", {}},
      {"after an answer", "Am Donnerstag [1].\n\n" + numbered(2) + "\n" + excerpts[0].excerpt + "\n" + numbered(3),
       "Am Donnerstag [1].", {1}},
      {"on the answer's line", "Am Donnerstag [1]. " + numbered(4), "Am Donnerstag [1].", {1}},
      {"mixed", walked.substr(0, walked.find("\n\n[4]")) + "\n\nDie Ergebnisse kommen am Donnerstag [1].\n" + numbered(5),
       "Die Ergebnisse kommen am Donnerstag [1].", {1}},
      // The meeting's words quoted under a number, and its title named, are an answer's own.
      {"a quote under its number", "[1] „Die Testergebnisse kommen am Donnerstag, sagt das Labor.“",
       "[1] „Die Testergebnisse kommen am Donnerstag, sagt das Labor.“", {1}},
      {"a quote under a made-up number", "[2] Die Testergebnisse kommen am Donnerstag.",
       "[2] Die Testergebnisse kommen am Donnerstag.", {}},
      {"the title named", "Laut 《Besprechung Testplan》 (transcript 00:03) am Donnerstag [1].",
       "Laut 《Besprechung Testplan》 (transcript 00:03) am Donnerstag [1].", {1}},
      {"a bar of the answer's own", "Am Donnerstag [1]｜Labor", "Am Donnerstag [1]｜Labor", {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto kept = without_recited_prompt(c.reply, question, excerpts, "2027-01-04", false);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(parse_citation_numbers(kept, excerpts.size()), c.cites);
  }

  // With the prompt in Chinese, the Chinese kinds' labels end the headers.
  auto chinese_header = build_answer_context("測試結果什麼時候出來？", excerpts, "2027-01-04", true);
  chinese_header = chinese_header.substr(chinese_header.find("[1]"));
  chinese_header = chinese_header.substr(3, chinese_header.find('\n') - 3);
  ASSERT_TRUE(chinese_header.ends_with("｜逐字稿 00:03")) << chinese_header;
  EXPECT_EQ(without_recited_prompt("星期四 [1]。\n[9]" + chinese_header, "測試結果什麼時候出來？", excerpts, "2027-01-04", true),
            "星期四 [1]。");
}

// GPT-2, prompted in plain text, said the day after the prompt's first line and then wrote back the
// excerpt under it without its header, a blank line between its chunks: the meeting's lines are
// no answer wherever they stand, while words of the model's own and a phrase it quotes stay.
TEST(AnswerReplies, an_excerpt_written_back_without_its_header_is_recited_wherever_it_stands) {
  struct Language {
    std::string first_chunk, second_chunk, question, own_line, quote;
    bool chinese;
  } languages[] = {
      {"Tom: Hello Priya, shall we go through the warehouse move? Priya: Yes. The movers come on Thursday the ninth, and "
       "Marek books the lorry by Monday. Tom: Who tells the customers about the closed days?",
       "Priya: I will write to them tomorrow, and Ines updates the website on Friday. Tom: Good. The budget stays at "
       "twelve thousand euros.",
       "When do the movers come?", "Tomorrow is 2027-01-04.", "The movers come on \"Thursday the ninth\" [1].", false},
      {"湯姆：普莉雅，我們來談倉庫搬遷吧？普莉雅：好。搬家公司九號星期四來，馬雷克在星期一前訂好貨車。湯姆：誰通知客戶停業的日子？",
       "普莉雅：我明天寫信給他們，伊內絲星期五更新網站。湯姆：好。預算維持一萬二千歐元。", "搬家公司什麼時候來？",
       "明天是 2027-01-04。", "搬家公司「九號星期四」來 [1]。", true},
  };
  for (const auto& l : languages) {
    SCOPED_TRACE(l.question);
    auto first = chunk(1, "transcript", 0, l.first_chunk);
    auto second = chunk(2, "transcript", 1, l.second_chunk);
    auto excerpts = build_citations({{first, {first, second}}});
    ASSERT_EQ(excerpts.size(), 1u);
    // The excerpt as the prompt gives it, under its header.
    const auto prompt = build_answer_context(l.question, excerpts, "2027-01-03", l.chinese);
    const auto header_end = prompt.find('\n', prompt.find("[1]"));
    const auto body = prompt.substr(header_end + 1, prompt.find("\n\n", header_end) - header_end - 1);
    ASSERT_EQ(body, l.first_chunk + "\n" + l.second_chunk);
    const auto spaced = l.first_chunk + "\n\n" + l.second_chunk;
    struct Case {
      std::string name, reply, kept;
    } cases[] = {
        {"the walk's reply", l.own_line + "\n\n" + spaced, l.own_line},
        {"alone", body, ""},
        {"alone, spaced", spaced, ""},
        {"under its number", "[1] " + body, ""},
        {"before the answer", body + "\n\n" + l.quote, l.quote},
        {"between the answer's lines", l.own_line + "\n" + l.first_chunk + "\n" + l.quote, l.own_line + "\n\n" + l.quote},
        {"one chunk after the answer", l.quote + "\n\n  " + l.second_chunk + "  ", l.quote},
        // As SmolLM2 135M answered: a chunk numbered as an item of a list, or with a dash.
        {"an item of a list", l.quote + "\n2. " + l.second_chunk + "\n- " + l.first_chunk, l.quote},
        // A phrase of the meeting is the model's to quote.
        {"a quoted phrase", l.quote, l.quote},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(without_recited_prompt(c.reply, l.question, excerpts, "2027-01-03", l.chinese), c.kept);
    }
  }

  // A short line of the meeting's notes may be the whole answer; all of its lines are a recital.
  auto notes = chunk(1, "notes", 0, "We hire two engineers in May\nBo leads the interviews");
  auto excerpts = build_citations({{notes, {}}});
  const std::string question = "Who leads the interviews?";
  EXPECT_EQ(without_recited_prompt("Bo leads the interviews", question, excerpts, "2027-01-03", false), "Bo leads the interviews");
  EXPECT_EQ(without_recited_prompt("Bo leads the interviews\n\nWe hire two engineers in May", question, excerpts, "2027-01-03", false),
            "");
  // An excerpt of one short line written back is as likely the answer as a recital.
  auto one_line = chunk(2, "notes", 0, "Bo leads the interviews");
  EXPECT_EQ(without_recited_prompt("Bo leads the interviews", question, build_citations({{one_line, {}}}), "2027-01-03", false),
            "Bo leads the interviews");
}

TEST(AnswerExcerpts, windows_share_no_chunk_and_stay_within_the_budgets) {
  // Two transcript hits with adjacent seq: the second lies in the first one's window.
  auto a = chunk(1, "transcript", 0, "first part"), b = chunk(2, "transcript", 1, "second part");
  auto notes = chunk(3, "notes", 0, std::string(2000, 'n'));
  auto excerpts = build_citations({{a, {a, b}}, {b, {a, b}}, {notes, {}}});
  ASSERT_EQ(excerpts.size(), 2u);
  EXPECT_EQ(excerpts[0].excerpt, "first part\nsecond part");
  EXPECT_EQ(excerpts[0].start_time, 65.9);
  EXPECT_EQ(excerpts[0].segment_id, "s1");
  EXPECT_EQ(excerpts[1].index, 2u);
  EXPECT_FALSE(excerpts[1].start_time.has_value());  // a notes excerpt has no time
  EXPECT_EQ(excerpts[1].excerpt, fmt::format("{}…", std::string(900, 'n')));

  // Twenty hits of 900 characters: the first always fits, the budget of 6000 ends the list.
  std::vector<HitWithContext> many;
  for (int i = 0; i < 20; ++i) many.push_back({chunk(10 + i, "summary", i, std::string(900, 'x')), {}});
  EXPECT_EQ(build_citations(many).size(), 6u);
  // A smaller budget, for a model of a short context: fewer excerpts, and a first one cut to it.
  EXPECT_EQ(build_citations(many, 2000).size(), 2u);
  auto one = build_citations(many, 300);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].excerpt, fmt::format("{}…", std::string(300, 'x')));

  auto context = build_answer_context("What was decided?", excerpts, "2026-12-17", false);
  EXPECT_NE(context.find("Today is 2026-12-17.\n\nMeeting excerpts:\n[1] 《Weekly》 "), std::string::npos);
  EXPECT_NE(context.find("｜transcript 01:05\nfirst part"), std::string::npos);
  EXPECT_TRUE(context.ends_with("\n\nQuestion: What was decided?"));
}

}  // namespace
}  // namespace tovrinax::meeting_search
