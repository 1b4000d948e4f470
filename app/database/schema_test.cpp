// The schema after all migrations, checked against testdata/schema_manifest.txt, and the behaviour
// that the table declarations cannot show: cascades, the search-queue triggers, constraints,
// seed rows and what the migrations do to the rows of an older database.
#include "database/database.hpp"
#include "database/migrator.hpp"
#include "testing/database_log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace tovrinax::database {
namespace {

using testing::TempDir;

// A fully migrated database in its own temporary folder, with one connection held for the whole
// test. The members are built in the order they are declared: the folder gives the manager its
// paths and the manager's pool gives the connection, so reordering them would use a member before
// it exists.
struct Db {
  Db() : manager(create_database_manager(dir / "meeting_minutes.sqlite", dir / "meeting_minutes.db")) {}
  ~Db() {
    // The destructor body runs before the members are destroyed, so the connection has to be given
    // back here by hand; otherwise it would still be held while the manager cleans up.
    connection.reset();
    manager->cleanup_database();
  }

  void exec(std::string_view sql) { (*connection)->execute_script(sql); }

  // Reads the first column of the first row, so it serves for any single integer and not just for
  // counts. The query must yield a row: count(*) does so even on an empty table, a plain SELECT
  // does not.
  std::int64_t count(std::string_view sql) {
    auto row = (*connection)->query(sql);
    EXPECT_TRUE(row.step()) << sql;
    return row.get<std::int64_t>(0);
  }

  // Collects the first column of every row in the query's order. Tests that need several columns
  // join them into one text in SQL, and put ifnull around those that may be null, because || with
  // a null operand makes the whole text null.
  std::vector<std::string> strings(std::string_view sql) {
    auto rows = (*connection)->query(sql);
    std::vector<std::string> found;
    while (rows.step()) found.push_back(rows.get<std::string>(0));
    return found;
  }

  // The error text of a statement that must fail, or "" when it succeeded.
  std::string failure(std::string_view sql) {
    // Only a DatabaseError counts as the expected failure; any other exception leaves this
    // function and fails the test. A script may hold several statements, so a case can prepare its
    // rows and provoke the error in one text.
    try {
      exec(sql);
      return "";
    } catch (const DatabaseError& error) {
      return error.what();
    }
  }

  // Sorted by id, so the expected lists do not depend on the order in which the triggers filed the
  // meetings. An id filed twice would show up twice.
  std::vector<std::string> queue() { return strings("SELECT meeting_id FROM search_dirty ORDER BY meeting_id"); }

  TempDir dir;
  std::shared_ptr<DatabaseManager> manager;
  std::optional<PooledConnection> connection{manager->pool()->acquire()};
};

// Inserting these meetings also fires the search-queue triggers. Tests that look at the queue
// therefore empty search_dirty afterwards, unless they want both meetings queued from the start.
constexpr std::string_view two_dated_meetings = R"(
INSERT INTO meetings (id, title, created_at, updated_at) VALUES
  ('m1', 'One', '2026-12-01T09:30:00+00:00', '2026-12-01T09:30:00+00:00'),
  ('m2', 'Two', '2026-12-02T09:30:00+00:00', '2026-12-02T09:30:00+00:00');
)";

// ---------------------------------------------------------------------------------------------
// The manifest

struct ColumnSpec {
  std::string name, type;
  bool not_null = false;
  std::string default_value;  // as SQL text; empty for none
  // 0 for a column outside the primary key, otherwise its place in the key counted from 1. A key
  // over two columns thus gives 1 and 2, and swapping them is noticed.
  int pk = 0;
  bool operator==(const ColumnSpec&) const = default;
};

// The columns keep their order in the index, since (a, b) and (b, a) serve different queries. For
// a partial index only the fact that it is partial is held, not its WHERE text.
struct IndexSpec {
  bool unique = false, partial = false;
  std::vector<std::string> columns;  // "name" or "name/COLLATION" when not BINARY
  bool operator==(const IndexSpec&) const = default;
};

// Columns are compared in the order of declaration, while indexes and foreign keys are sorted by
// their containers, so the order in which SQLite or the manifest lists them does not matter.
struct TableSpec {
  std::vector<ColumnSpec> columns;
  std::map<std::string, IndexSpec> indexes;
  // Held without names, because SQLite makes up the name of the index behind a UNIQUE constraint.
  // A multiset keeps two constraints over the same columns apart from one.
  std::multiset<std::vector<std::string>> unique_constraints;
  std::set<std::string> foreign_keys;  // "column table.column ON_DELETE"
};

// GoogleTest finds this operator through the argument's namespace and prints a differing column
// readably instead of as raw bytes. A key column id of type TEXT that is not null and has no
// default prints as "id TEXT nn pk1 =".
std::ostream& operator<<(std::ostream& out, const ColumnSpec& c) {
  return out << c.name << ' ' << c.type << (c.not_null ? " nn" : "") << " pk" << c.pk << " =" << c.default_value;
}
std::ostream& operator<<(std::ostream& out, const IndexSpec& i) {
  out << (i.unique ? "unique " : "") << (i.partial ? "partial " : "");
  for (const auto& c : i.columns) out << c << ' ';
  return out;
}

// Parses the manifest line by line into the same structures that read_table fills from a live
// database. The first word decides the kind of line: table, index, unique and fk are keywords, and
// any other word is a column name. Lines that describe a table must come after its table line,
// because the pointer to the current table is null until then.
std::map<std::string, TableSpec> read_manifest() {
  std::ifstream in(std::string(DATABASE_TESTDATA_DIR) + "/schema_manifest.txt");
  EXPECT_TRUE(in.good()) << "schema manifest missing";
  std::map<std::string, TableSpec> tables;
  // Points into the map. Entries of a std::map stay where they are when others are added, so the
  // pointer remains good until the next table line moves it.
  TableSpec* table = nullptr;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string first;
    // Blank lines and lines whose first word starts with # are skipped. Words are split at
    // whitespace, so indenting a line changes nothing.
    if (!(words >> first) || first.starts_with("#")) continue;
    std::vector<std::string> rest;
    for (std::string word; words >> word;) rest.push_back(word);
    if (first == "table") {
      // A missing word makes at() throw, which fails the test instead of filing details under an
      // empty name. The lookup creates the table's entry, so even a table without further lines is
      // expected to exist.
      table = &tables[rest.at(0)];
    } else if (first == "index") {
      IndexSpec index;
      // The words unique and partial may stand anywhere after the index name; all the others are
      // taken as its columns, in order. The line "index i unique a b/NOCASE" gives a unique index
      // over a and b, the second with the NOCASE collation.
      for (std::size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] == "unique") {
          index.unique = true;
        } else if (rest[i] == "partial") {
          index.partial = true;
        } else {
          index.columns.push_back(rest[i]);
        }
      }
      table->indexes[rest.at(0)] = index;
    } else if (first == "unique") {
      // The whole rest of the line is the column list, in the form read_table builds, including a
      // /COLLATION suffix where the collation is not BINARY.
      table->unique_constraints.insert(rest);
    } else if (first == "fk") {
      // Three words are joined with spaces to match the text that read_table puts together, for
      // example "meeting_id meetings.id CASCADE".
      table->foreign_keys.insert(rest.at(0) + ' ' + rest.at(1) + ' ' + rest.at(2));
    } else {
      ColumnSpec column{first, rest.at(0) == "-" ? "" : rest.at(0)};
      for (std::size_t i = 1; i < rest.size(); ++i) {
        if (rest[i] == "nn") {
          column.not_null = true;
        } else if (rest[i].starts_with("pk")) {
          // "pk" alone means a key's first or only column; "pk2" is cut after two characters and
          // read as the number 2, the second column of a composite key.
          column.pk = rest[i] == "pk" ? 1 : std::stoi(rest[i].substr(2));
        } else if (rest[i].starts_with("=")) {
          column.default_value = rest[i].substr(1);
        } else {
          // An unknown word fails the test, so a typing mistake in the manifest cannot quietly
          // drop a property from the comparison.
          ADD_FAILURE() << "manifest: unknown word " << rest[i];
        }
      }
      table->columns.push_back(column);
    }
  }
  return tables;
}

TableSpec read_table(Connection& connection, const std::string& name) {
  TableSpec table;
  // The quoted names are SQL keywords and need the quotes to be read as columns. Ordering by cid
  // gives the order of declaration, which is also the order of the manifest's column lines.
  auto columns = connection.query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid", name);
  while (columns.step()) {
    // A column without a default has a null dflt_value, which becomes the empty text that
    // ColumnSpec uses for none.
    table.columns.push_back({columns.get<std::string>(0), columns.get<std::string>(1), columns.get<bool>(2),
                             columns.get<std::optional<std::string>>(3).value_or(""), columns.get<int>(4)});
  }
  auto indexes = connection.query("SELECT name, \"unique\", origin, partial FROM pragma_index_list(?1)", name);
  while (indexes.step()) {
    auto index_name = indexes.get<std::string>(0);
    auto origin = indexes.get<std::string>(2);
    IndexSpec index{indexes.get<bool>(1), indexes.get<bool>(3)};
    auto keys = connection.query("SELECT name, coll FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno", index_name);
    while (keys.step()) {
      // An indexed expression has no column name, so it appears under a fixed word. The manifest
      // must use that word too, and a change inside the expression itself is not noticed here.
      auto column = keys.get<std::optional<std::string>>(0).value_or("(expression)");
      auto collation = keys.get<std::string>(1);
      // BINARY is SQLite's default collation and goes unmentioned; a column compared without
      // regard to case reads as "name/NOCASE".
      index.columns.push_back(collation == "BINARY" ? column : column + '/' + collation);
    }
    // Origin c is an index made by CREATE INDEX and is kept by name; u is one behind a UNIQUE
    // constraint and is kept by its columns alone. The remaining origin, pk, is skipped, since the
    // key is already recorded with the columns.
    if (origin == "c") table.indexes[index_name] = index;
    if (origin == "u") table.unique_constraints.insert(index.columns);
  }
  // Each row is one column of a foreign key with its target and its ON DELETE action. The action
  // is part of the text because the cascade tests depend on it; the ON UPDATE action is not read.
  auto keys = connection.query("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?1)", name);
  while (keys.step()) {
    table.foreign_keys.insert(keys.get<std::string>(0) + ' ' + keys.get<std::string>(1) + '.' + keys.get<std::string>(2) +
                              ' ' + keys.get<std::string>(3));
  }
  return table;
}

TEST(Schema, matches_the_manifest_table_by_table) {
  Db db;
  auto manifest = read_manifest();
  // Leaves out SQLite's own tables, the migration record, the tables that the full-text indexes
  // keep for themselves and the tables the program keeps beside the schema. The underscore is
  // escaped because LIKE would otherwise let it match any character. The virtual tables search_fts
  // and search_chars are not excluded, so the manifest has to name them.
  auto tables = db.strings(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
      "AND name NOT IN ('_schema_migrations', 'search_fts_data', 'search_fts_idx', 'search_fts_content', "
      "'search_fts_docsize', 'search_fts_config', 'search_chars_data', 'search_chars_idx', 'search_chars_content', "
      "'search_chars_docsize', 'search_chars_config', 'duration_changes', 'transcript_ends', 'transcript_ends_state', "
      "'transcript_ends_kept', "
      "'transcript_index_progress', 'transcript_trigrams', 'transcript_trigrams_data', 'transcript_trigrams_idx', "
      "'transcript_trigrams_config', 'transcript_gram_progress', 'transcript_gram_changes', 'transcript_grams', "
      "'transcript_grams_data', 'transcript_grams_idx', 'transcript_grams_config', 'text_index_rebuilds') ORDER BY name");
  // A new schema table has to be entered in the manifest and counted here. The fixed number also
  // catches a table that is dropped from both the schema and the manifest.
  EXPECT_EQ(tables.size(), 62u);
  std::vector<std::string> expected_names;
  for (const auto& [name, spec] : manifest) expected_names.push_back(name);
  // The query sorts names by their bytes, as does the map of the manifest, so the two lists can be
  // compared directly. A difference does not stop the test; the tables are still compared one by
  // one.
  EXPECT_EQ(tables, expected_names);

  for (const auto& [name, expected] : manifest) {
    // The first star opens the optional, the second leads from the pooled connection to the
    // Connection itself.
    auto actual = read_table(**db.connection, name);
    EXPECT_EQ(actual.columns, expected.columns) << "columns of " << name;
    EXPECT_EQ(actual.indexes, expected.indexes) << "indexes of " << name;
    EXPECT_EQ(actual.unique_constraints, expected.unique_constraints) << "unique constraints of " << name;
    EXPECT_EQ(actual.foreign_keys, expected.foreign_keys) << "foreign keys of " << name;
  }
}

TEST(Schema, has_the_fifteen_search_queue_triggers_and_sqlite_sequence) {
  Db db;
  // The list holds every trigger of the database in name order, including those kept beside the
  // schema, so a new trigger must be inserted at its sorted place. The fifteen in the test's name
  // are the search_dirty ones: insert, update and delete for each of five tables.
  EXPECT_EQ(db.strings("SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name"),
            (std::vector<std::string>{
                // The program's own change log of segment timing, beside the schema.
                "duration_changes_transcript_del", "duration_changes_transcript_ins", "duration_changes_transcript_upd",
                "search_dirty_meeting_del", "search_dirty_meeting_ins", "search_dirty_meeting_upd",
                "search_dirty_notes_del", "search_dirty_notes_ins", "search_dirty_notes_upd",
                "search_dirty_speaker_del", "search_dirty_speaker_ins", "search_dirty_speaker_upd",
                "search_dirty_summary_del", "search_dirty_summary_ins", "search_dirty_summary_upd",
                "search_dirty_transcript_del", "search_dirty_transcript_ins", "search_dirty_transcript_upd",
                // The meetings' end times kept beside the schema.
                "transcript_ends_keep_del", "transcript_ends_keep_ins", "transcript_ends_keep_upd",
                // The trigram index of the segment texts.
                "transcript_grams_del", "transcript_grams_ins", "transcript_grams_upd", "transcript_trigrams_del",
                "transcript_trigrams_ins", "transcript_trigrams_upd"}));
  // SQLite creates this table by itself as soon as a table with AUTOINCREMENT exists. The manifest
  // test filters it out with the other sqlite_ names, so it is checked here.
  EXPECT_EQ(db.count("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"), 1);
  EXPECT_TRUE(db.queue().empty()) << "a new database has nothing to index";
}

// A page of the meetings outside the trash, newest first, is read from the front of an index; a
// plan that sorts the whole library for it makes the page as slow as the library is large. The
// planner has no statistics here, as in a user's library.
TEST(Schema, reads_a_page_of_the_meeting_list_in_order_from_an_index) {
  Db db;
  // EXPLAIN QUERY PLAN returns the planner's steps without running the statement. The readable
  // text of a step is in its fourth column, and the steps are joined so that one search covers the
  // whole plan.
  auto plan = [&](std::string_view sql) {
    std::string steps;
    auto rows = (*db.connection)->query("EXPLAIN QUERY PLAN " + std::string(sql));
    while (rows.step()) steps += rows.get<std::string>(3) + "; ";
    return steps;
  };
  // The first query skips 900 rows before its page. The second keeps the meetings that belong to
  // no project: the LEFT JOIN yields a null project_id for them, and the join must not cost the
  // query its index order.
  for (std::string_view page : {
           "SELECT m.id FROM meetings m WHERE m.deleted_at IS NULL ORDER BY m.created_at DESC, m.id DESC LIMIT 20 OFFSET 900",
           "SELECT m.id FROM meetings m LEFT JOIN project_meetings pm ON pm.meeting_id = m.id "
           "WHERE m.deleted_at IS NULL AND pm.project_id IS NULL ORDER BY m.created_at DESC, m.id DESC LIMIT 20",
       }) {
    auto steps = plan(page);
    // Naming the index is not enough, as SQLite could use it for the filter and still sort
    // afterwards. Such a sort shows in the plan as a temporary B-tree, so that must be absent as
    // well.
    EXPECT_NE(steps.find("idx_meetings_listed"), std::string::npos) << steps;
    EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << steps;
  }
}

// Every start closes the summary runs that a closed program cut off, and the home page asks for
// the meetings whose summary was made online: both are found from an index, as a read of every
// meeting's summary for the few it looks for made each as slow as the library is large.
TEST(Schema, finds_summaries_by_status_and_source_from_an_index) {
  Db db;
  // SQLite uses an index on an expression only when the query writes the same expression. These
  // statements must therefore stay word for word in step with the program's queries and the
  // indexes; a different but equal form of LOWER(status) or of the CASE would fall back to a scan.
  // The CASE keeps json_extract away from texts that are not JSON, on which it would raise an
  // error.
  const std::vector<std::pair<std::string_view, std::string_view>> lookups = {
      {"UPDATE summary_processes SET status = 'failed' "
       "WHERE LOWER(status) IN ('pending', 'processing', 'summarizing', 'regenerating', 'started')",
       "idx_summary_processes_status"},
      {"SELECT meeting_id FROM summary_processes "
       "WHERE CASE WHEN json_valid(result) THEN json_extract(result, '$.source') END = 'cloud' ORDER BY meeting_id",
       "idx_summary_processes_source"},
  };
  for (const auto& [sql, index] : lookups) {
    std::string steps;
    auto rows = (*db.connection)->query("EXPLAIN QUERY PLAN " + std::string(sql));
    while (rows.step()) steps += rows.get<std::string>(3) + "; ";
    EXPECT_NE(steps.find(index), std::string::npos) << steps;
    // A pass over an entire index also names that index, but as a SCAN. Only a SEARCH goes
    // straight to the matching entries, so the word SCAN must not occur at all.
    EXPECT_EQ(steps.find("SCAN"), std::string::npos) << steps;
    EXPECT_EQ(steps.find("TEMP B-TREE"), std::string::npos) << steps;
  }
}

TEST(Schema, is_built_by_the_listed_migrations_in_order_each_with_lf_line_ends_and_its_checksum) {
  // Each new migration must be added here with its version and description, at the place where it
  // runs. Changing, removing or reordering an entry that is already listed makes the comparison at
  // the end fail.
  const std::vector<std::pair<std::int64_t, std::string>> listed = {
      {20250916100000, "initial schema"},
      {20250920155811, "add openrouter api key"},
      {20251006000000, "add audio sync fields"},
      {20251010153942, "add ollama endpoint"},
      {20251101000000, "add summary backup"},
      {20251105120000, "add custom openai config"},
      {20251110000001, "add speaker field"},
      {20251223000000, "add meeting notes"},
      {20251229000000, "add gemini api key"},
      {20260601000000, "add speakers table"},
      {20260701000000, "add voiceprints and diarization"},
      {20260702000000, "add rejected suggestions"},
      {20261122000000, "add meeting search"},
      {20261123000000, "add projects"},
      {20261124000000, "add meeting copilot"},
      {20261125000000, "add notes enrichment"},
      {20261126000000, "add recipe runs"},
      {20261127000000, "add transcript trash"},
      {20261128000000, "add project glossary"},
      {20261129000000, "add summary translations"},
      {20261130000000, "add calendars"},
      {20261201000000, "add auto classify"},
      {20261202000000, "add meeting trash"},
      {20261203000000, "add transcript language"},
      {20261204000000, "add meeting title source"},
      {20261205000000, "add watch folders"},
      {20261206000000, "live notes search"},
      {20261207000000, "add meeting usage"},
      {20261208000000, "add sync fields"},
      {20261209000000, "add recording parts"},
      {20261210000000, "add workspace fields"},
      {20261211000000, "add collab local"},
      {20261212000000, "add transcript split from"},
      {20261213000000, "add share level"},
      {20261214000000, "add summary other"},
      {20261215000000, "add share default"},
      {20261216000000, "add summary sync"},
      {20261218093000, "add meeting time form index"},
      {20261219000000, "search lines and term lists"},
      {20261229100000, "search term postings"},
      {20261230040000, "add calendar written start"},
      {20261230120000, "add search taken"},
      {20261231000000, "add meeting list index"},
      {20261231090000, "add summary lookup indexes"},
      {20261231100000, "add recorded meeting index"},
      {20261231120000, "add search totals"},
      {20270102010000, "search words whole"},
      {20270102210000, "search marks kept"},
      {20270103170000, "search korean lines spaced"},
  };
  std::vector<std::pair<std::int64_t, std::string>> compiled;
  for (const auto& migration : migrations()) {
    compiled.emplace_back(migration.version, migration.description);
    // A carriage return would change the checksum of a migration whose statements are the same, so
    // the SQL must have the same line ends on every platform it is built on.
    EXPECT_EQ(migration.sql.find('\r'), std::string::npos) << migration.version << " must use LF line ends";
    // The checksum is computed again from the SQL text, so the stored value cannot go stale when
    // the text is edited.
    EXPECT_EQ(migration.checksum, sha384(migration.sql));
  }
  EXPECT_EQ(compiled, listed);
}

TEST(Schema, seeds_the_eight_builtin_meeting_types_in_order) {
  Db db;
  // One text per row keeps the expected list short. auto_recipe_id is null in every seeded row and
  // is written out as NULL, as it would otherwise turn the whole joined text into null.
  EXPECT_EQ(db.strings("SELECT id || '|' || name || '|' || template_id || '|' || ifnull(auto_recipe_id, 'NULL') || '|' || "
                       "builtin || '|' || position FROM meeting_types ORDER BY position"),
            (std::vector<std::string>{
                "general|一般會議|standard_meeting|NULL|1|0",
                "standup|站立會議|daily_standup|NULL|1|1",
                "project_sync|專案同步|project_sync|NULL|1|2",
                "client|客戶／業務會議|sales_marketing_client_call|NULL|1|3",
                "retro|回顧會議|retrospective|NULL|1|4",
                "interview|面試|standard_meeting|NULL|1|5",
                "one_on_one|一對一|standard_meeting|NULL|1|6",
                "training|訓練／課程|standard_meeting|NULL|1|7",
            }));
}

// ---------------------------------------------------------------------------------------------
// Cascades

struct OwnedRow {
  // A table and a statement that adds exactly one row to it for m1. The tests count the whole
  // table and expect 1 before the deletion and 0 after it, so a second row for another meeting
  // would break them.
  std::string table;
  std::string insert;
};

// One row hung on meeting m1 in every table that refers to meetings.
const std::vector<OwnedRow> rows_of_m1 = {
    {"transcripts", "INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t1', 'm1', 'hi', '00:00')"},
    {"summary_processes",
     "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at) VALUES ('m1', 'PENDING', 'c', 'u')"},
    {"transcript_chunks",
     "INSERT INTO transcript_chunks (meeting_id, transcript_text, model, model_name, created_at) VALUES ('m1', 't', 'm', 'n', 'c')"},
    {"speakers", "INSERT INTO speakers (meeting_id, speaker_key, display_name) VALUES ('m1', 'mic', 'Ann')"},
    {"diarization_runs",
     "INSERT INTO diarization_runs (meeting_id, status, engine, embedding_model, source_channel) VALUES ('m1', 'done', 'e', "
     "'m', 'mixed')"},
    {"rejected_suggestions", "INSERT INTO rejected_suggestions (meeting_id, speaker_key, voiceprint_id) VALUES ('m1', 'mic', 'v')"},
    {"project_meetings", "INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES ('m1', 'p1', 'a')"},
    {"transcript_corrections",
     "INSERT INTO transcript_corrections (meeting_id, transcript_id, original, corrected, kind, created_at) VALUES ('m1', "
     "'t1', 'a', 'b', 'replace', 'c')"},
    {"glossary_meeting_state",
     "INSERT INTO glossary_meeting_state (meeting_id, project_id, fingerprint, updated_at) VALUES ('m1', 'p1', 'f', 'u')"},
    {"meeting_calendar_links", "INSERT INTO meeting_calendar_links (meeting_id, created_at) VALUES ('m1', 'c')"},
    {"meeting_classification",
     "INSERT INTO meeting_classification (meeting_id, project_id, created_at, updated_at) VALUES ('m1', 'p1', 'c', 'u')"},
    {"meeting_tags", "INSERT INTO meeting_tags (meeting_id, tag_id, source) VALUES ('m1', 'g1', 'manual')"},
    {"classification_feedback",
     "INSERT INTO classification_feedback (meeting_id, project_id, created_at) VALUES ('m1', 'p1', 'c')"},
    {"meeting_notes", "INSERT INTO meeting_notes (meeting_id, notes_markdown, created_at, updated_at) VALUES ('m1', 'n', 'c', 'u')"},
    {"meeting_copilot", "INSERT INTO meeting_copilot (meeting_id, data_json, updated_at) VALUES ('m1', '{}', 'u')"},
    {"meeting_notes_enrichment",
     "INSERT INTO meeting_notes_enrichment (meeting_id, status, data_json, updated_at) VALUES ('m1', 'running', '{}', 'u')"},
    {"summary_translations",
     "INSERT INTO summary_translations (meeting_id, language, status, created_at, updated_at) VALUES ('m1', 'en', 'running', "
     "'c', 'u')"},
    {"recipe_runs",
     "INSERT INTO recipe_runs (id, recipe_id, recipe_name, meeting_id, output, created_at) VALUES ('r1', 'x', 'X', 'm1', 'o', "
     "'c')"},
    {"transcript_trash",
     "INSERT INTO transcript_trash (transcript_id, meeting_id, row_json, text, deleted_at) VALUES ('t9', 'm1', '{}', 'x', 'd')"},
    {"transcript_edits",
     "INSERT INTO transcript_edits (transcript_id, meeting_id, original_text, edited_at) VALUES ('t1', 'm1', 'o', 'e')"},
    {"recording_parts",
     "INSERT INTO recording_parts (meeting_id, part_index, offset_seconds, duration_seconds, started_at, origin, created_at) "
     "VALUES ('m1', 1, 0, 10, 's', 'record', 'c')"},
    {"meeting_prior_summaries",
     "INSERT INTO meeting_prior_summaries (id, meeting_id, reason, summary_json, created_at) VALUES ('ps', 'm1', 'merge', "
     "'{}', 'c')"},
    {"meeting_usage",
     "INSERT INTO meeting_usage (meeting_id, task, device, created_at) VALUES ('m1', 'summary', 'llm', 'c')"},
    {"meeting_participants", "INSERT INTO meeting_participants (id, meeting_id, created_at) VALUES ('pa', 'm1', 'c')"},
    {"bookmarks", "INSERT INTO bookmarks (id, meeting_id, start_ms, created_at) VALUES ('b1', 'm1', 0, 'c')"},
    {"clips", "INSERT INTO clips (id, meeting_id, start_ms, end_ms, title, created_at) VALUES ('c1', 'm1', 0, 5, 'c', 'c')"},
    {"action_items",
     "INSERT INTO action_items (id, meeting_id, text, created_at, updated_at) VALUES ('a1', 'm1', 'do', 'c', 'u')"},
};

// Rows that name m1 or project p1 without a reference and outlive their deletion.
constexpr std::string_view unreferenced_rows = R"(
INSERT INTO project_versions (project_id, seq, meeting_id, meeting_date, summary_fingerprint, items_json, update_json, created_at)
  VALUES ('p1', 1, 'm1', 'd', 'f', '[]', '{}', 'c');
INSERT INTO watch_imports (id, folder_id, hash, file_name, source_path, meeting_id, status, created_at, updated_at)
  VALUES ('w1', 'f1', 'h', 'a.wav', '/a.wav', 'm1', 'done', 'c', 'u');
INSERT INTO voiceprints (id, display_name) VALUES ('v1', 'Ann');
INSERT INTO voiceprint_samples (id, voiceprint_id, embedding_model, embedding_dim, embedding, speech_seconds, origin, source_meeting_id, source_speaker_key)
  VALUES ('s1', 'v1', 'e', 1, x'00000000', 3.0, 'rename', 'm1', 'mic');
INSERT INTO meeting_merges (id, primary_id, secondary_id, snapshot_json, files_created, created_at, expires_at)
  VALUES ('mg', 'm1', 'm2', '{}', '[]', 'c', 'e');
INSERT INTO ask_threads (id, scope, title, created_at) VALUES ('th', 'all', 'q', 'c');
INSERT INTO ask_messages (id, thread_id, role, content, cited_meeting_ids, created_at) VALUES ('am', 'th', 'assistant', 'a', '["m1"]', 'c');
INSERT INTO search_chunks (meeting_id, kind, seq, text) VALUES ('m1', 'transcript', 0, 'hi');
)";

// A database in which m1 has a row in each dependent table, as well as rows elsewhere that merely
// mention its id. Db's constructor has already run, so the schema and the connection are ready
// when the rows go in.
struct CascadeDb : Db {
  CascadeDb() {
    exec(two_dated_meetings);
    // The project and the tag come before the rows of m1, because project_meetings and
    // meeting_tags refer to them and would be refused without them.
    exec("INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p1', 'P', 'c', 'u');"
         "INSERT INTO tags (id, name, created_at) VALUES ('g1', 'work', 'c');");
    for (const auto& row : rows_of_m1) exec(row.insert);
    exec(unreferenced_rows);
  }
};

TEST(Cascades, deleting_a_meeting_removes_every_row_hung_on_it_and_nothing_else) {
  CascadeDb db;
  // Asks the schema itself which tables have a foreign key to meetings, so the test does not rely
  // on its own list being complete.
  std::set<std::string> referring = {};
  for (const auto& table : db.strings("SELECT name FROM sqlite_master WHERE type = 'table'")) {
    if (db.count("SELECT count(*) FROM pragma_foreign_key_list('" + table + "') WHERE \"table\" = 'meetings'") > 0) {
      referring.insert(table);
    }
  }
  std::set<std::string> covered;
  for (const auto& row : rows_of_m1) {
    covered.insert(row.table);
    // Confirms that the row is there before the deletion; without this, a count of 0 afterwards
    // would prove nothing.
    EXPECT_EQ(db.count("SELECT count(*) FROM " + row.table), 1) << row.table;
  }
  // Fails as soon as a migration adds a table that refers to meetings, until rows_of_m1 has a row
  // for it. It also fails for a listed table whose reference has been lost.
  EXPECT_EQ(covered, referring) << "every table that refers to meetings is part of this test";

  db.exec("DELETE FROM meetings WHERE id = 'm1'");
  for (const auto& row : rows_of_m1) EXPECT_EQ(db.count("SELECT count(*) FROM " + row.table), 0) << row.table;
  // Each of these tables must end with one row. In meetings it is m2, the only one left of the
  // two; in projects it is p1; in the others it is the row that names m1 by its id alone.
  for (std::string_view kept : {"meetings", "project_versions", "watch_imports", "voiceprint_samples", "meeting_merges",
                                "ask_messages", "search_chunks", "projects"}) {
    EXPECT_EQ(db.count("SELECT count(*) FROM " + std::string(kept)), 1) << kept << " must outlive the meeting";
  }
}

TEST(Cascades, deleting_a_project_removes_its_rows_but_not_its_meetings) {
  CascadeDb db;
  // Adds rows that hang on the project rather than on a meeting. The recipe run r2 belongs to p1,
  // while r1, made by CascadeDb, belongs to m1 and has no project.
  db.exec(R"(
    INSERT INTO project_item_overrides (project_id, item_id, status, updated_at) VALUES ('p1', 'i1', 'done', 'u');
    INSERT INTO glossary_terms (id, project_id, term, created_at, updated_at) VALUES ('gt', 'p1', 'Mirola', 'c', 'u');
    INSERT INTO glossary_exceptions (project_id, original, corrected, created_at) VALUES ('p1', 'a', 'b', 'c');
    INSERT INTO calendar_project_rules (id, pattern, project_id) VALUES ('cr', 'Sync', 'p1');
    INSERT INTO calendar_series_projects (uid, project_id, updated_at) VALUES ('uid', 'p1', 'u');
    INSERT INTO recipe_runs (id, recipe_id, recipe_name, project_id, output, created_at) VALUES ('r2', 'x', 'X', 'p1', 'o', 'c');
    INSERT INTO watch_folders (id, source_path, dest_path, project_id, language, created_at, updated_at)
      VALUES ('wf', '/in', '/out', 'p1', 'en', 'c', 'u');
  )");
  db.exec("DELETE FROM projects WHERE id = 'p1'");
  // project_versions goes with its project here, though the same row stays when its meeting is
  // deleted: only its project_id is a reference, its meeting_id is a plain value.
  for (std::string_view gone : {"project_meetings", "project_versions", "project_item_overrides", "glossary_terms",
                                "glossary_exceptions", "calendar_project_rules", "calendar_series_projects"}) {
    EXPECT_EQ(db.count("SELECT count(*) FROM " + std::string(gone)), 0) << gone;
  }
  // Filtered by project, because r1 stays in the table with its meeting and an unfiltered count
  // would be 1.
  EXPECT_EQ(db.count("SELECT count(*) FROM recipe_runs WHERE project_id = 'p1'"), 0);
  EXPECT_EQ(db.count("SELECT count(*) FROM meetings"), 2);
  // This row and the two below still hold the id of the deleted project. No reference ties them to
  // it, so code that reads these tables has to expect a project_id without a project.
  EXPECT_EQ(db.count("SELECT count(*) FROM meeting_classification WHERE project_id = 'p1'"), 1);
  EXPECT_EQ(db.count("SELECT count(*) FROM glossary_meeting_state WHERE project_id = 'p1'"), 1);
  EXPECT_EQ(db.count("SELECT count(*) FROM watch_folders WHERE project_id = 'p1'"), 1);
}

TEST(Cascades, other_parents_take_their_children_along) {
  struct Case {
    // The statements of one case: extra rows, the deletion of the parent, a count that must then
    // be 0 and a count that must still be 1. An empty setup simply runs nothing.
    std::string setup, parent_delete, child_count, kept_count;
  };
  // The kept counts mark where a cascade must stop: a voiceprint leaves the speakers alone, a tag
  // or a question thread leaves the meeting. The calendar case shows that a meeting's link keeps
  // the id of a calendar that no longer exists.
  std::vector<Case> cases = {
      {"", "DELETE FROM voiceprints WHERE id = 'v1'", "SELECT count(*) FROM voiceprint_samples",
       "SELECT count(*) FROM speakers"},
      {"INSERT INTO calendars (id, name, source, created_at) VALUES ('cal', 'Work', 'url', 'c');"
       "INSERT INTO calendar_events (calendar_id, uid, start_utc, end_utc, title) VALUES ('cal', 'u', 's', 'e', 'Sync');"
       "UPDATE meeting_calendar_links SET calendar_id = 'cal' WHERE meeting_id = 'm1';",
       "DELETE FROM calendars WHERE id = 'cal'", "SELECT count(*) FROM calendar_events",
       "SELECT count(*) FROM meeting_calendar_links WHERE calendar_id = 'cal'"},
      {"", "DELETE FROM tags WHERE id = 'g1'", "SELECT count(*) FROM meeting_tags", "SELECT count(*) FROM meetings WHERE id = 'm1'"},
      {"", "DELETE FROM ask_threads WHERE id = 'th'", "SELECT count(*) FROM ask_messages",
       "SELECT count(*) FROM meetings WHERE id = 'm1'"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so one deletion cannot remove rows that a later case counts on.
    CascadeDb db;
    db.exec(c.setup);
    db.exec(c.parent_delete);
    EXPECT_EQ(db.count(c.child_count), 0) << c.parent_delete;
    EXPECT_EQ(db.count(c.kept_count), 1) << c.parent_delete;
  }
}

// ---------------------------------------------------------------------------------------------
// The search queue

TEST(SearchQueue, queues_a_meeting_once_however_often_its_transcript_is_written) {
  Db db;
  db.exec(two_dated_meetings);
  // Inserting the meetings has queued both. Without this, the test could not tell whether the
  // writes below queue m1, and m2 would be in the result.
  db.exec("DELETE FROM search_dirty");
  db.exec("INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t1', 'm1', 'a', '0')");
  db.exec("INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t2', 'm1', 'b', '1')");
  // This and the next statement write t1 again in two ways: REPLACE removes the old row and
  // inserts a new one, while the upsert turns into an UPDATE. Together with the two plain inserts
  // that makes four writes and still one queue entry.
  db.exec("INSERT OR REPLACE INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t1', 'm1', 'c', '0')");
  db.exec("INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t1', 'm1', 'd', '0') "
          "ON CONFLICT(id) DO UPDATE SET transcript = excluded.transcript");
  EXPECT_EQ(db.queue(), std::vector<std::string>{"m1"});
}

TEST(SearchQueue, writes_to_an_already_queued_meeting_succeed_under_upserts_and_replaces) {
  Db db;
  db.exec(two_dated_meetings);  // both queued by the meeting insert
  // In SQLite the conflict rule of the outer statement replaces the one written inside a trigger.
  // A trigger that relied on INSERT OR IGNORE to skip a queued meeting would fail under an upsert,
  // so the triggers need another way to avoid the duplicate. The statements run in turn on one
  // database, with m1 queued throughout.
  for (std::string_view sql : {
           "INSERT OR REPLACE INTO meetings (id, title, created_at, updated_at) VALUES ('m1', 'New', 'c', 'u')",
           "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES ('m1', 'PENDING', 'c', "
           "'u', 'r') ON CONFLICT(meeting_id) DO UPDATE SET result = excluded.result",
           "INSERT OR REPLACE INTO summary_processes (meeting_id, status, created_at, updated_at) VALUES ('m1', 'x', 'c', 'u')",
           "INSERT OR REPLACE INTO meeting_notes (meeting_id, notes_markdown, created_at, updated_at) VALUES ('m1', 'n', 'c', "
           "'u')",
           "INSERT INTO speakers (meeting_id, speaker_key, display_name) VALUES ('m1', 'mic', 'A') "
           "ON CONFLICT(meeting_id, speaker_key) DO UPDATE SET display_name = excluded.display_name",
           "INSERT OR REPLACE INTO speakers (meeting_id, speaker_key, display_name) VALUES ('m1', 'mic', 'B')",
       }) {
    EXPECT_EQ(db.failure(sql), "") << sql;
  }
  // Besides raising no error, the writes must leave one entry for each meeting.
  EXPECT_EQ(db.queue(), (std::vector<std::string>{"m1", "m2"}));
}

TEST(SearchQueue, queues_exactly_the_meetings_a_write_touches) {
  // One write and the ids it must leave in the queue. They are listed in ascending order, because
  // queue() sorts them; an empty list means the write must queue nothing.
  struct Case {
    std::string write;
    std::vector<std::string> queued;
  };
  // A change queues its meeting when it touches something the triggers watch, such as a title, a
  // segment's text, speaker or times, a summary's result or a speaker's name. Changes to sharing,
  // status or language do not. Moving a segment from m1 to m2 queues both. The last case also
  // shows that the id of a deleted meeting stays queued after its row is gone.
  std::vector<Case> cases = {
      {"UPDATE meetings SET title = 'Renamed' WHERE id = 'm1'", {"m1"}},
      {"UPDATE meetings SET created_at = 'x' WHERE id = 'm1'", {"m1"}},
      {"UPDATE meetings SET share_level = 2, updated_at = 'x', folder_path = '/f' WHERE id = 'm1'", {}},
      {"UPDATE transcripts SET meeting_id = 'm2' WHERE id = 't1'", {"m1", "m2"}},
      {"UPDATE transcripts SET transcript = 'x' WHERE id = 't1'", {"m1"}},
      {"UPDATE transcripts SET speaker = 'mic:1' WHERE id = 't1'", {"m1"}},
      {"UPDATE transcripts SET audio_start_time = 1.5 WHERE id = 't1'", {"m1"}},
      {"UPDATE transcripts SET audio_end_time = 2.5 WHERE id = 't1'", {"m1"}},
      {"UPDATE transcripts SET language = 'en', speaker_conf = 0.9, part_index = 2 WHERE id = 't1'", {}},
      {"DELETE FROM transcripts WHERE id = 't1'", {"m1"}},
      {"INSERT INTO summary_processes (meeting_id, status, created_at, updated_at) VALUES ('m2', 'PENDING', 'c', 'u')", {"m2"}},
      {"UPDATE summary_processes SET result = '{}' WHERE meeting_id = 'm1'", {"m1"}},
      {"UPDATE summary_processes SET status = 'completed', error = NULL WHERE meeting_id = 'm1'", {}},
      {"DELETE FROM summary_processes WHERE meeting_id = 'm1'", {"m1"}},
      {"INSERT INTO meeting_notes (meeting_id, created_at, updated_at) VALUES ('m2', 'c', 'u')", {"m2"}},
      {"UPDATE meeting_notes SET notes_markdown = 'x' WHERE meeting_id = 'm1'", {"m1"}},
      {"UPDATE meeting_notes SET notes_json = '{}' WHERE meeting_id = 'm1'", {}},
      {"DELETE FROM meeting_notes WHERE meeting_id = 'm1'", {"m1"}},
      {"INSERT INTO speakers (meeting_id, speaker_key) VALUES ('m2', 'system')", {"m2"}},
      {"UPDATE speakers SET display_name = 'Bo' WHERE meeting_id = 'm1'", {"m1"}},
      {"UPDATE speakers SET match_state = 'auto' WHERE meeting_id = 'm1'", {}},
      {"DELETE FROM speakers WHERE meeting_id = 'm1'", {"m1"}},
      {"INSERT INTO meeting_copilot (meeting_id, data_json, updated_at) VALUES ('m2', '{}', 'u')", {}},
      {"DELETE FROM meetings WHERE id = 'm1'", {"m1"}},  // once, though the cascade deletes four more rows
  };
  for (const auto& c : cases) {
    Db db;
    db.exec(two_dated_meetings);
    // Gives m1 one row in each of the four watched tables besides meetings, so the updates and
    // deletes have something to act on. Emptying the queue last leaves only what the tested write
    // adds.
    db.exec(R"(
      INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t1', 'm1', 'a', '0');
      INSERT INTO summary_processes (meeting_id, status, created_at, updated_at) VALUES ('m1', 'PENDING', 'c', 'u');
      INSERT INTO meeting_notes (meeting_id, notes_markdown, created_at, updated_at) VALUES ('m1', 'n', 'c', 'u');
      INSERT INTO speakers (meeting_id, speaker_key, display_name) VALUES ('m1', 'mic', 'Ann');
      DELETE FROM search_dirty;
    )");
    db.exec(c.write);
    EXPECT_EQ(db.queue(), c.queued) << c.write;
  }
}

TEST(SearchQueue, full_text_index_ignores_diacritics) {
  Db db;
  // Accents stand only in the stored text and not in the searches, so the match depends on the
  // index's tokenizer removing them. Body and title are tried separately, the second through a
  // column filter.
  db.exec("INSERT INTO search_fts (rowid, body, title) VALUES (7, 'café résumé', 'naïve')");
  // The value read is the rowid 7 and not a number of hits. If nothing matched there would be no
  // row, and count() would report that.
  EXPECT_EQ(db.count("SELECT rowid FROM search_fts WHERE search_fts MATCH 'cafe'"), 7);
  EXPECT_EQ(db.count("SELECT rowid FROM search_fts WHERE search_fts MATCH 'title:naive'"), 7);
}

// ---------------------------------------------------------------------------------------------
// Constraints and defaults

TEST(Constraints, refuse_what_the_schema_forbids) {
  struct Case {
    std::string write;
    std::string error;  // "" when the write must succeed
  };
  // Limits are tried on both sides: share_level refuses 0 and 6 but takes 5, and share_default
  // takes the id 1 but not 2. Tag and voiceprint names clash even when only their case differs.
  // Two voice samples from the same meeting and speaker clash whatever their origin, while
  // enrolled samples, which name no source, may repeat.
  std::vector<Case> cases = {
      {"INSERT INTO transcripts (id, meeting_id, transcript, timestamp) VALUES ('t', 'missing', 'a', '0')",
       "error returned from database: (code: 787) FOREIGN KEY constraint failed"},
      {"UPDATE meetings SET share_level = 0 WHERE id = 'm1'", "CHECK constraint failed"},
      {"UPDATE meetings SET share_level = 6 WHERE id = 'm1'", "CHECK constraint failed"},
      {"UPDATE meetings SET share_level = 5 WHERE id = 'm1'", ""},
      {"INSERT INTO share_default (id, level) VALUES (2, 1)", "CHECK constraint failed"},
      {"INSERT INTO share_default (id, level) VALUES (1, 3)", ""},
      {"INSERT INTO tags (id, name, created_at) VALUES ('a', 'Work', 'c'), ('b', 'WORK', 'c')",
       "UNIQUE constraint failed: tags.name"},
      {"INSERT INTO voiceprints (id, display_name) VALUES ('a', 'Ann'), ('b', 'aNN')", "UNIQUE constraint failed"},
      {"INSERT INTO projects (id, name, created_at, updated_at) VALUES ('p', 'P', 'c', 'u');"
       "INSERT INTO glossary_terms (id, project_id, term, created_at, updated_at) VALUES ('a', 'p', 'Mirola', 'c', 'u'), "
       "('b', 'p', 'Mirola', 'c', 'u')",
       "UNIQUE constraint failed: glossary_terms.project_id, glossary_terms.term"},
      {"INSERT INTO voiceprints (id, display_name) VALUES ('v', 'Ann');"
       "INSERT INTO voiceprint_samples (id, voiceprint_id, embedding_model, embedding_dim, embedding, speech_seconds, origin, "
       "source_meeting_id, source_speaker_key) VALUES ('a', 'v', 'e', 1, x'00', 1, 'rename', 'm1', 'mic'), "
       "('b', 'v', 'e', 1, x'00', 1, 'confirm', 'm1', 'mic')",
       "UNIQUE constraint failed"},
      {"INSERT INTO voiceprints (id, display_name) VALUES ('v', 'Ann');"
       "INSERT INTO voiceprint_samples (id, voiceprint_id, embedding_model, embedding_dim, embedding, speech_seconds, origin) "
       "VALUES ('a', 'v', 'e', 1, x'00', 1, 'enroll'), ('b', 'v', 'e', 1, x'00', 1, 'enroll')",
       ""},
  };
  for (const auto& c : cases) {
    Db db;
    db.exec(two_dated_meetings);
    // A case with several statements relies on the earlier ones succeeding. The expected text
    // names the constraint, so a failure of another kind in the preparation would not pass for the
    // right one.
    auto error = db.failure(c.write);
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.write;
    } else {
      // Only part of the message has to match, so most cases leave out the prefix with the error
      // code, which the foreign key case spells out.
      EXPECT_NE(error.find(c.error), std::string::npos) << c.write << " gave: " << error;
    }
  }
}

TEST(Constraints, fill_the_declared_defaults) {
  Db db;
  db.exec(two_dated_meetings);
  db.exec("INSERT INTO speakers (meeting_id, speaker_key) VALUES ('m1', 'mic')");
  // The insert named none of these three columns, so the values come from the declarations: the
  // lowest share level, not confirmed and not marked to be kept short.
  EXPECT_EQ(db.strings("SELECT share_level || '|' || share_confirmed || '|' || keep_short FROM meetings WHERE id = 'm1'"),
            std::vector<std::string>{"1|0|0"});
  auto created = db.strings("SELECT created_at FROM speakers");
  ASSERT_EQ(created.size(), 1u);
  // The time itself differs on each run, so only its form is checked: 19 characters with a space
  // at index 10, where the ISO form has a T. Times in both forms therefore occur in the database.
  EXPECT_EQ(created[0].size(), std::string_view("2026-12-01 09:30:00").size()) << created[0];
  EXPECT_EQ(created[0][10], ' ') << "SQLite's own time-stamp form";
}

// ---------------------------------------------------------------------------------------------
// What the migrations do to an older database

// A database migrated up to, but not including, `stop_before`, then given `rows`, then migrated
// fully (or through `until`).
struct UpgradeCase {
  // Version of the migration under test. It must be one of migrations(), and the rows are written
  // just before it runs.
  std::int64_t stop_before;
  // Runs against the older schema, so it may use only tables and columns that exist at that point.
  std::string rows;
  std::string query;
  std::vector<std::string> expected;
  // The last migration to run, itself included. It is set when a later one would hide the effect:
  // the live notes migration queues only m2, but a later migration queues every meeting.
  std::optional<std::int64_t> until = std::nullopt;
};

TEST(Upgrade, keeps_and_completes_the_rows_of_an_older_database) {
  // Joined texts make nulls and new columns visible. "m110-" is meeting m1 with share_level 1,
  // share_confirmed 0 and no share_emails. In the settings case the final NULL is the key column
  // added later. In the meeting_types case the table already exists with a changed general row: it
  // keeps its name Mine and position 9, and only the other seven types are added.
  std::vector<UpgradeCase> cases = {
      {20250920155811,
       "INSERT INTO settings VALUES ('1', 'ollama', 'llama3', 'large-v3', 'g', 'o', 'a', 'ol'), "
       "('2', 'groq', 'm', 'small', NULL, NULL, NULL, NULL)",
       "SELECT id || provider || model || whisperModel || ifnull(groqApiKey, '-') || ifnull(openaiApiKey, '-') || "
       "ifnull(anthropicApiKey, '-') || ifnull(ollamaApiKey, '-') || ifnull(openRouterApiKey, 'NULL') FROM settings ORDER BY id",
       {"1ollamallama3large-v3goaolNULL", "2groqmsmall----NULL"}},
      {20261122000000, std::string(two_dated_meetings), "SELECT meeting_id FROM search_dirty ORDER BY meeting_id", {"m1", "m2"}},
      {20261206000000,
       std::string(two_dated_meetings) +
           "DELETE FROM search_dirty; INSERT INTO meeting_copilot (meeting_id, data_json, updated_at) VALUES ('m2', '{}', 'u');",
       "SELECT meeting_id FROM search_dirty", {"m2"}, 20261206000000},
      // The folded index is built anew in the background: every meeting is queued, the chunks of
      // the earlier index stay until then, and chunk ids go on above the highest one.
      {20261219000000,
       std::string(two_dated_meetings) +
           "DELETE FROM search_dirty; INSERT INTO search_chunks (id, meeting_id, kind, seq, text) "
           "VALUES (5, 'm1', 'transcript', 0, 'Schloßgarten');",
       "SELECT group_concat(meeting_id) FROM search_dirty UNION ALL "
       "SELECT id || '|' || ifnull(segment_spans, 'none') FROM search_chunks UNION ALL "
       "SELECT last_chunk_id || '|' || ifnull(built_through, 'never') || '|' || removed_since FROM search_list_state",
       {"m1,m2", "5|none", "5|never|0"}},
      // Words are indexed whole and by their accent-free keys: every meeting is indexed again and
      // the term lists of the earlier keys are not read until they are made anew.
      {20270102010000,
       std::string(two_dated_meetings) +
           "DELETE FROM search_dirty; UPDATE search_list_state SET built_through = 7, removed_since = 3;",
       "SELECT group_concat(meeting_id) FROM (SELECT meeting_id FROM search_dirty ORDER BY meeting_id) UNION ALL "
       "SELECT ifnull(built_through, 'never') || '|' || removed_since FROM search_list_state",
       {"m1,m2", "never|0"}},
      // Marks are part of their words: the words' table is made anew with its tokenizer keeping
      // them, empty until every meeting is indexed again, and the term lists are due again.
      {20270102210000,
       std::string(two_dated_meetings) +
           "DELETE FROM search_dirty; UPDATE search_list_state SET built_through = 7, removed_since = 3; "
           "INSERT INTO search_chunks (id, meeting_id, kind, seq, text) VALUES (5, 'm1', 'transcript', 0, 'काम'); "
           "INSERT INTO search_fts (rowid, body, title) VALUES (5, 'कम', 'x');",
       "SELECT group_concat(meeting_id) FROM (SELECT meeting_id FROM search_dirty ORDER BY meeting_id) UNION ALL "
       "SELECT ifnull(built_through, 'never') || '|' || removed_since FROM search_list_state UNION ALL "
       "SELECT count(*) FROM search_fts UNION ALL "
       "SELECT sql LIKE '%categories %L* N* Co M*%' FROM sqlite_master WHERE name = 'search_fts'",
       {"m1,m2", "never|0", "0", "1"}},
      // One speaker's Korean lines are joined with a space: the meetings whose transcript chunks
      // hold Korean are indexed again, the others are not.
      {20270103170000,
       std::string(two_dated_meetings) +
           "DELETE FROM search_dirty; "
           "INSERT INTO search_chunks (id, meeting_id, kind, seq, text) VALUES (5, 'm1', 'transcript', 0, '안녕하세요반갑습니다'), "
           "(6, 'm2', 'transcript', 0, '預算報告'), (7, 'm2', 'summary', 0, '요약'); "
           "INSERT INTO search_chars (rowid, body, title) VALUES (5, '안 녕 하 세 요 반 갑 습 니 다', ''), "
           "(6, '預 算 報 告', '회 의'), (7, '요 약', '');",
       "SELECT group_concat(meeting_id) FROM (SELECT meeting_id FROM search_dirty ORDER BY meeting_id)",
       {"m1"}},
      {20261201000000,
       "CREATE TABLE meeting_types (id TEXT PRIMARY KEY, name TEXT NOT NULL, template_id TEXT, auto_recipe_id TEXT, "
       "builtin INTEGER NOT NULL DEFAULT 0, position INTEGER NOT NULL DEFAULT 0);"
       "INSERT INTO meeting_types VALUES ('general', 'Mine', 'my_template', 'r', 0, 9);",
       "SELECT id || '|' || name || '|' || position FROM meeting_types ORDER BY position, id",
       {"standup|站立會議|1", "project_sync|專案同步|2", "client|客戶／業務會議|3", "retro|回顧會議|4", "interview|面試|5",
        "one_on_one|一對一|6", "training|訓練／課程|7", "general|Mine|9"}},
      {20261213000000, std::string(two_dated_meetings),
       "SELECT id || share_level || share_confirmed || ifnull(share_emails, '-') FROM meetings ORDER BY id", {"m110-", "m210-"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir / "old.sqlite";
    // Creates the file and switches it to write-ahead logging. That mode is stored in the file, so
    // it also holds for the pool's connections; this temporary connection is gone at the end of
    // the statement.
    Connection::open(path, {.create = true}).execute_script("PRAGMA journal_mode = WAL");
    auto pool = ConnectionPool::create(PoolOptions{.path = path});
    const auto& all = migrations();
    auto stop = std::ranges::find(all, c.stop_before, &Migration::version);
    // An unknown version ends the whole test here, before the end iterator could be taken for the
    // migration to stop at and all of them be run too early.
    ASSERT_NE(stop, all.end());
    // The span ends before stop, so the migration under test has not run when the old rows are
    // written.
    run_migrations(*pool, std::span(all.begin(), stop));
    {
      // The braces give the connection back to the pool, so the test holds none while
      // run_migrations works on it.
      auto connection = pool->acquire();
      connection->execute_script(c.rows);
    }
    // One is added because a span's end is exclusive and the migration named by until has to run.
    // Without until, the run goes to the newest migration, so a new migration that changes these
    // rows can affect the expected results.
    auto last = c.until ? std::ranges::find(all, *c.until, &Migration::version) + 1 : all.end();
    // Starts from the first migration again, including those already applied; the run must
    // recognise them and carry on with the rest, or the old rows would not survive.
    run_migrations(*pool, std::span(all.begin(), last));
    {
      auto connection = pool->acquire();
      auto rows = connection->query(c.query);
      std::vector<std::string> found;
      while (rows.step()) found.push_back(rows.get<std::string>(0));
      EXPECT_EQ(found, c.expected) << "upgrade through " << c.stop_before;
    }
    // Closed before the temporary folder is removed, as dir is declared first and therefore
    // destroyed last.
    pool->close();
  }
}

// The migration that queues the meetings whose transcripts hold Korean runs on the writer before
// the program opens: it finds them through the index of single characters, by their Hangul
// alone, and reads none of the other chunks (counted in SQLite's steps, not in time). A library
// of many meetings, in English and in Chinese, costs it less than a step per chunk.
TEST(Upgrade, the_korean_lines_migration_reads_only_the_korean_chunks) {
  TempDir dir;
  auto path = dir / "large.sqlite";
  Connection::open(path, {.create = true}).execute_script("PRAGMA journal_mode = WAL");
  auto pool = ConnectionPool::create(PoolOptions{.path = path});
  const auto& all = migrations();
  auto korean = std::ranges::find(all, 20270103170000, &Migration::version);
  ASSERT_NE(korean, all.end());
  // Stops short of the Korean migration, which is run by hand further down so that its steps alone
  // are counted.
  run_migrations(*pool, std::span(all.begin(), korean));
  constexpr std::int64_t chunks = 20000;
  {
    auto connection = pool->acquire();
    // Odd numbers give English chunks and even ones Chinese, about twenty to a meeting; only the
    // even ones get a row in search_chars. Three special chunks follow: 20001 is a Korean
    // transcript, 20002 is Korean but a summary, and 20003 is an English transcript with Korean
    // only in its title. The migration must pick the first alone. The chunks name meetings that do
    // not exist, which search_chunks allows.
    connection->execute_script(fmt::format(R"(
DELETE FROM search_dirty;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0})
INSERT INTO search_chunks (id, meeting_id, kind, seq, text)
SELECT i, 'm' || (i / 20), 'transcript', i % 20,
       CASE WHEN i % 2 THEN 'S1: we went through the budget of the next quarter and agreed to meet again'
            ELSE 'S1：我們看了下一季的預算，同意下週再開會' END FROM n;
WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 2 FROM n WHERE i < {0})
INSERT INTO search_chars (rowid, body, title) SELECT i, '我 們 看 了 下 一 季 的 預 算', '' FROM n;
INSERT INTO search_chunks (id, meeting_id, kind, seq, text) VALUES
  ({1}, 'ko', 'transcript', 0, 'S1: 안녕하세요반갑습니다'), ({2}, 'ko-summary', 'summary', 0, '요약'),
  ({3}, 'ko-title', 'transcript', 0, 'S1: hello');
INSERT INTO search_chars (rowid, body, title) VALUES
  ({1}, '안 녕 하 세 요 반 갑 습 니 다', ''), ({2}, '요 약', ''), ({3}, '', '회 의');
)",
                                               chunks, chunks + 1, chunks + 2, chunks + 3));
  }
  auto connection = pool->acquire();
  std::int64_t thousands = 0;
  // SQLite calls the handler about once for every 1000 steps of its virtual machine. Returning 0
  // lets the statement go on; any other value would interrupt it. The lambda captures nothing, so
  // it converts to a C function pointer, and the counter reaches it through the last argument.
  sqlite3_progress_handler(
      connection->handle(), 1000, [](void* counted) {
        ++*static_cast<std::int64_t*>(counted);
        return 0;
      }, &thousands);
  // Executes only the migration's SQL and not run_migrations, so the bookkeeping around a
  // migration does not add to the count.
  connection->execute_script(korean->sql);
  // The handler is taken off so that the check below is not counted, and so that the connection
  // does not go back to the pool with a pointer to a local variable.
  sqlite3_progress_handler(connection->handle(), 0, nullptr, nullptr);
  // With 20000 chunks the handler may have been called at most 19 times. A migration that visited
  // every chunk would need at least one step for each and go over the limit, however fast the
  // machine is.
  EXPECT_LT(thousands * 1000, chunks) << "steps of the migration, in thousands";
  auto rows = connection->query("SELECT group_concat(meeting_id) FROM search_dirty");
  ASSERT_TRUE(rows.step());
  // group_concat returns one row even for an empty queue, so the step above succeeds in any case
  // and this comparison decides. "ko" alone means that neither the summary nor the title was taken
  // for a Korean transcript.
  EXPECT_EQ(rows.get<std::string>(0), "ko");
}

}  // namespace
}  // namespace tovrinax::database
