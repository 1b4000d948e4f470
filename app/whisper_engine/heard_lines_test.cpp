/*
 * Checks how heard segments become lines of text with times: which segments join into one
 * sentence, where a sentence ends, and how times are moved, shared out or set to the sound. The
 * tests run mostly as tables of cases, with the case's name or text printed when it fails. Segment
 * times count in milliseconds from the start of the piece, line times from the start of the file,
 * so in a piece starting at 40000 a segment at 200 gives a line at 40200. Moving line starts to
 * the speech is a separate step that changes finished lines in place and needs the piece's
 * samples.
 */
#include "whisper_engine/heard_lines.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tovrinax::whisper {
namespace {

// Times are milliseconds within the piece, not within the file.
HeardSegment timed(std::string text, double from, double to) { return {std::move(text), from, to}; }
// Both times are left unset, which is different from 0: a start of 0 is a real time at the very
// beginning of the piece.
HeardSegment untimed(std::string text) { return {std::move(text), std::nullopt, std::nullopt}; }

// A piece heard from 40 s to 52 s of its file.
TEST(HeardLines, EachSentenceBecomesALineAtItsOwnMoment) {
  struct Case {
    const char* what;
    // A segment may carry timed parts of its own as a fourth value, as the case with the piled-up
    // token times does; the other cases leave it out.
    std::vector<HeardSegment> segments;
    // Expected times are in the file's time. Text is compared too, so a wrong join or a missing
    // space fails the case just as a wrong time does.
    std::vector<HeardLine> lines;
  };
  // Sharing goes by characters, spaces and punctuation included. In the piled-up case the
  // sentences have 23 and 45 characters, so 6800 ms gives 100 ms a character and the cut falls at
  // 40000 + 2300. Chinese counts characters and not bytes: 3 and 7 characters over 3010 ms put the
  // cut at 903. Without times the whole 12000 ms is shared: 4 and 20 characters cut it at 2000.
  const std::vector<Case> cases{
      {"timed segments move by the piece's start",
       {timed("Good morning.", 200, 1400), timed("Let us start.", 2100, 3600)},
       {{"Good morning.", 40200, 41400}, {"Let us start.", 42100, 43600}}},
      {"times the model put past the piece's end stay within it, shared with the line before",
       {timed("Fine.", 11000, 12600), timed("See you.", 12500, 13000)},
       {{"Fine.", 51000, 51000 + 1000.0 * 5 / 13}, {"See you.", 51000 + 1000.0 * 5 / 13, 52000}}},
      {"sentences the token times piled onto the segment's end share the segment by their lengths",
       {{"Ja, das ist in Ordnung. Ich schreibe dem Marketing heute eine E-Mail.", 0, 6800,
         {timed("Ja, das ist in Ordnung.", 0, 6790), timed("Ich schreibe dem Marketing heute eine E-Mail.", 6790, 6800)}}},
       {{"Ja, das ist in Ordnung.", 40000, 42300}, {"Ich schreibe dem Marketing heute eine E-Mail.", 42300, 46800}}},
      {"a squeezed first line shares with the one after it, Chinese counted by its characters",
       {timed("好的。", 0, 10), timed("我们明天开会。", 10, 3010), timed("预算呢？", 4000, 5000)},
       {{"好的。", 40000, 40903}, {"我们明天开会。", 40903, 43010}, {"预算呢？", 44000, 45000}}},
      {"a segment that stops inside its sentence joins the next ones",
       {timed("The feedback was good,", 0, 1800), timed("but the settings page", 1800, 3000),
        timed("is confusing.", 3000, 4100), timed("Right.", 4800, 5200)},
       {{"The feedback was good, but the settings page is confusing.", 40000, 44100}, {"Right.", 44800, 45200}}},
      {"an Arabic question ends its sentence",
       {timed("هل يمكننا تأجيل الإطلاق؟", 0, 2000), timed("نعم، هذا جيد.", 2500, 4000)},
       {{"هل يمكننا تأجيل الإطلاق؟", 40000, 42000}, {"نعم، هذا جيد.", 42500, 44000}}},
      {"a sentence the piece leaves open is a line of its own",
       {timed("Yes.", 0, 500), timed("and then we", 900, 2000)},
       {{"Yes.", 40000, 40500}, {"and then we", 40900, 42000}}},
      {"a closing quote after the full stop ends the sentence",
       {timed("He said \"done.\"", 0, 1000), timed("Next.", 1200, 1600)},
       {{"He said \"done.\"", 40000, 41000}, {"Next.", 41200, 41600}}},
      {"without times the piece is shared by length",
       {untimed("Yes."), untimed("I will send it soon.")},
       {{"Yes.", 40000, 42000}, {"I will send it soon.", 42000, 52000}}},
      {"one segment without times makes the whole piece untimed",
       {timed("Okay.", 0, 500), untimed("Okay then.")},
       {{"Okay.", 40000, 44000}, {"Okay then.", 44000, 52000}}},
      {"the decoder's loop is kept once",
       {timed("We should go.", 0, 1500), timed("We should go!", 1500, 3000), timed("we should go", 3000, 4500),
        timed("Done.", 5000, 5500)},
       {{"We should go.", 40000, 41500}, {"Done.", 45000, 45500}}},
      {"a loop whose sentences are cut across its segments is kept once",
       {timed("前幾萬多星期3的第三隻", 0, 600), timed("打4.", 600, 800), timed("前幾萬多星期3的第三隻", 800, 1400),
        timed("打4.", 1400, 1600), timed("前幾萬多星期3的第三隻", 1600, 2200), timed("打4.", 2200, 2400),
        timed("好的。", 3000, 3500)},
       {{"前幾萬多星期3的第三隻打4.", 40000, 40800}, {"好的。", 43000, 43500}}},
      {"Japanese and Chinese parts of a sentence join without a space, Latin words with one",
       {timed("みなさん、", 0, 800), timed("おはようございます。", 800, 2000), timed("我们用", 2500, 3000),
        timed("Mirola", 3000, 3500), timed("开会。", 3500, 4000)},
       {{"みなさん、おはようございます。", 40000, 42000}, {"我们用 Mirola 开会。", 42500, 44000}}},
      {"blank segments make no line", {timed("  ", 0, 500), timed("Hello.", 600, 900)}, {{"Hello.", 40600, 40900}}},
  };
  // The piece runs from 40 s to 52 s, so its length is 12000 ms. A segment from 11000 to 12600 is
  // held to 12000, and one from 12500 to 13000 has no time left; the two then share the last 1000
  // ms by 5 and 8 characters, which is where the 5 / 13 comes from.
  for (const auto& c : cases) EXPECT_EQ(lines_of_piece(c.segments, 40000, 52000), c.lines) << c.what;
  // A piece in which nothing was heard gives no lines, rather than one empty line over its whole
  // length.
  EXPECT_TRUE(lines_of_piece({}, 0, 1000).empty());
}

// A piece of 6 s heard from 10 s of its file: words (a tone) from 0.2 to 1.0 s, 1.5 to 3.0 s and
// 3.1 to 5.0 s, a room's hum between them.
std::vector<float> piece_with_words() {
  // 16000 samples a second, so the sample index divided by 16 is the time in milliseconds within
  // the piece.
  std::vector<float> samples(6 * 16000);
  // The hum fills the whole piece first and the words then overwrite their own stretches. It is
  // 150 times weaker than the tone but not zero, so the search must tell speech from quiet sound
  // and cannot just look for silence.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.002f * std::sin(static_cast<float>(i) * 0.7f);
  // The gaps matter more than the words: 500 ms between the first two stretches is a pause between
  // sentences, 100 ms between the last two is not.
  for (auto [from, to] : {std::pair{0.2, 1.0}, std::pair{1.5, 3.0}, std::pair{3.1, 5.0}})
    for (auto i = static_cast<std::size_t>(from * 16000); i < static_cast<std::size_t>(to * 16000); ++i)
      samples[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
  return samples;
}

// In file time the words lie at 10200 to 11000, 11500 to 13000 and 13100 to 15000. The expected
// starts and ends are either these borders, the line's own times or the start of the next line.
TEST(HeardLines, ALineStartsWhereItsWordsAreHeard) {
  struct Case {
    const char* what;
    HeardLine line;
    double start;  // where it starts then
    double end;
  };
  // Case b starts at 10800, where 200 ms of speech remain before the long pause, so it moves to
  // 11500. Case d starts at 12800, also 200 ms before a gap, but that gap lasts 100 ms and the
  // start stays. Case e lies wholly inside the pause, so its end has to move along with its start.
  const std::vector<Case> cases{
      {"a start in the pause before the words moves to them", {"a", 10000, 11000}, 10200, 11000},
      {"a start in the end of the words before, then a pause: after the pause", {"b", 10800, 13000}, 11500, 13000},
      {"a start inside speech that goes on stays", {"c", 11700, 13000}, 11700, 13000},
      {"a pause shorter than the one between sentences is no new start", {"d", 12800, 15000}, 12800, 15000},
      // Until the words stop: the 100-ms gap at 3 s is no pause between sentences.
      {"a line the decoder ended before its words gets them", {"e", 11050, 11300}, 11500, 15000},
      {"a line in a room without words stays", {"f", 15100, 15900}, 15100, 15900},
  };
  const auto samples = piece_with_words();
  for (const auto& c : cases) {
    // One line at a time, so no following line limits the search; the limits are tested separately
    // below.
    std::vector<HeardLine> lines{c.line};
    // The last argument is where the piece starts in the file. It links line times to samples: a
    // line at 10200 belongs to sample 3200.
    start_lines_at_speech(lines, samples, 10000);
    EXPECT_EQ(lines[0].start_ms, c.start) << c.what;
    EXPECT_EQ(lines[0].end_ms, c.end) << c.what;
  }
  // The next line's start bounds how far a line's words are looked for.
  std::vector<HeardLine> two{{"Fine.", 11050, 11300}, {"Then.", 11300, 13000}};
  // The words begin at 11500, beyond the second line's start at 11300, so the first line must not
  // claim them and keeps its time. The second line has no such limit and moves to 11500.
  start_lines_at_speech(two, samples, 10000);
  EXPECT_EQ(two[0].start_ms, 11050);
  EXPECT_EQ(two[1].start_ms, 11500);
  // A line whose words come after its end lasts until the next line's words begin.
  std::vector<HeardLine> cut{{"Agreed.", 11050, 11300}, {"So then.", 12000, 13000}};
  // Here the next line starts at 12000, after the words begin, so the first line may move to
  // 11500. The speech runs on to 13000, but its end stops at 12000 so that the two lines do not
  // overlap.
  start_lines_at_speech(cut, samples, 10000);
  EXPECT_EQ(cut[0].start_ms, 11500);
  EXPECT_EQ(cut[0].end_ms, 12000);
  // 12000 lies inside speech that goes on, so this start stays.
  EXPECT_EQ(cut[1].start_ms, 12000);
}

TEST(HeardLines, AnUntimedTextIsCutAfterEachSentence) {
  struct Case {
    const char* text;
    std::vector<std::string> sentences;
  };
  // The cases hold full stops that must not cut: inside a number (3.5, $768.00) and after a title
  // or abbreviation (Mr., Dr., St.). Runs such as "..." and "?!" stay together, a closing quote
  // goes with its sentence, and Chinese needs no space after the mark. Text left open at the end
  // is still returned, while blank text gives no sentence.
  const std::vector<Case> cases{
      {"Yes. We spent 3.5 thousand so far! Is that enough?", {"Yes.", "We spent 3.5 thousand so far!", "Is that enough?"}},
      {"Wait... what?! He said \"no.\" Then left", {"Wait...", "what?!", "He said \"no.\"", "Then left"}},
      {"我們明天開會。好的！預算呢？", {"我們明天開會。", "好的！", "預算呢？"}},
      {"¿Podemos retrasar el lanzamiento? Sí, está bien.", {"¿Podemos retrasar el lanzamiento?", "Sí, está bien."}},
      {"الاختبارات تحتاج إلى أسبوع آخر. هل يمكننا تأجيل الإطلاق؟ نعم، هذا جيد.",
       {"الاختبارات تحتاج إلى أسبوع آخر.", "هل يمكننا تأجيل الإطلاق؟", "نعم، هذا جيد."}},
      {"یہ ٹھیک ہے۔ کل ملتے ہیں۔", {"یہ ٹھیک ہے۔", "کل ملتے ہیں۔"}},
      {"परीक्षण में एक सप्ताह और लगेगा। क्या हम देरी करें?", {"परीक्षण में एक सप्ताह और लगेगा।", "क्या हम देरी करें?"}},
      {"Mr. Hoffmann and Mrs. Alvarez paid $768.00 today. Dr. Chen agreed. We met at St. Mary's.",
       {"Mr. Hoffmann and Mrs. Alvarez paid $768.00 today.", "Dr. Chen agreed.", "We met at St. Mary's."}},
      {"   ", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts;
    for (const auto& sentence : untimed_sentences(c.text)) {
      // A text cut without sound must not invent times, since one segment without times decides
      // how a whole piece is shared.
      EXPECT_FALSE(sentence.start_ms || sentence.end_ms);
      texts.push_back(sentence.text);
    }
    EXPECT_EQ(texts, c.sentences) << c.text;
  }
}

// German, Danish, Czech and the other languages that write an ordinal number with a full stop
// ("am 14. April", "den 3. maj") go on after it: whisper heard a meeting's date in German as
// "Wednesday, 14." and "April.", two lines, the second alone. In English, and in a language the
// run does not name, the full stop after a number ends the sentence as before; so does one after
// a year.
TEST(HeardLines, AnOrdinalNumberWithItsFullStopGoesOnInTheLanguagesThatWriteIt) {
  struct Case {
    const char* what;
    const char* language;
    std::vector<HeardSegment> segments;
    std::vector<std::string> lines;
  };
  // What counts is the number before the full stop: 14, 2 and 3 go on in German and Danish, the
  // four digits of 2024 do not. The full stop inside 85.000 groups digits and ends nothing. The
  // same German words give one line under "de" and two when no language is named.
  const std::vector<Case> cases{
      {"a German date", "de", {timed("Die Inventur ist am 14.", 0, 2000), timed("April.", 2000, 2600), timed("Gut.", 3000, 3400)},
       {"Die Inventur ist am 14. April.", "Gut."}},
      {"a German ordinal before a noun, the language with its region", "de-AT",
       {timed("Wir haben 85.000 Euro für das 2.", 0, 2500), timed("Quartal.", 2700, 3100)},
       {"Wir haben 85.000 Euro für das 2. Quartal."}},
      {"a Danish date", "da", {timed("Mødet er den 3.", 0, 1500), timed("maj klokken ti.", 1500, 2600)}, {"Mødet er den 3. maj klokken ti."}},
      {"a German year ends its sentence", "de", {timed("Wir sind seit 2024.", 0, 1500), timed("Dann kam der Umzug.", 1800, 3000)},
       {"Wir sind seit 2024.", "Dann kam der Umzug."}},
      {"an English number ends its sentence", "en", {timed("The answer is 12.", 0, 1500), timed("Next item.", 1800, 2600)},
       {"The answer is 12.", "Next item."}},
      {"no language named: as in English", "", {timed("Die Inventur ist am 14.", 0, 2000), timed("April.", 2000, 2600)},
       {"Die Inventur ist am 14.", "April."}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts;
    // The language is the optional last argument; the tests above leave it out.
    for (const auto& line : lines_of_piece(c.segments, 0, 12000, c.language)) texts.push_back(line.text);
    EXPECT_EQ(texts, c.lines) << c.what;
  }
  // The rule itself, without segments or times. A closing bracket after the ordinal does not hide
  // it, a grouped number such as 1.200 ends its sentence as a year does, and a question mark ends
  // it whatever number stands before.
  EXPECT_FALSE(ends_sentence("am 14.", "de"));
  EXPECT_FALSE(ends_sentence("(am 14.)", "cs"));
  EXPECT_TRUE(ends_sentence("am 14.", "en"));
  EXPECT_TRUE(ends_sentence("am 14.", ""));
  EXPECT_TRUE(ends_sentence("Es waren 1.200.", "de"));
  EXPECT_TRUE(ends_sentence("Seite 14?", "de"));
}

}  // namespace
}  // namespace tovrinax::whisper
