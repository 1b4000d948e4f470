/*
 * Checks the glossary's CSV code from the bottom up: splitting text into records, turning records
 * into terms, writing a file, and importing one into a project's database. The parsing tests are
 * tables of literal bytes with the result expected for them. The writing tests send terms through
 * build_glossary_csv and back through parse_glossary_csv, so a change to one side that the other
 * does not follow shows up as a lost or altered field. The import tests write files into the
 * temporary folder of a GlossaryLibrary and also look at what the database holds afterwards,
 * because a refused file must leave it as it was.
 */
#include "database/database.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "glossary/csv.hpp"
#include "testing/glossary_library.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::glossary {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// parse_csv_rows is the lenient layer: it reports no errors, and the last case shows an unclosed
// quote simply running to the end of the text. The strict refusal of the same input belongs to
// read_glossary_csv and is tested at the end.
TEST(GlossaryCsv, rows_read_quotes_line_ends_and_blank_records_as_spreadsheets_write_them) {
  // The third case covers quotes in odd places: text after a closing quote joins the field, so
  // "ab"c gives abc, and a quote that does not open the field is ordinary text, so 5" disk keeps
  // its inch mark.
  struct Case {
    const char* text;
    Rows rows;
  } cases[] = {
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
      {"\"x, \"\"y\"\"\",\"two\nlines\"\n", {{"x, \"y\"", "two\nlines"}}},
      {"\"ab\"c,5\" disk\n", {{"abc", "5\" disk"}}},
      {"a\rb,c\n", {{"ab", "c"}}},              // a stray CR in a file of LF line ends is dropped
      // CR alone ends records when the first line end is one, whatever the quoted fields hold
      {"a,b\rc,\"two\rlines\"\r\"x\ny\"\r\r", {{"a", "b"}, {"c", "two\rlines"}, {"x\ny"}}},
      {"\"a\rb\"\nc\r\n", {{"a\rb"}, {"c"}}},
      {"\n,,,\n  ,\u3000\nz", {{"z"}}},          // blank records anywhere are skipped
      {"\"open field, never closed", {{"open field, never closed"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_csv_rows(c.text), c.rows) << c.text;
  EXPECT_EQ(split_term_list("佳鑫, 加新/加心"), (std::vector<std::string>{"佳鑫", "加新", "加心"}));
  // The full-width slash is not a separator, so 加新／加心 stays one spelling, unlike the ASCII slash
  // above. The empty piece between the two 、 is dropped.
  EXPECT_EQ(split_term_list("加新／加心；x、、y"), (std::vector<std::string>{"加新／加心", "x", "y"}));
}

// The separator is settled by the first record and then holds for the whole file. A comma there
// wins even against as many semicolons: 嘉新,佳鑫;加新;家新,company has two of each and is split at the
// commas. In the last case the header has a comma, so A;B below it stays one field.
TEST(GlossaryCsv, files_whose_list_separator_is_a_semicolon_or_a_tab_read_by_that_separator) {
  struct Case {
    const char* from;
    const char* text;
    Rows rows;
  } cases[] = {
      {"Excel, German locale", "\xEF\xBB\xBFTerm;Misheard;Note\r\nTovrinax;托瓦納, to var nax;Preis 1,5 €\r\n嘉新;x;\"a \"\"b\"\"; c\nd\"\r\n",
       {{"Term", "Misheard", "Note"}, {"Tovrinax", "托瓦納, to var nax", "Preis 1,5 €"}, {"嘉新", "x", "a \"b\"; c\nd"}}},
      {"LibreOffice", "\"Term\";\"Misheard\";\"Pinned\"\n\"=SUM\";1,5;1\n", {{"Term", "Misheard", "Pinned"}, {"=SUM", "1,5", "1"}}},
      {"no header, no comma in the first record", "A;x\nB;y, z\n", {{"A", "x"}, {"B", "y, z"}}},
      {"tab separated", "正確寫法\t常被聽錯成\nA\tx, y\n", {{"正確寫法", "常被聽錯成"}, {"A", "x, y"}}},
      {"comma file, semicolons in a field", "嘉新,佳鑫;加新;家新,company\nB;b,c\n", {{"嘉新", "佳鑫;加新;家新", "company"}, {"B;b", "c"}}},
      {"comma header, semicolons below", "Term,Misheard\nA;B\n", {{"Term", "Misheard"}, {"A;B"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_csv_rows(c.text), c.rows) << c.from;
  // The same text one layer up: three records give two terms, so the header is recognised in a
  // semicolon file too.
  auto terms = parse_glossary_csv(cases[0].text);
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0].term, "Tovrinax");
  // The comma left inside the field by the semicolon split now separates the misheard spellings.
  EXPECT_EQ(terms[0].misheard, (std::vector<std::string>{"托瓦納", "to var nax"}));
}

// The first term fills every column and has a note with a comma, quotes and a line break. The
// second leaves all optional columns empty. Together they cover the quoting and the bare form of a
// row.
TEST(GlossaryCsv, an_exported_file_reads_back_the_same_terms_and_a_header_is_recognised) {
  std::vector<TermInput> terms = {
      {"甘特圖", {"甘特途", "乾特圖"}, Category::product, "note, with \"quotes\"\nand a line", true},
      {"Ann", {}, Category::person, "", false},
  };
  auto file = build_glossary_csv(terms, InterfaceLanguage::zh_tw);
  // The note is quoted with its inner quotes doubled, and its lone LF is kept as it is, while
  // records end in CR LF. The misheard spellings are joined by 、, which needs no quoting.
  EXPECT_TRUE(file.starts_with("\xEF\xBB\xBF正確寫法,常被聽錯成,分類,備註,釘選\r\n甘特圖,甘特途、乾特圖,產品,\"note, with \"\"quotes\"\"\nand a line\",是\r\n"));
  EXPECT_TRUE(file.ends_with("Ann,,人名,,\r\n"));
  auto back = parse_glossary_csv(file);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].term, "甘特圖");
  EXPECT_EQ(back[0].misheard, terms[0].misheard);
  EXPECT_EQ(back[0].category, Category::product);
  EXPECT_EQ(back[0].note, terms[0].note);
  EXPECT_TRUE(back[0].pinned);
  EXPECT_EQ(back[1].category, Category::person);
  // With no terms the file still has its byte-order mark and header row.
  EXPECT_EQ(build_glossary_csv({}, InterfaceLanguage::zh_tw), "\xEF\xBB\xBF正確寫法,常被聽錯成,分類,備註,釘選\r\n");

  // Two records give one term, so the header is recognised whatever its letter case.
  EXPECT_EQ(parse_glossary_csv("TERM,Misheard\nx,y").size(), 1u);
  EXPECT_EQ(parse_glossary_csv("甘特圖,甘特途\n").size(), 1u);  // data in the first record stays
  // Four commas after t put the word in the fifth column, the pin mark. Letter case and
  // surrounding spaces do not matter, and a word that is not a known yes leaves the term unpinned.
  for (const char* yes : {"TRUE", "Yes", " y ", "✓"}) EXPECT_TRUE(parse_glossary_csv(std::string("t,,,,") + yes)[0].pinned) << yes;
  for (const char* no : {"no", "0", "x"}) EXPECT_FALSE(parse_glossary_csv(std::string("t,,,,") + no)[0].pinned) << no;
  // A row may stop early: the columns it lacks read as no misheard spellings and the category
  // "other".
  auto bare = parse_glossary_csv("only");
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_TRUE(bare[0].misheard.empty());
  EXPECT_EQ(bare[0].category, Category::other);
}

// The misheard separator depends on the language written. English, German and French use a comma
// and a space, so that field has to be quoted; Japanese and Chinese use 、 and stay unquoted.
// Reading takes no language argument, so the words alone must be enough.
TEST(GlossaryCsv, the_file_is_written_in_the_interface_language_and_any_language_reads_back) {
  std::vector<TermInput> terms = {
      {"Acme", {"Akme", "Ackme"}, Category::company, "client", true},
      {"Jürgen", {}, Category::person, "", false},
  };
  struct Case {
    InterfaceLanguage language;
    const char* header;
    const char* first_row;
  } cases[] = {
      {InterfaceLanguage::en, "Correct spelling,Often misheard as,Category,Note,Pinned", "Acme,\"Akme, Ackme\",Company,client,Yes"},
      {InterfaceLanguage::de, "Richtige Schreibweise,Oft verhört als,Kategorie,Notiz,Angeheftet", "Acme,\"Akme, Ackme\",Firma,client,Ja"},
      {InterfaceLanguage::fr, "Orthographe correcte,Souvent mal entendu,Catégorie,Note,Épinglé", "Acme,\"Akme, Ackme\",Entreprise,client,Oui"},
      {InterfaceLanguage::ja, "正しい表記,よくある聞き間違い,分類,メモ,固定", "Acme,Akme、Ackme,会社,client,はい"},
      {InterfaceLanguage::zh_cn, "正确写法,常被听错成,分类,备注,置顶", "Acme,Akme、Ackme,公司,client,是"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(interface_language_code(c.language)));
    auto file = build_glossary_csv(terms, c.language);
    EXPECT_TRUE(file.starts_with("\xEF\xBB\xBF" + std::string(c.header) + "\r\n" + c.first_row + "\r\n")) << file;
    auto back = parse_glossary_csv(file);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].misheard, terms[0].misheard);
    EXPECT_EQ(back[0].category, Category::company);
    EXPECT_TRUE(back[0].pinned);
    EXPECT_EQ(back[1].category, Category::person);
    EXPECT_FALSE(back[1].pinned);
  }
  // A file written by an older version, in another language than the reader's, or by hand.
  struct Read {
    // The data rows have five fields even where the header has one or three, so columns are taken
    // by position and a header is known by its first cell. In the last row ÉPINGLÉ names no
    // category and gives "other", while épinglé in the pin column counts as a yes beside the Oui
    // that the writer uses.
    const char* text;
    Category category;
    bool pinned;
  } reads[] = {
      {"正確寫法,常被聽錯成,分類,備註,釘選\r\nA,,產品,,是\r\n", Category::product, true},
      {"Richtige Schreibweise,Oft verhört als\r\nA,,fachbegriff,,JA\r\n", Category::term, true},
      {"term,misheard,category\r\nA,,PERSON,,yes\r\n", Category::person, true},
      {"올바른 표기\r\nA,,회사,,예\r\n", Category::company, true},
      {"सही वर्तनी\r\nA,,व्यक्ति,,नहीं\r\n", Category::person, false},
      {"Orthographe correcte\r\nA,,ÉPINGLÉ,,épinglé\r\n", Category::other, true},
  };
  for (const auto& r : reads) {
    auto back = parse_glossary_csv(r.text);
    ASSERT_EQ(back.size(), 1u) << r.text;
    EXPECT_EQ(back[0].term, "A") << r.text;
    EXPECT_EQ(back[0].category, r.category) << r.text;
    EXPECT_EQ(back[0].pinned, r.pinned) << r.text;
  }
}

// A text that starts with an apostrophe followed by a formula character gets a second apostrophe.
// Without it, '=already quoted would lose its own apostrophe on reading. 'plain needs none,
// because reading removes an apostrophe only before such a character.
TEST(GlossaryCsv, fields_a_spreadsheet_would_evaluate_are_guarded_and_read_back_unchanged) {
  struct Case {
    std::string text;
    std::string field;  // as written into the file
  } cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1 555", "'+1 555"},
      {"-5 dB", "'-5 dB"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tcmd", "'\tcmd"},
      {"'=already quoted", "''=already quoted"},
      {"'plain", "'plain"},
      {"a=b", "a=b"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(csv_escape_field(c.text), c.field) << c.text;
    // The extra field x keeps the record from being blank. For the empty text the line would
    // otherwise be skipped and give no row at all.
    auto rows = parse_csv_rows(csv_escape_field(c.text) + ",x\r\n");
    ASSERT_EQ(rows.size(), 1u) << c.text;
    EXPECT_EQ(rows[0][0], c.text);
  }
  std::vector<TermInput> terms = {{"Anna", {"-Ana", "=Anna"}, Category::person, "@team +1", false}};
  auto file = build_glossary_csv(terms, InterfaceLanguage::zh_tw);
  // The guard works on the whole joined field, not on each spelling: -Ana、=Anna gets one
  // apostrophe at its start, and the = in the middle gets none.
  EXPECT_NE(file.find("Anna,'-Ana、=Anna,人名,'@team +1,"), std::string::npos) << file;
  auto back = parse_glossary_csv(file);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].misheard, terms[0].misheard);
  EXPECT_EQ(back[0].note, terms[0].note);
}

TEST(GlossaryCsv, a_file_in_another_encoding_is_refused_before_the_database_and_a_utf8_file_imports) {
  tovrinax::testing::GlossaryLibrary project;
  auto& folder = project.folder;
  auto& pool = project.pool;
  // Binary mode keeps CR LF as given, and the string_view carries NUL bytes through. The temporary
  // stream closes at the end of its statement, so the file is complete before the path is used.
  auto write = [&](const char* name, std::string_view bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return folder / name;
  };
  auto big5 = write("big5.csv", "\xA5\xCC\xAF\x53\xB9\xCF,x\r\n");  // 甘特圖 in Big5
  EXPECT_EQ(import_glossary_csv_file(InterfaceLanguage::zh_tw, pool, "p1", big5).error(), "檔案不是 UTF-8 編碼（請在 Excel 另存為「CSV UTF-8」）");
  // Unicode text in UTF-16 without its byte-order mark: ASCII letters with NUL bytes between them.
  auto utf16 = write("utf16.csv", std::string_view("T\0e\0r\0m\0\r\0\n\0A\0,\0B\0\r\0\n\0", 22));
  // Each of these 22 bytes is valid UTF-8 by itself, so a check of UTF-8 validity alone would
  // accept the file. The explicit length is needed because a plain literal would end at the first
  // NUL.
  EXPECT_EQ(import_glossary_csv_file(InterfaceLanguage::en, pool, "p1", utf16).error(), "The file is not UTF-8 (in Excel, save it as “CSV UTF-8”)");
  EXPECT_TRUE(import_glossary_csv_file(InterfaceLanguage::zh_tw, pool, "p1", folder / "missing.csv").error().starts_with("讀取檔案失敗："));
  auto good = write("good.csv", "正確寫法,常被聽錯成\r\n甘特圖,甘特途\r\n甘特圖,乾特圖\r\n");
  auto imported = import_glossary_csv_file(InterfaceLanguage::zh_tw, pool, "p1", good);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->added, 2u);  // the same new spelling twice: inserted, then updated in place
  auto stored = list_glossary_terms(pool, "p1").value();
  // added counts records of the file, not rows stored: two were added, yet one term is in the
  // table.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].source, "csv");
  auto empty = write("empty.csv", "");
  EXPECT_EQ(import_glossary_csv_file(InterfaceLanguage::zh_tw, pool, "p1", empty)->added, 0u);
}

// The line of a long file and the project's limit are written as the interface language writes
// numbers, as the page beside them writes its counts: a narrow space in French, a point in German,
// no grouping below 10,000 in Spanish.
TEST(GlossaryCsv, a_line_far_down_the_file_and_the_term_limit_are_written_as_the_language_writes_numbers) {
  tovrinax::testing::GlossaryLibrary project;
  auto& folder = project.folder;
  auto& pool = project.pool;
  {
    // The inner block gives the connection back before the imports below ask the pool for theirs.
    auto connection = pool.acquire();
    connection->execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) INSERT INTO glossary_terms "
        "(id, project_id, term, created_at, updated_at) SELECT 'id' || i, 'p1', 'term' || i, 'c', 'u' FROM n");
  }
  // The names repeat after term49, and there is no header, so record n stands on line n.
  auto lines = [](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "term" + std::to_string(i % 50) + ",x\n";
    return text;
  };
  const std::string unclosed = lines(1233) + "\"broken,x\n";
  const std::string too_long = lines(1499) + std::string(61, 'x') + ",y\n";
  std::ofstream(folder / "new.csv", std::ios::binary) << "new one\n";
  struct Case {
    InterfaceLanguage language;
    std::string unclosed;
    std::string line_too_long;  // the start of the sentence
    std::string too_many;
  } cases[] = {
      {InterfaceLanguage::fr, "CSV, ligne 1\u202f234 : un guillemet n’est pas fermé", "CSV, ligne 1\u202f500 : ",
       "Un projet contient au plus 2\u202f000 termes"},
      {InterfaceLanguage::de, "CSV-Zeile 1.234: Ein Anführungszeichen wird nicht geschlossen", "CSV-Zeile 1.500: ",
       "Ein Projekt enthält höchstens 2.000 Begriffe"},
      {InterfaceLanguage::ja, "CSV の 1,234 行目：引用符が閉じていません", "CSV の 1,500 行目：",
       "1 つのプロジェクトに登録できる用語は 2,000 語までです"},
      {InterfaceLanguage::es, "Línea 1234 del CSV: una comilla no está cerrada", "Línea 1500 del CSV: ",
       "Un proyecto admite como máximo 2000 términos"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(interface_language_code(c.language)));
    EXPECT_EQ(read_glossary_csv(c.language, unclosed).error(), c.unclosed);
    EXPECT_TRUE(read_glossary_csv(c.language, too_long).error().starts_with(c.line_too_long))
        << read_glossary_csv(c.language, too_long).error();
    // The project already holds 2000 terms, so a single new one is refused. Nothing is stored by
    // the refusal, so each language meets the same full project.
    EXPECT_EQ(import_glossary_csv_file(c.language, pool, "p1", folder / "new.csv").error(), c.too_many);
  }
}

TEST(GlossaryCsv, a_file_with_a_broken_record_imports_nothing_and_names_its_line) {
  tovrinax::testing::GlossaryLibrary project;
  auto& folder = project.folder;
  auto& pool = project.pool;
  auto import = [&](std::string_view bytes) {
    std::ofstream(folder / "in.csv", std::ios::binary) << bytes;
    return import_glossary_csv_file(InterfaceLanguage::zh_tw, pool, "p1", folder / "in.csv");
  };
  std::string too_long(61, 'x');
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"正確寫法,常被聽錯成\r\n甘特圖,甘特途\r\n\"broken,x\r\nmore\r\n", "CSV 第 3 行：引號沒有結束"},
      {"正確寫法\r\nA,,,\"two\r\nlines\"\r\n\r\n" + too_long + ",y\r\n", "CSV 第 5 行：正確寫法最多 60 字"},
  };
  for (const auto& c : cases) {
    auto imported = import(c.text);
    ASSERT_FALSE(imported) << c.text;
    EXPECT_EQ(imported.error(), c.error);
  }
  // Both files had a good record before the broken one, and neither was stored.
  EXPECT_TRUE(list_glossary_terms(pool, "p1").value().empty());

  // A file that would take the project past 2000 terms stores none of them.
  {
    auto connection = pool.acquire();
    connection->execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1999) INSERT INTO glossary_terms "
        "(id, project_id, term, created_at, updated_at) SELECT 'id' || i, 'p1', 'term' || i, 'c', 'u' FROM n");
  }
  // term5 exists already and takes no new place, but the two new spellings would make 1999 + 2 =
  // 2001.
  EXPECT_EQ(import("new one\nterm5\nnew two\n").error(), "一個專案最多 2,000 個詞");
  EXPECT_EQ(list_glossary_terms(pool, "p1").value().size(), 1999u);
  // One new spelling reaches the limit of 2000 exactly and is accepted. term5 is not counted in
  // added.
  EXPECT_EQ(import("new one\nterm5\n")->added, 1u);
}

}  // namespace
}  // namespace tovrinax::glossary
