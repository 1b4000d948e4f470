#include "speakers/voiceprints.hpp"

#include "core/log.hpp"
#include "core/uuid.hpp"
#include "database/speaker_repository.hpp"
#include "database/sqlite/sqlite.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/caught.hpp"
#include "talk_stats/math.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace tovrinax::speakers {

using database::Connection;
using database::DatabaseError;

namespace {

constexpr std::string_view matching_target = "app_lib::voiceprint::matching";

std::vector<Embedding> load_voiceprint_embeddings(Connection& connection, std::string_view voiceprint_id) {
  std::vector<Embedding> samples;
  auto rows = connection.query("SELECT embedding FROM voiceprint_samples WHERE voiceprint_id = ? AND embedding_model = ?",
                               voiceprint_id, EMBEDDING_MODEL_ID);
  while (rows.step())
    if (auto vector = decode_embedding(rows.get<database::Blob>(0))) samples.push_back(std::move(*vector));
  return samples;
}

}  // namespace

// ---- matching ----

std::vector<SpeakerMatch> match_speakers_to_voiceprints(const std::vector<MatchSpeaker>& speakers,
                                                        const std::vector<VoiceprintCentroid>& voiceprints,
                                                        const std::vector<RejectedPair>& rejected) {
  std::vector<std::vector<float>> sim(speakers.size(), std::vector<float>(voiceprints.size()));
  for (std::size_t s = 0; s < speakers.size(); ++s)
    for (std::size_t v = 0; v < voiceprints.size(); ++v)
      sim[s][v] = speakers[s].centroid.size() == voiceprints[v].centroid.size()
                      ? cosine_similarity(speakers[s].centroid, voiceprints[v].centroid)
                      : -1.0f;
  struct Candidate {
    std::size_t speaker, voiceprint;
    float score;
  };
  std::vector<Candidate> candidates;
  for (std::size_t s = 0; s < speakers.size(); ++s) {
    if (!(speakers[s].speech_seconds >= MATCH_MIN_SPEECH_SECONDS)) continue;
    for (std::size_t v = 0; v < voiceprints.size(); ++v) {
      if (!(sim[s][v] >= MATCH_MIN_SCORE)) continue;
      bool refused = std::any_of(rejected.begin(), rejected.end(), [&](const RejectedPair& pair) {
        return pair.speaker_key == speakers[s].speaker_key && pair.voiceprint_id == voiceprints[v].id;
      });
      if (!refused) candidates.push_back({s, v, sim[s][v]});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  std::vector<bool> speaker_done(speakers.size()), voiceprint_taken(voiceprints.size());
  std::vector<SpeakerMatch> matches;
  for (const auto& candidate : candidates) {
    if (speaker_done[candidate.speaker] || voiceprint_taken[candidate.voiceprint]) continue;
    speaker_done[candidate.speaker] = voiceprint_taken[candidate.voiceprint] = true;
    float runner_up = std::numeric_limits<float>::lowest();
    for (std::size_t w = 0; w < voiceprints.size(); ++w)
      if (w != candidate.voiceprint) runner_up = std::max(runner_up, sim[candidate.speaker][w]);
    float lead = candidate.score - runner_up;
    bool suggestion = candidate.score < AUTO_MIN_SCORE || lead < AUTO_MIN_MARGIN;
    matches.push_back({speakers[candidate.speaker].speaker_key, voiceprints[candidate.voiceprint].id, candidate.score,
                       suggestion});
  }
  std::sort(matches.begin(), matches.end(),
            [](const SpeakerMatch& a, const SpeakerMatch& b) { return a.speaker_key < b.speaker_key; });
  return matches;
}

std::expected<MatchCounts, std::string> apply_voiceprint_matching(InterfaceLanguage language,
                                                                  database::ConnectionPool& pool,
                                                                  std::string_view meeting_id) {
  try {
    auto connection = pool.acquire();
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    std::vector<MatchSpeaker> speakers;
    {
      auto rows = connection->query(
          "SELECT speaker_key, centroid, speech_seconds FROM speakers WHERE meeting_id = ? AND centroid IS NOT NULL "
          "AND embedding_model = ? AND COALESCE(match_state, '') NOT IN ('manual', 'confirmed') "
          "AND NOT (match_state IS NULL AND display_name IS NOT NULL) ORDER BY speaker_key",
          meeting_id, EMBEDDING_MODEL_ID);
      while (rows.step())
        if (auto centroid = decode_embedding(rows.get<database::Blob>(1)))
          speakers.push_back({rows.get<std::string>(0), std::move(*centroid),
                              rows.get<std::optional<double>>(2).value_or(0.0)});
    }
    std::vector<VoiceprintCentroid> voiceprints;
    {
      std::vector<std::pair<std::string, std::string>> people;
      auto rows = connection->query("SELECT id, display_name FROM voiceprints ORDER BY id");
      while (rows.step()) people.emplace_back(rows.get<std::string>(0), rows.get<std::string>(1));
      rows.reset();
      for (auto& [id, name] : people)
        if (auto centroid = voiceprint_centroid(load_voiceprint_embeddings(*connection, id)))
          voiceprints.push_back({id, name, std::move(*centroid)});
    }
    std::vector<RejectedPair> rejected;
    {
      auto rows =
          connection->query("SELECT speaker_key, voiceprint_id FROM rejected_suggestions WHERE meeting_id = ?", meeting_id);
      while (rows.step()) rejected.push_back({rows.get<std::string>(0), rows.get<std::string>(1)});
    }
    auto matches = match_speakers_to_voiceprints(speakers, voiceprints, rejected);
    MatchCounts counts;
    for (const auto& speaker : speakers) {
      auto match = std::find_if(matches.begin(), matches.end(),
                                [&](const SpeakerMatch& m) { return m.speaker_key == speaker.speaker_key; });
      if (match == matches.end()) {
        connection->execute(
            "UPDATE speakers SET display_name = NULL, voiceprint_id = NULL, match_state = NULL, "
            "suggested_voiceprint_id = NULL, suggested_score = NULL WHERE meeting_id = ? AND speaker_key = ?",
            meeting_id, speaker.speaker_key);
      } else if (match->suggestion_only) {
        ++counts.suggested;
        connection->execute(
            "UPDATE speakers SET display_name = NULL, voiceprint_id = NULL, match_state = 'suggested', "
            "suggested_voiceprint_id = ?, suggested_score = ?, updated_at = CURRENT_TIMESTAMP "
            "WHERE meeting_id = ? AND speaker_key = ?",
            match->voiceprint_id, static_cast<double>(match->score), meeting_id, speaker.speaker_key);
      } else {
        ++counts.auto_named;
        auto person = std::find_if(voiceprints.begin(), voiceprints.end(),
                                   [&](const VoiceprintCentroid& v) { return v.id == match->voiceprint_id; });
        connection->execute(
            "UPDATE speakers SET display_name = ?, voiceprint_id = ?, match_state = 'auto', "
            "suggested_voiceprint_id = NULL, suggested_score = NULL, updated_at = CURRENT_TIMESTAMP "
            "WHERE meeting_id = ? AND speaker_key = ?",
            person->display_name, person->id, meeting_id, speaker.speaker_key);
        connection->execute("UPDATE voiceprints SET last_seen_at = CURRENT_TIMESTAMP WHERE id = ?", person->id);
      }
    }
    transaction.commit();
    return counts;
  } catch (const DatabaseError& error) {
    LOG_WARN(matching_target, "Voiceprint matching failed after analysis: {}", error.what());
    // The page reads what kind of failure it was in its own language; SQLite's words stay in the log.
    auto kind = library_failure_kind(error.what()).value_or(FailureKind::library_failed);
    return std::unexpected(lookup_message(language, "speakers.matchFailed", {{"error", failure_sentence(language, kind)}}));
  }
}

// ---- naming and learning ----

std::expected<std::string, std::string> validate_display_name(InterfaceLanguage language, std::string_view text) {
  auto decoded = meeting_search::decode_utf8(text);
  auto trimmed = meeting_search::trim_white_space(decoded);
  if (trimmed.empty()) return std::unexpected(lookup_message(language, "speakers.nameBlank"));
  if (trimmed.size() > MAX_DISPLAY_NAME_CHARS)
    return std::unexpected(
        lookup_message(language, "speakers.nameTooLong", {{"n", std::to_string(MAX_DISPLAY_NAME_CHARS)}}));
  return meeting_search::encode_utf8(trimmed);
}

bool needs_name_confirmation(const Embedding& a, const Embedding& b, std::size_t sample_count) {
  if (sample_count < 2) return false;
  std::size_t n = std::min(a.size(), b.size());
  if (n == 0) return true;
  float sa = 0, sb = 0;
  for (std::size_t i = 0; i < n; ++i) sa += a[i] * a[i], sb += b[i] * b[i];
  if (!(sa > 0) || !(sb > 0)) return true;
  return cosine_similarity(a, b) < CONFIRM_BELOW_SIMILARITY;
}

namespace {

std::expected<void, std::string> keep_name_without_learning(InterfaceLanguage language, database::ConnectionPool& pool,
                                                            const LearnRequest& request, const std::string& name) {
  if (auto renamed = database::rename_meeting_speaker(language, pool, request.meeting_id, request.speaker_key, name); !renamed)
    return renamed;
  auto connection = pool.acquire();
  database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
  connection->execute("DELETE FROM voiceprint_samples WHERE source_meeting_id = ? AND source_speaker_key = ?",
                      request.meeting_id, request.speaker_key);
  connection->execute(
      "UPDATE speakers SET voiceprint_id = NULL, match_state = 'manual', suggested_voiceprint_id = NULL, "
      "suggested_score = NULL WHERE meeting_id = ? AND speaker_key = ?",
      request.meeting_id, request.speaker_key);
  transaction.commit();
  return {};
}


}  // namespace

// The person a new sample joins: the one with the given id, else (without an id) the one with the
// name in any letter case and written any way that looks the same (find_voiceprint_by_name). A given id that names nobody finds nobody.
std::optional<std::pair<std::string, std::string>> find_target_voiceprint(Connection& connection,
                                                                          const std::optional<std::string>& voiceprint_id,
                                                                          const std::string& name) {
  if (!voiceprint_id) return find_voiceprint_by_name(connection, name);
  auto rows = connection.query("SELECT id, display_name FROM voiceprints WHERE id = ?", *voiceprint_id);
  if (!rows.step()) return std::nullopt;
  return std::pair{rows.get<std::string>(0), rows.get<std::string>(1)};
}

// "learned" with the person's samples of the active model, the new one counted.
VoiceprintLearned learned_result(Connection& connection, const std::pair<std::string, std::string>& person) {
  auto rows = connection.query("SELECT COUNT(*) FROM voiceprint_samples WHERE voiceprint_id = ? AND embedding_model = ?",
                               person.first, EMBEDDING_MODEL_ID);
  rows.step();
  return VoiceprintLearned{.person_id = person.first, .person_name = person.second, .samples = rows.get<std::int64_t>(0)};
}

std::expected<VoiceprintLearnResult, std::string> learn_speaker_name(InterfaceLanguage language,
                                                                     database::ConnectionPool& pool,
                                                                     const LearnRequest& request) {
  try {
    auto name = meeting_search::encode_utf8(
        meeting_search::trim_white_space(meeting_search::decode_utf8(request.display_name)));
    struct SpeakerRow {
      std::optional<Embedding> centroid;
      bool had_centroid = false;
      std::optional<std::string> embedding_model, suggested_voiceprint_id;
      double speech_seconds = 0;
    };
    std::optional<SpeakerRow> row;
    {
      auto connection = pool.acquire();
      auto query = connection->query(
          "SELECT display_name, voiceprint_id, centroid, embedding_model, speech_seconds, suggested_voiceprint_id "
          "FROM speakers WHERE meeting_id = ? AND speaker_key = ?",
          request.meeting_id, request.speaker_key);
      if (query.step()) {
        row.emplace();
        if (auto blob = query.get<std::optional<database::Blob>>(2)) {
          row->had_centroid = true;
          row->centroid = decode_embedding(*blob);
        }
        row->embedding_model = query.get<std::optional<std::string>>(3);
        row->speech_seconds = query.get<std::optional<double>>(4).value_or(0.0);
        row->suggested_voiceprint_id = query.get<std::optional<std::string>>(5);
      }
    }
    if (name.empty()) {
      TRY(database::rename_meeting_speaker(language, pool, request.meeting_id, request.speaker_key, ""));
      if (row && row->had_centroid) {
        auto connection = pool.acquire();
        database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
        connection->execute("DELETE FROM voiceprint_samples WHERE source_meeting_id = ? AND source_speaker_key = ?",
                            request.meeting_id, request.speaker_key);
        connection->execute(
            "UPDATE speakers SET display_name = NULL, voiceprint_id = NULL, match_state = NULL, "
            "suggested_voiceprint_id = NULL, suggested_score = NULL WHERE meeting_id = ? AND speaker_key = ?",
            request.meeting_id, request.speaker_key);
        transaction.commit();
      }
      return VoiceprintReset{};
    }
    auto valid = TRY(validate_display_name(language, name));
    std::optional<NotLearnedReason> reason;
    if (!row || !row->centroid) reason = NotLearnedReason::no_voiceprint;
    else if (row->embedding_model != std::string(EMBEDDING_MODEL_ID)) reason = NotLearnedReason::model_mismatch;
    else if (row->speech_seconds < LEARN_MIN_SPEECH_SECONDS) reason = NotLearnedReason::too_short;
    if (reason) {
      TRY(keep_name_without_learning(language, pool, request, valid));
      return VoiceprintNotLearned{*reason};
    }

    auto connection = pool.acquire();
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    auto target = find_target_voiceprint(*connection, request.voiceprint_id, valid);
    if (target) {
      auto samples = load_voiceprint_embeddings(*connection, target->first);
      if (!request.force)
        if (auto centroid = voiceprint_centroid(samples);
            centroid && needs_name_confirmation(*row->centroid, *centroid, samples.size()))
          return VoiceprintNeedsConfirm{.person_name = target->second,
                                       .similarity = cosine_similarity(*row->centroid, *centroid)};
    } else {
      target.emplace(new_uuid_v4(), valid);
      connection->execute("INSERT INTO voiceprints (id, display_name) VALUES (?, ?)", target->first, target->second);
    }
    bool confirm = row->suggested_voiceprint_id == target->first;
    connection->execute(
        "DELETE FROM voiceprint_samples WHERE source_meeting_id = ? AND source_speaker_key = ? AND embedding_model = ?",
        request.meeting_id, request.speaker_key, EMBEDDING_MODEL_ID);
    connection->execute(
        "INSERT INTO voiceprint_samples (id, voiceprint_id, embedding_model, embedding_dim, embedding, speech_seconds, "
        "origin, source_meeting_id, source_speaker_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        new_uuid_v4(), target->first, EMBEDDING_MODEL_ID, static_cast<std::int64_t>(row->centroid->size()),
        encode_embedding(*row->centroid), row->speech_seconds, confirm ? "confirm" : "rename", request.meeting_id,
        request.speaker_key);
    connection->execute(
        "DELETE FROM voiceprint_samples WHERE voiceprint_id = ?1 AND embedding_model = ?2 AND origin <> 'enroll' "
        "AND id IN (SELECT id FROM voiceprint_samples WHERE voiceprint_id = ?1 AND embedding_model = ?2 "
        "AND origin <> 'enroll' ORDER BY created_at DESC, rowid DESC LIMIT -1 OFFSET ?3)",
        target->first, EMBEDDING_MODEL_ID, MAX_LEARNED_SAMPLES);
    connection->execute(
        "UPDATE speakers SET display_name = ?, voiceprint_id = ?, match_state = ?, suggested_voiceprint_id = NULL, "
        "suggested_score = NULL, updated_at = CURRENT_TIMESTAMP WHERE meeting_id = ? AND speaker_key = ?",
        target->second, target->first, confirm ? "confirmed" : "manual", request.meeting_id, request.speaker_key);
    connection->execute(
        "UPDATE voiceprints SET last_seen_at = CURRENT_TIMESTAMP, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
        target->first);
    auto result = learned_result(*connection, *target);
    transaction.commit();
    return result;
  } catch (const DatabaseError& error) {
    return std::unexpected(error.what());
  }
}

std::expected<void, std::string> reject_speaker_suggestion(database::ConnectionPool& pool, std::string_view meeting_id,
                                                           std::string_view speaker_key) {
  try {
    auto connection = pool.acquire();
    connection->execute(
        "INSERT OR IGNORE INTO rejected_suggestions (meeting_id, speaker_key, voiceprint_id) "
        "SELECT meeting_id, speaker_key, suggested_voiceprint_id FROM speakers WHERE meeting_id = ? AND speaker_key = ? "
        "AND match_state = 'suggested' AND suggested_voiceprint_id IS NOT NULL",
        meeting_id, speaker_key);
    connection->execute(
        "UPDATE speakers SET suggested_voiceprint_id = NULL, suggested_score = NULL, match_state = NULL "
        "WHERE meeting_id = ? AND speaker_key = ? AND match_state = 'suggested'",
        meeting_id, speaker_key);
    return {};
  } catch (const DatabaseError& error) {
    return std::unexpected(error.what());
  }
}

// ---- the library ----

std::expected<std::vector<VoiceprintListEntry>, std::string> list_voiceprints(database::ConnectionPool& pool,
                                                                              std::string_view model) {
  try {
    auto connection = pool.acquire();
    auto rows = connection->query(
        "SELECT v.id, v.display_name, v.last_seen_at, "
        "COALESCE(SUM(CASE WHEN s.embedding_model = ?1 THEN 1 ELSE 0 END), 0), "
        "CAST(COALESCE(SUM(CASE WHEN s.embedding_model = ?1 THEN s.speech_seconds ELSE 0.0 END), 0.0) AS REAL), "
        "COALESCE(SUM(CASE WHEN s.embedding_model <> ?1 THEN 1 ELSE 0 END), 0) "
        "FROM voiceprints v LEFT JOIN voiceprint_samples s ON s.voiceprint_id = v.id "
        "GROUP BY v.id ORDER BY v.display_name COLLATE NOCASE",
        model);
    std::vector<VoiceprintListEntry> entries;
    while (rows.step())
      entries.push_back({rows.get<std::string>(0), rows.get<std::string>(1), rows.get<std::int64_t>(3),
                         rows.get<double>(4), rows.get<std::int64_t>(5), rows.get<std::optional<std::string>>(2)});
    return entries;
  } catch (const DatabaseError& error) {
    return std::unexpected(error.what());
  }
}

std::optional<std::pair<std::string, std::string>> find_voiceprint_by_name(Connection& connection,
                                                                           std::string_view name) {
  auto rows = connection.query("SELECT id, display_name FROM voiceprints WHERE display_name = ? COLLATE NOCASE", name);
  if (rows.step()) return std::pair{rows.get<std::string>(0), rows.get<std::string>(1)};
  // A name that looks the same written another way: its accents decomposed (pasted from a Mac),
  // in full-width letters or with invisible marks around it, as the people page takes it.
  auto wanted = talk_stats::fold_person_name(name);
  if (wanted.empty()) return std::nullopt;
  auto everyone = connection.query("SELECT id, display_name FROM voiceprints ORDER BY created_at, id");
  while (everyone.step())
    if (talk_stats::fold_person_name(everyone.get<std::string>(1)) == wanted)
      return std::pair{everyone.get<std::string>(0), everyone.get<std::string>(1)};
  return std::nullopt;
}

std::expected<void, std::string> rename_voiceprint_in(InterfaceLanguage language, Connection& connection,
                                                      std::string_view id, std::string_view name) {
  auto valid = TRY(validate_display_name(language, name));
  if (auto other = find_voiceprint_by_name(connection, valid); other && other->first != id)
    return std::unexpected(lookup_message(language, "speakers.nameTaken", {{"name", valid}}));
  if (connection.execute("UPDATE voiceprints SET display_name = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?", valid,
                         id) == 0)
    return std::unexpected(lookup_message(language, "speakers.personNotFound"));
  connection.execute("UPDATE speakers SET display_name = ?, updated_at = CURRENT_TIMESTAMP WHERE voiceprint_id = ?",
                     valid, id);
  return {};
}

std::expected<void, std::string> rename_voiceprint_person(InterfaceLanguage language, database::ConnectionPool& pool,
                                                          std::string_view id, std::string_view name) {
  auto valid = TRY(validate_display_name(language, name));
  try {
    auto connection = pool.acquire();
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    auto renamed = rename_voiceprint_in(language, *connection, id, valid);
    if (renamed) transaction.commit();
    return renamed;
  } catch (const DatabaseError& error) {
    return std::unexpected(error.what());
  }
}

std::expected<void, std::string> merge_voiceprints_in(InterfaceLanguage language, Connection& connection,
                                                      std::string_view from, std::string_view into) {
  if (from == into) return std::unexpected(lookup_message(language, "speakers.mergeSelf"));
  std::string target_name;
  {
    auto rows = connection.query("SELECT display_name FROM voiceprints WHERE id = ?", into);
    if (!rows.step()) return std::unexpected(lookup_message(language, "speakers.mergeTargetNotFound"));
    target_name = rows.get<std::string>(0);
  }
  {
    auto rows = connection.query("SELECT id FROM voiceprints WHERE id = ?", from);
    if (!rows.step()) return std::unexpected(lookup_message(language, "speakers.mergeSourceNotFound"));
  }
  connection.execute("UPDATE voiceprint_samples SET voiceprint_id = ? WHERE voiceprint_id = ?", into, from);
  connection.execute(
      "UPDATE speakers SET voiceprint_id = ?, display_name = ?, updated_at = CURRENT_TIMESTAMP WHERE voiceprint_id = ?",
      into, target_name, from);
  connection.execute("UPDATE speakers SET suggested_voiceprint_id = ? WHERE suggested_voiceprint_id = ?", into, from);
  connection.execute(
      "UPDATE voiceprints SET last_seen_at = (SELECT MAX(last_seen_at) FROM voiceprints WHERE id IN (?, ?)), "
      "updated_at = CURRENT_TIMESTAMP WHERE id = ?",
      from, into, into);
  connection.execute("DELETE FROM voiceprints WHERE id = ?", from);
  return {};
}

std::expected<void, std::string> merge_voiceprints(InterfaceLanguage language, database::ConnectionPool& pool,
                                                   std::string_view from, std::string_view into) {
  if (from == into) return std::unexpected(lookup_message(language, "speakers.mergeSelf"));
  try {
    auto connection = pool.acquire();
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    auto merged = merge_voiceprints_in(language, *connection, from, into);
    if (merged) transaction.commit();
    return merged;
  } catch (const DatabaseError& error) {
    return std::unexpected(error.what());
  }
}

std::expected<void, std::string> delete_voiceprint_cascade(database::ConnectionPool& pool, std::string_view id) {
  try {
    auto connection = pool.acquire();
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    connection->execute("UPDATE speakers SET voiceprint_id = NULL, match_state = NULL WHERE voiceprint_id = ?", id);
    connection->execute(
        "UPDATE speakers SET suggested_voiceprint_id = NULL, suggested_score = NULL, match_state = NULL "
        "WHERE suggested_voiceprint_id = ?",
        id);
    connection->execute("DELETE FROM voiceprint_samples WHERE voiceprint_id = ?", id);
    connection->execute("DELETE FROM rejected_suggestions WHERE voiceprint_id = ?", id);
    connection->execute("DELETE FROM voiceprints WHERE id = ?", id);
    transaction.commit();
    return {};
  } catch (const DatabaseError& error) {
    return std::unexpected(error.what());
  }
}

std::expected<void, std::string> clear_voiceprint_library(database::ConnectionPool& pool) {
  try {
    auto connection = pool.acquire();
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    connection->execute(
        "UPDATE speakers SET voiceprint_id = NULL, match_state = NULL, suggested_voiceprint_id = NULL, "
        "suggested_score = NULL WHERE voiceprint_id IS NOT NULL OR suggested_voiceprint_id IS NOT NULL");
    connection->execute("DELETE FROM voiceprint_samples");
    connection->execute("DELETE FROM rejected_suggestions");
    connection->execute("DELETE FROM voiceprints");
    transaction.commit();
    return {};
  } catch (const DatabaseError& error) {
    return std::unexpected(error.what());
  }
}

std::expected<VoiceprintLearnResult, std::string> store_enrolled_sample(database::ConnectionPool& pool,
                                                                        const EnrolledSample& sample) {
  const auto& embedding = sample.embedding;
  try {
    auto connection = pool.acquire();
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    auto target = find_target_voiceprint(*connection, sample.voiceprint_id, sample.name);
    if (!target) {
      target.emplace(new_uuid_v4(), sample.name);
      connection->execute("INSERT INTO voiceprints (id, display_name) VALUES (?, ?)", target->first, target->second);
    }
    connection->execute(
        "INSERT INTO voiceprint_samples (id, voiceprint_id, embedding_model, embedding_dim, embedding, speech_seconds, "
        "origin) VALUES (?, ?, ?, ?, ?, ?, 'enroll')",
        new_uuid_v4(), target->first, EMBEDDING_MODEL_ID, static_cast<std::int64_t>(embedding.size()),
        encode_embedding(embedding), sample.seconds);
    connection->execute("UPDATE voiceprints SET updated_at = CURRENT_TIMESTAMP WHERE id = ?", target->first);
    auto result = learned_result(*connection, *target);
    transaction.commit();
    return result;
  } catch (const DatabaseError& error) {
    return std::unexpected(error.what());
  }
}

}  // namespace tovrinax::speakers
