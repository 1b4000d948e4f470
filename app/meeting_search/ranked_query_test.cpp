#include "meeting_search/ranked_query.hpp"

#include "database/sqlite/pool.hpp"
#include "meeting_search/text_analysis.hpp"
#include "meeting_search/unicode_text.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tovrinax::meeting_search {
namespace {

class RankedQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "index.sqlite";
    db_ = database::Connection::open(path_, {.create = true});
    db_->execute_script(R"(
      PRAGMA synchronous = OFF;
      CREATE TABLE meetings (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at TEXT NOT NULL);
      CREATE TABLE search_chunks (id INTEGER PRIMARY KEY, meeting_id TEXT NOT NULL, kind TEXT NOT NULL,
        seq INTEGER NOT NULL, text TEXT NOT NULL, start_time REAL, end_time REAL, segment_ids TEXT);
      CREATE VIRTUAL TABLE search_fts USING fts5(body, title,
        tokenize = 'unicode61 remove_diacritics 2 categories ''L* N* Co M*''');
    )");
    pool_ = database::ConnectionPool::create({.path = path_});
  }

  void meeting(const std::string& id, const std::string& title, const std::string& created_at) {
    db_->execute("INSERT INTO meetings VALUES (?, ?, ?)", id, title, created_at);
  }

  void chunk(const std::string& meeting_id, const std::string& kind, const std::string& text,
             std::optional<double> start = std::nullopt, std::optional<std::string> segment_ids = std::nullopt) {
    auto title = db_->query("SELECT title FROM meetings WHERE id = ?", meeting_id);
    title.step();
    db_->execute("INSERT INTO search_chunks (meeting_id, kind, seq, text, start_time, segment_ids) VALUES (?, ?, 0, ?, ?, ?)",
               meeting_id, kind, text, start, segment_ids);
    db_->execute("INSERT INTO search_fts (rowid, body, title) VALUES (last_insert_rowid(), ?, ?)", analyze_search_text(text),
               analyze_search_text(title.get<std::string>(0)));
  }

  std::vector<SearchHit> search(const std::string& question, SearchFilters filters = {}) {
    auto hits = run_ranked_chunk_query(*pool_, extract_query_terms(question), filters, default_search_tuning,
                                       number_phrases(question));
    EXPECT_TRUE(hits) << hits.error();
    return hits ? *hits : std::vector<SearchHit>{};
  }

  static std::vector<std::string> meetings_of(const std::vector<SearchHit>& hits) {
    std::vector<std::string> ids;
    for (const auto& hit : hits) ids.push_back(hit.meeting_id);
    return ids;
  }

  testing::TempDir dir_;
  std::filesystem::path path_;
  std::optional<database::Connection> db_;
  std::shared_ptr<database::ConnectionPool> pool_;
};

TEST_F(RankedQueryTest, ranks_chunks_holding_more_of_the_terms_first) {
  meeting("a", "Weekly", "2024-05-01T10:00:00+00:00");
  meeting("b", "Planning", "2024-05-02T10:00:00+00:00");
  chunk("a", "transcript", "the budget was discussed", 12.5, R"(["s1","s2"])");
  chunk("b", "summary", "budget report for the 預算報告 of the quarter");
  auto hits = search("budget 預算報告");
  ASSERT_EQ(meetings_of(hits), (std::vector<std::string>{"b", "a"}));
  EXPECT_GT(hits[0].score, hits[1].score);
  EXPECT_EQ(hits[1].start_time, 12.5);
  EXPECT_EQ(hits[1].segment_ids, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(hits[1].meeting_date, "2024-05-01T10:00:00+00:00");
  EXPECT_EQ(hits[1].snippet, "the budget was discussed");
}

// "12,500" is indexed as 12 and 500, as are "2,500" and "12 people with 500 euros": the line
// that says the number comes first, within the filters, and a limit of one keeps only it.
TEST_F(RankedQueryTest, a_number_with_separators_finds_its_digit_groups_in_a_row_first) {
  meeting("a", "Travel", "2024-05-01T10:00:00+00:00");
  meeting("b", "Food", "2024-05-02T10:00:00+00:00");
  meeting("c", "Office", "2024-05-03T10:00:00+00:00");
  chunk("a", "transcript", "Travel needs another 2,500 euros 500 500 500");
  chunk("b", "transcript", "12 people, 12 with 500 euros, 500 for food");
  chunk("c", "transcript", "The office budget is 12,500 euros for the year");
  chunk("c", "notes", "Budget: 12.500 euros");
  auto found = search("12,500");
  auto hits = meetings_of(found);
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(hits.begin(), hits.begin() + 2), (std::vector<std::string>{"c", "c"}));
  // Best first by score too, as a caller that sorts by it reads them.
  for (std::size_t i = 1; i < found.size(); ++i) EXPECT_GE(found[i - 1].score, found[i].score) << i;
  EXPECT_EQ(meetings_of(search("What is the 12,500 for?", {.limit = 1})), (std::vector<std::string>{"c"}));
  auto notes = search("12,500", {.kinds = std::vector<std::string>{"notes"}});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].kind, "notes");
  EXPECT_EQ(meetings_of(search("12,500", {.meeting_ids = {"a", "b"}})), (std::vector<std::string>{"b", "a"}));
}

TEST_F(RankedQueryTest, filters_by_meeting_kind_and_date_and_caps_the_hits) {
  meeting("a", "One", "2024-05-01T10:00:00+00:00");
  meeting("b", "Two", "2024-05-03T10:00:00+00:00");
  for (int i = 0; i < 3; ++i) chunk("a", "transcript", "budget line");
  chunk("b", "notes", "budget note");
  chunk("b", "summary", "budget summary");

  EXPECT_EQ(search("budget", {.meeting_ids = {"", "b"}}).size(), 2u);
  auto notes = search("budget", {.kinds = std::vector<std::string>{"notes", "Summary", "action"}});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].kind, "notes");
  // Only unusable kinds: every kind.
  EXPECT_EQ(search("budget", {.kinds = std::vector<std::string>{"Summary"}}).size(), 5u);
  EXPECT_EQ(meetings_of(search("budget", {.date_from = "2024-05-02"})), (std::vector<std::string>{"b", "b"}));
  EXPECT_EQ(search("budget", {.date_to = "2024-05-02T00:00:00+00:00"}).size(), 3u);
  EXPECT_EQ(search("budget", {.date_from = "not a date"}).size(), 5u);
  EXPECT_EQ(search("budget", {.limit = 0}).size(), 1u);
  EXPECT_EQ(search("budget", {.limit = 4}).size(), 4u);
}

TEST_F(RankedQueryTest, no_usable_term_runs_nothing_and_a_failure_names_the_search) {
  EXPECT_TRUE(search("").empty());
  db_->execute_script("DROP TABLE search_fts");
  auto failed = run_ranked_chunk_query(*pool_, {"budget"}, {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("error returned from database")) << failed.error();
}

// The words a hit's snippet marks, as text.
std::vector<std::string> marked(const SearchHit& hit) {
  std::vector<std::string> out;
  for (const auto& mark : hit.snippet_marks) {
    std::u32string word;
    std::size_t unit = 0;
    for (char32_t c : decode_utf8(hit.snippet)) {
      if (unit >= mark.from && unit < mark.to) word.push_back(c);
      unit += c > 0xFFFF ? 2 : 1;
    }
    out.push_back(encode_utf8(word));
  }
  return out;
}

TEST_F(RankedQueryTest, a_word_is_found_typed_without_its_accents_points_or_strokes_and_written_decomposed) {
  struct Case {
    std::string line;   // as said, one meeting each
    std::string query;  // as typed
    std::string mark;   // the word the snippet marks
  };
  const std::vector<Case> cases = {
      // Accents decomposed (NFD), found by the composed word or none, and marked whole.
      {"Das Büro in Zu\u0308rich ist neu", "zurich", "Zu\u0308rich"},
      {"C'est un chef ce\u0301le\u0300bre", "célèbre", "ce\u0301le\u0300bre"},
      {"Ti\u00EA\u0301ng Vi\u00EA\u0323t la\u0300 đu\u0301ng", "tiếng", "Ti\u00EA\u0301ng"},
      {"予算の資料が\u304B\u3099んばる", "がんばる", "\u304B\u3099んばる"},
      {"다음 주 \u1112\u116C\u110B\u1174를 진행합니다", "회의", "\u1112\u116C\u110B\u1174"},
      // Greek accents, Cyrillic ё, Arabic and Hebrew vowel points.
      {"Η Ελλάς φιλοξενεί το συνέδριο", "ελλας", "Ελλάς"},
      {"Ο κύριος Παπαδόπουλος ανέλαβε", "ΠΑΠΑΔΟΠΟΥΛΟΣ", "Παπαδόπουλος"},
      {"ΟΔΥΣΣΕΑΣ είπε ναι", "Οδυσσέας", "ΟΔΥΣΣΕΑΣ"},
      {"Бюджет утверждён вчера", "утвержден", "утверждён"},
      {"سَيُنَاقِشُ الفَرِيقُ المِيزَانِيَّةَ يَوْمَ الخَمِيس", "الميزانية", "المِيزَانِيَّةَ"},
      {"הַצֶּוֶת יִדּוֹן בַּתַּקְצִיב מָחָר", "בתקציב", "בַּתַּקְצִיב"},
      // Letters with a stroke, and the Turkish capital I, typed as their plain letters.
      {"Pani Łucja przygotuje sprawozdanie", "lucja", "Łucja"},
      {"Zażółć gęślą jaźń", "zazolc", "Zażółć"},
      {"Anh Nguyễn Văn Đức phụ trách", "duc", "Đức"},
      {"Møtet i Tromsø er avlyst", "tromso", "Tromsø"},
      {"Ilık bir günde buluştuk", "ılık", "Ilık"},
      {"ISPARTA bayisiyle görüştük", "ısparta", "ISPARTA"},
      // Vowel signs and viramas belong to their word: the whole word is found and marked.
      {"राहुल ने स्क्रीन साझा की", "स्क्रीन", "स्क्रीन"},
      // The nukta, which Hindi writers often leave off (ज़ as ज), written apart or precomposed.
      {"यह ज\u093Cरूरी है", "जरूरी", "ज\u093Cरूरी"},
      {"\u095Eाइल भेजो", "फ़ाइल", "\u095Eाइल"},
      // Thai is written without spaces between its words: each word is found in its sentence.
      {"เราจะประชุมเรื่องงบประมาณในวันพรุ่งนี้", "ประชุม", "ประชุม"},
      {"คุณสมชายจะส่งรายงานที่สำนักงานใหญ่", "สมชาย", "สมชาย"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    meeting("m" + std::to_string(i), "Meeting", "2024-05-01T10:00:00+00:00");
    chunk("m" + std::to_string(i), "transcript", cases[i].line);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto hits = search(c.query);
    if (hits.empty()) {
      ADD_FAILURE() << c.query << " finds nothing";
      continue;
    }
    EXPECT_EQ(hits[0].meeting_id, "m" + std::to_string(i)) << c.query;
    EXPECT_EQ(marked(hits[0]), std::vector<std::string>{c.mark}) << c.query;
  }
}

TEST(HitMoments, run_over_the_lines_holding_the_most_words_found) {
  SearchHit hit;
  hit.kind = "transcript";
  hit.text = "S1：Hello there again\nS2：預算報告 ok tail";
  hit.start_time = 0;
  hit.end_time = 9;
  hit.segment_spans = {{0, 0, 2}, {15, 2, 4}, {21, 4, 5}, {26, 5, 6}, {29, std::nullopt, std::nullopt}, {32, 8, 9}};
  struct Case {
    std::vector<std::string> terms;
    std::optional<double> start;
    std::optional<double> end;
  };
  for (const auto& [terms, start, end] : std::vector<Case>{
           {{"again"}, 2, 4},
           {{"預算", "報告"}, 4, 6},  // the pairs stand on two lines
           {{"hello", "tail"}, 0, 9},
           {{"nothing"}, 0, 9},  // a word of the title only: the chunk's own times
           {{"ok"}, 0, 9},       // a line said at no known time
       }) {
    describe_hit(hit, terms);
    EXPECT_EQ(hit.match_start, start) << terms.front();
    EXPECT_EQ(hit.match_end, end) << terms.front();
  }
  // A German question: its article stands on the line before the one it asks about.
  SearchHit asked = hit;
  asked.text = "Monika: Zeitplan für die Migration\nJürgen: Die Testergebnisse kommen Freitag";
  asked.start_time = 3;
  asked.end_time = 15;
  asked.segment_spans = {{0, 3, 9}, {35, 10, 15}};
  for (const auto& [terms, start, end] : std::vector<Case>{
           {{"wann", "kommen", "die", "testergebnisse"}, 10, 15},
           {{"die"}, 3, 15},  // as many words on each line: from the first to the last
           {{"zeitplan", "freitag"}, 3, 15},
       }) {
    describe_hit(asked, terms);
    EXPECT_EQ(asked.match_start, start) << terms.front();
    EXPECT_EQ(asked.match_end, end) << terms.front();
  }
  hit.kind = "summary";
  describe_hit(hit, {"again"});
  EXPECT_EQ(hit.match_start, std::nullopt);
  EXPECT_EQ(hit.snippet, hit.text);
  EXPECT_EQ(hit.snippet_marks, (std::vector<TextRange>{{15, 20}}));
}

// A chunk longer than its snippet: the snippet shows the line the moment jumps to, not the first
// line that holds one of the question's small words.
TEST(HitMoments, the_snippet_shows_the_line_the_moment_runs_over) {
  struct Case {
    std::string question;
    std::vector<std::string> lines;
    std::size_t answer;  // the line that answers
    std::string shown;   // a word of it the snippet must show
  };
  const std::vector<Case> cases = {
      {"quand le rapport du budget sera-t-il prêt ?",
       {"Claire : le client a rappelé ce matin pour le planning.", "Marc : il veut le devis avant la fin du mois et une démo.",
        "Claire : on en reparle le jeudi avec toute l'équipe technique.", "Marc : le rapport du budget sera prêt vendredi midi."},
       3, "vendredi"},
      {"when will the test results come back",
       {"Ann: will you come to the offsite next week or not?", "Raj: I will, if the flights are booked by Monday.",
        "Ann: fine, and the laptops will be handed out there as well.", "Raj: the test results come back on Thursday at noon."},
       3, "Thursday"},
      {"予算の報告はいつですか",
       {"田中：はい、そうですね。来月の出張の件ですか。", "鈴木：はい、そうです。ホテルはもう予約しましたか。", "田中：まだです。今週中に予約する予定です。",
        "鈴木：はい、会議室の予約もお願いできますか。", "田中：はい、大丈夫です。三階の会議室ですね。",
        "鈴木：予算の報告は金曜日に出します。", "田中：わかりました、よろしくお願いします。"},
       5, "金曜日"},
      {"預算報告什麼時候交",
       {"小王：客戶說下週要來參觀工廠，我們要準備一下。", "小李：好的，參觀的路線我來安排，順便準備簡報。", "小王：簡報裡面要放今年的銷售數字和新產品。",
        "小李：沒問題，還有別的事情嗎？", "小王：參觀那天的午餐要先訂好，人數大概二十個。", "小李：好，我明天打電話給餐廳確認時間。",
        "小王：預算報告週五交給財務部。"},
       6, "財務部"},
      {"offsite",
       {"Ann: the budget is fine for now.", "Raj: the laptops are ordered and arrive on Monday morning.",
        "Ann: then we can hand them out once everyone is back in the office.", "Raj: and the offsite is booked for June."},
       3, "June"},
  };
  for (const auto& c : cases) {
    SearchHit hit;
    hit.kind = "transcript";
    hit.start_time = 0;
    hit.end_time = 10.0 * static_cast<double>(c.lines.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      if (i > 0) hit.text += '\n';
      hit.segment_spans.push_back({decode_utf8(hit.text).size(), 10.0 * static_cast<double>(i), 10.0 * static_cast<double>(i) + 8});
      hit.text += c.lines[i];
    }
    ASSERT_GT(decode_utf8(hit.text).size(), 120u) << c.question;
    describe_hit(hit, extract_query_terms(c.question));
    EXPECT_EQ(hit.match_start, 10.0 * static_cast<double>(c.answer)) << c.question;
    EXPECT_EQ(hit.match_end, 10.0 * static_cast<double>(c.answer) + 8) << c.question;
    EXPECT_NE(hit.snippet.find(c.shown), std::string::npos) << c.question << " → " << hit.snippet;
  }
}

TEST_F(RankedQueryTest, vowel_signs_viramas_tone_marks_and_voicing_marks_tell_words_apart) {
  // Words one mark apart, or differing only in their marks, one meeting each: each is found in its
  // own meeting only (and in that of the same word written decomposed), marked there, and the
  // query's terms are the index's words.
  const std::vector<std::string> words = {
      "काम", "कमा", "कम", "कीम",  // Hindi: work, earn, less; a vowel sign is a letter
      "क्षमा", "कषम",             // Hindi: the virama joins क and ष into क्ष
      "কাল", "কল",                // Bengali: tomorrow, tap
      "கால்", "கல்",              // Tamil: leg, stone
      "కాలం", "కలం",              // Telugu: time, pen
      "ਪਾਣੀ", "ਪਣ",               // Gurmukhi: water
      "ข้าว", "ขาว", "ม้า", "มา",   // Thai: rice, white, horse, come (tone marks)
      "ມ້າ", "ມາ",                 // Lao: horse, come
      "ការ", "ករ",                // Khmer: work, neck
      "ကား", "ကာ",                // Burmese: car, shield
      "ガス", "カス", "かぎ", "かき",  // Japanese: gas, dregs, key, oyster (the voicing mark)
      "\u304B\u3099\u304E",        // key, its voicing mark written apart (NFD)
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    meeting("m" + std::to_string(i), "Meeting", "2024-05-01T10:00:00+00:00");
    chunk("m" + std::to_string(i), "transcript", "x " + words[i] + " y");
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto& word = words[i];
    auto hits = search(word);
    bool own = false;
    for (const auto& hit : hits) {
      auto found = words[std::stoul(hit.meeting_id.substr(1))];
      EXPECT_EQ(compose(decode_utf8(found)), compose(decode_utf8(word))) << word << " finds " << found;
      EXPECT_EQ(marked(hit), std::vector<std::string>{found}) << word;
      own = own || hit.meeting_id == "m" + std::to_string(i);
    }
    EXPECT_TRUE(own) << word << " is not found where it was said";
    EXPECT_EQ(extract_query_terms(word), split_tokens(analyze_search_text(word))) << word;
  }
}

}  // namespace
}  // namespace tovrinax::meeting_search
