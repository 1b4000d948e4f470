#include "database/transcript_search.hpp"

#include "database/database.hpp"
#include "database/library_index.hpp"
#include "records/utf8.hpp"
#include "testing/database_log.hpp"
#include "testing/repeat.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait_until.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <random>
#include <stop_token>

namespace tovrinax::database {
namespace {

using testing::MigratedDatabase;
using List = std::vector<std::string>;

// A stand-in for the Simplified-to-Traditional converter: 过 → 過 and 审核 → 稽核, as the Taiwan
// phrase tables write them.
std::string to_traditional(std::string_view text) {
  std::string out(text);
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"过", "過"}, {"审核", "稽核"}})
    for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
      out.replace(at, from.size(), to);
  return out;
}

TEST(ChineseVariants, widens_a_query_to_its_spellings) {
  EXPECT_EQ(expand_chinese_variants("台中", to_traditional), (List{"台中", "臺中"}));
  EXPECT_EQ(expand_chinese_variants("臺中", to_traditional), (List{"臺中", "台中"}));
  EXPECT_EQ(expand_chinese_variants("通过", to_traditional), (List{"通过", "通過", "透過"}));
  // Each spelling of 通过 is kept with both forms of the rest of the query.
  EXPECT_EQ(expand_chinese_variants("通过审核", to_traditional),
            (List{"通过审核", "通過稽核", "通過审核", "透過稽核", "透過审核"}));
  // Pairs examine what earlier pairs appended.
  EXPECT_EQ(expand_chinese_variants("台裡", nullptr), (List{"台裡", "臺裡", "台裏", "臺裏"}));
  // A query without Chinese characters stays one entry, its letter case as typed.
  EXPECT_EQ(expand_chinese_variants("Budget", to_traditional), (List{"Budget"}));
}

TEST(ChineseVariants, the_search_looks_for_each_spelling_with_its_letter_case_folded) {
  EXPECT_EQ(transcript_search_variants("Schloßgarten", nullptr), (List{"schlossgarten"}));
  EXPECT_EQ(transcript_search_variants("STRAẞE FÜR ΟΔΟΣ", nullptr), (List{"strasse für οδοσ"}));
  EXPECT_EQ(transcript_search_variants("İstanbul IŞIK", nullptr), (List{"istanbul işik"}));
  EXPECT_EQ(transcript_search_variants("İstanbul IŞIK", nullptr, CaseRules::turkish), (List{"istanbul ışık"}));
  EXPECT_EQ(transcript_search_variants("台中 Budget", to_traditional), (List{"台中 budget", "臺中 budget"}));
}

using tovrinax::testing::repeat;

TEST(TranscriptContext, shows_sixty_characters_around_the_first_term_found_cut_between_words) {
  auto context = [](std::string_view text, const List& terms) { return build_transcript_context(text, terms).text; };
  EXPECT_EQ(context("xabcx", {"ABC"}), "xabcx");
  EXPECT_EQ(context("We held the Budget review today.", {"nothing", "budget"}), "We held the Budget review today.");

  // Sixty characters before "budget" end in the middle of "alpha", sixty after it in "review":
  // neither cut word is shown, nor the space before the closing "...".
  auto text = repeat("alpha ", 15) + "z budget" + repeat(" review", 15);
  auto cut = build_transcript_context(text, {"budget"});
  EXPECT_EQ(cut.text, "..." + repeat("alpha ", 9) + "z budget" + repeat(" review", 8) + "...");
  EXPECT_EQ(cut.marks, (std::vector<TextRange>{{59, 65}}));
  // Where the window falls between words it stays as it is.
  EXPECT_EQ(context(repeat("alpha ", 15) + "budget" + repeat(" review", 15), {"budget"}),
            "..." + repeat("alpha ", 10) + "budget" + repeat(" review", 8) + "...");
  // Every occurrence of any term is marked, inside longer words too.
  EXPECT_EQ(build_transcript_context("budget Budget budgets", {"budget"}).marks,
            (std::vector<TextRange>{{0, 6}, {7, 13}, {14, 20}}));

  // No term found, an empty term, or no terms at all: the first 200 characters and no "...", a
  // word longer than that cut where it must be.
  std::string digits;
  for (int i = 0; i < 400; ++i) digits += static_cast<char>('0' + i % 10);
  EXPECT_EQ(context(digits, {"zzz", ""}), digits.substr(0, 200));
  EXPECT_EQ(context(digits, {}), digits.substr(0, 200));
  EXPECT_EQ(context(repeat("abcdefgh ", 30), {}), repeat("abcdefgh ", 22));
}

// Korean is written with spaces between words: its edges move to them as in any spaced writing.
TEST(TranscriptContext, korean_is_cut_between_words) {
  auto text = repeat("안녕하세요 ", 15) + "네 예산심의회의" + repeat(" 검토했습니다", 15);
  auto cut = build_transcript_context(text, {"예산심의회의"});
  EXPECT_EQ(cut.text, "..." + repeat("안녕하세요 ", 9) + "네 예산심의회의" + repeat(" 검토했습니다", 8) + "...");
  EXPECT_EQ(cut.marks, (std::vector<TextRange>{{59, 65}}));
  EXPECT_EQ(build_transcript_context(repeat("가나다라마바사아 ", 30), {}).text, repeat("가나다라마바사아 ", 22));
}

// An emoji with its skin tone reads as one character: no edge falls between them, in the window
// around a term or in the first 200 characters.
TEST(TranscriptContext, an_edge_never_splits_an_emoji) {
  const std::string thumb = "\U0001F44D\U0001F3FD";
  EXPECT_EQ(build_transcript_context("a" + repeat("x ", 99) + thumb + " done", {}).text, "a" + repeat("x ", 99));
  EXPECT_EQ(build_transcript_context("budget" + repeat(" y", 29) + " " + thumb + " more", {"budget"}).text,
            "budget" + repeat(" y", 29) + "...");
}

TEST(TranscriptContext, an_edge_inside_a_word_moves_to_the_blank_next_to_it) {
  auto context = [](std::string_view text, const List& terms) { return build_transcript_context(text, terms).text; };
  // Sixty characters either side of "budget" end inside "Thank" and inside "March".
  auto text = std::string("Hello and welcome. Thank you for joining the call, everyone. Today we look at the budget") +
              " for the next quarter and the hiring plan we agreed on in March.";
  EXPECT_EQ(context(text, {"budget"}),
            "...you for joining the call, everyone. Today we look at the budget for the next quarter and the "
            "hiring plan we agreed on in...");
  // An edge that already sits on a blank stays; a match with no blank before it keeps the edge.
  EXPECT_EQ(context("xx " + std::string(59, 'a') + " budget", {"budget"}), "..." + std::string(59, 'a') + " budget");
  std::string word(80, 'w');
  EXPECT_EQ(context(word + "budget", {"budget"}), "..." + word.substr(20) + "budget");
}

TEST(TranscriptContext, counts_characters_not_bytes) {
  std::string han, sixty;
  for (int i = 0; i < 70; ++i) han += "字";
  for (int i = 0; i < 60; ++i) sixty += "字";
  // CJK text is cut anywhere between characters.
  auto found = build_transcript_context(han + "臺中" + han, {"台中", "臺中"});
  EXPECT_EQ(found.text, "..." + sixty + "臺中" + sixty + "...");
  EXPECT_EQ(found.marks, (std::vector<TextRange>{{63, 65}}));
  std::string long_han;
  for (int i = 0; i < 300; ++i) long_han += "字";
  EXPECT_EQ(build_transcript_context(long_han, {"q"}).text, long_han.substr(0, 200 * 3));
  // A capital I with dot lower-cases to two characters; the window still lines up with the text
  // as written and stays inside it.
  EXPECT_EQ(build_transcript_context("İstanbul TRIP", {"trip"}).text, "İstanbul TRIP");
  EXPECT_EQ(build_transcript_context("İİİ budget", {"budget"}).marks, (std::vector<TextRange>{{4, 10}}));
}

class TranscriptSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "INSERT INTO meetings (id, title, created_at, updated_at, deleted_at) VALUES "
        "('m1', 'Planning', '2025-01-01', '2025-01-01', NULL),"
        "('m2', 'Trip', '2025-01-01', '2025-01-01', NULL),"
        "('m3', 'Trashed', '2025-01-01', '2025-01-01', '2025-01-02T00:00:00+00:00')");
  }
  void add_segment(const std::string& meeting, const std::string& text, const std::string& timestamp) {
    auto connection = db.pool().acquire();
    connection->execute("INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES (?, ?, ?, ?)",
                        "t" + std::to_string(++segments), meeting, text, timestamp);
  }
  std::vector<TranscriptSearchResult> search(std::string_view query, CaseRules rules = CaseRules::neutral) {
    auto connection = db.pool().acquire();
    return search_transcripts(*connection, query, to_traditional, rules);
  }
  // The contexts of the hits, sorted: the database gives no order.
  List contexts(std::string_view query, CaseRules rules = CaseRules::neutral) {
    List found;
    for (const auto& hit : search(query, rules)) found.push_back(hit.match_context);
    std::ranges::sort(found);
    return found;
  }

  MigratedDatabase db;
  int segments = 0;
};

TEST_F(TranscriptSearch, finds_segments_across_chinese_spellings_outside_the_trash) {
  add_segment("m2", "我們去臺中", "00:01");
  add_segment("m2", "台中很熱", "00:02");
  add_segment("m1", "通過預算", "00:03");
  add_segment("m1", "透過郵件", "00:04");
  add_segment("m3", "台中的會議", "00:05");
  EXPECT_EQ(contexts("台中"), (List{"台中很熱", "我們去臺中"}));
  EXPECT_EQ(contexts("臺中"), (List{"台中很熱", "我們去臺中"}));
  EXPECT_EQ(contexts("通过"), (List{"透過郵件", "通過預算"}));
}

// A query of emoji or symbols alone, as people type them, finds the lines that hold it, whether
// the index or a scan looks for it.
TEST_F(TranscriptSearch, finds_emoji_and_symbols_typed_alone) {
  add_segment("m1", "Launch done \U0001F389 well done", "00:01");
  add_segment("m1", "\U0001F44D\U0001F3FD from Ana", "00:02");
  add_segment("m2", "costs 5 \u20AC or \u00A3 4 ?!", "00:03");
  add_segment("m2", "\U0001F389\U0001F389\U0001F389 party", "00:04");
  add_segment("m2", "\u2192 next \u2605\u2605\u2605", "00:05");
  struct Case {
    std::string_view query;
    List found;
  } cases[] = {
      {"\U0001F389", {"Launch done \U0001F389 well done", "\U0001F389\U0001F389\U0001F389 party"}},
      {"\U0001F389\U0001F389\U0001F389", {"\U0001F389\U0001F389\U0001F389 party"}},
      {"\U0001F44D", {"\U0001F44D\U0001F3FD from Ana"}},
      {"\U0001F44D\U0001F3FD", {"\U0001F44D\U0001F3FD from Ana"}},
      {"\u20AC", {"costs 5 \u20AC or \u00A3 4 ?!"}},
      {"?!", {"costs 5 \u20AC or \u00A3 4 ?!"}},
      {"\u2605\u2605\u2605", {"\u2192 next \u2605\u2605\u2605"}},
      {"\u2192", {"\u2192 next \u2605\u2605\u2605"}},
  };
  for (const auto& c : cases) EXPECT_EQ(contexts(c.query), c.found) << c.query;
}

TEST_F(TranscriptSearch, typed_wildcards_match_only_themselves) {
  add_segment("m1", "growth of 50% this year", "00:01");
  add_segment("m1", "about 500 people", "00:02");
  add_segment("m1", "a_c and abc", "00:03");
  add_segment("m1", "only abc", "00:04");
  EXPECT_EQ(contexts("50%"), (List{"growth of 50% this year"}));
  EXPECT_EQ(contexts("a_c"), (List{"a_c and abc"}));
  EXPECT_EQ(contexts("%"), (List{"growth of 50% this year"}));
  EXPECT_EQ(contexts("\\"), List{});
}

TEST_F(TranscriptSearch, finds_ss_for_sharp_s_and_tells_when_the_line_was_said) {
  {
    auto connection = db.pool().acquire();
    connection->execute(
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) "
        "VALUES ('s1', 'm1', 'Treffen im Schloßgarten', '00:10', 10.5, 14)");
  }
  for (std::string_view query : {"schlossgarten", "Schloßgarten", "SCHLOSSGARTEN"}) {
    auto hits = search(query);
    ASSERT_EQ(hits.size(), 1u) << query;
    EXPECT_EQ(hits[0].match_context, "Treffen im Schloßgarten");
    EXPECT_EQ(hits[0].match_marks, (std::vector<TextRange>{{11, 23}})) << query;
    EXPECT_EQ(hits[0].start_time, 10.5);
    EXPECT_EQ(hits[0].end_time, 14.0);
  }
}

TEST_F(TranscriptSearch, folds_letter_case_fully_and_pairs_the_i_by_the_users_rules) {
  for (const char* text : {"FÜR die Kunden", "für alle", "Die Straße", "DIE STRASSE", "ΟΔΟΣ ΣΟΦΙΑΣ", "η οδος",
                           "İstanbul", "ISTANBUL", "IŞIK", "ışık", "işik"})
    add_segment("m1", text, "00:01");
  struct Case {
    const char* query;
    CaseRules rules;
    List found;
  };
  const auto neutral = CaseRules::neutral, turkish = CaseRules::turkish;
  for (const auto& [query, rules, found] : std::vector<Case>{
           {"für", neutral, {"FÜR die Kunden", "für alle"}},
           {"FÜR", neutral, {"FÜR die Kunden", "für alle"}},
           {"strasse", neutral, {"DIE STRASSE", "Die Straße"}},
           {"STRAẞE", neutral, {"DIE STRASSE", "Die Straße"}},
           {"οδος", neutral, {"ΟΔΟΣ ΣΟΦΙΑΣ", "η οδος"}},
           {"ΣΟΦΙΑς", neutral, {"ΟΔΟΣ ΣΟΦΙΑΣ"}},
           // Neutral: I and İ are both i, ı is a letter of its own.
           {"istanbul", neutral, {"ISTANBUL", "İstanbul"}},
           {"işik", neutral, {"IŞIK", "işik"}},
           {"ışık", neutral, {"ışık"}},
           // Turkish: I pairs with ı, İ with i.
           {"istanbul", turkish, {"İstanbul"}},
           {"ISTANBUL", turkish, {"ISTANBUL"}},
           {"ışık", turkish, {"IŞIK", "ışık"}},
           {"işik", turkish, {"işik"}},
       })
    EXPECT_EQ(contexts(query, rules), found) << query << (rules == turkish ? " (Turkish)" : "");
  // The words found are marked where they stand, also where folding changed their length.
  auto hit = search("STRASSE");
  ASSERT_EQ(hit.size(), 2u);
  for (const auto& one : hit) EXPECT_EQ(one.match_marks.size(), 1u) << one.match_context;
}

// A letter written with its accents apart (NFD, as macOS file names and some pasted texts give it)
// and written whole is the same letter, and so is Korean written with its letters apart
// (conjoining jamo) and with whole syllables: either finds the other, marked whole where it stands
// in the line, and a letter is not found inside another that holds one more mark or letter (e in
// é, 회 in 획). Vietnamese also comes with its vowel whole and its tone mark apart (as the
// Windows code page wrote it).
TEST_F(TranscriptSearch, finds_a_word_whether_its_letters_are_written_whole_or_apart) {
  const std::string whole = "다음 주 회의를 진행합니다";
  const std::string apart = "다음 주 \u1112\u116C\u110B\u1174를 진행합니다";
  const std::string closing = "\u1112\u116C\u11A8 마감";  // 획 마감, written apart
  const std::string cafe_whole = "Le café est prêt";
  const std::string cafe_apart = "Le cafe\u0301 est pre\u0302t";
  const std::string viet_whole = "Tiếng Việt";
  const std::string viet_apart = "Tie\u0302\u0301ng Vie\u0323\u0302t";
  const std::string viet_tones_apart = "Ti\u00EA\u0301ng Vi\u00EA\u0323t";
  const std::string name_whole = "Сергей пришёл";
  const std::string name_apart = "Сергеи\u0306 прише\u0308л";
  const std::string istanbul_apart = "I\u0307stanbul'da";
  add_segment("m1", whole, "00:01");
  add_segment("m2", apart, "00:02");
  add_segment("m2", closing, "00:03");
  for (const auto& line : {cafe_whole, cafe_apart, viet_whole, viet_apart, viet_tones_apart, name_whole, name_apart,
                           istanbul_apart})
    add_segment("m1", line, "00:04");
  // The text a hit marks, by the UTF-16 positions the page counts.
  auto marked = [](const TranscriptSearchResult& hit) {
    std::u16string units;
    for (std::size_t at = 0; at < hit.match_context.size();) {
      auto c = *next_code_point(hit.match_context, at);
      if (c > 0xFFFF) units += {char16_t(0xD800 + ((c - 0x10000) >> 10)), char16_t(0xDC00 + ((c - 0x10000) & 0x3FF))};
      else units += char16_t(c);
    }
    std::string text;
    for (const auto& mark : hit.match_marks)
      for (auto i = mark.from; i < mark.to; ++i) append_utf8(text, units[i]);
    return text;
  };
  struct Case {
    std::string query;
    std::vector<std::pair<std::string, std::string>> found;  // line, the words marked in it
  };
  for (const auto& c : std::vector<Case>{
           {"회의", {{apart, "\u1112\u116C\u110B\u1174"}, {whole, "회의"}}},
           {"\u1112\u116C\u110B\u1174", {{apart, "\u1112\u116C\u110B\u1174"}, {whole, "회의"}}},
           {"\u1112\u116C\u110B\u1174를 진행", {{apart, "\u1112\u116C\u110B\u1174를 진행"}, {whole, "회의를 진행"}}},
           {"획", {{closing, "\u1112\u116C\u11A8"}}},
           {"회 마감", {}},
           {"café", {{cafe_apart, "cafe\u0301"}, {cafe_whole, "café"}}},
           {"CAFE\u0301", {{cafe_apart, "cafe\u0301"}, {cafe_whole, "café"}}},
           {"cafe", {}},
           {"prêt", {{cafe_apart, "pre\u0302t"}, {cafe_whole, "prêt"}}},
           {"việt", {{viet_apart, "Vie\u0323\u0302t"}, {viet_tones_apart, "Vi\u00EA\u0323t"}, {viet_whole, "Việt"}}},
           {"tie\u0302\u0301ng vie\u0323\u0302t",
            {{viet_apart, viet_apart}, {viet_tones_apart, viet_tones_apart}, {viet_whole, viet_whole}}},
           {"viêt", {}},
           {"сергей", {{name_apart, "Сергеи\u0306"}, {name_whole, "Сергей"}}},
           {"ПРИШЁЛ", {{name_apart, "прише\u0308л"}, {name_whole, "пришёл"}}},
           {"сергеи", {}},
           {"istanbul", {{istanbul_apart, "I\u0307stanbul"}}},
       }) {
    SCOPED_TRACE(c.query);
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& hit : search(c.query)) found.emplace_back(hit.match_context, marked(hit));
    std::ranges::sort(found);
    EXPECT_EQ(found, c.found);
  }
}

TEST_F(TranscriptSearch, returns_one_hit_per_segment_in_either_letter_case_and_keeps_spaces_of_the_query) {
  add_segment("m1", "ABC first", "00:01");
  add_segment("m1", "second abc", "00:02");
  add_segment("m1", "third xABCx", "00:03");
  add_segment("m2", "a x here", "00:04");
  add_segment("m2", "axe", "00:05");
  for (std::string_view query : {"abc", "ABC"}) {
    auto hits = search(query);
    ASSERT_EQ(hits.size(), 3u) << query;
    List stamps;
    for (const auto& hit : hits) {
      EXPECT_EQ(hit.id, "m1");
      EXPECT_EQ(hit.title, "Planning");
      stamps.push_back(hit.timestamp);
    }
    std::ranges::sort(stamps);
    EXPECT_EQ(stamps, (List{"00:01", "00:02", "00:03"}));
  }
  auto hit = search("xabcx").at(0);
  EXPECT_EQ(hit.match_context, "third xABCx");
  std::string text;
  append_json(text, hit);
  EXPECT_EQ(text, R"({"id":"m1","title":"Planning","matchContext":"third xABCx","timestamp":"00:03",)"
                  R"("matchMarks":[[6,11]],"startTime":null,"endTime":null})");
  EXPECT_EQ(contexts(" x "), (List{"a x here"}));
}

TEST_F(TranscriptSearch, a_blank_query_runs_no_statement) {
  db.exec("DROP TABLE transcripts;");
  EXPECT_TRUE(search("   ").empty());
  EXPECT_THROW(search("abc"), DatabaseError);
}

// The trigram index only narrows the search: for every query, the indexed search answers exactly
// what the scan answers, same rows, same order, same contexts; also after the index was built for
// an existing library and after later writes.
class IndexedTranscriptSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    db.exec(
        "INSERT INTO meetings (id, title, created_at, updated_at, deleted_at) VALUES "
        "('m2', 'Second', '2025-01-01', '2025-01-01', NULL),"
        "('m1', 'First', '2025-01-01', '2025-01-01', NULL),"
        "('m3', 'Trashed', '2025-01-01', '2025-01-01', '2025-01-02T00:00:00+00:00')");
    add_texts(texts);
  }
  void add_texts(const List& list) {
    static const std::array<std::pair<const char*, const char*>, 7> placements{{
        {"m1", "system"}, {"m2", nullptr}, {"m1", "mic"}, {"m3", "mic"}, {"m1", nullptr}, {"m2", "mic"}, {"m2", "a"},
    }};
    auto connection = db.pool().acquire();
    for (const auto& text : list) {
      auto [meeting, speaker] = placements[segments % placements.size()];
      auto number = std::to_string(++segments);
      connection->execute("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, speaker) VALUES (?, ?, ?, ?, ?)",
                          "t" + number, meeting, text, "00:" + number,
                          speaker ? std::optional<std::string>(speaker) : std::nullopt);
    }
  }
  void set_indexed_through(std::int64_t trigrams, std::int64_t grams) {
    db.exec("UPDATE transcript_index_progress SET indexed_through = " + std::to_string(trigrams));
    db.exec("UPDATE transcript_gram_progress SET indexed_through = " + std::to_string(grams));
  }
  Json search(std::string_view query, CaseRules rules = CaseRules::neutral) {
    auto connection = db.pool().acquire();
    Json hits = Json::array();
    for (const auto& hit : search_transcripts(*connection, query, to_traditional, rules)) {
      std::string text;
      append_json(text, hit);
      hits.push_back(parse_json(text));
    }
    return hits;
  }
  Json scan(std::string_view query, CaseRules rules) {
    std::int64_t trigrams = *db.scalar<std::int64_t>("SELECT indexed_through FROM transcript_index_progress");
    std::int64_t grams = *db.scalar<std::int64_t>("SELECT indexed_through FROM transcript_gram_progress");
    set_indexed_through(0, 0);  // the search no longer trusts the indexes
    auto hits = search(query, rules);
    set_indexed_through(trigrams, grams);
    return hits;
  }
  void expect_same_as_scan(const std::string& when) {
    {
      auto connection = db.pool().acquire();
      ASSERT_TRUE(transcript_index_ready(*connection)) << when;
      ASSERT_TRUE(short_word_index_ready(*connection)) << when;
      // The indexes agree with the rows they index.
      connection->execute("INSERT INTO transcript_trigrams (transcript_trigrams) VALUES ('integrity-check')");
      connection->execute("INSERT INTO transcript_grams (transcript_grams) VALUES ('integrity-check')");
    }
    for (auto rules : {CaseRules::neutral, CaseRules::turkish})
      for (const auto& query : queries)
        EXPECT_EQ(search(query, rules), scan(query, rules))
            << when << ", query \"" << query << '"' << (rules == CaseRules::turkish ? " (Turkish)" : "");
  }
  std::size_t hits(std::string_view query) { return search(query).size(); }

  const List texts = {
      "We held the Budget review today.", "budget BUDGET budget", "growth of 50% this year", "growth of 500 units",
      "abc a_c axc", "café au lait", "CAFÉ NOIR", "Résumé sent", "我們去臺中市開會", "台中市很熱", "通過審核了",
      "透過稽核", "通过审核", "quote x\"y here", "back\\slash", "İstanbul trip", "istanbul", "  budget padded",
      "the 台 and 臺 sign", "50%增长", "ab", "A股上涨了", "买了iPhone手机", "好，我們走", "会議の予定", "회의 일정",
      "預 算 apart", "臺", "FÜR die Kunden", "Die Straße", "DIE STRASSE", "ΟΔΟΣ ΣΟΦΙΑΣ", "η οδος", "IŞIK",
      "ışık", "İZMİR", "Şişli ve İstinye", "strasse", "Σοφία", "I ı İ i", "ẞ", "ΣΣ"};
  const List queries = {
      "budget", "BUDGET", "Budget review", " budget", "café", "CAFÉ", "résumé", "RÉSUMÉ", "台中", "臺中市", "台中市",
      "通过审核", "通過", "透過稽核", "50%", "a_c", "%", "_", "\\", "x\"y", "\"", " of ", "İst", "istanbul", "ab", "b",
      "我們去", "nothing-here", "50%增长", "台", "AND", "OR budget", "budget*", "NEAR(a b)", "ST", std::string("bu\0dget", 7),
      // One and two characters: Chinese, Japanese and Korean alone, beside Latin letters, digits,
      // spaces and punctuation, in either letter case, and ones found nowhere.
      "台", "臺", "中", "市", "了", "會", "預算", "預", "A股", "a股", "股", "e手", "E手", "手机", "P", " 台", "台 ", "%增",
      "增", "，我", "，", "の", "議の", "회의", "의 ", "算 ", "蘋果", "x台", std::string("台\0", 4), "\"台",
      // Letter case beyond A to Z: sharp s, sigmas, the dotted and dotless i.
      "für", "FÜR", "strasse", "STRAẞE", "ße", "οδοσ", "ΟΔΟΣ", "ışık", "işik", "IŞIK", "izmir", "İZMİR", "istinye",
      "ŞİŞLİ", "ss",
      // Korean typed with its letters apart, one syllable, two, and a phrase.
      "\u1112\u116C", "\u1112\u116C\u110B\u1174", "회의 일정", "\u110B\u1175\u11AF\u110C\u1165\u11BC",
      // Accents typed whole and apart, in words short and long, beside the sharp s and the
      // dotted i, and a mark alone.
      "café", "cafe\u0301", "cafe", "việt", "Vie\u0323\u0302t", "tiếng việt", "ệ", "ê", "сергей", "й", "straße café",
      "i\u0307stanbul", "\u0301", "ğ", "Ğİ", "क़", "\u0915\u093C", "a;b", "획", "회"};
  MigratedDatabase db;
  int segments = 0;
};

TEST_F(IndexedTranscriptSearch, answers_exactly_what_the_scan_answers) {
  add_texts({"\u1112\u116C\u110B\u1174 \u110B\u1175\u11AF\u110C\u1165\u11BC"});  // 회의 일정, its letters apart
  // Accents apart (NFD), the vowel whole and its tone apart, marks in another order, a Devanagari
  // letter with nukta and a Greek question mark that composition writes otherwise, a syllable
  // whole with its last letter apart.
  // (The third and the tenth land in the trash.)
  add_texts({"Le cafe\u0301 est pre\u0302t", "Tie\u0302\u0301ng Vie\u0323\u0302t", "Do\u0306\u0306gan",
             "Ti\u00EA\u0301ng Vi\u00EA\u0323t", "vie\u0302\u0323t nam", "Сергеи\u0306 здесь", "I\u0307stanbul",
             "STRASSE CAFE\u0301", "\u0958 a\u037Eb", "cafe\u0301 in the trash", "\uD68C\u11A8"});
  ASSERT_EQ(hits("budget"), 2u) << "the fixture must give the indexes something to find";
  EXPECT_EQ(hits("台"), 4u) << "臺 too";
  EXPECT_EQ(hits("a股"), 1u);
  EXPECT_EQ(hits("50%"), 2u);
  EXPECT_EQ(hits("a_c"), 1u);
  for (std::string_view query : {"회의", "\u1112\u116C\u110B\u1174", "회의 일정"})
    EXPECT_EQ(hits(query), 2u) << query << ": written whole and with its letters apart";
  EXPECT_EQ(hits("café"), 4u) << "whole, in capitals and apart";
  EXPECT_EQ(hits("việt"), 3u) << "apart, its tone apart, its marks in another order";
  expect_same_as_scan("index kept by the triggers");
  // One- and two-character Chinese queries are answered by the short-word index, not a scan: with
  // it emptied behind the search's back, they find nothing.
  db.exec("INSERT INTO transcript_grams (transcript_grams) VALUES ('delete-all')");
  for (std::string_view query : {"台", "a股", "手机"}) EXPECT_EQ(hits(query), 0u) << query;
  EXPECT_EQ(hits("budget"), 2u);
  // So are the queries whose letters fold beyond A to Z or have accents, typed whole or apart, by
  // the trigram index (the last one has more spellings than are looked up whole).
  const List folded_queries = {"für", "strasse", "οδοσ", "izmir", "café", "cafe\u0301", "việt", "tiếng việt"};
  for (const auto& query : folded_queries) EXPECT_GT(hits(query), 0u) << query;
  db.exec("INSERT INTO transcript_trigrams (transcript_trigrams) VALUES ('delete-all')");
  for (const auto& query : folded_queries) EXPECT_EQ(hits(query), 0u) << query;
}

// Lines put together at random from pieces of many writings, each written whole or with its
// letters apart, and queries cut from them at any character (a mark or a Korean letter first too):
// the indexed search answers each one as the scan does.
TEST_F(IndexedTranscriptSearch, answers_as_the_scan_for_lines_and_queries_cut_at_random) {
  const List pieces = {
      "café", "cafe\u0301", "CAFÉ", "CAFE\u0301", "Tiếng Việt", "Tie\u0302\u0301ng Vie\u0323\u0302t",
      "Ti\u00EA\u0301ng Vi\u00EA\u0323t", "vie\u0302\u0323t", "Đà Nẵng", "D\u0300a\u0300 Na\u0306\u0303ng",
      "회의 일정", "\u1112\u116C\u110B\u1174 \u110B\u1175\u11AF\u110C\u1165\u11BC", "\uD68C\u11A8", "क़िला",
      "\u0915\u093C\u093F\u0932\u093E", "\u0958", "नमस्ते", "ΟΔΟΣ ΣΟΦΙΑΣ", "ά", "\u03B1\u0301", "ᾳ", "\u03B1\u0345",
      "\u1FB3\u0301", "a\u037Eb", "台中市", "臺北", "預算", "\uF900\uF901", "👩‍👩‍👧", "👍🏽", "👍\U0001F3FD",
      "🇩🇪", "Straße", "STRASSE", "ẞ", "İstanbul", "I\u0307stanbul", "ışık", "IŞIK", "i\u0307", "ı\u0307",
      "Сергей", "Сергеи\u0306", "Ёлка", "Е\u0308лка", "Ǻ", "A\u030A\u0301", "Å", "\u212B", "\u2126",
      "o\u0308\u0323", "ö\u0323", "ộ", "\u0301\u0301", "\u1C90\u1C91\u1C92", "\u10D0\u10D1\u10D2",
      "\uAB70\uAB71\uAB72", "\U00010400\U00010401\U00010402", "ſ", "K", "µ", "\U0001E900\U0001E901\U0001E922",
      "\U000104B0\U000104D8", "\U00010C80\U00010CC0", "\U000118A0\U000118C0", "Ꞔꞔ", "ǅǆǄ", "Straßenschild",
      "Fußball", "ssß", "ßs", "sß", " ", " ", "-", "ab", "x"};
  std::mt19937 random(19);
  List lines;
  for (int line = 0; line < 60; ++line) {
    std::string text;
    for (int piece = std::uniform_int_distribution<int>(1, 6)(random); piece > 0; --piece)
      text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    lines.push_back(text);
  }
  // Words whose sharp s a query holds half of, and letters that the index's own lower-casing,
  // older than the folding's, leaves as they are (Georgian capitals), beside Cherokee's.
  const List words = {"Schließen", "Großmutter", "\u1C90\u1C91\u1C92 \u10D3", "\uAB70\uAB71\uAB72"};
  lines.insert(lines.end(), words.begin(), words.end());
  add_texts(lines);
  List cut = {"SEN", "gros", "sß", "Sss", "\u10D0\u10D1\u10D2", "\u1C90\u1C91\u1C92 \u1C93", "\u13A0\u13A1\u13A2"};
  for (const auto& line : lines) {
    auto chars = decode_utf8(line);
    for (int k = 0; k < 4; ++k) {
      auto from = std::uniform_int_distribution<std::size_t>(0, chars.size() - 1)(random);
      auto length = std::uniform_int_distribution<std::size_t>(1, std::min<std::size_t>(8, chars.size() - from))(random);
      cut.push_back(encode_utf8(chars.substr(from, length)));
    }
  }
  for (auto rules : {CaseRules::neutral, CaseRules::turkish})
    for (const auto& query : cut)
      EXPECT_EQ(search(query, rules), scan(query, rules))
          << "query \"" << query << '"' << (rules == CaseRules::turkish ? " (Turkish)" : "");
}

TEST_F(IndexedTranscriptSearch, is_built_for_an_existing_library_then_kept_in_step) {
  // A library from before the indexes: the trigram index empty, the short-word index not there at
  // all (as a library of the previous version has it), and segments written meanwhile.
  db.exec("INSERT INTO transcript_trigrams (transcript_trigrams) VALUES ('delete-all')");
  db.exec(
      "DROP TRIGGER transcript_grams_ins; DROP TRIGGER transcript_grams_del; DROP TRIGGER transcript_grams_upd;"
      "DROP TABLE transcript_grams; DROP TABLE transcript_gram_progress; DROP TABLE transcript_gram_changes;");
  db.exec("UPDATE transcript_index_progress SET indexed_through = 0");
  add_texts({"a later budget line", "台中 again"});
  {
    auto connection = db.pool().acquire();
    prepare_library_indexes(*connection);  // what opening the library does
    EXPECT_FALSE(transcript_index_ready(*connection));
    EXPECT_FALSE(short_word_index_ready(*connection));
  }
  EXPECT_EQ(hits("台"), 5u) << "a scan answers meanwhile";
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(build_transcript_index(db.pool(), stopped.get_token(), 4), 0) << "a stopped build adds nothing";
  EXPECT_EQ(build_transcript_index(db.pool(), {}, 4), 2 * static_cast<std::int64_t>(texts.size() + 2))
      << "each index gets every segment";
  EXPECT_EQ(build_transcript_index(db.pool(), {}, 4), 0) << "a complete index is left alone";
  EXPECT_EQ(hits("budget"), 3u);
  expect_same_as_scan("after the build");

  // Added, edited, moved, trashed and deleted after the build.
  db.exec(
      "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m4', 'Fourth', '2025-01-03', '2025-01-03')");
  add_texts({"budget of the new meeting", "新的台中會議", "A股 again"});
  db.exec("UPDATE transcripts SET transcript = 'no longer about money' WHERE id = 't1'");
  db.exec("UPDATE transcripts SET transcript = 'now a budget line' WHERE id = 't5'");
  db.exec("UPDATE transcripts SET transcript = '預算 at last' WHERE id = 't8'");
  db.exec("UPDATE transcripts SET meeting_id = 'm4' WHERE id = 't2'");
  db.exec("UPDATE meetings SET deleted_at = '2025-01-04T00:00:00+00:00' WHERE id = 'm2'");
  db.exec("DELETE FROM transcripts WHERE id = 't3'");
  db.exec("DELETE FROM meetings WHERE id = 'm3'");
  expect_same_as_scan("after later writes");
  EXPECT_EQ(hits("budget"), 4u);
  EXPECT_EQ(hits("預算"), 1u);
}

TEST_F(IndexedTranscriptSearch, finds_what_a_tool_without_the_tokenizer_wrote_then_indexes_it) {
  // The sqlite3 shell knows the trigram tokenizer but not this program's own.
  sqlite3* shell = nullptr;
  ASSERT_EQ(sqlite3_open((db.folder() / database_file_name).c_str(), &shell), SQLITE_OK);
  for (const char* statement : {
           "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('s1', 'm1', 'A股 from the shell', '')",
           "UPDATE transcripts SET transcript = '臺 edited in the shell' WHERE id = 't1'",
           "UPDATE transcripts SET transcript = 'no longer 台' WHERE id = 't1'",
           "DELETE FROM transcripts WHERE id = 't10'"}) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(shell, statement, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
  }
  sqlite3_close(shell);
  {
    // Inside a transaction the search leaves the index as it is and reads the logged rows too.
    auto connection = db.pool().acquire();
    Transaction transaction(*connection);
    ASSERT_TRUE(short_word_index_ready(*connection));
    EXPECT_EQ(search_transcripts(*connection, "a股", to_traditional).size(), 2u);
    EXPECT_EQ(search_transcripts(*connection, "台", to_traditional).size(), 4u);
    transaction.commit();
  }
  expect_same_as_scan("after the shell's writes");
  EXPECT_EQ(*db.scalar<std::int64_t>("SELECT count(*) FROM transcript_gram_changes"), 0) << "the log was applied";
  add_texts({"a股 once more"});
  EXPECT_EQ(hits("A股"), 3u);
  expect_same_as_scan("after a later write");
}

// A library an earlier import left with text indexes out of step with the lines (words taken out
// for rows that never held them, a line written with the index's trigger taken out): opening it
// builds both indexes again, once, and the meeting's lines can then be deleted.
TEST(TextIndexRepair, an_index_out_of_step_is_built_again_once_when_the_library_opens) {
  tovrinax::testing::TempDir folder;
  auto opened = [&] { return open_database(folder.path()); };
  auto integrity_failures = [](DatabaseManager& manager) {
    auto connection = manager.pool()->acquire();
    List failed;
    for (const char* index : {"transcript_trigrams", "transcript_grams"}) {
      try {
        connection->execute(fmt::format("INSERT INTO {0} ({0}, rank) VALUES ('integrity-check', 1)", index));
      } catch (const DatabaseError&) {
        failed.emplace_back(index);
      }
    }
    return failed;
  };
  // Lines changed behind the indexes' backs (the next open puts the triggers back): they hold the words of the lines before.
  auto put_out_of_step = [](DatabaseManager& manager) {
    auto connection = manager.pool()->acquire();
    connection->execute_script(
        "DROP TRIGGER transcript_trigrams_upd; DROP TRIGGER transcript_grams_upd;"
        "UPDATE transcripts SET transcript = 'words the index never had' WHERE id = 't1';"
        "UPDATE transcripts SET transcript = '從未說過' WHERE id = 't2';");
  };
  {
    auto manager = opened();
    {
      auto connection = manager->pool()->acquire();
      connection->execute_script(
        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES "
        "('m1', 'First', '2025-01-01', '2025-01-01'), ('m2', 'Second', '2025-01-01', '2025-01-01');"
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES "
        "('t1', 'm1', 'the budget review', '00:01'), ('t2', 'm1', '台中開會', '00:02'), ('t3', 'm2', 'other words', '00:03');"
        // Written while the trigger was out: the index never heard of this line.
        "DROP TRIGGER transcript_trigrams_ins;"
        "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t4', 'm1', 'an unindexed line', '00:04');"
        // A library of the version before the repair.
        "DROP TABLE text_index_rebuilds;");
    }
    put_out_of_step(*manager);
    ASSERT_EQ(integrity_failures(*manager), (List{"transcript_trigrams", "transcript_grams"}))
        << "the fixture must put both indexes out of step";
    manager->cleanup_database();
  }
  {
    auto manager = opened();  // puts the missing trigger back and builds the indexes again
    EXPECT_TRUE(tovrinax::testing::wait_until([&] {
      auto connection = manager->pool()->acquire();
      return transcript_index_ready(*connection) && short_word_index_ready(*connection);
    }));
    EXPECT_EQ(integrity_failures(*manager), List{});
    {
      auto connection = manager->pool()->acquire();
      for (std::string_view query : {"never had", "unindexed", "說"})
        EXPECT_EQ(search_transcripts(*connection, query, to_traditional).size(), 1u) << query;
      EXPECT_EQ(connection->execute("DELETE FROM transcripts WHERE meeting_id = 'm1'"), 3);
      apply_short_word_changes(*connection);
    }
    EXPECT_EQ(integrity_failures(*manager), List{}) << "after the meeting's lines were deleted";
    // Out of step again: a later open leaves the indexes as they are, the rebuild was once.
    {
      auto connection = manager->pool()->acquire();
      connection->execute(
          "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES "
          "('t1', 'm1', 'the budget review', '00:01'), ('t2', 'm1', '台中開會', '00:02')");
      apply_short_word_changes(*connection);
    }
    put_out_of_step(*manager);
    manager->cleanup_database();
  }
  auto manager = opened();
  EXPECT_EQ(integrity_failures(*manager), (List{"transcript_trigrams", "transcript_grams"}));
  manager->cleanup_database();
}

// That repair costs the open nothing for the words the old indexes hold, however many: it frees
// none of their pages. Until the builder has dropped them (a share at a time) and filled the new
// indexes, searches and deletes are right, also after an import failing meanwhile sets the indexes
// aside once more.
TEST(TextIndexRepair, the_open_leaves_the_old_indexes_to_the_builder_and_answers_right_meanwhile) {
  tovrinax::testing::TempDir folder;
  const auto file = folder.path() / database_file_name;
  auto scalar = [](Connection& connection, const std::string& sql) {
    auto row = connection.query(sql);
    row.step();
    return row.get<std::int64_t>(0);
  };
  auto hits = [](Connection& connection, std::string_view query) {
    return search_transcripts(connection, query, to_traditional).size();
  };
  // 4,000 lines of two meetings, one word in one line each; then a line changed behind the
  // indexes' backs, in a library of the version before the repair.
  auto fill_and_put_out_of_step = [](Connection& connection) {
    connection.execute(
        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'Odd', 'c', 'u'), ('m2', 'Even', 'c', 'u')");
    Transaction transaction(connection);
    auto line = connection.prepare("INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES (?, ?, ?, '')");
    for (int i = 0; i < 4000; ++i) {
      line.reset();
      line.bind_all(fmt::format("t{}", i), i % 2 ? "m1" : "m2",
                    fmt::format("line {} on 預算 and budget{} for quarter {}", i, i, i % 7));
      line.run();
    }
    transaction.commit();
    apply_short_word_changes(connection);
    connection.execute_script(
        "DROP TRIGGER transcript_trigrams_upd; DROP TRIGGER transcript_grams_upd;"
        "UPDATE transcripts SET transcript = 'words the index never had' WHERE id = 't2';"
        "DROP TABLE text_index_rebuilds;");
  };
  std::int64_t old_blocks = 0;
  {
    auto manager = open_database(folder.path());
    {
      auto connection = manager->pool()->acquire();
      fill_and_put_out_of_step(*connection);
      old_blocks = scalar(*connection, "SELECT (SELECT count(*) FROM transcript_trigrams_data) + "
                                       "(SELECT count(*) FROM transcript_grams_data)");
    }
    ASSERT_GT(old_blocks, 100) << "indexes of many pages";
    manager->cleanup_database();
  }
  {
    // What the start runs, without the builder.
    auto pool = ConnectionPool::create({.path = file});
    {
      auto connection = pool->acquire();
      auto free_before = scalar(*connection, "PRAGMA freelist_count");
      prepare_library_indexes(*connection);
      EXPECT_LE(scalar(*connection, "PRAGMA freelist_count"), free_before) << "the open went through the old words";
      EXPECT_TRUE(text_indexes_set_aside(*connection));
      EXPECT_FALSE(transcript_index_ready(*connection));

      EXPECT_EQ(hits(*connection, "never had"), 1u);
      EXPECT_EQ(hits(*connection, "budget1234"), 1u);
      EXPECT_EQ(hits(*connection, "預算"), 3999u);
      rebuild_text_indexes(*connection);  // an import meets the new ones out of step too
      EXPECT_EQ(connection->execute("DELETE FROM transcripts WHERE meeting_id = 'm1'"), 2000);
      connection->execute(
          "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('n1', 'm1', 'a later budget1235', '')");
      EXPECT_EQ(hits(*connection, "budget1235"), 1u);

      EXPECT_TRUE(drop_set_aside_text_indexes(*pool, {}, 16));
      EXPECT_FALSE(text_indexes_set_aside(*connection));
      EXPECT_EQ(scalar(*connection, "SELECT count(*) FROM sqlite_master WHERE name LIKE '%aside%'"), 0);
      EXPECT_GE(scalar(*connection, "PRAGMA freelist_count"), free_before + old_blocks / 2) << "the old words are gone";
    }
    pool->close();
  }
  auto manager = open_database(folder.path());  // its builder fills the new indexes
  EXPECT_TRUE(tovrinax::testing::wait_until([&] {
    auto connection = manager->pool()->acquire();
    return transcript_index_ready(*connection) && short_word_index_ready(*connection);
  }));
  {
    auto connection = manager->pool()->acquire();
    for (const char* index : {"transcript_trigrams", "transcript_grams"})
      EXPECT_NO_THROW(connection->execute(fmt::format("INSERT INTO {0} ({0}, rank) VALUES ('integrity-check', 1)", index)))
          << index;
    EXPECT_EQ(hits(*connection, "never had"), 1u);
    EXPECT_EQ(hits(*connection, "budget1234"), 1u);
    EXPECT_EQ(hits(*connection, "budget1235"), 1u);
    EXPECT_EQ(hits(*connection, "budget1237"), 0u);
    EXPECT_EQ(hits(*connection, "預算"), 1999u);
  }
  manager->cleanup_database();
}

// The first column of each row `sql` reads, NULL written out.
List rows(MigratedDatabase& db, std::string_view sql) {
  auto connection = db.pool().acquire();
  auto row = connection->prepare(sql);
  List found;
  while (row.step()) found.push_back(row.get<std::optional<std::string>>(0).value_or("NULL"));
  return found;
}

// The hits of a transcript search as the commands answer them, in an order of their own.
List search(MigratedDatabase& db, std::string_view query) {
  auto connection = db.pool().acquire();
  List found;
  for (const auto& hit : search_transcripts(*connection, query, to_traditional)) {
    std::string text;
    append_json(text, hit);
    found.push_back(text);
  }
  std::ranges::sort(found);
  return found;
}

// Segments written with the per-row triggers taken out (a package import) leave the library as the
// triggers would have: the same rows in the search queue, the kept end times, the short-word log
// and the length log's meetings in the order of their last write; the same search answers; and
// the triggers themselves as stored before, also after a write that was rolled back.
TEST(SegmentBulkWrite, leaves_the_library_as_the_triggers_would) {
  struct Segment {
    const char* meeting;
    const char* text;
    std::optional<double> start, end, duration;
  };
  // Before: m1 ends at 40 s, m2 has no end; the bulk writes raise m1's end (by a duration for
  // one line), leave m2 without one (ends of 0), and start m4; m1's lines come last.
  const std::vector<Segment> before{{"m1", "the budget review", 0.0, 40.0, {}}, {"m2", "台中 trip", {}, {}, {}}};
  const std::vector<Segment> later{{"m4", "a new meeting's budget", 1.0, 3.0, {}},
                                   {"m2", "no time 臺中", 0.0, 0.0, {}},
                                   {"m1", "lower than the end", 5.0, 9.0, {}},
                                   {"m4", "A股 news", {}, {}, {}},
                                   {"m1", "past the end by its duration", 50.0, {}, 7.5},
                                   {"m1", "預算 at last", 10.0, 12.0, {}}};
  auto fill = [&](MigratedDatabase& db, bool bulk) {
    db.exec(
        "INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'One', '2025-01-01', '2025-01-01'),"
        "('m2', 'Two', '2025-01-01', '2025-01-01'), ('m3', 'Three', '2025-01-01', '2025-01-01')");
    int number = 0;
    auto write = [&](Connection& connection, const Segment& segment) {
      connection.execute(
          "INSERT OR REPLACE INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, "
          "duration) VALUES (?, ?, ?, '00:00', ?, ?, ?)",
          "t" + std::to_string(++number), segment.meeting, segment.text, segment.start, segment.end, segment.duration);
    };
    auto connection = db.pool().acquire();
    for (const auto& segment : before) write(*connection, segment);
    connection->execute("DELETE FROM search_dirty");  // as after the search's sync
    connection->execute("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m4', 'Four', '2025-01-02', '2025-01-02')");
    {
      // A bulk write undone: nothing of it stays, the triggers included.
      Transaction undone(*connection, Transaction::Begin::immediate);
      SegmentBulkWrite segments(*connection);
      write(*connection, later[0]);
    }
    --number;
    Transaction transaction(*connection, Transaction::Begin::immediate);
    std::optional<SegmentBulkWrite> segments;
    if (bulk) segments.emplace(*connection);
    for (const auto& segment : later) write(*connection, segment);
    if (segments) segments->finish();
    transaction.commit();
  };
  MigratedDatabase by_row, in_bulk;
  fill(by_row, false);
  fill(in_bulk, true);
  for (std::string_view sql : {
           "SELECT meeting_id FROM search_dirty ORDER BY meeting_id",
           "SELECT meeting_id FROM duration_changes ORDER BY seq",
           "SELECT meeting_id || ' ' || end_time FROM transcript_ends ORDER BY meeting_id",
           "SELECT row || ' ' || coalesce(indexed_text, 'NULL') FROM transcript_gram_changes ORDER BY seq",
           "SELECT id || ' ' || meeting_id || ' ' || transcript FROM transcripts ORDER BY rowid",
           "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master ORDER BY type, name",
       })
    EXPECT_EQ(rows(in_bulk, sql), rows(by_row, sql)) << sql;
  EXPECT_EQ(rows(in_bulk, "SELECT meeting_id || ' ' || end_time FROM transcript_ends ORDER BY meeting_id"),
            (List{"m1 57.5", "m4 3.0"}));
  for (auto* db : {&by_row, &in_bulk}) {
    auto connection = db->pool().acquire();
    connection->execute("INSERT INTO transcript_trigrams (transcript_trigrams) VALUES ('integrity-check')");
  }
  for (std::string_view query : {"budget", "台中", "a股", "預算", "end", "new meeting", "the"}) {
    EXPECT_EQ(search(in_bulk, query), search(by_row, query)) << query;
    EXPECT_FALSE(search(in_bulk, query).empty()) << query;
  }
  // The triggers are back: a later line is indexed and queued as always.
  in_bulk.exec("INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t99', 'm3', 'zebra crossing', '')");
  EXPECT_EQ(search(in_bulk, "zebra").size(), 1u);
  EXPECT_EQ(rows(in_bulk, "SELECT meeting_id FROM search_dirty WHERE meeting_id = 'm3'"), (List{"m3"}));
}

// A meeting written anew in a bulk write takes back the row numbers of the lines it replaces, a
// line may be written and deleted again, and a line may take the key of an earlier one: the
// indexes end up as the triggers would have left them. An earlier line deleted outside
// `deleting` is refused, as the bulk write could not keep the indexes true for it.
TEST(SegmentBulkWrite, lines_deleted_and_written_again_are_indexed_as_by_row) {
  auto fill = [](MigratedDatabase& db, bool bulk) {
    db.exec("INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'One', '2025-01-01', '2025-01-01'),"
            "('m2', 'Two', '2025-01-01', '2025-01-01')");
    auto connection = db.pool().acquire();
    auto write = [&](const char* id, const char* meeting, const char* text, double end) {
      connection->execute("INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time) "
                          "VALUES (?, ?, ?, '00:00', 0.0, ?)",
                          id, meeting, text, end);
    };
    // m1's lines are the last, so lines written after their delete take their row numbers.
    write("t1", "m2", "台中 trip", 5.0);
    write("t2", "m1", "the budget review", 40.0);
    write("t3", "m1", "old words zebra", 41.0);
    connection->execute("DELETE FROM search_dirty");
    Transaction transaction(*connection, Transaction::Begin::immediate);
    std::optional<SegmentBulkWrite> segments;
    if (bulk) segments.emplace(*connection);
    auto deleting = [&](std::string_view sql) {
      if (segments) segments->deleting([&] { connection->execute(sql); });
      else connection->execute(sql);
    };
    deleting("DELETE FROM transcripts WHERE meeting_id = 'm1'");
    if (segments) {
      EXPECT_THROW(connection->execute("DELETE FROM transcripts WHERE id = 't1'"), DatabaseError);
    }
    write("t2", "m1", "the budget agreed", 12.0);
    write("t3", "m1", "預算 again", 13.0);
    write("t4", "m1", "a passing remark", 14.0);
    connection->execute("DELETE FROM transcripts WHERE id = 't4'");
    write("t5", "m1", "kept lion", 15.0);
    deleting("DELETE FROM transcripts WHERE id = 't1'");  // its key taken by the package's line
    write("t1", "m2", "臺中 returns", 3.0);
    if (segments) segments->finish();
    transaction.commit();
  };
  MigratedDatabase by_row, in_bulk;
  fill(by_row, false);
  fill(in_bulk, true);
  EXPECT_EQ(rows(in_bulk, "SELECT rowid || ' ' || id || ' ' || transcript FROM transcripts ORDER BY rowid"),
            (List{"2 t2 the budget agreed", "3 t3 預算 again", "4 t5 kept lion", "5 t1 臺中 returns"}))
      << "the old row numbers taken again";
  for (std::string_view sql : {
           "SELECT meeting_id FROM search_dirty ORDER BY meeting_id",
           "SELECT meeting_id || ' ' || end_time FROM transcript_ends ORDER BY meeting_id",
           "SELECT rowid || ' ' || id || ' ' || transcript FROM transcripts ORDER BY rowid",
           "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master ORDER BY type, name",
           "SELECT indexed_through FROM transcript_index_progress",
           "SELECT indexed_through FROM transcript_gram_progress",
       })
    EXPECT_EQ(rows(in_bulk, sql), rows(by_row, sql)) << sql;
  in_bulk.exec("INSERT INTO transcript_trigrams (transcript_trigrams, rank) VALUES ('integrity-check', 1)");
  for (std::string_view query : {"budget", "agreed", "台中", "預算", "lion", "review", "zebra", "passing"})
    EXPECT_EQ(search(in_bulk, query), search(by_row, query)) << query;
  for (std::string_view query : {"agreed", "臺中", "預算", "lion"}) EXPECT_EQ(search(in_bulk, query).size(), 1u) << query;
  for (std::string_view query : {"review", "zebra", "passing"}) EXPECT_TRUE(search(in_bulk, query).empty()) << query;
}

}  // namespace
}  // namespace tovrinax::database
