#include "cloud/share.hpp"
#include "cloud/sharing.hpp"
#include "core/app.hpp"
#include "database/sqlite/pool.hpp"
#include "provider_stand_in.hpp"
#include "records/caught.hpp"
#include "share_sync/collab_forward.hpp"
#include "share_sync/foundation.hpp"
#include "share_sync/online_summary.hpp"
#include "share_sync/package.hpp"
#include "share_sync/pass.hpp"
#include "share_sync/steps.hpp"
#include "share_sync/summary_sync.hpp"
#include "testing/database_log.hpp"
#include "testing/headless_app.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>

namespace tovrinax::share_sync {
namespace {

using database::testing::MigratedDatabase;
using stand_in::ProviderStandIn;

// The online service's routes on the loopback stand-in, and a context whose account and tokens
// the test decides.
struct Service {
  ProviderStandIn server;
  net::NetModeHandle mode = std::make_shared<net::NetModeChannel>();
  std::optional<std::string> email = "ana@example.com";
  std::vector<bool> token_requests;  // force_refresh of each token asked for
  std::optional<CloudError> token_error;
  CloudApiContext api;
  net::HttpClientPair clients;

  Service() {
    mode->set(true);
    api.api_base = server.url();
    api.net_mode = mode;
    api.account_email = [this] { return email; };
    api.access_token = [this](bool force) -> std::expected<std::string, CloudError> {
      token_requests.push_back(force);
      if (token_error) return std::unexpected(*token_error);
      return force ? std::string("fresh") : std::string("cached");
    };
    clients = *net::build_http_client_pair(mode, {.no_redirects = true});
  }

  void answer(const std::string& method, const std::string& path, int status, std::string body) {
    server.on(method, path, [status, body](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_content(body, "application/json");
    });
  }
  std::vector<stand_in::LoggedRequest> sent(const std::string& method, const std::string& path) const {
    std::vector<stand_in::LoggedRequest> out;
    for (auto& request : server.requests())
      if (request.method == method && request.path == path) out.push_back(request);
    return out;
  }
  CloudCallOutcome get(std::string_view owner, const std::string& path) {
    return call_cloud_api(api, clients, {.owner_email = owner, .path = path}, body::Empty{});
  }
};

TEST(CloudApi, a_refused_token_is_refreshed_once_and_every_other_status_comes_back_with_its_body) {
  Service service;
  std::atomic<int> calls = 0;
  service.server.on("GET", "/api/v1/once", [&](const httplib::Request& request, httplib::Response& response) {
    bool fresh = request.get_header_value("Authorization") == "Bearer fresh";
    response.status = calls++ == 0 ? 401 : 200;
    response.set_content(fresh ? "fresh" : "stale", "text/plain");
  });
  auto outcome = service.get("ana@example.com", "/api/v1/once");
  EXPECT_EQ(outcome.kind, CloudCallOutcome::Kind::answered);
  EXPECT_EQ(outcome.body, "fresh");
  EXPECT_EQ(service.token_requests, (std::vector<bool>{false, true}));
  EXPECT_EQ(service.sent("GET", "/api/v1/once").front().header("x-qv-client-version"), "desktop/2.1.9");

  service.answer("GET", "/api/v1/always", 401, "{}");
  auto refused = service.get("ana@example.com", "/api/v1/always");
  EXPECT_EQ(refused.kind, CloudCallOutcome::Kind::not_sent);
  EXPECT_EQ(refused.issue, "signin");
  EXPECT_EQ(service.sent("GET", "/api/v1/always").size(), 2u);

  for (int status : {200, 404, 413, 500}) {
    service.answer("GET", "/api/v1/status", status, fmt::format("{{\"s\":{}}}", status));
    auto answered = service.get("ana@example.com", "/api/v1/status");
    EXPECT_TRUE(answered.answered()) << status;
    EXPECT_EQ(answered.status, status);
    EXPECT_EQ(answered.body, fmt::format("{{\"s\":{}}}", status));
  }
  service.answer("GET", "/api/v1/limit", 200, std::string(cloud_answer_limit, 'x'));
  EXPECT_TRUE(service.get("ana@example.com", "/api/v1/limit").answered());
  service.answer("GET", "/api/v1/limit", 200, std::string(cloud_answer_limit + 1, 'x'));
  EXPECT_EQ(service.get("ana@example.com", "/api/v1/limit").kind, CloudCallOutcome::Kind::unknown);
}

TEST(CloudApi, nothing_is_sent_without_the_right_account_a_token_or_the_network) {
  struct Case {
    const char* name;
    std::optional<std::string> email;
    std::string owner;
    std::optional<CloudError> token_error;
    bool online;
    CloudCallOutcome::Kind kind;
    std::optional<std::string> issue;
  };
  using enum CloudCallOutcome::Kind;
  const Case cases[] = {
      {"ASCII case only", "Ana@Example.com", "ana@example.COM", {}, true, answered, {}},
      {"non-ASCII case", "\xc3\x89va@example.com", "\xc3\xa9va@example.com", {}, true, not_sent, "other_account"},
      {"another account", "bo@example.com", "ana@example.com", {}, true, not_sent, "other_account"},
      {"signed out", std::nullopt, "ana@example.com", {}, true, not_sent, "signin"},
      {"sign-in expired", "ana@example.com", "ana@example.com", CloudError::expired, true, not_sent, "signin"},
      {"key store", "ana@example.com", "ana@example.com", CloudError::keystore, true, not_sent, "signin"},
      {"token server down", "ana@example.com", "ana@example.com", CloudError::offline, true, not_sent, {}},
      {"token server error", "ana@example.com", "ana@example.com", CloudError::server, true, not_sent, "server"},
      {"offline", "ana@example.com", "ana@example.com", {}, false, not_sent, {}},
  };
  for (const auto& c : cases) {
    Service service;
    service.answer("GET", "/api/v1/x", 200, "{}");
    service.email = c.email;
    service.token_error = c.token_error;
    service.mode->set(c.online);
    auto outcome = service.get(c.owner, "/api/v1/x");
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    EXPECT_EQ(outcome.issue, c.issue) << c.name;
    EXPECT_EQ(service.sent("GET", "/api/v1/x").size(), c.kind == answered ? 1u : 0u) << c.name;
  }
}

TEST(ShareFoundation, refusals_become_issue_codes) {
  const std::tuple<int, std::string, std::string> cases[] = {
      {413, "<html>", "too_big"},
      {422, R"({"detail": {"code": "too_new"}})", "bad_package"},
      {422, R"({"detail": {"code": "too_large"}})", "too_big"},
      {422, R"({"detail": "text"})", "server"},
      {500, "<html>", "server"},
      {403, R"({"detail": {"code": "owner_only"}})", "owner_only"},
      {422, R"({"detail": {"code": "too_many_imports"}})", "too_many_imports"},
      {400, R"({"detail": {"code": "something_new"}})", "server"},
  };
  for (const auto& [status, body, issue] : cases) EXPECT_EQ(issue_from_error_answer(status, body), issue) << body;
  for (auto final_issue : {"gone", "upload_unknown", "confirm_required", "too_big"}) EXPECT_TRUE(is_final_share_issue(final_issue));
  for (auto retried : {"signin", "server", "not_ready", "too_many_shares"}) EXPECT_FALSE(is_final_share_issue(retried));
  for (auto unreadable : {"", "not json", R"({"a":1})", R"([1,"a"])"})
    EXPECT_TRUE(cloud::read_share_emails(std::string(unreadable)).empty()) << unreadable;
  EXPECT_EQ(cloud::read_share_emails(std::string(R"(["a@b.co","c@d.co"])")), (std::vector<std::string>{"a@b.co", "c@d.co"}));
}

TEST(ShareFoundation, online_times_read_with_or_without_an_offset) {
  auto at = [](const char* text) { return parse_online_time(std::string(text)); };
  EXPECT_EQ(at("2024-05-01T10:00:00Z"), database::parse_rfc3339("2024-05-01T10:00:00+00:00"));
  EXPECT_EQ(at("2024-05-01T10:00:00+02:00"), database::parse_rfc3339("2024-05-01T08:00:00+00:00"));
  EXPECT_EQ(at("2024-05-01T10:00:00.250"), database::parse_rfc3339("2024-05-01T10:00:00.250+00:00"));
  EXPECT_FALSE(at("yesterday"));
  EXPECT_FALSE(parse_online_time(std::nullopt));
}

// ---- the upload package ------------------------------------------------------------------

std::map<std::string, std::string> unzip(const std::string& bytes) {
  std::map<std::string, std::string> entries;
  auto* reader = archive_read_new();
  archive_read_support_format_zip(reader);
  archive_read_open_memory(reader, bytes.data(), bytes.size());
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
    std::string content(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
    archive_read_data(reader, content.data(), content.size());
    entries[archive_entry_pathname(entry)] = content;
  }
  archive_read_free(reader);
  return entries;
}

void add_meeting(MigratedDatabase& db, const std::string& id, int level = 1, const char* extra_sets = "") {
  db.exec(fmt::format(
      "INSERT INTO meetings (id, title, created_at, updated_at, share_level) VALUES ('{0}', 'Title {0}', "
      "'2026-01-01T09:00:00+00:00', '2026-01-01T09:00:00+00:00', {1}); {2}",
      id, level, extra_sets));
}

void add_line(MigratedDatabase& db, const std::string& meeting, int n, const char* speaker, const char* text,
              const char* start = nullptr) {
  db.exec(fmt::format(
      "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, duration, speaker) "
      "VALUES ('{0}-{1}', '{0}', '{3}', '00:00', {4}, {5}, 1.5, {2})",
      meeting, n, speaker ? fmt::format("'{}'", speaker) : "NULL", text, start ? start : std::to_string(n),
      n + 1));
}

TEST(UploadPackage, speakers_are_numbered_by_first_appearance_and_named_where_they_have_a_name) {
  MigratedDatabase db;
  add_meeting(db, "m");
  db.exec("INSERT INTO speakers (meeting_id, speaker_key, display_name) VALUES ('m', 'A', '  Ana  '), ('m', 'C', '   ')");
  add_line(db, "m", 1, "B", "   ");  // blank: no entry, no number for B
  add_line(db, "m", 2, "A", "first");
  add_line(db, "m", 3, "B", " second ");
  add_line(db, "m", 4, nullptr, "third");
  add_line(db, "m", 5, "C", "fourth");
  add_line(db, "m", 6, "", "fifth", "NULL");
  db.exec("INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES "
          "('m', 'completed', '2026-01-01', '2026-01-01', '{\"markdown\":\"Notes\",\"other\":1}')");

  auto package = build_upload_package(db.pool(), "m");
  ASSERT_TRUE(package && *package);
  auto entries = unzip(**package);
  ASSERT_EQ(entries.size(), 2u);
  auto manifest = Json::parse(entries.at("manifest.json"));
  EXPECT_EQ(manifest["meetings"], Json::parse(R"([{"id":"m","title":"Title m"}])"));
  EXPECT_EQ(manifest["format"], "qvpkg");
  EXPECT_FALSE(manifest.contains("projects"));
  auto tables = Json::parse(entries.at("meetings/m.json"))["tables"];
  std::vector<Json> labels;
  for (const auto& entry : tables["transcripts"]) labels.push_back(entry["speaker"]);
  EXPECT_EQ(labels, (std::vector<Json>{nullptr, "Ana", "Speaker 2", nullptr, "Speaker 3"}));
  EXPECT_EQ(tables["transcripts"][0]["audio_start_time"], nullptr);  // NULL sorts first
  EXPECT_EQ(tables["transcripts"][2]["transcript"], " second ");
  EXPECT_EQ(tables["summary_processes"], Json::parse(R"([{"result":"{\"markdown\":\"Notes\"}"}])"));
  // Compact, keys in ascending byte order.
  EXPECT_NE(entries.at("manifest.json").find(R"({"app":"Tovrinax","app_version":"2.1.9","exported_at":")"), std::string::npos);

  add_meeting(db, "blank");
  add_line(db, "blank", 1, "A", "  ");
  auto nothing = build_upload_package(db.pool(), "blank");
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  db.exec("UPDATE summary_processes SET result = 'not json'");
  EXPECT_EQ(Json::parse(unzip(**build_upload_package(db.pool(), "m")).at("meetings/m.json"))["tables"]["summary_processes"],
            Json::array());
}

TEST(UploadPackage, the_multipart_body_and_the_import_answer) {
  auto one = package_upload_body("PK");
  auto two = package_upload_body("PK");
  ASSERT_TRUE(one.content_type.starts_with("multipart/form-data; boundary=qv"));
  auto boundary = one.content_type.substr(one.content_type.find('=') + 1);
  EXPECT_EQ(boundary.size(), 34u);
  EXPECT_NE(one.content_type, two.content_type);
  EXPECT_EQ(one.bytes, fmt::format("--{0}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"meeting.qvpkg\"\r\n"
                                   "Content-Type: application/zip\r\n\r\nPK\r\n--{0}--\r\n",
                                   boundary));
  EXPECT_EQ(read_import_answer(R"( {"meetings": ["a", "b"], "x": 1} )"), (std::vector<std::string>{"a", "b"}));
  for (auto unreadable : {R"({"meetings": ["a"], "meetings": ["b"]})", R"({"meetings": [1]})", R"({"x": []})",
                          R"({"meetings": []} tail)", "[]"})
    EXPECT_FALSE(read_import_answer(unreadable)) << unreadable;
}

// ---- the per-meeting step ------------------------------------------------------------------

struct Sharing : ::testing::Test {
  MigratedDatabase db;
  Service service;
  MeetingUploads uploading;
  SyncContext context{db.pool(), service.api, service.clients, uploading, InterfaceLanguage::fr};

  std::optional<std::string> column(const std::string& meeting, const std::string& name) {
    return db.scalar<std::string>(fmt::format("SELECT CAST({} AS TEXT) FROM meetings WHERE id = '{}'", name, meeting));
  }
  std::size_t uploads() const { return service.sent("POST", "/api/v1/import/qvpkg").size(); }
};

TEST_F(Sharing, a_level_3_meeting_is_uploaded_at_level_2_then_raised) {
  service.email = "\xc3\x89va@Example.com";
  add_meeting(db, "m", 3, "UPDATE meetings SET share_confirmed = 1 WHERE id = 'm';");
  add_line(db, "m", 1, "A", "hello");
  service.answer("POST", "/api/v1/import/qvpkg", 200, R"({"meetings": ["srv-1", "srv-2"]})");
  service.answer("GET", "/api/v1/meetings/srv-1/share-level", 200, R"({"level": 2, "can_manage": true, "people": []})");
  service.answer("PUT", "/api/v1/meetings/srv-1/share-level", 200, R"({"level": 3, "can_manage": true})");

  ASSERT_TRUE(sync_shared_meeting(context, "m"));
  auto upload = service.sent("POST", "/api/v1/import/qvpkg");
  ASSERT_EQ(upload.size(), 1u);
  EXPECT_EQ(upload[0].query, "share_level=2&language=fr");  // the language the sync was handed
  EXPECT_EQ(upload[0].header("authorization"), "Bearer cached");
  EXPECT_EQ(column("m", "server_meeting_id"), "srv-1");
  // Only ASCII letters are made small, so the uploader stays the owner of the copy.
  EXPECT_EQ(column("m", "server_owner"), "\xc3\x89va@example.com");
  EXPECT_EQ(column("m", "server_emails"), "[]");
  auto put = service.sent("PUT", "/api/v1/meetings/srv-1/share-level");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(Json::parse(put[0].body), Json::parse(R"({"level": 3, "confirmed": true})"));
  EXPECT_TRUE(column("m", "synced_at"));
  EXPECT_EQ(column("m", "share_confirmed"), "0");
  EXPECT_FALSE(column("m", "share_issue"));
}

TEST_F(Sharing, the_upload_answer_decides_the_issue_and_an_unanswered_upload_is_not_sent_again) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> issue;
  };
  const Case cases[] = {
      {500, "{}", "upload_unknown"},
      {408, "{}", "upload_unknown"},
      {200, R"({"meetings": ["bad.id"]})", "upload_unknown"},
      {200, "not json", "upload_unknown"},
      {413, "", "too_big"},
      {422, R"({"detail": {"code": "too_many_imports"}})", "too_many_imports"},
      {200, R"({"meetings": []})", "bad_package"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto id = fmt::format("m{}", n++);
    add_meeting(db, id, 2);
    add_line(db, id, 1, "A", "hello");
    service.answer("POST", "/api/v1/import/qvpkg", c.status, c.body);
    auto before = uploads();
    ASSERT_TRUE(sync_shared_meeting(context, id));
    EXPECT_EQ(uploads(), before + 1) << c.status << c.body;
    EXPECT_EQ(column(id, "share_issue"), c.issue) << c.status << c.body;
    EXPECT_FALSE(column(id, "server_meeting_id"));
    if (c.issue != "upload_unknown") continue;
    ASSERT_TRUE(sync_shared_meeting(context, id));
    EXPECT_EQ(uploads(), before + 1) << "sent again: " << c.status << c.body;
  }
}

TEST_F(Sharing, uploads_wait_for_a_transcript_and_a_running_summary_and_respect_the_size_limit) {
  add_meeting(db, "empty", 2);
  add_line(db, "empty", 1, "A", "   ");
  ASSERT_TRUE(sync_shared_meeting(context, "empty"));
  EXPECT_EQ(column("empty", "share_issue"), "not_ready");

  add_meeting(db, "busy", 2);
  add_line(db, "busy", 1, "A", "hello");
  db.exec("INSERT INTO summary_processes (meeting_id, status, created_at, updated_at) VALUES ('busy', 'Processing', 'x', 'x')");
  ASSERT_TRUE(sync_shared_meeting(context, "busy"));
  EXPECT_FALSE(column("busy", "share_issue"));

  add_meeting(db, "trashed", 2, "UPDATE meetings SET deleted_at = '2026-01-02' WHERE id = 'trashed';");
  add_line(db, "trashed", 1, "A", "hello");
  ASSERT_TRUE(sync_shared_meeting(context, "trashed"));
  service.email.reset();
  add_meeting(db, "nobody", 2);
  add_line(db, "nobody", 1, "A", "hello");
  ASSERT_TRUE(sync_shared_meeting(context, "nobody"));
  EXPECT_EQ(column("nobody", "share_issue"), "signin");
  service.email = "ana@example.com";
  service.mode->set(false);
  ASSERT_TRUE(sync_shared_meeting(context, "nobody"));
  EXPECT_EQ(uploads(), 0u);
  EXPECT_TRUE(service.server.requests().empty());
}

TEST_F(Sharing, a_level_1_meeting_is_taken_down_after_the_users_yes_and_a_gone_copy_resets_the_meeting) {
  add_meeting(db, "down", 1, "UPDATE meetings SET server_meeting_id = 'srv-9', server_owner = 'ana@example.com' WHERE id = 'down';");
  ASSERT_TRUE(sync_shared_meeting(context, "down"));
  EXPECT_EQ(column("down", "share_issue"), "confirm_required");
  db.exec("UPDATE meetings SET share_confirmed = 1, share_issue = NULL WHERE id = 'down'");
  service.answer("PUT", "/api/v1/meetings/srv-9/share-level", 404, "{}");
  ASSERT_TRUE(sync_shared_meeting(context, "down"));
  EXPECT_EQ(Json::parse(service.sent("PUT", "/api/v1/meetings/srv-9/share-level").at(0).body),
            Json::parse(R"({"confirmed": true, "level": 1})"));
  EXPECT_FALSE(column("down", "server_meeting_id"));
  EXPECT_EQ(column("down", "share_confirmed"), "0");

  add_meeting(db, "gone", 4, "UPDATE meetings SET server_meeting_id = 'srv-8', server_owner = 'ana@example.com', share_emails = '[\"b@x.co\"]' WHERE id = 'gone';");
  service.answer("GET", "/api/v1/meetings/srv-8/share-level", 404, "{}");
  ASSERT_TRUE(sync_shared_meeting(context, "gone"));
  EXPECT_EQ(column("gone", "share_level"), "1");
  EXPECT_EQ(column("gone", "share_issue"), "gone");
  EXPECT_FALSE(column("gone", "share_emails"));
  EXPECT_FALSE(column("gone", "server_owner"));
}

TEST_F(Sharing, removed_people_are_withdrawn_by_invitation_or_by_a_reset_when_a_member_can_see_the_meeting) {
  auto prepare = [&](const std::string& id, const std::string& server_id) {
    add_meeting(db, id, 4,
                fmt::format("UPDATE meetings SET server_meeting_id = '{}', server_owner = 'ana@example.com', share_confirmed = 1,"
                            " share_emails = '[\"keep@x.co\"]', server_emails = '[\"keep@x.co\",\"gone@x.co\"]' WHERE id = '{}';",
                            server_id, id)
                    .c_str());
    service.answer("PUT", fmt::format("/api/v1/meetings/{}/share-level", server_id), 200, R"({"level": 4, "can_manage": true})");
  };
  prepare("invited", "srv-a");
  service.answer("GET", "/api/v1/meetings/srv-a/share-level", 200,
                 R"({"level": 4, "can_manage": true, "people": [{"kind": "invited", "email": "GONE@x.co", "invitation_id": 17},
                     {"kind": "member", "email": "keep@x.co"}]})");
  ASSERT_TRUE(sync_shared_meeting(context, "invited"));
  auto puts = service.sent("PUT", "/api/v1/meetings/srv-a/share-level");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(Json::parse(puts[0].body), Json::parse(R"({"level": 4, "confirmed": true, "add_emails": [],
            "remove_invitation_ids": [17], "link_days": 7, "new_link": false})"));
  EXPECT_EQ(column("invited", "server_emails"), R"(["keep@x.co"])");

  prepare("member", "srv-b");
  service.answer("GET", "/api/v1/meetings/srv-b/share-level", 200,
                 R"({"level": 4, "can_manage": true, "people": [{"kind": "member", "email": "gone@x.co"}]})");
  ASSERT_TRUE(sync_shared_meeting(context, "member"));
  puts = service.sent("PUT", "/api/v1/meetings/srv-b/share-level");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(Json::parse(puts[0].body), Json::parse(R"({"level": 2})"));
  EXPECT_EQ(Json::parse(puts[1].body)["add_emails"], Json::parse(R"(["keep@x.co"])"));
  EXPECT_TRUE(column("member", "synced_at"));

  prepare("owner", "srv-c");
  service.answer("GET", "/api/v1/meetings/srv-c/share-level", 200, R"({"level": 4})");
  ASSERT_TRUE(sync_shared_meeting(context, "owner"));
  EXPECT_EQ(column("owner", "share_issue"), "owner_only");
  EXPECT_TRUE(service.sent("PUT", "/api/v1/meetings/srv-c/share-level").empty());
}

TEST_F(Sharing, a_pass_skips_final_issues_and_keeps_the_copies_the_service_did_not_take_back) {
  auto app = tovrinax::testing::make_test_app();
  std::vector<Json> availability;
  std::vector<std::string> reported;
  app->events().listen("share-sync-changed", [&](const Json& payload) { availability.push_back(payload); });
  app->events().listen("meeting-share-changed", [&](const Json& payload) { reported.push_back(payload["meetingId"]); });
  service.answer("GET", "/api/v1/version", 200, R"({"features": {"share_levels": true}})");
  service.answer("POST", "/api/v1/import/qvpkg", 200, R"({"meetings": ["srv-new"]})");
  add_meeting(db, "refused", 2, "UPDATE meetings SET share_issue = 'too_big' WHERE id = 'refused';");
  add_meeting(db, "retried", 2, "UPDATE meetings SET share_issue = 'server' WHERE id = 'retried';");
  for (const auto* id : {"refused", "retried"}) add_line(db, id, 1, "A", "hello");
  db.exec("INSERT INTO share_removals (server_meeting_id, server_owner, created_at) VALUES"
          " ('taken', 'ana@example.com', '1'), ('already-gone', 'ana@example.com', '2'), ('failing', 'ana@example.com', '3'),"
          " ('bad.id', 'ana@example.com', '4'), ('nobody', NULL, '5')");
  service.answer("PUT", "/api/v1/meetings/taken/share-level", 200, "{}");
  service.answer("PUT", "/api/v1/meetings/already-gone/share-level", 404, "{}");
  service.answer("PUT", "/api/v1/meetings/failing/share-level", 500, "{}");

  // Offline, nothing leaves and nothing is learned.
  service.mode->set(false);
  run_sharing_phase(*app, db.pool(), service.api);
  EXPECT_TRUE(service.server.requests().empty());
  service.mode->set(true);

  run_sharing_phase(*app, db.pool(), service.api);
  EXPECT_EQ(uploads(), 1u);
  EXPECT_EQ(column("retried", "server_meeting_id"), "srv-new");
  EXPECT_EQ(column("refused", "share_issue"), "too_big");
  EXPECT_EQ(reported, std::vector<std::string>{"retried"});
  std::vector<std::string> kept;
  auto connection = db.pool().acquire();
  for (auto rows = connection->query("SELECT server_meeting_id FROM share_removals ORDER BY created_at"); rows.step();)
    kept.push_back(rows.get<std::string>(0));
  EXPECT_EQ(kept, (std::vector<std::string>{"failing", "bad.id", "nobody"}));
  EXPECT_TRUE(service.sent("PUT", "/api/v1/meetings/bad.id/share-level").empty());
  EXPECT_EQ(Json::parse(service.sent("PUT", "/api/v1/meetings/taken/share-level").at(0).body),
            Json::parse(R"({"level": 1, "confirmed": true})"));

  // A second pass that finds sharing offered again says nothing new.
  run_sharing_phase(*app, db.pool(), service.api);
  EXPECT_EQ(availability, (std::vector<Json>{Json{{"available", true}}}));
  EXPECT_EQ(sharing_available(*app), true);
}

TEST(ShareAnswers, views_and_link_answers) {
  EXPECT_FALSE(read_share_view(R"({"can_manage": true})"));
  EXPECT_FALSE(read_share_view(R"({"level": 2, "people": [{"email": "a@b.co"}]})"));
  EXPECT_FALSE(read_share_view(R"({"level": 2, "level": 3})"));
  auto view = read_share_view(R"({"level": 5, "unknown": [1], "new_link": {"url": "https://l.example/x"}})");
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->can_manage);
  EXPECT_TRUE(view->people.empty());
  ASSERT_TRUE(view->new_link);
  EXPECT_TRUE(view->new_link->usable());
  EXPECT_FALSE((NewLink{"http://l.example/x", {}}.usable()));
  EXPECT_TRUE((NewLink{"https://", {}}.usable()));
  EXPECT_FALSE((NewLink{"https:/", {}}.usable()));
  auto none = read_link_answer(R"({"link": null, "reason": "none"})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->reason, "none");
  EXPECT_FALSE(read_link_answer(R"({"link": {"expires_at": null}})"));
}

TEST(ShareProbe, the_version_answer_tells_whether_sharing_is_offered) {
  Service service;
  const std::tuple<int, std::string, ShareLevelsProbe> cases[] = {
      {200, R"({"features": {"share_levels": true}})", ShareLevelsProbe::supported},
      {200, R"({"features": {"share_levels": "true"}})", ShareLevelsProbe::not_supported},
      {200, R"({"features": {}})", ShareLevelsProbe::not_supported},
      {200, "not json", ShareLevelsProbe::unknown},
      {204, "", ShareLevelsProbe::unknown},
      {404, "", ShareLevelsProbe::not_supported},
  };
  for (const auto& [status, body, expected] : cases) {
    service.answer("GET", "/api/v1/version", status, body);
    EXPECT_EQ(probe_share_levels(service.api, service.clients), expected) << status << body;
  }
  service.mode->set(false);
  auto before = service.server.requests().size();
  EXPECT_EQ(probe_share_levels(service.api, service.clients), ShareLevelsProbe::unknown);
  EXPECT_EQ(service.server.requests().size(), before);
}

// ---- summaries -----------------------------------------------------------------------------

TEST(OnlineSummary, tags_become_names_only_where_they_stand_alone) {
  std::vector<summary::SpeakerTag> tags = {{"SPK1", "A"}, {"SPK2", "B"}};
  std::map<std::string, std::string> names = {{"A", "  Chair "}, {"B", "   "}};
  EXPECT_EQ(restore_speaker_names("SPK1 agreed with SPK2", tags, names), "Chair agreed with Speaker 2");
  EXPECT_EQ(restore_speaker_names("(SPK1), SPK2_x, SPK12, xSPK1, SPK1a, SPK", tags, names),
            "(Chair), Speaker 2_x, SPK12, xSPK1, SPK1a, SPK");
  EXPECT_EQ(restore_speaker_names("SPK1 alone", {}, names), "SPK1 alone");

  const std::pair<std::optional<std::string>, std::optional<std::uint64_t>> waits[] = {
      {"120", 120},  {" +7 ", 7}, {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt}, {"", std::nullopt},
      {"-1", std::nullopt}, {"18446744073709551616", std::nullopt}, {"18446744073709551615", UINT64_MAX},
      {"1\x01", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [header, seconds] : waits) EXPECT_EQ(parse_retry_after(header), seconds) << header.value_or("none");
}

struct SummarySync : Sharing {
  void SetUp() override {
    add_meeting(db, "m", 2, "UPDATE meetings SET server_meeting_id = 'srv-1', server_owner = 'ana@example.com' WHERE id = 'm';");
  }
  void local(const std::string& markdown, const std::string& updated_at) {
    db.exec(fmt::format("INSERT OR REPLACE INTO summary_processes (meeting_id, status, created_at, updated_at, result) VALUES "
                        "('m', 'completed', '{0}', '{0}', '{1}')",
                        updated_at, Json{{"markdown", markdown}}.dump()));
  }
  SummarySyncOutcome sync() { return *sync_meeting_summary(db.pool(), service.api, service.clients, "m"); }
};

TEST_F(SummarySync, the_newer_side_wins_and_equal_texts_are_only_recorded) {
  service.answer("GET", "/api/v1/meetings/srv-1", 200,
                 R"({"summaries": [{"id": "s1", "content": "Online text", "created_at": "2026-03-01T10:00:00Z", "template": "t"},
                                   {"id": "s2", "content": "   "}]})");
  service.answer("PUT", "/api/v1/meetings/srv-1/summary", 200, R"({"id": "s3"})");
  local("Local text", "2026-03-02T10:00:00+00:00");
  EXPECT_EQ(sync(), SummarySyncOutcome::pushed);
  auto push = service.sent("PUT", "/api/v1/meetings/srv-1/summary");
  ASSERT_EQ(push.size(), 1u);
  EXPECT_EQ(push[0].body, R"({"base_id":"s1","content":"Local text","force":false,"template":"t"})");
  EXPECT_EQ(column("m", "summary_server_id"), "s3");
  EXPECT_EQ(column("m", "summary_synced_hash"), summary_text_hash("Local text"));

  // Older local text that differs: the online one is pulled, the local one kept as the backup.
  db.exec("UPDATE meetings SET summary_server_id = NULL, summary_synced_hash = NULL");
  local("Old local", "2026-02-01T10:00:00+00:00");
  EXPECT_EQ(sync(), SummarySyncOutcome::pulled);
  auto result = Json::parse(*db.scalar<std::string>("SELECT result FROM summary_processes WHERE meeting_id = 'm'"));
  EXPECT_EQ(result, Json::parse(R"({"markdown": "Online text", "source": "cloud"})"));
  EXPECT_NE(db.scalar<std::string>("SELECT result_backup FROM summary_processes")->find("Old local"), std::string::npos);
  EXPECT_EQ(column("m", "summary_server_id"), "s1");

  // The same text after trimming on both sides: only recorded.
  local("\n Online text \n", "2026-04-01T10:00:00+00:00");
  EXPECT_EQ(sync(), SummarySyncOutcome::none);
  EXPECT_EQ(column("m", "summary_synced_local"), db.scalar<std::string>("SELECT CAST(updated_at AS TEXT) FROM summary_processes"));
  EXPECT_EQ(service.sent("PUT", "/api/v1/meetings/srv-1/summary").size(), 1u);
}

// Another part of the program writes the library while the local summary is on its way: the
// agreement on the pushed summary is still recorded.
TEST_F(SummarySync, a_write_made_while_the_summary_is_sent_does_not_fail_the_push) {
  service.answer("GET", "/api/v1/meetings/srv-1", 200,
                 R"({"summaries": [{"id": "s1", "content": "Online text", "created_at": "2026-03-01T10:00:00Z"}]})");
  service.server.on("PUT", "/api/v1/meetings/srv-1/summary", [this](const httplib::Request&, httplib::Response& response) {
    db.exec("UPDATE meetings SET title = 'Renamed meanwhile' WHERE id = 'm'");
    response.status = 200;
    response.set_content(R"({"id": "s3"})", "application/json");
  });
  local("Local text", "2026-03-02T10:00:00+00:00");
  auto outcome = sync_meeting_summary(db.pool(), service.api, service.clients, "m");
  ASSERT_TRUE(outcome) << static_cast<int>(outcome.error());
  EXPECT_EQ(*outcome, SummarySyncOutcome::pushed);
  EXPECT_EQ(column("m", "summary_server_id"), "s3");
  EXPECT_EQ(column("m", "title"), "Renamed meanwhile");
}

// A pulled summary whose agreement cannot be recorded is not taken in: the local one stays as it was.
TEST_F(SummarySync, a_pull_that_cannot_record_its_agreement_keeps_the_local_summary) {
  service.answer("GET", "/api/v1/meetings/srv-1", 200,
                 R"({"summaries": [{"id": "s1", "content": "Online text", "created_at": "2026-03-01T10:00:00Z"}]})");
  local("Old local", "2026-02-01T10:00:00+00:00");
  db.exec("CREATE TRIGGER refuse_agreement BEFORE UPDATE OF summary_synced_local ON meetings "
          "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  EXPECT_FALSE(sync_meeting_summary(db.pool(), service.api, service.clients, "m"));
  auto result = Json::parse(*db.scalar<std::string>("SELECT result FROM summary_processes WHERE meeting_id = 'm'"));
  EXPECT_EQ(result["markdown"], "Old local");
  EXPECT_EQ(db.scalar<std::string>("SELECT result_backup FROM summary_processes WHERE meeting_id = 'm'"), std::nullopt);
  EXPECT_EQ(db.scalar<std::int64_t>("SELECT count(*) FROM transcript_chunks WHERE meeting_id = 'm'"), 0);
}

// A pushed summary whose agreement cannot be recorded whole records none of it: the online id and
// the text's fingerprint are not kept beside a stale record of the local version.
TEST_F(SummarySync, a_push_that_cannot_record_its_agreement_records_none_of_it) {
  service.answer("GET", "/api/v1/meetings/srv-1", 200,
                 R"({"summaries": [{"id": "s1", "content": "Online text", "created_at": "2026-03-01T10:00:00Z"}]})");
  service.answer("PUT", "/api/v1/meetings/srv-1/summary", 200, R"({"id": "s3"})");
  local("Local text", "2026-03-02T10:00:00+00:00");
  db.exec("CREATE TRIGGER refuse_agreement BEFORE UPDATE OF summary_synced_local ON meetings "
          "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  EXPECT_FALSE(sync_meeting_summary(db.pool(), service.api, service.clients, "m"));
  EXPECT_EQ(service.sent("PUT", "/api/v1/meetings/srv-1/summary").size(), 1u);
  EXPECT_EQ(column("m", "summary_server_id"), std::nullopt);
  EXPECT_EQ(column("m", "summary_synced_hash"), std::nullopt);
}

TEST_F(SummarySync, an_online_summary_longer_than_any_pushed_one_stays_online) {
  const std::string huge(500'001, 'x');
  service.answer("GET", "/api/v1/meetings/srv-1", 200,
                 Json{{"summaries", {{{"id", "s1"}, {"content", huge}, {"created_at", "2026-03-01T10:00:00Z"}}}}}.dump());
  local("Old local", "2026-02-01T10:00:00+00:00");
  EXPECT_EQ(sync(), SummarySyncOutcome::none);
  auto result = Json::parse(*db.scalar<std::string>("SELECT result FROM summary_processes WHERE meeting_id = 'm'"));
  EXPECT_EQ(result["markdown"], "Old local");
}


// ---- the online collaboration panel's calls ------------------------------------------------

TEST(CollabForward, only_the_collaboration_routes_become_request_paths) {
  struct Case {
    const char* method;
    const char* route;
    std::optional<std::string> id;
    std::optional<std::string> status;
    std::optional<std::string> path;  // none: refused
  };
  const Case cases[] = {
      {"GET", "/meetings/{m}/comments", {}, {}, "/api/v1/meetings/srv-7/comments"},
      {"POST", "/meetings/{m}/action-items/from-summary", {}, {}, "/api/v1/meetings/srv-7/action-items/from-summary"},
      {"PATCH", "/comments/{id}", "c-9_a", {}, "/api/v1/comments/c-9_a"},
      {"POST", "/clips/{id}/shares", "k1", {}, "/api/v1/clips/k1/shares"},
      {"POST", "/ask", {}, {}, "/api/v1/ask"},
      {"GET", "/me/action-items", {}, {}, "/api/v1/me/action-items?status=open"},
      {"GET", "/me/action-items", {}, "done", "/api/v1/me/action-items?status=done"},
      // Methods and routes the panel never uses, among them the sharing sync's own.
      {"GET", "/comments/{id}", "c1", {}, {}},
      {"DELETE", "/meetings/{m}/comments", {}, {}, {}},
      {"get", "/meetings/{m}/comments", {}, {}, {}},
      {"PUT", "/meetings/{m}/share-level", {}, {}, {}},
      {"GET", "/meetings/{m}", {}, {}, {}},
      {"GET", "/meetings/{m}/comments/../../share-link", {}, {}, {}},
      {"GET", "https://elsewhere.example/api/v1/ask", {}, {}, {}},
      // Item ids and statuses that would steer the path or the query.
      {"DELETE", "/comments/{id}", {}, {}, {}},
      {"DELETE", "/comments/{id}", "", {}, {}},
      {"DELETE", "/comments/{id}", "..", {}, {}},
      {"DELETE", "/comments/{id}", "c1/../../meetings/srv-8", {}, {}},
      {"DELETE", "/comments/{id}", "c1?x=1", {}, {}},
      {"DELETE", "/comments/{id}", "c%2F1", {}, {}},
      {"GET", "/me/action-items", {}, "open&user=2", {}},
      {"GET", "/me/action-items", {}, "Open", {}},
      {"GET", "/meetings/{m}/comments", {}, "open", {}},
  };
  for (const auto& c : cases) {
    CollabRequest request{.method = c.method, .route = c.route, .meeting_id = "m", .item_id = c.id, .status = c.status, .body = {}};
    auto path = collab_request_path(request, "srv-7");
    std::string label = fmt::format("{} {} {}", c.method, c.route, c.id.value_or("-"));
    if (c.path) {
      ASSERT_TRUE(path) << label;
      EXPECT_EQ(*path, *c.path) << label;
    } else {
      EXPECT_EQ(path, std::unexpected(CollabFailure::not_allowed)) << label;
    }
  }
}

struct CollabForwardService : Sharing {
  void SetUp() override {
    add_meeting(db, "m", 3, "UPDATE meetings SET server_meeting_id = 'srv-7', server_owner = 'ana@example.com' WHERE id = 'm';");
  }
  std::expected<Json, CollabFailure> send(std::string method, std::string route, std::optional<std::string> meeting,
                                          std::optional<std::string> id = {}, std::optional<Json> body = {}) {
    CollabRequest request{.method = std::move(method), .route = std::move(route), .meeting_id = std::move(meeting),
                          .item_id = std::move(id), .status = {}, .body = std::move(body)};
    auto answer = TRY(forward_collab_request(db.pool(), service.api, service.clients, request));
    return to_json_value(answer);
  }
};

TEST_F(CollabForwardService, the_local_meeting_goes_out_as_its_online_copy_and_every_answer_comes_back) {
  service.answer("POST", "/api/v1/meetings/srv-7/comments", 201, R"({"id": "c1", "body": "hi"})");
  Json comment = {{"body", "hi @Ann "}, {"start_ms", 90000}, {"mentions", {"u2"}}};
  auto added = send("POST", "/meetings/{m}/comments", "m", {}, comment);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, Json::parse(R"({"status": 201, "body": {"id": "c1", "body": "hi"}})"));
  auto sent = service.sent("POST", "/api/v1/meetings/srv-7/comments");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Json::parse(sent[0].body), comment);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer cached");

  // A refusal of the service reaches the page with its code, which the page turns into its text.
  service.answer("POST", "/api/v1/meetings/srv-7/clips", 422, R"({"detail": {"code": "bad_clip_length"}})");
  auto refused = send("POST", "/meetings/{m}/clips", "m", {}, Json{{"start_ms", 0}, {"end_ms", 10}});
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["status"], 422);
  EXPECT_EQ((*refused)["body"]["detail"]["code"], "bad_clip_length");

  // Item calls carry their method; a delete sends no body, a post without one sends an empty object.
  service.answer("DELETE", "/api/v1/comments/c1", 204, "");
  auto deleted = send("DELETE", "/comments/{id}", "m", "c1");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, Json::parse(R"({"status": 204, "body": null})"));
  EXPECT_EQ(service.sent("DELETE", "/api/v1/comments/c1").at(0).body, "");
  service.answer("POST", "/api/v1/meetings/srv-7/action-items/from-summary", 200, R"({"added": 3})");
  ASSERT_TRUE(send("POST", "/meetings/{m}/action-items/from-summary", "m"));
  EXPECT_EQ(Json::parse(service.sent("POST", "/api/v1/meetings/srv-7/action-items/from-summary").at(0).body), Json::object());
  service.answer("PATCH", "/api/v1/action-items/a1", 200, R"({"id": "a1", "status": "done"})");
  ASSERT_TRUE(send("PATCH", "/action-items/{id}", std::nullopt, "a1", Json{{"status", "done"}}));
  EXPECT_EQ(Json::parse(service.sent("PATCH", "/api/v1/action-items/a1").at(0).body), Json::parse(R"({"status": "done"})"));

  // The meetings an answer cites link to their copies here, where there are any.
  service.answer("POST", "/api/v1/ask", 200,
                 R"({"thread_id": "t1", "content": "Friday [M1]", "citations": [{"meeting_id": "srv-7"}, {"meeting_id": "srv-99"}]})");
  auto asked = send("POST", "/ask", std::nullopt, {}, Json{{"question", "When?"}, {"thread_id", nullptr}});
  ASSERT_TRUE(asked);
  EXPECT_EQ((*asked)["body"]["citations"],
            Json::parse(R"([{"meeting_id": "srv-7", "local_meeting_id": "m"}, {"meeting_id": "srv-99"}])"));
}

TEST_F(CollabForwardService, nothing_is_sent_for_a_meeting_without_an_online_copy_of_this_account_or_an_unfit_call) {
  add_meeting(db, "local", 1);
  add_meeting(db, "unshared", 1, "UPDATE meetings SET server_meeting_id = 'srv-8', server_owner = 'ana@example.com' WHERE id = 'unshared';");
  add_meeting(db, "waiting", 2);
  add_meeting(db, "trashed", 2,
              "UPDATE meetings SET server_meeting_id = 'srv-9', server_owner = 'ana@example.com', "
              "deleted_at = '2026-01-02T09:00:00+00:00' WHERE id = 'trashed';");
  add_meeting(db, "bo", 2, "UPDATE meetings SET server_meeting_id = 'srv-10', server_owner = 'bo@example.com' WHERE id = 'bo';");
  add_meeting(db, "odd", 2, "UPDATE meetings SET server_meeting_id = 'srv/1', server_owner = 'ana@example.com' WHERE id = 'odd';");
  struct Case {
    const char* name;
    std::string method;
    std::string route;
    std::optional<std::string> meeting;
    std::optional<Json> body;
    CollabFailure failure;
  };
  using enum CollabFailure;
  const Case cases[] = {
      {"no such meeting", "GET", "/meetings/{m}/comments", "nobody", {}, not_shared},
      {"kept on this computer", "GET", "/meetings/{m}/comments", "local", {}, not_shared},
      {"taken down, the old copy's id remains", "GET", "/meetings/{m}/comments", "unshared", {}, not_shared},
      {"shared but not uploaded yet", "GET", "/meetings/{m}/comments", "waiting", {}, not_shared},
      {"in the trash", "GET", "/meetings/{m}/comments", "trashed", {}, not_shared},
      {"an online id unfit for a path", "GET", "/meetings/{m}/comments", "odd", {}, not_shared},
      {"shared from another account", "GET", "/meetings/{m}/comments", "bo", {}, other_account},
      {"no meeting named", "GET", "/meetings/{m}/comments", std::nullopt, {}, not_allowed},
      {"a body on a read", "GET", "/meetings/{m}/comments", "m", Json::object(), not_allowed},
      {"a body that is no object", "POST", "/meetings/{m}/comments", "m", Json::array({"x"}), not_allowed},
      {"not a collaboration route", "PUT", "/meetings/{m}/share-level", "m", Json{{"level", 5}}, not_allowed},
  };
  for (const auto& c : cases) {
    auto answer = send(c.method, c.route, c.meeting, {}, c.body);
    EXPECT_EQ(answer, std::unexpected(c.failure)) << c.name;
  }
  service.email.reset();
  EXPECT_EQ(send("GET", "/me/action-items", std::nullopt), std::unexpected(signin));
  // Signed out, a meeting not shared yet is no question: the sign-in is what is missing.
  EXPECT_EQ(send("GET", "/meetings/{m}/comments", "local"), std::unexpected(signin));
  EXPECT_TRUE(service.server.requests().empty());
  EXPECT_TRUE(service.token_requests.empty());
}

}  // namespace
}  // namespace tovrinax::share_sync
