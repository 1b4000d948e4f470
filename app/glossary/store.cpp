/*
 * Keeps a project's glossary in SQLite and guards what may enter it. A term passes
 * validate_glossary_term before it is written, and save_glossary_term then chooses between insert
 * and update inside one transaction. The batch add reads the project's terms once, merges known
 * spellings in memory and sends each result through that same save. Failures come back as the
 * error side of the result. The fingerprint reads no database: it hashes terms and exceptions that
 * the caller has already loaded.
 */
#include "glossary/store.hpp"

#include "core/uuid.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "text/messages.hpp"
#include "text/numbers.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace tovrinax::glossary {
namespace {

constexpr std::size_t max_term_chars = 60;
constexpr std::size_t max_misheard = 30;
constexpr std::size_t max_note_chars = 300;

std::string trimmed(std::string_view text) { return std::string(trim_whitespace(text)); }

std::string misheard_json(const std::vector<std::string>& misheard) { return nlohmann::json(misheard).dump(); }

// The false argument makes the parser report bad JSON as a discarded value instead of throwing, so
// a damaged column costs the entry its misheard list and not the whole read. One item that is not
// a string empties the list: ["a", 1] gives no spellings.
std::vector<std::string> read_misheard(const std::string& text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  std::vector<std::string> out;
  if (parsed.is_discarded() || !parsed.is_array()) return out;
  for (const auto& item : parsed) {
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

GlossaryTerm read_term(const database::Statement& row) {
  GlossaryTerm term;
  term.id = row.get<std::string>("id");
  term.project_id = row.get<std::string>("project_id");
  term.term = row.get<std::string>("term");
  term.misheard = read_misheard(row.get<std::string>("misheard"));
  term.category = parse_glossary_category(row.get<std::string>("category"));
  term.note = row.get<std::string>("note");
  term.pinned = row.get<std::int64_t>("pinned") != 0;
  term.source = row.get<std::string>("source");
  term.created_at = row.get<std::string>("created_at");
  term.updated_at = row.get<std::string>("updated_at");
  return term;
}

}  // namespace

// The names written to the category column, which read_term hands to parse_glossary_category on
// the way back; changing one here leaves rows that still hold the old word.
std::string_view category_name(Category category) {
  switch (category) {
    case Category::person: return "person";
    case Category::company: return "company";
    case Category::product: return "product";
    case Category::term: return "term";
    case Category::other: return "other";
  }
  // Reached only by a value outside the enumerators. With no default in the switch, the compiler
  // can warn when a category is added without a name.
  return "other";
}

std::string_view category_label(Category category) {
  switch (category) {
    case Category::person: return "人名";
    case Category::company: return "公司";
    case Category::product: return "產品";
    case Category::term: return "術語";
    case Category::other: return "其他";
  }
  return "其他";
}

TermInput to_term_input(const GlossaryTerm& term) {
  return {term.term, term.misheard, term.category, term.note, term.pinned};
}

// Only the spelling itself can refuse the entry; everything else is repaired. Checking a result a
// second time, as the batch add does, changes nothing: a note already cut has 301 characters, so
// the pass cuts its ellipsis off and puts it back.
std::expected<TermInput, std::string> validate_glossary_term(InterfaceLanguage language, const TermInput& input) {
  TermInput out;
  out.term = trimmed(input.term);
  if (out.term.empty()) return std::unexpected(lookup_message(language, "glossary.termEmpty"));
  if (utf8_char_count(out.term) > max_term_chars) return std::unexpected(lookup_message(language, "glossary.termTooLong"));
  for (const auto& spelling : input.misheard) {
    // The limit counts the spellings kept, so dropped ones do not use it up.
    if (out.misheard.size() >= max_misheard) break;
    auto kept = trimmed(spelling);
    if (kept.empty() || kept == out.term || utf8_char_count(kept) > max_term_chars) continue;
    // The first of equal spellings stays, in the order given. The order matters because the
    // fingerprint hashes it.
    if (std::find(out.misheard.begin(), out.misheard.end(), kept) != out.misheard.end()) continue;
    out.misheard.push_back(std::move(kept));
  }
  out.note = trimmed(input.note);
  if (utf8_char_count(out.note) > max_note_chars) out.note = fmt::format("{}…", first_utf8_chars(out.note, max_note_chars));
  out.category = input.category;
  out.pinned = input.pinned;
  return out;
}

std::expected<std::vector<GlossaryTerm>, std::string> list_glossary_terms(database::ConnectionPool& pool,
                                                                          const std::string& project_id) {
  return caught([&] {
    auto connection = pool.acquire();
    auto rows = connection->query(
        "SELECT * FROM glossary_terms WHERE project_id = ? ORDER BY pinned DESC, term COLLATE NOCASE", project_id);
    std::vector<GlossaryTerm> terms;
    while (rows.step()) terms.push_back(read_term(rows));
    return terms;
  });
}

std::expected<ExceptionSet, std::string> load_glossary_exceptions(database::ConnectionPool& pool,
                                                                  const std::string& project_id) {
  return caught([&] {
    auto connection = pool.acquire();
    auto rows = connection->query("SELECT original, corrected FROM glossary_exceptions WHERE project_id = ?", project_id);
    // The set drops repeated pairs and sorts the rest, so the order of the rows does not show in
    // the fingerprint.
    ExceptionSet exceptions;
    while (rows.step()) exceptions.emplace(rows.get<std::string>(0), rows.get<std::string>(1));
    return exceptions;
  });
}

// Each refusal returns before the commit at the end, so only a write that was also read back is
// kept. The input is validated before a connection is taken.
std::expected<GlossaryTerm, std::string> save_glossary_term(database::ConnectionPool& pool,
                                                            const GlossaryTermSave& save) {
  const auto& [project_id, id, input, source, language] = save;
  auto valid = TRY(validate_glossary_term(language, input));
  try {
    auto connection = pool.acquire();
    // Immediate: the spelling looked up and the project's count decide the write, so no other
    // write may come between them and it (nor fail this one at once for having read first).
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    auto now = database::now_time_stamp_seconds_z();
    auto misheard = misheard_json(valid.misheard);
    // From here on, target decides the write: set means update, empty means insert.
    std::optional<std::string> target = id && !id->empty() ? id : std::nullopt;
    if (!target) {
      // A new entry whose spelling the project already has becomes an update of that row. Its
      // misheard list, category, note and pin are replaced by the input, not merged with it.
      auto found = connection->query("SELECT id FROM glossary_terms WHERE project_id = ? AND term = ?", project_id,
                                     valid.term);
      if (found.step()) target = found.get<std::string>(0);
    }
    if (!target) {
      auto count = connection->query("SELECT COUNT(*) FROM glossary_terms WHERE project_id = ?", project_id);
      count.step();
      // Checked only on the way to an insert: with 1,999 terms one more goes in, with 2,000 it is
      // refused, and updates still work in a full project.
      if (static_cast<std::size_t>(count.get<std::int64_t>(0)) >= max_terms_per_project)
        return std::unexpected(lookup_message(language, "glossary.tooManyTerms", {{"n", written_number(language, max_terms_per_project)}}));
      target = new_uuid_v4();
      try {
        connection->execute(
            "INSERT INTO glossary_terms (id, project_id, term, misheard, category, note, pinned, source, created_at, "
            "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            *target, project_id, valid.term, misheard, std::string(category_name(valid.category)), valid.note,
            std::int64_t{valid.pinned ? 1 : 0}, std::string(source), now, now);
      } catch (const database::DatabaseError& error) {
        // The term's project is gone (deleted while its glossary page stayed open): a retry cannot help.
        if (error.sqlite_code() == SQLITE_CONSTRAINT_FOREIGNKEY)
          return std::unexpected(lookup_message(language, "project.notFound"));
        // Other database errors go on to the outer handler, which returns their text.
        throw;
      }
    } else {
      // The statement leaves out source and created_at, so an entry keeps its origin through later
      // edits. SQLite counts a matched row even when its values stay the same, so 0 means that
      // this project has no entry with this id.
      std::int64_t changed = 0;
      try {
        changed = connection->execute(
            "UPDATE glossary_terms SET term = ?, misheard = ?, category = ?, note = ?, pinned = ?, updated_at = ? "
            "WHERE id = ? AND project_id = ?",
            valid.term, misheard, std::string(category_name(valid.category)), valid.note,
            std::int64_t{valid.pinned ? 1 : 0}, now, *target, project_id);
      } catch (const database::DatabaseError& error) {
        // Happens when an entry found by id is given a spelling that another entry holds.
        if (error.is_unique_violation()) return std::unexpected(lookup_message(language, "glossary.termExists"));
        throw;
      }
      if (changed == 0) return std::unexpected(lookup_message(language, "glossary.termNotFound"));
    }
    // Read inside the transaction, so the caller gets the row exactly as this save left it, with
    // the stored source and creation time. The inner block ends the query before the commit.
    std::optional<GlossaryTerm> saved;
    {
      auto row = connection->query("SELECT * FROM glossary_terms WHERE id = ?", *target);
      if (row.step()) saved = read_term(row);
    }
    if (!saved) return std::unexpected(std::string("the saved glossary term could not be read back"));
    transaction.commit();
    return std::move(*saved);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

// Each entry is saved in a transaction of its own. When one fails, the entries before it stay
// stored, but the caller gets the error and no counts.
std::expected<ImportResult, std::string> add_glossary_terms(InterfaceLanguage language, database::ConnectionPool& pool,
                                                            const std::string& project_id,
                                                            const std::vector<TermInput>& inputs, std::string_view source) {
  auto existing = TRY(list_glossary_terms(pool, project_id));
  ImportResult result;
  for (const auto& input : inputs) {
    auto valid = validate_glossary_term(language, input);
    if (!valid) continue;
    auto found = std::find_if(existing.begin(), existing.end(),
                              [&](const GlossaryTerm& term) { return term.term == valid->term; });
    if (found != existing.end()) {
      // What is stored wins: the input adds spellings, fills an empty note, replaces only the
      // category "other" and can set the pin but not clear it. Stored spellings stay in front, so
      // if the union passes 30, the check in the save drops the newly added ones.
      auto merged = to_term_input(*found);
      for (const auto& spelling : valid->misheard)
        if (std::find(merged.misheard.begin(), merged.misheard.end(), spelling) == merged.misheard.end())
          merged.misheard.push_back(spelling);
      if (merged.note.empty()) merged.note = valid->note;
      if (merged.category == Category::other) merged.category = valid->category;
      merged.pinned = merged.pinned || valid->pinned;
      TRY(save_glossary_term(
          pool, {.project_id = project_id, .id = found->id, .input = std::move(merged), .source = source, .language = language}));
      ++result.merged;
    } else {
      TRY(save_glossary_term(pool, {.project_id = project_id, .input = *valid, .source = source, .language = language}));
      ++result.added;
    }
  }
  return result;
}

// The number of deleted rows is not looked at, so an unknown id counts as success.
std::expected<void, std::string> delete_glossary_term(database::ConnectionPool& pool, const std::string& id) {
  try {
    auto connection = pool.acquire();
    connection->execute("DELETE FROM glossary_terms WHERE id = ?", id);
    return {};
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<std::optional<std::string>, std::string> load_project_name(database::ConnectionPool& pool,
                                                                         const std::string& project_id) {
  return caught([&] {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT name FROM projects WHERE id = ?", project_id);
    // An unknown project is an empty optional, which the caller can tell from a failed query.
    return row.step() ? std::optional(row.get<std::string>(0)) : std::nullopt;
  });
}

// Builds one text from the input and hashes it. Notes, categories and pins are left out, though a
// pin that moves a term in the list still changes the result. Any change to this text format
// changes the values, so fingerprints kept from before would no longer match.
std::string glossary_fingerprint(const std::vector<GlossaryTerm>& terms, const ExceptionSet& exceptions) {
  std::string text;
  for (const auto& term : terms) {
    text += term.term;
    text += '\x1f';
    // The separators keep the parts distinct: A with "ay" and "eh" becomes A, 1f, ay, 1e, eh and a
    // line break. Without them "ab" heard as "c" would hash like "a" heard as "bc".
    for (std::size_t i = 0; i < term.misheard.size(); ++i) text += (i ? "\x1e" : "") + term.misheard[i];
    text += '\n';
  }
  for (const auto& [original, corrected] : exceptions) text += "!" + original + ">" + corrected + "\n";
  text = trimmed(text);
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // The bytes are taken as unsigned because a signed char above 0x7f would be sign-extended in the
  // XOR, and Chinese text would hash differently from platform to platform.
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  // Padding with zeros keeps the length at 16 digits for small values too.
  return fmt::format("{:016x}", hash);
}

}  // namespace tovrinax::glossary
