#include "whisper_engine/text_filters.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace tovrinax::whisper;

namespace {

// `count` words that differ byte for byte (so nothing collapses) but only `distinct` of them
// differ ignoring case.
std::string words(int count, int distinct) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::string word = std::string("word") + static_cast<char>('a' + i % distinct);
    int mask = i / distinct;
    for (int k = 0; k < 4; ++k)
      if (mask & (1 << k)) word[k] = static_cast<char>(word[k] - 'a' + 'A');
    out += (i ? " " : "") + word;
  }
  return out;
}

std::string repeated(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(CleanWhisperOutput, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      // The filler outputs alone are meaningless; speech that names one is speech, or a whole
      // piece of a meeting went with the one word.
      {"Thanks for watching!", ""},
      {"[APPLAUSE]", ""},
      {"(Laughter) (Laughter)", ""},
      {"Thank you for watching. Like and subscribe!", ""},
      {"♪ Music playing ♪", ""},
      // A stammer goes on past its three words, as the model writes it, and is still all filler;
      // a word that only starts like it is speech (its repeated words then collapse as any do).
      {"Um um um um um.", ""},
      {"Uh uh uh uh, uh uh uh.", ""},
      {"Ah ah ah ah!", ""},
      {"um um um umbrella", "um umbrella"},
      {"and then the whole room broke into APPLAUSE for a long time", "and then the whole room broke into APPLAUSE for a long time"},
      {"There was a lot of laughter when we saw the new demo.", "There was a lot of laughter when we saw the new demo."},
      {"डेमो पर बहुत laughter हुई", "डेमो पर बहुत laughter हुई"},
      {"aaaaaaaaaaa", ""},             // 11 bytes, one distinct character
      {"aaaaaaaaaa", "aaaaaaaaaa"},    // 10 bytes, fewer than 3 words
      {"ab ab ab ab", ""},             // 11 bytes, 3 distinct characters with the space
      {"hello world", "hello world"},  // two words stay as they are
      {"we we we will go", "we will go"},
      {"I think that I think that we should", "I think that we should"},
      {"yes yes no", "yes no"},
      // "go go go go" itself is 11 bytes of 3 distinct characters: meaningless by the rule above.
      {"go go go go", ""},
      {"go go go go now", "go now"},
      // A phrase three times in a row loses one repetition only.
      {"we can go we can go we can go now", "we can go we can go now"},
      {"One one two", "One one two"},  // words are compared byte for byte
      // Loops in a script written without spaces: the whole text one (a real base model's answer
      // to Mandarin), a run after a sentence said once, and speech that repeats itself kept.
      {"這" + repeated("4分", 40) + "5分" + repeated("4分", 30), ""},
      {"我們今天討論明年的預算和伺服器的費用。" + repeated("對不起", 8), "我們今天討論明年的預算和伺服器的費用。對不起"},
      {"是是是是是是是是，我們開始吧。", "是，我們開始吧。"},
      {"對對對，我同意。好的好的，我們開始吧。", "對對對，我同意。好的好的，我們開始吧。"},
      {"ありがとうございます。ありがとうございます。", "ありがとうございます。ありがとうございます。"},
      {"The code is 4444 4444.", "The code is 4444 4444."},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_whisper_output_text(c.in), c.out) << c.in;
}

// Whisper's loops on noise and music written as one word, the copies joined by a hyphen, a comma
// or a dot without a space, or one digit with nothing between: the word rules see a single word in
// them. A run of eight parts or more, or one letter alone on the line five times, is a loop, said
// once, or dropped where it was nearly all of the line; hyphenated words, numbers, dates,
// addresses, laughter, stutters and spelled letters are speech, and a number is never shortened.
TEST(CleanWhisperOutput, LoopsJoinedWithoutSpaces) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"5-4-4-4-4-4-4-4-4-4-4-4-4-4-4-4-4-4-4-4", ""},
      {"5-4-4-4-4-4-4-4-4-4-4-4-4-4-4-4-4-4-4-4.", ""},
      {"ja-ja-ja-ja-ja-ja-ja-ja-ja-ja-ja-ja", ""},
      {"Ja-ja-ja-ja-ja-ja-ja-ja-ja-ja-ja-ja.", ""},
      {"no,no,no,no,no,no,no,no,no,no,no", ""},
      {"No,no,no,no,no,no,no,no,no,no,no!", ""},
      {repeated("对", 20), ""},
      {"Bye-bye-bye-bye-bye-bye-bye-bye-bye-bye.", ""},
      {"La-di-da-la-di-da-la-di-da-la-di-da-la-di-da-la-di-da-la-di-da", ""},
      {"Ok. " + repeated("1.", 30), ""},
      // What whisper tiny wrote on 30 s of beeps (Chinese) and on a counted voice under pink noise (German).
      {"B-B-B-B-B", ""},
      {"A4-4-4-4-4-4", ""},
      // And what the program with the base model wrote on a voice saying "five" and twenty times "four".
      {"I'm 44444444444444444444444", ""},
      {"Ich bin 44444444444444444444444444444.", ""},
      {"The budget is 1000000000000 dollars, account 5555555555.", "The budget is 1000000000000 dollars, account 5555555555."},
      {"The next meeting is on Monday at ten in the morning, ja-ja-ja-ja-ja-ja-ja-ja",
       "The next meeting is on Monday at ten in the morning, ja"},
      {"twenty-one co-op members", "twenty-one co-op members"},
      {"Jean-Pierre called 555-1234 on 2026-12-30.", "Jean-Pierre called 555-1234 on 2026-12-30."},
      {"a well-well-known trick", "a well-well-known trick"},
      {"Ha-ha, very funny.", "Ha-ha, very funny."},
      {"Ha-ha-ha-ha!", "Ha-ha-ha-ha!"},
      {"I-I-I-I don't know.", "I-I-I-I don't know."},
      {"A, B, C and D", "A, B, C and D"},
      {"No, no, no. That is not what I said.", "No, no, no. That is not what I said."},
      {"No,no,no, that is wrong.", "No,no,no, that is wrong."},
      {"The server is at 10.10.10.10 and the resolver at 1.1.1.1.", "The server is at 10.10.10.10 and the resolver at 1.1.1.1."},
      {"The fund holds 1,000,000,000,000,000,000 dollars.", "The fund holds 1,000,000,000,000,000,000 dollars."},
      // Digits said one by one in a sentence are a number, however often one comes back: what the
      // base and tiny models wrote on a voice saying "the PIN is 4-4-4-4-4-4" and "the next one is
      // 2.2.2.2.2". Nearly alone on the line they are a loop all the same.
      {"The PIN is 4-4-4-4-4-4-4-4, please don't share it.", "The PIN is 4-4-4-4-4-4-4-4, please don't share it."},
      {"We are on version 1.1.1.1 and the next one is 2.2.2.2.2.", "We are on version 1.1.1.1 and the next one is 2.2.2.2.2."},
      {"The total is 1,00,00,00,00,00,000 rupees.", "The total is 1,00,00,00,00,00,000 rupees."},
      {"and the next one is 2.2.2.2.2.2.2, 4-4-4-4-4-4 and 12-12-12-12-12.",
       "and the next one is 2.2.2.2.2.2.2, 4-4-4-4-4-4 and 12-12-12-12-12."},
      {"The PIN is 4-4-4-4-4-4-4-4-4-4-4-4-4-4-4-4-4-4, ja-ja-ja-ja-ja, please don't share it.",
       "The PIN is 4-4-4-4-4-4-4-4-4-4-4-4-4-4-4-4-4-4, ja-ja-ja-ja-ja, please don't share it."},
      {"Ok, 2.2.2.2.2.2.2.2.2", ""},
      // More loops of the kind whisper writes: a laugh or a sung syllable it goes on with to the end
      // of its window, and a long run inside the line.
      {repeated("Ha-", 19) + "ha.", ""},
      {"So we agreed on the date. La-la-la-la-la-la-la-la-la-la", "So we agreed on the date. La"},
      // What the tiny model wrote on a voice reading a card number of sixteen ones: a run to the end
      // of its window is nearly all of the line.
      {"My card number is " + repeated("1-", 90) + "1 -1-1-1-1-11" + repeated("-1", 11) + "-", ""},
      {"Oh" + repeated("-oh", 15) + ", and then we all went home for the weekend.", "Oh, and then we all went home for the weekend."},
      // Laughter, stutters and spelled letters said a few times: a laugh of one breath runs to about
      // seven notes.
      {"Ha-ha-ha-ha-ha", "Ha-ha-ha-ha-ha"},
      {"Ha-ha-ha-ha-ha-ha-ha! That is a good one.", "Ha-ha-ha-ha-ha-ha-ha! That is a good one."},
      {"Ha-ha-ha-ha-ha, yes.", "Ha-ha-ha-ha-ha, yes."},
      {"I-I-I-I-I think we should chip it on Friday.", "I-I-I-I-I think we should chip it on Friday."},  // the tiny model on a stutter
      {"The code is A-A-A-A-A-B.", "The code is A-A-A-A-A-B."},
      {"The plate reads B-B-B-B-B.", "The plate reads B-B-B-B-B."},
      {"No,no,no,no,no!", "No,no,no,no,no!"},
      {"Ja-ja-ja-ja-ja, genau.", "Ja-ja-ja-ja-ja, genau."},
      // Numbers and IDs, however often a digit comes back in them.
      {"My card number is 1111111111111111.", "My card number is 1111111111111111."},
      {"Card 1111111111111111", "Card 1111111111111111"},
      {"The hotline is 0-8-0-0-0-0-0-0-0-0-0-0-0-0-0-0-0-0-1, ask for Anna.",
       "The hotline is 0-8-0-0-0-0-0-0-0-0-0-0-0-0-0-0-0-0-1, ask for Anna."},
      {"Call 555-555-5555 or 555.555.5555 today.", "Call 555-555-5555 or 555.555.5555 today."},
      {"MacArthur number is 1111-1111-1111-1111-1111.", "MacArthur number is 1111-1111-1111-1111-1111."},  // the base model
      // Laughter in scripts written without spaces, and in Korean.
      {"哈哈哈哈哈，太好笑了。", "哈哈哈哈哈，太好笑了。"},
      {"哈哈哈哈哈哈哈，太好笑了。", "哈哈哈哈哈哈哈，太好笑了。"},
      {"ははははは、面白いね。", "ははははは、面白いね。"},
      {"ㅋㅋㅋㅋㅋ 진짜 웃기다", "ㅋㅋㅋㅋㅋ 진짜 웃기다"},
      {"하하하하하 정말 재밌네요", "하하하하하 정말 재밌네요"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_whisper_output_text(c.in), c.out) << c.in;
}

TEST(CleanWhisperOutput, RepetitionRatioAboveSevenTenthsEmpties) {
  // 20 words, 5 distinct ignoring case: 15 repeats, 0.75.
  EXPECT_EQ(clean_whisper_output_text(words(20, 5)), "");
  // 6 distinct: 14 repeats, exactly 0.7, kept.
  EXPECT_EQ(clean_whisper_output_text(words(20, 6)), words(20, 6));
}

// Words are counted in every writing alike: a sentence of Chinese, Japanese or Thai, written
// without spaces, counts about its words, as the same sentence in English does, and a short line
// stays short.
TEST(SpokenWordCount, CountsTheWordsOfSpacedAndUnspacedWriting) {
  struct Case {
    const char* text;
    std::size_t words;
  };
  const Case cases[] = {
      {"", 0},
      {" Thank you. ", 2},
      {"Sous-titres réalisés para la communauté d'Amara.org", 6},
      {"Bonjour à tous, réunion budgétaire du quatorze mars.", 8},
      {"안녕하세요 여러분, 오늘 회의를 시작하겠습니다.", 5},
      {"大家好，今天我们讨论第三季度的预算和新产品的发布计划。", 13},
      {"謝謝大家收看", 3},
      {"皆さん、おはようございます。今日は来月の予算について話し合いましょう。", 13},
      {"ご視聴ありがとうございました", 5},
      {"コーヒーを飲みましょう", 4},  // the long-vowel mark is kana, not a word of its own
      {"วันนี้เราจะประชุมเรื่องงบประมาณของไตรมาสหน้า", 10},
      {"ขอบคุณที่รับชม", 3},
      {"我们用Python写代码", 4},
      {"字幕由 Amara.org 社区提供", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(spoken_word_count(c.text), c.words) << c.text;
}

TEST(RecentTextMemory, DuplicatesAcrossSourcesInTimeAndWording) {
  RecentTextMemory memory;
  remember_recent_transcript_text(memory, 10, 12, "The quarterly numbers look good.");
  ASSERT_EQ(memory.size(), 1u);
  // Same words, other punctuation and case, within 3 s of the remembered range.
  EXPECT_TRUE(is_duplicate_of_recent_text(memory, 15, 16, "the quarterly numbers look GOOD"));
  EXPECT_FALSE(is_duplicate_of_recent_text(memory, 15.5, 16, "the quarterly numbers look good"));
  // One-sided: a short piece of the remembered text is a duplicate.
  EXPECT_TRUE(is_duplicate_of_recent_text(memory, 11, 12, "quarterly numbers"));
  EXPECT_FALSE(is_duplicate_of_recent_text(memory, 11, 12, "something else entirely"));
  // Three kept characters are never a duplicate.
  EXPECT_FALSE(is_duplicate_of_recent_text(memory, 11, 12, "T-h-e"));
}

TEST(RecentTextMemory, PruningAndTooShortTexts) {
  RecentTextMemory memory;
  remember_recent_transcript_text(memory, 98, 100, "first sentence");
  remember_recent_transcript_text(memory, 129, 130, "x");  // not remembered, but prunes: 100 < 130 − 30 is false
  ASSERT_EQ(memory.size(), 1u);
  remember_recent_transcript_text(memory, 129, 130.5, "x");
  EXPECT_TRUE(memory.empty());
}

TEST(RecentTextMemory, LettersOfAnyScriptCount) {
  RecentTextMemory memory;
  remember_recent_transcript_text(memory, 0, 2, "今天的會議，開始了。");
  EXPECT_TRUE(is_duplicate_of_recent_text(memory, 1, 2, "今天的會議開始了"));
}

TEST(GlossaryHint, NamesJoinTheTermsAndTheLineStopsAtNinety) {
  RecognitionHints hints;
  EXPECT_EQ(hints.current_asr_glossary_hint(), nullptr);
  EXPECT_EQ(join_glossary_hint_terms(nullptr, false), std::nullopt);

  std::string a(30, 'a'), b(30, 'b'), c(30, 'c');
  hints.set_active_glossary(std::make_shared<ActiveGlossary>(ActiveGlossary{"g", {a, b, c}}));
  EXPECT_EQ(join_glossary_hint_terms(hints.current_asr_glossary_hint(), false), "Glossary: " + a + ", " + b + ".");

  hints.set_active_glossary(std::make_shared<ActiveGlossary>(ActiveGlossary{"g", {"Mirola"}}));
  hints.set_known_participant_names(std::vector<std::string>{"Mirola", "陳小明"});
  auto hint = hints.current_asr_glossary_hint();
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->terms, (std::vector<std::string>{"Mirola", "陳小明"}));
  EXPECT_EQ(join_glossary_hint_terms(hint, true), "詞彙：Mirola、陳小明。");

  hints.set_active_glossary(nullptr);
  EXPECT_EQ(hints.current_asr_glossary_hint()->terms, (std::vector<std::string>{"Mirola", "陳小明"}));
}

TEST(GlossaryHint, ParticipantNamesAreCleanedBeforeRecognitionSeesThem) {
  struct Case {
    std::string name;
    std::optional<std::string> kept;
  };
  const std::vector<Case> cases{
      {"Ada Lovelace (host)", "Ada Lovelace"},
      {"  \"Grace Hopper\"  ", "Grace Hopper"},
      {"Linus <linus@example.org>", "Linus"},
      {"陳小明（主持）", "陳小明"},
      {"陳小明", std::nullopt},        // the same name again
      {"ADA LOVELACE", std::nullopt},  // a repeat in another letter case
      {"X", std::nullopt},
      {std::string(41, 'a'), std::nullopt},
      {"someone@example.org", std::nullopt},
      {"12345", std::nullopt},
      {"Tab\tName", std::nullopt},
  };
  std::set<std::string> seen;
  for (const auto& c : cases) EXPECT_EQ(clean_participant_name(seen, c.name), c.kept) << c.name;

  std::vector<std::string> many;
  for (int i = 0; i < 35; ++i) many.push_back(fmt::format("Person {}", i));
  auto kept = collect_participant_names(many, 30);
  ASSERT_EQ(kept.size(), 30u);
  EXPECT_EQ(kept.back(), "Person 29");

  RecognitionHints hints;
  hints.set_known_participant_names(std::vector<std::string>{"Ada (host)", "ada", "x@y"});
  EXPECT_EQ(hints.current_asr_glossary_hint()->terms, (std::vector<std::string>{"Ada"}));
}

}  // namespace
