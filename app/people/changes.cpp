/*
 * Renames, merges and strips the voiceprints of people, who exist as a voiceprint or merely as a
 * name shared by speaker rows. Each change first resolves its person by key, then works on one
 * connection inside a transaction: the voiceprint part goes to the speakers library, and the loose
 * rows that bear the name are renamed here. The loose rows are listed before anything is written,
 * because the search goes by the old name and the present links.
 */
#include "people/changes.hpp"

#include "database/sqlite/sqlite.hpp"
#include "records/caught.hpp"
#include "speakers/voiceprints.hpp"
#include "talk_stats/people.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tovrinax::people {
namespace {

using talk_stats::find_person;
using talk_stats::PersonSummary;

// Both columns are needed to hit one speaker: a key such as "system:1" can occur in several
// meetings.
void rename_speaker_rows(database::Connection& connection, std::string_view name,
                         const std::vector<SpeakerTarget>& targets) {
  for (const auto& [meeting_id, speaker_key] : targets)
    connection.execute(
        "UPDATE speakers SET display_name = ?, updated_at = CURRENT_TIMESTAMP WHERE meeting_id = ? AND speaker_key = ?",
        name, meeting_id, speaker_key);
}

// Runs `change` in one transaction, committed only when it succeeds; database failures become
// their text.
template <class F>
std::expected<void, std::string> in_one_transaction(database::ConnectionPool& pool, F&& change) {
  // Two results are nested here: the outer one fails when the database does, the inner one when
  // `change` refuses. Both come out as the same kind of error, and neither reaches the commit.
  auto done = caught([&]() -> std::expected<void, std::string> {
    auto connection = pool.acquire();
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    auto result = change(*connection);
    if (result) transaction.commit();
    return result;
  });
  if (!done) return std::unexpected(done.error());
  return *done;
}

}  // namespace

std::vector<SpeakerTarget> find_loose_speakers_by_name(database::Connection& connection, std::string_view name) {
  auto wanted = talk_stats::name_key(name);
  // A link to a voiceprint that no longer exists counts as loose. NULL needs its own test, because
  // NULL NOT IN (...) is not true in SQL.
  auto rows = connection.query(
      "SELECT meeting_id, speaker_key, display_name FROM speakers\n"
      "WHERE display_name IS NOT NULL AND (voiceprint_id IS NULL OR voiceprint_id NOT IN (SELECT id FROM voiceprints))");
  std::vector<SpeakerTarget> targets;
  // Names are compared through name_key rather than in SQL, as SQLite's built-in lower() folds
  // ASCII letters only.
  while (rows.step())
    if (talk_stats::name_key(rows.get<std::string>(2)) == wanted)
      targets.emplace_back(rows.get<std::string>(0), rows.get<std::string>(1));
  return targets;
}

std::expected<std::string, std::string> rename_person(InterfaceLanguage language, database::ConnectionPool& pool,
                                                      std::string_view key, std::string_view name) {
  auto valid = TRY(speakers::validate_display_name(language, name));
  auto person = TRY(find_person(language, pool, key));
  auto voiceprints = TRY(talk_stats::list_voiceprint_names(pool));
  // The key the new name would have without a voiceprint of its own. A name that an existing
  // voiceprint bears leads to that voiceprint's key, so "mei" gives "vp:v1" when v1 is called Mei.
  auto new_key = talk_stats::person_key_for(valid, std::nullopt, voiceprints).value_or("");
  // An equal key means the name still leads to the same person, as when "Wang" becomes "WANG", so
  // there is nobody to collide with. Otherwise a person already holding the key refuses the
  // rename; joining two people is left to merge_people.
  if (new_key != person.key) {
    auto people = TRY(talk_stats::build_people(pool));
    if (std::any_of(people.begin(), people.end(), [&](const auto& p) { return p.first.key == new_key; }))
      return std::unexpected(lookup_message(language, "speakers.nameTaken", {{"name", valid}}));
  }
  TRY(in_one_transaction(pool, [&](database::Connection& connection) -> std::expected<void, std::string> {
    auto loose = find_loose_speakers_by_name(connection, person.name);
    if (person.voiceprint_id)
      if (auto renamed = speakers::rename_voiceprint_in(language, connection, *person.voiceprint_id, valid); !renamed)
        return renamed;
    rename_speaker_rows(connection, valid, loose);
    return {};
  }));
  return person.voiceprint_id ? person.key : new_key;
}

std::expected<std::string, std::string> merge_people(InterfaceLanguage language, database::ConnectionPool& pool,
                                                     std::string_view from_key, std::string_view into_key) {
  // Tested before any lookup, so equal keys get this message even when nobody has them.
  if (from_key == into_key) return std::unexpected(lookup_message(language, "speakers.mergeSelf"));
  auto from = TRY(find_person(language, pool, from_key));
  // The lookup's own error is replaced below, so that the message tells which of the two people is
  // missing.
  auto into = find_person(language, pool, into_key);
  if (!into) return std::unexpected(lookup_message(language, "speakers.mergeTargetNotFound"));
  TRY(in_one_transaction(pool, [&](database::Connection& connection) -> std::expected<void, std::string> {
    auto loose = find_loose_speakers_by_name(connection, from.name);
    // With two voiceprints, the first is merged into the second. With one on the `from` side only,
    // it survives and takes the target's name. Otherwise no voiceprint changes, and the renamed
    // rows alone make the two one person.
    if (from.voiceprint_id && into->voiceprint_id) {
      auto merged = speakers::merge_voiceprints_in(language, connection, *from.voiceprint_id, *into->voiceprint_id);
      if (!merged) return merged;
    } else if (from.voiceprint_id) {
      auto renamed = speakers::rename_voiceprint_in(language, connection, *from.voiceprint_id, into->name);
      if (!renamed) return renamed;
    }
    rename_speaker_rows(connection, into->name, loose);
    return {};
  }));
  // A voiceprint merged into a name person takes its name and keeps its own key.
  if (from.voiceprint_id && !into->voiceprint_id) return from.key;
  return into->key;
}

std::expected<void, std::string> delete_person_voiceprint(InterfaceLanguage language, database::ConnectionPool& pool, std::string_view key) {
  auto person = TRY(find_person(language, pool, key));
  // A person known by name alone has no voiceprint to delete; such a name goes away by renaming
  // the speaker in its meeting.
  if (!person.voiceprint_id)
    return std::unexpected(lookup_message(language, "people.personlessName"));
  return speakers::delete_voiceprint_cascade(pool, *person.voiceprint_id);
}

}  // namespace tovrinax::people
