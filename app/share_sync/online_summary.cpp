/*
 * Makes a meeting's summary through the online service and stores it like a local one.
 * run_online_summary is the spine: it checks consent, sharing level, network and account, tags the
 * speakers in the transcript, sends the request, then cleans the reply, puts the names back and
 * saves. Failures travel as an OnlineSummaryFailure until the command turns them into JSON text
 * for the page. A claim per meeting keeps two runs apart for the whole time, while the summary
 * start lock covers just the storing.
 */
#include "share_sync/online_summary.hpp"

#include "cloud/share.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/meeting_repository.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/rows.hpp"
#include "database/summary_repository.hpp"
#include "glossary/pass.hpp"
#include "platform/secret_store.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "share_sync/foundation.hpp"
#include "summary/template_store.hpp"
#include "summary_service/language.hpp"
#include "summary_service/processor.hpp"
#include "summary_service/service.hpp"
#include "text/chinese.hpp"
#include "text/ui_language.hpp"

#include <fmt/format.h>

namespace tovrinax::share_sync {
namespace {

constexpr std::string_view summary_target = "app_lib::cloud::summary";
// Bytes read from a good reply, 2 MiB. Error answers get 16 KiB, since only a code or an upgrade
// address is taken from them.
constexpr std::size_t reply_limit = 2'097'152;
constexpr std::size_t error_body_limit = 16'384;

using Failure = OnlineSummaryFailure;
std::unexpected<Failure> failed(CloudError kind) { return std::unexpected(Failure{.kind = kind}); }

// Bytes of multibyte UTF-8 characters do not count, so a speaker tag written directly against a
// Chinese character still stands alone in restore_speaker_names.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Called twice by run_online_summary: early, and again right before sending. An unknown meeting
// and one below level 2 give the same localonly, other load failures give storage.
std::expected<void, CloudError> check_online_summary_allowed(App& app, database::ConnectionPool& pool,
                                                             const std::string& meeting_id) {
  auto state = cloud::load_meeting_share_state(pool, meeting_uploads(app), meeting_id);
  if (!state) return std::unexpected(state.error() == cloud::ShareError::not_found ? CloudError::localonly : CloudError::storage);
  if (state->level < 2) return std::unexpected(CloudError::localonly);
  return {};
}

// Traditional Chinese also serves as the fallback for any interface language without a case here.
summary::InterfaceLanguage summary_interface_language(const App& app) {
  switch (catalogue_language(app)) {
    case UiLanguage::en: return summary::InterfaceLanguage::english;
    case UiLanguage::fr: return summary::InterfaceLanguage::french;
    case UiLanguage::zh_cn: return summary::InterfaceLanguage::simplified_chinese;
    default: return summary::InterfaceLanguage::traditional_chinese;
  }
}

// Without instructions the member is left out of the body, not sent as null.
Json request_body(const std::vector<summary::OnlineSummarySegment>& segments, const std::string& language,
                  const std::string& meeting_id, const std::optional<std::string>& instructions) {
  Json list = Json::array();
  for (const auto& segment : segments)
    list.push_back(Json{{"text", segment.text}, {"speaker", segment.speaker}, {"start", segment.start}, {"end", segment.end}});
  Json body = {{"segments", std::move(list)}, {"language", language}, {"client_meeting_id", meeting_id}};
  if (instructions) body["instructions"] = *instructions;
  return body;
}

// The summary of a 200 answer: an object with one "summary" text.
std::optional<std::string> read_reply(std::string_view body) {
  // A reply that names "summary" twice is refused as unreadable, so neither text gets picked by
  // chance.
  auto parsed = parse_without_repeats(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto summary = parsed->find("summary");
  if (summary == parsed->end() || !summary->is_string()) return std::nullopt;
  return summary->get<std::string>();
}

// A body that cannot be read counts as empty, leaving the status to decide the error. The response
// is used up here, so headers must be read before the call.
std::string read_error_body(net::NetResponse response) {
  auto body = cloud::read_cloud_response_limited(std::move(response), error_body_limit);
  return body ? *body : std::string();
}

// The reverse of cloud_error_key, found by trying the kinds from 0 up to storage. This relies on
// storage being the last enumerator and on the values having no gaps; a kind added after it would
// not be found. An unknown key gives server.
CloudError error_kind_of(std::string_view key) {
  for (int i = 0; i <= static_cast<int>(CloudError::storage); ++i) {
    if (cloud::cloud_error_key(static_cast<CloudError>(i)) == key) return static_cast<CloudError>(i);
  }
  return CloudError::server;
}

// The request, with one more try on a fresh token after a 401; the summary text of a 200 answer.
std::expected<std::string, Failure> ask_service(const net::NetModeHandle& mode, cloud::AccessTokenCache& cache,
                                                const platform::Credentials& secrets, bool release_candidate,
                                                const std::filesystem::path& folder, const Json& body) {
  // The service may work for minutes before it answers, hence ten minutes for the request but only
  // 15 seconds for connecting.
  auto clients = [&] {
    net::HttpClientOptions options;
    options.timeout = std::chrono::seconds(600);
    options.connect_timeout = std::chrono::seconds(15);
    options.no_redirects = true;
    return net::build_http_client_pair(mode, options);
  }();
  if (!clients) return failed(CloudError::server);
  auto url = fmt::format("{}/api/v1/desktop/summarize", cloud::resolve_cloud_endpoints(release_candidate).api_base);
  // Serialized once, so the second attempt sends the same text as the first.
  auto text = body.dump();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto token = cloud::fetch_cloud_access_token(mode, cache, secrets, release_candidate, folder, attempt == 1);
    if (!token) return failed(token.error());
    auto request = net::prepare_post(*clients, url);
    request.header("Authorization", fmt::format("Bearer {}", *token))
        .header("X-QV-Client-Version", client_version)
        .header("Content-Type", "application/json")
        .body(text);
    auto response = net::send_http_request(std::move(request));
    if (!response) return failed(cloud::cloud_error_of(response.error()));
    int status = response->status();
    // On the first attempt this leads to attempt 1, which asks for the token with the last
    // argument true. A second 401 ends the loop and falls through to signin below.
    if (status == 401) continue;
    if (status == 200) {
      auto answer = cloud::read_cloud_response_limited(std::move(*response), reply_limit);
      if (!answer) return failed(answer.error());
      auto summary = read_reply(*answer);
      if (!summary) return failed(CloudError::server);
      return std::move(*summary);
    }
    LOG_WARN(summary_target, "The online summary server answered {}", status);
    switch (status) {
      case 409: return failed(CloudError::done);
      case 413: return failed(CloudError::toolong);
      // A missing or unreadable header leaves retry_after empty, and the failure is still busy.
      case 429: return std::unexpected(Failure{.kind = CloudError::busy, .retry_after = parse_retry_after(response->header("retry-after")), .upgrade_url = {}});
      case 402: {
        // An unreadable body is not an object, so the failure stays quota, only without an
        // address.
        Json answer = Json::parse(read_error_body(std::move(*response)), nullptr, false);
        Failure quota{.kind = CloudError::quota, .retry_after = {}, .upgrade_url = {}};
        if (answer.is_object() && answer.contains("upgrade_url") && answer["upgrade_url"].is_string())
          quota.upgrade_url = summary::accept_service_url(answer["upgrade_url"].get<std::string>());
        return std::unexpected(std::move(quota));
      }
      default: {
        auto error_body = read_error_body(std::move(*response));
        // The summary module names the error by its key, which error_kind_of turns back into the
        // enum.
        return failed(error_kind_of(summary::parse_online_summary_error_code(static_cast<std::uint16_t>(status), error_body)));
      }
    }
  }
  return failed(CloudError::signin);
}

// Stores the result under the summary start lock; the failure text when storing failed, after the
// previous summary was put back.
std::optional<std::string> store_online_summary(App& app, database::ConnectionPool& pool, const std::string& meeting_id,
                                                const std::string& markdown, const std::string& transcript) {
  std::lock_guard start_lock(summary::summary_start_lock(app));
  // The timestamp identifies this run: the same value goes to the process record, the cancellation
  // entry, the completion and the failure mark, so all of them must use this variable.
  auto timestamp = summary::next_unique_timestamp(app, database::utc_now());
  try {
    // If this throws, no cancellation entry has been registered yet, so returning at once leaves
    // nothing to undo.
    database::create_or_reset_summary_process(pool, meeting_id, timestamp);
  } catch (const std::exception& error) {
    return database::failure_under("Failed to start the summary record", error);
  }
  (void)summary::register_summary_cancellation(app, meeting_id, timestamp);
  // From here on errors are collected instead of returned, so that the failure mark and the
  // removal of the cancellation entry below are still reached.
  std::optional<std::string> failure;
  try {
    database::save_transcript_chunk(pool, {.meeting_id = meeting_id, .transcript_text = transcript, .model = "cloud",
                                           .model_name = "cloud", .chunk_size = 40000, .overlap = 1000});
  } catch (const std::exception& error) {
    failure = database::failure_under("Failed to save the transcript data", error);
  }
  if (!failure) {
    try {
      // The "source" value is what cloud_summary_meetings searches for; changing it here would
      // drop new summaries from that list.
      Json result = {{"markdown", markdown}, {"source", "cloud"}};
      // False means the record could not be completed for this start time, which is treated as a
      // failure like a thrown error.
      if (!database::complete_summary_process(pool, meeting_id,
                                              {.start_time = timestamp, .result = std::move(result), .chunk_count = 1}))
        failure = "The summary record changed before it could be saved";
    } catch (const std::exception& error) {
      failure = database::failure_under("Failed to save the summary", error);
    }
  }
  if (failure) {
    try {
      // The record was already reset above, so a failed save has to be marked for the previous
      // summary to return. If marking fails as well, that is only logged and the caller still gets
      // the first failure.
      database::mark_summary_failed(pool, meeting_id, *failure, timestamp);
    } catch (const std::exception& error) {
      LOG_WARN("app_lib::summary::commands", "Failed to restore the previous summary: {}", error.what());
    }
  }
  summary::remove_summary_cancel_token(app, meeting_id, timestamp);
  return failure;
}

// Absent values are written as null, so the page finds the same three members each time. A busy
// failure with a wait of 30 seconds has "retryAfter" 30 and "upgradeUrl" null.
std::string summarize_error_text(const Failure& failure) {
  Json error = {{"code", cloud::cloud_error_key(failure.kind)},
                {"upgradeUrl", failure.upgrade_url ? Json(*failure.upgrade_url) : Json(nullptr)},
                {"retryAfter", failure.retry_after ? Json(*failure.retry_after) : Json(nullptr)}};
  return error.dump();
}

}  // namespace

// Accepts only a count of seconds: " 30 " and "+30" give 30, while the date form of the header, a
// minus sign or an empty value gives none.
std::optional<std::uint64_t> parse_retry_after(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  for (char c : *value) {
    auto byte = static_cast<unsigned char>(c);
    // Checked before trimming, so a control character or a non-ASCII byte at the edge refuses the
    // value and is not trimmed away.
    if (!(byte == '\t' || (byte >= 0x20 && byte <= 0x7e))) return std::nullopt;
  }
  auto text = trim_whitespace(*value);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With seconds at 1844674407370955161, a digit 5 still
    // fits and gives UINT64_MAX, while a digit 6 is refused.
    if (seconds > (UINT64_MAX - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  return seconds;
}

// Replaces the speaker tags in the summary in one pass. Only the input is searched, not the text
// already written, so a speaker who was named "SPK2" by the user is not replaced a second time.
std::string restore_speaker_names(std::string_view summary, const std::vector<summary::SpeakerTag>& tags,
                                  const std::map<std::string, std::string>& speaker_names) {
  if (tags.empty()) return std::string(summary);
  std::map<std::string, std::string, std::less<>> names;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    // The fallback follows the position in `tags`, so the first speaker without a name becomes
    // "Speaker 1". A name of nothing but whitespace counts as not given.
    std::string name = fmt::format("Speaker {}", i + 1);
    if (auto given = speaker_names.find(tags[i].speaker); given != speaker_names.end()) {
      if (auto trimmed = trim_whitespace(given->second); !trimmed.empty()) name = std::string(trimmed);
    }
    names.emplace(tags[i].tag, std::move(name));
  }
  std::string out;
  out.reserve(summary.size());
  // `copied` marks the end of the input already written and `at` the search position. Tags that
  // are not replaced move only `at`, so their text goes out unchanged with the next piece.
  std::size_t copied = 0;
  std::size_t at = 0;
  while ((at = summary.find("SPK", at)) != std::string_view::npos) {
    std::size_t end = at + 3;
    while (end < summary.size() && summary[end] >= '0' && summary[end] <= '9') ++end;
    // "SPK" without digits is ordinary text; the search goes on behind it.
    if (end == at + 3) {
      at = end;
      continue;
    }
    auto tag = summary.substr(at, end - at);
    auto name = names.find(tag);
    // All digits were taken above, so "SPK12" is looked up as a whole and not as "SPK1" followed
    // by a 2. A letter or digit touching either side, as in "XSPK1" or "SPK1a", leaves the text as
    // it is.
    bool alone = (at == 0 || !is_ascii_alnum(summary[at - 1])) && (end == summary.size() || !is_ascii_alnum(summary[end]));
    if (name != names.end() && alone) {
      out.append(summary.substr(copied, at - copied));
      out.append(name->second);
      copied = end;
    }
    at = end;
  }
  // Writes the rest after the last replacement, which is the whole summary if nothing was
  // replaced.
  out.append(summary.substr(copied));
  return out;
}

// The cheap local checks come first, and the transcript leaves the computer only at ask_service.
// Each early return names its own kind, so the order decides which reason the user sees when
// several apply: missing consent, for example, wins over a missing network.
std::expected<void, OnlineSummaryFailure> run_online_summary(App& app, const OnlineSummaryRequest& request) {
  auto folder = app.data_dir();
  if (!folder) return failed(CloudError::storage);
  if (!cloud::load_cloud_consent(*folder)) return failed(CloudError::consent);
  // Held in a local until the function returns; a second request for the same meeting meanwhile
  // gets running.
  auto claim = summary::claim_summary_in_flight(app.state().get_or_make<summary::SummaryInFlight>(), request.meeting_id);
  if (!claim) return failed(CloudError::running);
  auto pool = database::library_pool(app);
  if (!pool) return failed(CloudError::storage);
  if (auto allowed = check_online_summary_allowed(app, *pool, request.meeting_id); !allowed) return failed(allowed.error());
  if (!net::is_network_online(app)) return failed(CloudError::netoff);
  auto secrets = app.state().try_get<platform::Credentials>();
  bool release_candidate = is_release_candidate(app.config());
  if (!secrets) return failed(CloudError::signin);
  // Asked for by the user: a locked keyring shows its unlock prompt again.
  auto account = cloud::load_saved_account(*secrets, release_candidate, platform::UnlockPrompt::ask);
  // Two layers: an error means the saved account could not be loaded, an empty value means nobody
  // is signed in.
  if (!account) return failed(account.error());
  if (!*account) return failed(CloudError::signin);

  (void)glossary::apply_glossary_before_summary(app, request.meeting_id);
  // Read after the glossary pass, whose result is ignored, so a problem it reports does not stop
  // the summary.
  std::vector<database::TranscriptRow> rows;
  try {
    auto connection = pool->acquire();
    // The rowid settles rows with equal start times, giving a fixed order. Rows beyond the first
    // million would be left out.
    auto query = connection->query(
        "SELECT * FROM transcripts\n"
        "             WHERE meeting_id = ?\n"
        "             ORDER BY audio_start_time ASC, rowid ASC\n"
        "             LIMIT ? OFFSET ?",
        request.meeting_id, 1000000, 0);
    while (query.step())
      database::read_list_row("transcripts", query, [&] { rows.push_back(database::map_transcript_row(query)); });
  } catch (const std::exception& error) {
    LOG_WARN(summary_target, "Online summary: the transcript could not be read: {}", error.what());
    return failed(CloudError::storage);
  }
  // `tags` is kept for turning the tags in the reply back into names. The names the user gave are
  // used only after the reply has arrived.
  auto [segments, tags] = summary::tag_online_summary_speakers(rows);
  if (segments.empty()) return failed(CloudError::empty);

  auto detected = summary::detected_summary_language_of_meeting(*pool, request.meeting_id);
  if (!detected) {
    // No language is known for the meeting yet, so it is detected from the text of all segments,
    // joined by line breaks.
    std::string joined;
    for (const auto& segment : segments) {
      if (!joined.empty()) joined += '\n';
      joined += segment.text;
    }
    detected = summary::detect_transcript_summary_language(joined);
  }
  auto language = summary::resolve_summary_language_code(request.summary_language, detected, summary_interface_language(app));
  // Stays empty without a template id, for "standard_meeting", and also when the template cannot
  // be loaded; the summary then goes ahead without one.
  std::optional<summary::Template> chosen;
  if (request.template_id && *request.template_id != "standard_meeting") {
    if (auto loaded = summary::load_template(app, *request.template_id))
      chosen = summary::prepare_summary_template(*loaded, ascii_lowercase(language).starts_with("zh"));
  }
  auto instructions = summary::build_online_summary_instructions(chosen, request.custom_prompt.value_or(""));
  auto body = request_body(segments, language, request.meeting_id, instructions);
  // The preparation above takes time, in which the meeting may have been set back to a lower
  // level. Asking again right before the request keeps such a transcript from being sent.
  if (auto allowed = check_online_summary_allowed(app, *pool, request.meeting_id); !allowed) return failed(allowed.error());

  auto answer = TRY(ask_service(net::net_mode(app), *app.state().get_or_make<cloud::AccessTokenCache>(), *secrets,
                                release_candidate, *folder, body));
  // The order of the next steps matters: the reply is cleaned and judged first, and names go in
  // last, so neither the cleaning nor the Chinese conversion alters a name the user typed.
  auto cleaned = summary::clean_summary_markdown(answer).text;
  if (summary::summary_reply_problem("online summary", cleaned)) return failed(CloudError::empty);
  if (is_zh_tw_language(language)) cleaned = convert_to_traditional_chinese(cleaned);
  auto markdown = restore_speaker_names(cleaned, tags, request.speaker_names);
  auto transcript = summary::build_online_summary_segments(segments, tags, request.speaker_names);
  // Reached only with a usable summary, so a failed request or an empty reply leaves the stored
  // summary untouched.
  if (auto failure = store_online_summary(app, *pool, request.meeting_id, markdown, transcript)) {
    LOG_WARN(summary_target, "The online summary could not be saved: {}", *failure);
    return failed(CloudError::storage);
  }
  LOG_INFO(summary_target, "Online summary saved for meeting {}", request.meeting_id);
  // Started only after the save succeeded and its lock was released.
  summary::start_after_summary_tasks(app, request.meeting_id);
  return {};
}

namespace {

// The names the user gave the speakers, by speaker label; a value that is not text is left out.
struct SpeakerNames {
  std::map<std::string, std::string> names;
};

}  // namespace
}  // namespace tovrinax::share_sync

namespace tovrinax {
// Lets SpeakerNames be a command argument. A value that is not an object fails the call, while a
// single name that is not text is merely skipped, so that speaker gets the numbered fallback.
template <>
struct JsonKind<share_sync::SpeakerNames> {
  static share_sync::SpeakerNames read(const Json& value) {
    if (!value.is_object()) throw RecordError("expected an object");
    share_sync::SpeakerNames out;
    for (const auto& [label, name] : value.items())
      if (name.is_string()) out.names[label] = name.get<std::string>();
    return out;
  }
};
// Describes the argument as a plain map of texts, the form the page is expected to send.
template <>
struct TypeShape<share_sync::SpeakerNames> {
  static std::string write(TypeShapes& shapes) { return type_shape<std::map<std::string, std::string>>(shapes); }
};
}  // namespace tovrinax

namespace tovrinax::share_sync {

// The two commands report failures differently: cloud_summarize throws the JSON text of
// summarize_error_text, cloud_summary_meetings only the bare error key.
void register_online_summary_commands(CommandTable& table) {
  table.add("cloud_summarize", RunMode::task,
            [](CommandContext& context, Arg<"meetingId", std::string> meeting_id, Arg<"speakerNames", SpeakerNames> names,
               Arg<"customPrompt", std::optional<std::string>> custom_prompt,
               Arg<"templateId", std::optional<std::string>> template_id,
               Arg<"summaryLanguage", std::optional<std::string>> summary_language) {
    OnlineSummaryRequest request;
    request.meeting_id = std::move(meeting_id.value);
    request.speaker_names = std::move(names.value.names);
    request.custom_prompt = std::move(custom_prompt.value);
    request.template_id = std::move(template_id.value);
    request.summary_language = std::move(summary_language.value);
    auto done = run_online_summary(context.app(), request);
    if (!done) throw CommandError(summarize_error_text(done.error()));
  });
  table.add("cloud_summary_meetings", RunMode::task, [](CommandContext& context) {
    auto pool = database::library_pool(context.app());
    if (!pool) throw CommandError(std::string(cloud::cloud_error_key(CloudError::storage)));
    try {
      auto connection = pool->acquire();
      // json_extract raises an error on malformed JSON, so the CASE tests the text first. Records
      // with a NULL or broken result compare as NULL and drop out, where one of them could
      // otherwise fail the whole query.
      auto rows = connection->query(
          "SELECT meeting_id FROM summary_processes\n"
          "         WHERE CASE WHEN json_valid(result) THEN json_extract(result, '$.source') END = 'cloud'\n"
          "         ORDER BY meeting_id");
      std::vector<std::string> ids;
      while (rows.step()) ids.push_back(rows.get<std::string>(0));
      return ids;
    } catch (const std::exception&) {
      throw CommandError(std::string(cloud::cloud_error_key(CloudError::storage)));
    }
  });
}

}  // namespace tovrinax::share_sync
