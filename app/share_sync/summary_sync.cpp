/*
 * Brings a shared meeting's local summary and the latest online one together, by pushing, pulling
 * or only noting that they agree. sync_meeting_summary reads both sides and compares them with the
 * last agreement, kept in the meeting's row as an online id and a hash of the text. If only one
 * side has moved, that side wins; if both have, the times decide, and a local text that loses is
 * backed up. Whatever the service refuses ends as none, while exceptions from the database become
 * errors.
 */
#include "share_sync/summary_sync.hpp"

#include "core/log.hpp"
#include "core/sha256.hpp"
#include "database/sqlite/pool.hpp"
#include "database/summary_repository.hpp"
#include "records/caught.hpp"
#include "records/utf8.hpp"
#include "share_sync/foundation.hpp"
#include "records/text_basics.hpp"
#include "summary_service/service.hpp"


#include <array>

#include <fmt/format.h>

namespace tovrinax::share_sync {
namespace {

using Text = std::optional<std::string>;

// The longest summary that travels either way.
constexpr std::size_t max_synced_summary_chars = 500'000;

struct OnlineSummary {
  std::string id;
  Text template_name;
  std::string content;
  Text created_at;
};

// The update time is held twice: updated_at is compared with the online time, and updated_text is
// the exact stored text by which the later UPDATE recognises an unchanged row.
struct LocalSummary {
  std::string updated_text;
  database::UtcTime updated_at;
  Text result;
};

// All or nothing: one malformed entry gives an empty list, not a shorter one. The order of the
// answer is kept, because the caller takes the last entry with text as the latest.
std::vector<OnlineSummary> read_online_summaries(const Json& meeting) {
  std::vector<OnlineSummary> list;
  auto summaries = meeting.is_object() ? meeting.find("summaries") : meeting.end();
  if (summaries == meeting.end() || !summaries->is_array()) return {};
  for (const auto& item : *summaries) {
    if (!item.is_object()) return {};
    auto id = item.find("id");
    auto content = item.find("content");
    if (id == item.end() || !id->is_string() || content == item.end() || !content->is_string()) return {};
    OnlineSummary entry{id->get<std::string>(), std::nullopt, content->get<std::string>(), std::nullopt};
    for (auto [key, out] : {std::pair{"template", &entry.template_name}, std::pair{"created_at", &entry.created_at}}) {
      auto value = item.find(key);
      if (value == item.end() || value->is_null()) continue;
      if (!value->is_string()) return {};
      *out = value->get<std::string>();
    }
    list.push_back(std::move(entry));
  }
  return list;
}

std::optional<LocalSummary> load_local_summary(database::Connection& connection, const std::string& meeting_id) {
  auto row = connection.query("SELECT CAST(updated_at AS TEXT), updated_at, result FROM summary_processes WHERE meeting_id = ?",
                              meeting_id);
  if (!row.step()) return std::nullopt;
  auto text = row.get<Text>(0).value_or("");
  auto time = database::parse_time_stamp(text);
  // A time that cannot be parsed becomes the default UtcTime instead of failing the sync.
  return LocalSummary{text, time.value_or(database::UtcTime{}), row.get<Text>(2)};
}

// The local summary's Markdown; none when there is no row or its result cannot be read.
Text stored_summary_markdown(const std::optional<LocalSummary>& local) {
  if (!local || !local->result) return std::nullopt;
  Json parsed = Json::parse(*local->result, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  auto normalised = summary::parse_stored_summary(std::move(parsed));
  if (!normalised.is_object() || !normalised.contains("markdown") || !normalised["markdown"].is_string())
    return std::nullopt;
  return normalised["markdown"].get<std::string>();
}

// One statement: the agreed version and the local one it was compared with are recorded together
// or not at all, so a failed write never leaves the one without the other.
void record_summary_sync(database::Connection& connection, const std::string& meeting_id,
                         const std::optional<std::pair<std::string, std::string>>& agreed) {
  // Both statements bind the meeting as ?1, which this part shares. Without an agreement only
  // summary_synced_local moves on, and the online id and hash stay as they were; with no local
  // summary it becomes NULL.
  const char* synced_local =
      "summary_synced_local = (SELECT CAST(updated_at AS TEXT) FROM summary_processes WHERE meeting_id = ?1)";
  if (agreed)
    connection.execute(fmt::format("UPDATE meetings SET summary_server_id = ?2, summary_synced_hash = ?3, {} WHERE id = ?1",
                                   synced_local),
                       meeting_id, agreed->first, summary_text_hash(agreed->second));
  else
    connection.execute(fmt::format("UPDATE meetings SET {} WHERE id = ?1", synced_local), meeting_id);
}

}  // namespace

std::string_view summary_sync_outcome_text(SummarySyncOutcome outcome) {
  switch (outcome) {
    case SummarySyncOutcome::pushed: return "pushed";
    case SummarySyncOutcome::pulled: return "pulled";
    default: return "none";
  }
}

// Trimmed first, so "Text" and "Text" followed by a line break have the same hash. This matches
// the trimmed comparison of the two sides in sync_meeting_summary.
std::string summary_text_hash(std::string_view text) {
  Sha256 digest;
  digest.update(trim_whitespace(text));
  return digest.hex();
}

std::expected<SummarySyncOutcome, CloudError> sync_meeting_summary(database::ConnectionPool& pool,
                                                                   const CloudApiContext& api,
                                                                   const net::HttpClientPair& clients,
                                                                   const std::string& meeting_id) {
  using enum SummarySyncOutcome;
  if (!api.online()) return none;
  auto row = TRY(load_share_sync_row(pool, meeting_id));
  if (!row) return none;
  const auto& share = *row;
  if (!share.server_meeting_id || !share.server_owner || share.share_level < 2 || share.trashed ||
      !is_valid_server_id(*share.server_meeting_id))
    return none;
  auto running = TRY(summary_in_progress(pool, meeting_id));
  if (running) return none;

  auto base_path = fmt::format("/api/v1/meetings/{}", *share.server_meeting_id);
  auto answer = call_cloud_api(api, clients, {.owner_email = *share.server_owner, .path = base_path}, body::Empty{});
  // Nothing is recorded on a failed or unreadable answer, so the last agreement stays in force.
  if (!answer.success()) return none;
  Json meeting = Json::parse(answer.body, nullptr, false);
  if (meeting.is_discarded()) return none;
  auto online = read_online_summaries(meeting);
  const OnlineSummary* latest = nullptr;
  // The last entry that is not blank wins; created_at is not looked at here.
  for (const auto& entry : online) {
    if (!trim_whitespace(entry.content).empty()) latest = &entry;
  }

  try {
    auto connection = pool.acquire();
    auto local = load_local_summary(*connection, meeting_id);
    auto markdown = stored_summary_markdown(local);
    // A result is there but yields no Markdown. It can be neither compared nor pushed, and pulling
    // would overwrite it, so only its version is noted.
    if (local && local->result && !markdown) {
      record_summary_sync(*connection, meeting_id, std::nullopt);
      return none;
    }
    // Read and done with before the service is asked: a statement left open would keep its
    // snapshot through the call, and the writes after it would fail at once on any write of
    // another connection made meanwhile.
    Text known_id, synced_hash;
    {
      auto agreed = connection->query("SELECT summary_server_id, summary_synced_hash FROM meetings WHERE id = ?", meeting_id);
      if (!agreed.step()) throw database::DatabaseError::row_not_found();
      known_id = agreed.get<Text>(0);
      synced_hash = agreed.get<Text>(1);
    }
    bool known = false;
    // An agreed id that is no longer online says nothing about who changed what. It is dropped,
    // and the pair is treated as if it had never agreed.
    for (const auto& entry : online) known = known || (known_id && entry.id == *known_id);
    if (!known) known_id.reset();
    // Without a stored hash any local text counts as changed.
    bool changed = markdown && (!synced_hash || *synced_hash != summary_text_hash(*markdown));

    // Example with agreed id 5: if the latest is still 5, an edited local text is pushed and an
    // unedited one left alone. If the latest is 6 and the local text is unedited, 6 is pulled
    // without a backup. If the latest is 6 and the local text was edited too, the times decide.
    enum class Action { nothing, push, pull, pull_with_backup } action = Action::nothing;
    if (!markdown && !latest) {
      record_summary_sync(*connection, meeting_id, std::nullopt);
      return none;
    } else if (!markdown) {
      action = Action::pull;
    } else if (!latest) {
      action = Action::push;
    } else if (trim_whitespace(*markdown) == trim_whitespace(latest->content)) {
      record_summary_sync(*connection, meeting_id, std::pair{latest->id, *markdown});
      return none;
    } else if (known_id && *known_id == latest->id) {
      if (!changed) {
        record_summary_sync(*connection, meeting_id, std::nullopt);
        return none;
      }
      action = Action::push;
    } else if (known_id && !changed) {
      action = Action::pull;
    } else {
      // Both sides have changed, or no agreement exists. A local summary from 10:05 is pushed over
      // an online one from 10:00; at equal times the online one is pulled and the local one backed
      // up. An online summary without a readable time loses.
      auto online_time = parse_online_time(latest->created_at);
      if (!local) action = Action::pull_with_backup;
      else if (!online_time || local->updated_at > *online_time) action = Action::push;
      else action = Action::pull_with_backup;
    }

    if (action == Action::push) {
      // Counted in characters, not bytes, and exactly 500000 still goes. Sharing is checked again
      // because it may have ended while the service was being asked.
      if (utf8_char_count(*markdown) > max_synced_summary_chars || !meeting_still_shared(pool, meeting_id)) {
        record_summary_sync(*connection, meeting_id, std::nullopt);
        return none;
      }
      nlohmann::json push = {{"content", *markdown}, {"force", false}};
      // Names the online summary this text was compared with; it is left out when there is none
      // online.
      if (latest) push["base_id"] = latest->id;
      if (latest && latest->template_name) push["template"] = *latest->template_name;
      auto push_answer = call_cloud_api(api, clients,
                                        {.owner_email = *share.server_owner, .path = base_path + "/summary"},
                                        body::JsonValue{Json::parse(push.dump())});
      if (!push_answer.answered()) return none;
      // These two refusals note the local version. After any other failure the record stays
      // untouched.
      if (push_answer.status == 403 || push_answer.status == 404) {
        record_summary_sync(*connection, meeting_id, std::nullopt);
        return none;
      }
      if (!push_answer.success()) return none;
      Json reply = Json::parse(push_answer.body, nullptr, false);
      if (reply.is_discarded() || !reply.is_object() || !reply.contains("id") || !reply["id"].is_string()) return none;
      // The agreement takes the id from the reply, not that of latest, because the pushed text is
      // what both sides now share.
      record_summary_sync(*connection, meeting_id, std::pair{reply["id"].get<std::string>(), *markdown});
      return SummarySyncOutcome::pushed;
    }

    // Pull the latest online summary; one longer than any summary this program pushes is not
    // taken into the library.
    if (!meeting_still_shared(pool, meeting_id)) return none;
    // latest is set here, since a pull is chosen only when an online summary was found.
    if (utf8_char_count(latest->content) > max_synced_summary_chars) {
      LOG_WARN(sync_target, "The online summary of meeting {} is longer than {} characters and stays online", meeting_id,
               max_synced_summary_chars);
      record_summary_sync(*connection, meeting_id, std::nullopt);
      return none;
    }
    bool backup = action == Action::pull_with_backup;
    auto time = parse_online_time(latest->created_at).value_or(database::utc_now());
    auto time_text = database::format_time_stamp(time);
    // The source "cloud" lets a later pull tell this text from a local one, so that it is not
    // copied to result_other.
    auto result = nlohmann::json{{"markdown", latest->content}, {"source", "cloud"}}.dump();
    // The pulled summary, its placeholder chunk row and the agreement on it are one write.
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    // Selecting from meetings inserts nothing if the meeting is gone, and an existing transcript
    // row is kept as it is.
    connection->execute(
        "INSERT INTO transcript_chunks (meeting_id, meeting_name, transcript_text, model, model_name, chunk_size, overlap, created_at)\n"
        "         SELECT id, title, '', 'cloud', 'cloud', 40000, 1000, ?2 FROM meetings WHERE id = ?1\n"
        "         ON CONFLICT(meeting_id) DO NOTHING",
        meeting_id, database::now_time_stamp());
    std::int64_t applied = 0;
    if (local) {
      // Applies only if the row still has the update time read earlier and no summary run is open,
      // so neither an edit nor a run started since is overwritten. result_other keeps the last
      // result that did not come from the cloud; json_valid stands before json_extract, which
      // raises an error on malformed text. A pull without backup clears the old backup.
      applied = connection->execute(
          fmt::format("UPDATE summary_processes\n"
                      "             SET result_other = CASE\n"
                      "                     WHEN result IS NOT NULL AND json_valid(result)\n"
                      "                          AND COALESCE(json_extract(result, '$.source'), '') <> 'cloud'\n"
                      "                     THEN result ELSE result_other END,\n"
                      "                 result_backup = CASE WHEN ?5 THEN result ELSE NULL END,\n"
                      "                 result_backup_timestamp = CASE WHEN ?5 THEN updated_at ELSE NULL END,\n"
                      "                 status = 'completed', error = NULL, result = ?3, updated_at = ?2, end_time = ?2\n"
                      "             WHERE meeting_id = ?1 AND CAST(updated_at AS TEXT) IS ?4\n"
                      "               AND NOT ({})",
                      database::summary_run_open_sql),
          meeting_id, time_text, result, local->updated_text, backup ? 1 : 0);
    } else {
      // A summary row created since the read wins: the insert does nothing and applied is 0.
      applied = connection->execute(
          "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, start_time, end_time, result, chunk_count, processing_time)\n"
          "             VALUES (?1, 'completed', ?2, ?2, ?2, ?2, ?3, 1, 0.0)\n"
          "             ON CONFLICT(meeting_id) DO NOTHING",
          meeting_id, time_text, result);
    }
    // Leaving before the commit drops the placeholder row as well.
    if (applied != 1) return none;
    // The text is read back in the way the next sync will read it. Hashing latest->content instead
    // could make an untouched summary look edited if the stored form is normalised differently.
    auto stored = stored_summary_markdown(load_local_summary(*connection, meeting_id)).value_or("");
    record_summary_sync(*connection, meeting_id, std::pair{latest->id, stored});
    transaction.commit();
    return pulled;
  } catch (const std::exception& error) {
    return std::unexpected(log_share_db_error(error));
  }
}

}  // namespace tovrinax::share_sync
