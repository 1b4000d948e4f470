/*
 * Brings the online copy of one meeting in line with the sharing setting stored in its row.
 * sync_shared_meeting drives it: each round reads the row and picks one step, and the step's
 * result tells it whether to read the row again (true), stop (false) or pass an error on. A
 * refusal by the service is no error here; it is written to the row as a share issue. Calls to the
 * service take time, so the UPDATE statements repeat in their WHERE or CASE parts what they rely
 * on, and a setting changed meanwhile is not marked as done.
 */
#include "share_sync/steps.hpp"

#include "cloud/share.hpp"
#include "cloud/sharing.hpp"
#include "database/sqlite/pool.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "share_sync/package.hpp"
#include "text/ui_language.hpp"

#include <fmt/format.h>

namespace tovrinax::share_sync {
namespace {

// The id goes into the path without escaping, so callers check it with is_valid_server_id first.
std::string meeting_path(std::string_view server_id, std::string_view tail = {}) {
  return fmt::format("/api/v1/meetings/{}{}", server_id, tail);
}

// ---- answers of the service --------------------------------------------------------------

using Doc = nlohmann::json;

// A member that may be missing or null; false when it is there with another type.
template <class T>
bool optional_member(const Doc& object, const char* key, std::optional<T>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  // Only strings and booleans are checked for their type; another T would reach get unchecked. A
  // missing or null member leaves out as it was.
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  }
  out = it->get<T>();
  return true;
}

// A null link is a valid "no link" and leaves readable alone. The flag is only ever set to false
// here, so the caller must start it at true and look at it before using the result. Whether the
// address is usable is not judged here; callers ask usable().
std::optional<NewLink> read_new_link(const Doc& value, bool& readable) {
  if (value.is_null()) return std::nullopt;
  auto url = value.is_object() ? value.find("url") : value.end();
  if (!value.is_object() || url == value.end() || !url->is_string()) {
    readable = false;
    return std::nullopt;
  }
  NewLink link{url->get<std::string>(), std::nullopt};
  if (!optional_member(value, "expires_at", link.expires_at)) readable = false;
  return link;
}

// ---- the meeting's row ---------------------------------------------------------------------

cloud::MeetingShareState as_state(std::int64_t level, std::vector<std::string> emails) {
  cloud::MeetingShareState state;
  state.level = level;
  state.emails = std::move(emails);
  return state;
}

// The stored link when it is there and has not expired.
std::optional<NewLink> valid_stored_link(const ShareSyncRow& row) {
  if (!row.share_link) return std::nullopt;
  // A link whose time is exactly now has expired. One with no expiry, or with a time that cannot
  // be parsed, counts as valid.
  if (auto expires = parse_online_time(row.share_link_expires); expires && *expires <= database::utc_now())
    return std::nullopt;
  return NewLink{*row.share_link, row.share_link_expires};
}

// "new" in the expiry column with no link beside it is a request, not a time: it makes step 4 skip
// the fetch, so that step 5 can ask for a new link.
bool is_new_link_marker(const ShareSyncRow& row) { return !row.share_link && row.share_link_expires == "new"; }

StepResult write_issue(const SyncContext& context, const std::string& meeting_id, const ShareSyncRow& row,
                       std::string_view issue) {
  return set_share_issue_if_unchanged(context.pool, meeting_id, row, issue);
}

// False ends the pass: with the copy gone, there is nothing left to bring in line in this round.
StepResult gone(const SyncContext& context, const std::string& meeting_id, const std::string& server_id) {
  TRY(mark_meeting_gone(context.pool, meeting_id, server_id));
  return false;
}

// The replacement of the "upload_unknown" mark once the outcome is known.
StepResult replace_upload_mark(const SyncContext& context, const std::string& meeting_id,
                               const std::optional<std::string>& issue) {
  try {
    auto connection = context.pool.acquire();
    // The last condition leaves the row alone when something else has replaced the mark in the
    // meantime. No issue clears the column.
    connection->execute("UPDATE meetings SET share_issue = ? WHERE id = ? AND share_issue = ?", issue, meeting_id,
                        "upload_unknown");
    return false;
  } catch (const std::exception& error) {
    return std::unexpected(log_share_db_error(error));
  }
}

// The service received the package at level 2, so only a meeting that is at level 2 now is in line
// and gets synced_at. With level 4 synced_at becomes NULL, and the next round goes on to
// sync_share_setting; with a level lowered to 1 during the upload, the next round takes the copy
// down.
StepResult store_upload(const SyncContext& context, const std::string& meeting_id, const std::string& server_id,
                        const std::string& owner) {
  try {
    auto connection = context.pool.acquire();
    auto now = database::now_time_stamp();
    auto stored = connection->execute(
        "UPDATE meetings SET server_meeting_id = ?, server_owner = ?, server_emails = '[]',\n"
        "                                share_issue = NULL,\n"
        "                                synced_at = CASE share_level WHEN 2 THEN ? END,\n"
        "                                share_confirmed = CASE share_level WHEN 2 THEN 0 ELSE share_confirmed END\n"
        "                         WHERE id = ?",
        server_id, owner, now, meeting_id);
    // No row matched, so the meeting was deleted while its upload ran. The online copy would then
    // be known to nobody here, so its id and owner are kept in share_removals.
    if (stored == 0) {
      connection->execute(
          "INSERT OR IGNORE INTO share_removals (server_meeting_id, server_owner, created_at)\n"
          "                             VALUES (?, ?, ?)",
          server_id, owner, now);
    }
    return true;
  } catch (const std::exception& error) {
    return std::unexpected(log_share_db_error(error));
  }
}

}  // namespace

std::string_view upload_language_code(InterfaceLanguage language) {
  switch (catalogue_language(language)) {
    case UiLanguage::en: return "en";
    case UiLanguage::fr: return "fr";
    case UiLanguage::zh_cn: return "zh-CN";
    default: return "zh-TW";
  }
}

// One member of the wrong type makes the whole answer unreadable, so a half-read list of people
// never decides who is withdrawn. A missing can_manage counts as false, which sync_share_setting
// reports as "owner_only".
std::optional<View> read_share_view(std::string_view body) {
  auto parsed = parse_without_repeats(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto level = parsed->find("level");
  if (level == parsed->end() || !level->is_number_integer()) return std::nullopt;
  View view;
  view.level = level->get<std::int64_t>();
  std::optional<bool> can_manage;
  if (!optional_member(*parsed, "can_manage", can_manage)) return std::nullopt;
  view.can_manage = can_manage.value_or(false);
  if (auto people = parsed->find("people"); people != parsed->end() && !people->is_null()) {
    if (!people->is_array()) return std::nullopt;
    for (const auto& entry : *people) {
      if (!entry.is_object()) return std::nullopt;
      auto kind = entry.find("kind");
      if (kind == entry.end() || !kind->is_string()) return std::nullopt;
      Person person;
      person.kind = kind->get<std::string>();
      if (!optional_member(entry, "email", person.email)) return std::nullopt;
      // Going through text turns the value into Json whatever its kind, number or string, so that
      // step 5 can send it back in the form it came in.
      if (auto id = entry.find("invitation_id"); id != entry.end() && !id->is_null())
        person.invitation_id = Json::parse(id->dump());
      view.people.push_back(std::move(person));
    }
  }
  bool readable = true;
  if (auto link = parsed->find("new_link"); link != parsed->end()) view.new_link = read_new_link(*link, readable);
  if (!readable) return std::nullopt;
  return view;
}

// Link and reason may both be missing: an empty object is a readable answer with neither, which
// step 4 treats as a link that exists but is not shown.
std::optional<ShareLinkAnswer> read_link_answer(std::string_view body) {
  auto parsed = parse_without_repeats(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  ShareLinkAnswer answer;
  bool readable = true;
  if (auto link = parsed->find("link"); link != parsed->end()) answer.link = read_new_link(*link, readable);
  if (!readable || !optional_member(*parsed, "reason", answer.reason)) return std::nullopt;
  return answer;
}

// not_supported needs a clear sign: a 404, or a 200 with readable JSON that lacks a true
// features.share_levels. Being offline, a failed request, a 503 or a broken body all give unknown.
ShareLevelsProbe probe_share_levels(const CloudApiContext& context, const net::HttpClientPair& clients) {
  if (!context.online()) return ShareLevelsProbe::unknown;
  auto request = net::prepare_get(clients, fmt::format("{}/api/v1/version", context.api_base));
  request.header("X-QV-Client-Version", client_version);
  auto response = net::send_http_request(std::move(request));
  if (!response) return ShareLevelsProbe::unknown;
  int status = response->status();
  if (status == 404) return ShareLevelsProbe::not_supported;
  if (status != 200) return ShareLevelsProbe::unknown;
  auto body = cloud::read_cloud_response_limited(std::move(*response), cloud_answer_limit);
  if (!body) return ShareLevelsProbe::unknown;
  Json parsed = Json::parse(*body, nullptr, false);
  if (parsed.is_discarded()) return ShareLevelsProbe::unknown;
  // Each contains comes before the subscript it guards, because a subscript on a value that is no
  // object throws. The comparison accepts the JSON value true alone, not the text "true".
  bool yes = parsed.is_object() && parsed.contains("features") && parsed["features"].is_object() &&
             parsed["features"].contains("share_levels") && parsed["features"]["share_levels"] == true;
  return yes ? ShareLevelsProbe::supported : ShareLevelsProbe::not_supported;
}

// Needs a row with a server_meeting_id, which sync_shared_meeting checks before it calls. Without
// the user's confirmation nothing is sent and the row gets "confirm_required".
StepResult take_down_online_copy(const SyncContext& context, const std::string& meeting_id, const ShareSyncRow& row) {
  if (!row.server_owner) return write_issue(context, meeting_id, row, "other_account");
  if (row.share_confirmed == 0) return write_issue(context, meeting_id, row, "confirm_required");
  const auto& server_id = *row.server_meeting_id;
  if (!is_valid_server_id(server_id)) return write_issue(context, meeting_id, row, "server");
  auto outcome = call_cloud_api(context.api, context.clients,
                                {.owner_email = *row.server_owner, .path = meeting_path(server_id, "/share-level")},
                                body::JsonValue{Json{{"confirmed", true}, {"level", 1}}});
  if (!outcome.answered()) return record_unanswered_call(context.pool, meeting_id, row, outcome);
  // A 404 counts as success, since a copy that is no longer there needs no taking down.
  if (outcome.success() || outcome.status == 404) {
    try {
      auto connection = context.pool.acquire();
      // The server id in the condition spares a row that has come to point at another copy during
      // the call. The confirmation is used up only while the level is still 1; if the user has
      // raised it meanwhile, the confirmation belongs to the new setting and stays.
      connection->execute(
          "UPDATE meetings SET server_meeting_id = NULL, server_owner = NULL, server_emails = NULL,\n"
          "                        share_link = NULL, share_link_expires = NULL, synced_at = NULL, share_issue = NULL,\n"
          "                        share_confirmed = CASE share_level WHEN 1 THEN 0 ELSE share_confirmed END\n"
          "                 WHERE id = ? AND server_meeting_id = ?",
          meeting_id, server_id);
      return true;
    } catch (const std::exception& error) {
      return std::unexpected(log_share_db_error(error));
    }
  }
  return write_issue(context, meeting_id, row, issue_from_error_answer(outcome.status, outcome.body));
}

StepResult upload_meeting_package(const SyncContext& context, const std::string& meeting_id, const ShareSyncRow& row) {
  // "upload_unknown" says an earlier upload may have arrived. Sending again could put a second
  // copy online, so the mark blocks this step for as long as it stands.
  if (row.trashed || row.share_issue == "upload_unknown") return false;
  auto email = context.api.account_email ? context.api.account_email() : std::nullopt;
  if (!email) return write_issue(context, meeting_id, row, "signin");
  // Lower case in ASCII only: later requests compare the owner with the account ignoring ASCII case
  // alone, so a non-ASCII capital turned small here would make the uploader another account.
  auto owner = ascii_lowercase(*email);
  // A running summary only postpones the upload: no issue is written, and a later pass can try
  // again.
  auto running = TRY(summary_in_progress(context.pool, meeting_id));
  if (running) return false;
  if (context.api.glossary_pass) context.api.glossary_pass(meeting_id);
  auto package = TRY(build_upload_package(context.pool, meeting_id));
  if (!package) return write_issue(context, meeting_id, row, "not_ready");
  // The limit itself is allowed: 52428800 passes and 52428801 becomes "too_big".
  if (package->size() > upload_limit) return write_issue(context, meeting_id, row, "too_big");

  // Lives until the function returns, so it spans the marking, the call and the storing of the
  // result.
  MeetingUploadGuard in_flight(context.uploads, meeting_id);
  try {
    auto connection = context.pool.acquire();
    // The mark is written before the call, so that a program that stops halfway still leaves it
    // behind. Building the package took time, so the conditions are tested again here; no match
    // means the meeting has changed, and true has the row read afresh.
    auto marked = connection->execute(
        "UPDATE meetings SET share_issue = ?\n"
        "         WHERE id = ? AND share_level > 1 AND server_meeting_id IS NULL AND deleted_at IS NULL",
        "upload_unknown", meeting_id);
    if (marked == 0) return true;
  } catch (const std::exception& error) {
    return std::unexpected(log_share_db_error(error));
  }
  auto upload = package_upload_body(*package);
  package.reset();
  // The upload goes out at level 2 whatever the meeting's level is. Wider sharing follows in the
  // next round through sync_share_setting, which checks it against the confirmation.
  auto path = fmt::format("/api/v1/import/qvpkg?share_level=2&language={}", upload_language_code(context.language));
  auto outcome = call_cloud_api(context.api, context.clients,
                                {.owner_email = owner, .path = path},
                                body::Package{.content_type = std::move(upload.content_type),
                                              .bytes = std::move(upload.bytes),
                                              .pool = &context.pool,
                                              .meeting_id = meeting_id});
  // With an unknown outcome the mark has to stay. A call that was not sent cannot have made a
  // copy, so there the mark gives way to the issue, or to none.
  switch (outcome.kind) {
    case CloudCallOutcome::Kind::unknown: return false;
    case CloudCallOutcome::Kind::not_sent: return replace_upload_mark(context, meeting_id, outcome.issue);
    case CloudCallOutcome::Kind::answered: break;
  }
  if (!outcome.success()) {
    // A 4xx answer is a definite refusal and frees the row for another try. 408 and answers such
    // as 502 leave open whether the package was taken in, so the mark remains.
    if (outcome.status >= 400 && outcome.status <= 499 && outcome.status != 408)
      return replace_upload_mark(context, meeting_id, issue_from_error_answer(outcome.status, outcome.body));
    return false;
  }
  // After a success the mark also stays when the ids cannot be read or the first one is malformed,
  // because a copy probably exists that cannot be addressed. An empty list says that nothing was
  // imported.
  auto ids = read_import_answer(outcome.body);
  if (!ids) return false;
  if (ids->empty()) return replace_upload_mark(context, meeting_id, std::string("bad_package"));
  if (!is_valid_server_id(ids->front())) return false;
  return store_upload(context, meeting_id, ids->front(), owner);
}

// Sends the difference between the row and what the service holds, in six steps. A failure ends it
// early, so whatever the service has already taken must be in the row before the next call; step 3
// does this for the reset.
StepResult sync_share_setting(const SyncContext& context, const std::string& meeting_id, const ShareSyncRow& row) {
  if (!row.server_meeting_id || !row.server_owner) return write_issue(context, meeting_id, row, "other_account");
  const auto& server_id = *row.server_meeting_id;
  if (!is_valid_server_id(server_id)) return write_issue(context, meeting_id, row, "server");
  const auto& owner = *row.server_owner;
  auto level_path = meeting_path(server_id, "/share-level");

  // Step 1: what the service holds now.
  auto read = call_cloud_api(context.api, context.clients, {.owner_email = owner, .path = level_path}, body::Empty{});
  if (!read.answered()) return record_unanswered_call(context.pool, meeting_id, row, read);
  if (read.status == 404) return gone(context, meeting_id, server_id);
  if (!read.success()) return write_issue(context, meeting_id, row, issue_from_error_answer(read.status, read.body));
  auto view = read_share_view(read.body);
  if (!view) return write_issue(context, meeting_id, row, "server");
  if (!view->can_manage) return write_issue(context, meeting_id, row, "owner_only");

  auto local_emails = cloud::read_share_emails(row.share_emails);
  auto online_emails = cloud::read_share_emails(row.server_emails);
  auto local = as_state(row.share_level, local_emails);
  cloud::ShareSetting local_setting{row.share_level, local_emails};
  // The level comes from the service's answer, but the addresses come from server_emails, the list
  // recorded after the last accepted change.
  auto online = as_state(view->level, online_emails);
  bool widens = cloud::share_widens_access(online, local_setting);
  // A meeting in the trash may still lose access online but must not gain any.
  if (row.trashed && widens) return false;
  bool confirmed = row.share_confirmed != 0;
  auto stored_link = valid_stored_link(row);
  std::vector<Json> remove_ids;
  bool needs_reset = false;
  bool with_people = row.share_level == 4 || row.share_level == 5;

  // Step 2: invitations to withdraw; a removal no invitation id expresses needs a reset.
  if (with_people) {
    // Example: server_emails holds a and b, share_emails only a. If b is still "invited" and has
    // an invitation id, that id is withdrawn. If b has no such entry and somebody listed is more
    // than invited, b may be that member, and only the reset puts b out. If everyone listed is
    // merely invited, nothing is done for b.
    bool any_member = false;
    for (const auto& person : view->people) any_member = any_member || person.kind != "invited";
    for (const auto& address : online_emails) {
      if (!email_not_in_list(local_emails, address)) continue;
      const Person* invitation = nullptr;
      for (const auto& person : view->people) {
        if (person.kind == "invited" && person.email && equal_ignoring_ascii_case(*person.email, address)) {
          invitation = &person;
          break;
        }
      }
      if (invitation && invitation->invitation_id) remove_ids.push_back(*invitation->invitation_id);
      else if (any_member) needs_reset = true;
    }
  }

  // Step 3: the reset to "only me".
  if (needs_reset) {
    // After the reset even a smaller list widens access compared with level 2. Going from a and b
    // to a alone at level 4 gives nobody anything new, so it counts as confirmed; a change that
    // did widen access still needs the user's own confirmation. This relies on widens having been
    // judged against the state before the reset.
    bool confirmed_after_reset = confirmed || !widens;
    auto reset = call_cloud_api(context.api, context.clients,
                                {.owner_email = owner, .path = level_path},
                                body::JsonValue{Json{{"level", 2}}});
    if (!reset.answered()) return record_unanswered_call(context.pool, meeting_id, row, reset);
    if (!reset.success()) return write_issue(context, meeting_id, row, issue_from_error_answer(reset.status, reset.body));
    confirmed = confirmed_after_reset;
    // The reset has ended the invitations and the link. With an empty online list step 5 adds
    // every local address again, though view still holds the people from before.
    online_emails.clear();
    remove_ids.clear();
    stored_link.reset();
    try {
      auto connection = context.pool.acquire();
      // Stored at once, so that a failure in step 5 leaves a row that matches the service. The
      // confirmation is written only when level and addresses are still those read; IS also
      // matches a NULL list, which = would not.
      connection->execute(
          "UPDATE meetings SET server_emails = '[]', share_link = NULL, share_link_expires = NULL,\n"
          "share_confirmed = CASE WHEN share_level = ? AND share_emails IS ? THEN ? ELSE share_confirmed END\n"
          "WHERE id = ? AND server_meeting_id = ?",
          row.share_level, row.share_emails, confirmed_after_reset ? 1 : 0, meeting_id, server_id);
    } catch (const std::exception& error) {
      return std::unexpected(log_share_db_error(error));
    }
  }

  // Step 4: the current link, when a level-5 meeting has none.
  bool link_hidden = false;
  if (row.share_level == 5 && view->level == 5 && !stored_link && !is_new_link_marker(row) && !needs_reset) {
    auto fetched = call_cloud_api(context.api, context.clients,
                                  {.owner_email = owner, .path = meeting_path(server_id, "/share-link")},
                                  body::Empty{});
    if (!fetched.answered()) return record_unanswered_call(context.pool, meeting_id, row, fetched);
    std::optional<ShareLinkAnswer> answer;
    // Here a 404 means that there is no link, not that the meeting is gone, so step 5 may ask for
    // one.
    if (fetched.status == 404) {
      answer = ShareLinkAnswer{std::nullopt, std::string("none")};
    } else if (!fetched.success()) {
      return write_issue(context, meeting_id, row, issue_from_error_answer(fetched.status, fetched.body));
    } else {
      answer = read_link_answer(fetched.body);
      if (!answer) return write_issue(context, meeting_id, row, "server");
    }
    // A reason other than "none", or no reason at all, suggests a link that the service does not
    // show. link_hidden then keeps step 5 from asking for another one.
    if (answer->link && answer->link->usable()) stored_link = answer->link;
    else if (answer->reason != "none") link_hidden = true;
  }

  // Step 5: the setting itself.
  Json setting = {{"level", row.share_level}, {"confirmed", confirmed}};
  if (with_people) {
    Json add = Json::array();
    for (const auto& address : local_emails) {
      // Normally only new addresses are sent: with a online and a, b local, b is added. If the
      // service lists no people although a is recorded, the record no longer holds and both are
      // sent.
      if (online_emails.empty() || view->people.empty() || email_not_in_list(online_emails, address)) add.push_back(address);
    }
    setting["add_emails"] = std::move(add);
    setting["remove_invitation_ids"] = remove_ids;
    setting["link_days"] = 7;
    // A new link is asked for only when none is known, none is hidden and the sharing is
    // confirmed. Leaving out link_hidden would ask for another link beside one that exists.
    setting["new_link"] = row.share_level == 5 && !stored_link && !link_hidden && confirmed;
  }
  auto sent = call_cloud_api(context.api, context.clients,
                             {.owner_email = owner, .path = level_path},
                             body::JsonValue{std::move(setting)});
  if (!sent.answered()) return record_unanswered_call(context.pool, meeting_id, row, sent);
  if (sent.status == 404) return gone(context, meeting_id, server_id);
  if (!sent.success()) return write_issue(context, meeting_id, row, issue_from_error_answer(sent.status, sent.body));
  auto confirmed_view = read_share_view(sent.body);
  if (!confirmed_view) return write_issue(context, meeting_id, row, "server");
  // A success that reports another level has not applied the setting, so nothing of it is
  // recorded.
  if (confirmed_view->level != row.share_level) return write_issue(context, meeting_id, row, "owner_only");

  // Step 6: what the service took.
  std::string server_emails = with_people && !local_emails.empty() ? Json(local_emails).dump() : "[]";
  std::optional<NewLink> link;
  if (row.share_level == 5) {
    // A usable link in this answer wins over the stored one. Below level 5 link stays empty, which
    // clears the stored link in the row.
    if (confirmed_view->new_link && confirmed_view->new_link->usable()) link = confirmed_view->new_link;
    else link = stored_link;
  }
  try {
    auto connection = context.pool.acquire();
    // Two statements, because they answer different questions. This one records what the service
    // now holds and is tied to the online copy; the next marks the setting as done and is tied to
    // the level and addresses that were sent. If the user went from level 4 to 3 during the call,
    // the first still applies, the second matches no row, and true starts another round.
    connection->execute(
        "UPDATE meetings SET server_emails = ?, share_link = ?, share_link_expires = ?\n"
        "WHERE id = ? AND server_meeting_id = ?",
        server_emails, link ? std::optional(link->url) : std::nullopt, link ? link->expires_at : std::nullopt, meeting_id,
        server_id);
    auto marked = connection->execute(
        "UPDATE meetings SET synced_at = ?, share_confirmed = 0, share_issue = NULL\n"
        "WHERE id = ? AND share_level = ? AND share_emails IS ?",
        database::now_time_stamp(), meeting_id, row.share_level, row.share_emails);
    return marked == 0;
  } catch (const std::exception& error) {
    return std::unexpected(log_share_db_error(error));
  }
}

std::expected<void, CloudError> sync_shared_meeting(const SyncContext& context, const std::string& meeting_id) {
  // A new level-4 meeting usually takes two rounds: the upload returns true, then the setting is
  // sent and returns false. The bound stops a row that keeps changing from holding the pass;
  // running out of rounds is not an error.
  for (int round = 0; round < 4; ++round) {
    if (!context.api.online()) return {};
    auto row = TRY(load_share_sync_row(context.pool, meeting_id));
    if (!row) return {};
    const auto& current = *row;
    StepResult changed = false;
    // Level 1 is tested before synced_at, so an online copy is taken down even when the row counts
    // as synced.
    if (current.share_level == 1) {
      if (!current.server_meeting_id) return {};
      changed = take_down_online_copy(context, meeting_id, current);
    } else if (current.synced_at) {
      return {};
    } else if (current.server_meeting_id) {
      changed = sync_share_setting(context, meeting_id, current);
    } else {
      changed = upload_meeting_package(context, meeting_id, current);
    }
    if (!changed) return std::unexpected(changed.error());
    if (!*changed) return {};
  }
  return {};
}

}  // namespace tovrinax::share_sync
