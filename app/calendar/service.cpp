/*
 * Keeps calendar subscriptions and ties their events to meetings and projects. A subscription's
 * link is sealed with a key from the credential store before it is written, and opened again for
 * display and for each sync. A sync downloads the feed, reads it, expands it into single
 * occurrences around the present and replaces the calendar's rows in one transaction, which also
 * moves the meeting links that point at them. The event list joins those rows with meeting links,
 * series and title rules to give each event a project and a status. The last part scores events
 * against a recording's time span and holds a choice made for a coming import. Failures inside a
 * sync travel in stored form and are worded only when returned to the caller or listed.
 */
#include "calendar/service.hpp"

#include "core/uuid.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "net/http_client.hpp"
#include "net/net_mode.hpp"
#include "core/log.hpp"
#include "net/url.hpp"
#include "platform/secret_store.hpp"
#include "records/base64.hpp"
#include "records/caught.hpp"
#include "records/record.hpp"
#include "records/text_basics.hpp"
#include "records/unicode_case.hpp"
#include "records/utf8.hpp"
#include "text/messages.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <atomic>
#include <mutex>
#include <set>

namespace tovrinax::calendar {
namespace {

using namespace std::chrono_literals;
using database::format_time_stamp;

// The name under which the key is stored. Under another name link_key would find nothing, make a
// new key, and links sealed before could no longer be opened.
constexpr std::string_view key_name = "calendar-links";
// GCM's default nonce length. The sealing code never tells OpenSSL another length, so this must
// stay 12; it also fixes where the sealed bytes begin in a stored link.
constexpr std::size_t nonce_bytes = 12;
// The full length of a GCM tag. Stored links end with this many bytes, so a change here would
// misread the ones already kept.
constexpr std::size_t tag_bytes = 16;

// The one form in which times are written here. The event list compares start_utc and end_utc as
// text against stamps of its own bounds, so rows and bounds must both come through this function.
std::string stamp(Instant instant) { return format_time_stamp(instant); }
Instant now_instant() { return database::utc_now(); }

// Unicode white space at both ends.
std::string trim_unicode(std::string_view text) {
  // Text that is not valid UTF-8 does not fail here: ICU puts replacement characters in its place.
  auto value = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out;
  value.trim().toUTF8String(out);
  // ICU's trim does not count every control as space; the ASCII trimming catches those.
  return std::string(trim_whitespace(out));
}

// Written as a JSON array of strings, the form read_attendees expects; no attendees give [].
std::string attendees_text(const std::vector<std::string>& attendees) { return Json(attendees).dump(); }

// Never fails: text that is not JSON, or is not an array, gives an empty list, because parsing
// runs with exceptions off and yields a discarded value that is no array.
std::vector<std::string> read_attendees(std::string_view text) {
  std::vector<std::string> out;
  auto value = Json::parse(text, nullptr, false);
  if (!value.is_array()) return out;
  for (const auto& item : value) {
    // One item that is not a string empties the whole list, so a caller sees either all the
    // attendees or none, never a part.
    if (!item.is_string()) return {};
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Cuts the path out of a link by hand, without query or fragment: what follows the authority is
// "/cal/a.ics?x=1", and the result is "/cal/a.ics". Text without "://" has no path at all and
// gives nothing.
std::optional<std::string> path_of(std::string_view link) {
  auto scheme_end = link.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  auto rest = link.substr(scheme_end + 3);
  auto authority_end = rest.find_first_of("/?#");
  // A link that ends with its host, or goes from the host straight to a query or fragment, counts
  // as having the path "/".
  if (authority_end == std::string_view::npos) return std::string("/");
  rest = rest.substr(authority_end);
  if (rest.front() != '/') return std::string("/");
  return std::string(rest.substr(0, rest.find_first_of("?#")));
}

// Occurrences carry whole seconds; widening them to nanoseconds loses nothing and lets them be
// compared with an Instant and stamped.
Instant from_seconds(UtcTime time) { return std::chrono::time_point_cast<std::chrono::nanoseconds>(time); }

// A calendar's error is kept in stored form and worded in the interface language each time it is
// listed, so a change of language shows at once rather than at the next sync.
std::string said(std::string key, MessagePlaceholders values = {}) {
  return stored_message({{.key = std::move(key), .values = std::move(values)}});
}

// Why a calendar shows less than its text holds; nothing when the text was read whole. It is kept
// as the calendar's error, so the page says it beside the count.
std::optional<std::string> reading_notes_text(const IcsReadNotes& notes, std::size_t shown_once,
                                              std::size_t events_left_out) {
  // The notes are gathered in a fixed order and become one stored message, so several limits
  // reached in the same feed are all reported together.
  std::vector<MessagePart> parts;
  if (notes.events_over_limit > 0)
    parts.push_back({.key = "calendar.tooManyEvents", .counts = {{"n", notes.events_over_limit}}});
  if (events_left_out > 0)
    parts.push_back({.key = "calendar.tooManyOccurrences", .counts = {{"n", events_left_out}}});
  if (notes.binary_data) parts.push_back({.key = "calendar.binaryData"});
  if (notes.components_too_deep > 0)
    parts.push_back({.key = "calendar.nestedTooDeep", .counts = {{"n", notes.components_too_deep}}});
  if (notes.lines_over_limit > 0)
    parts.push_back({.key = "calendar.tooManyLines", .counts = {{"n", notes.lines_over_limit}}});
  if (shown_once > 0) parts.push_back({.key = "calendar.ruleShownOnce", .counts = {{"n", shown_once}}});
  // Nothing to say must be an empty optional and not an empty message: the caller binds it to
  // last_error, where it becomes NULL and clears the error of an earlier sync.
  if (parts.empty()) return std::nullopt;
  return stored_message(parts);
}

}  // namespace

// ---- links and their protection ----

std::string new_prefixed_id(std::string_view prefix) {
  // The hyphens are dropped, so an id is the prefix and 32 hexadecimal digits: "cal-" gives 36
  // characters.
  auto uuid = new_uuid_v4();
  std::erase(uuid, '-');
  std::string id(prefix);
  id.append(uuid);
  return id;
}

// The prefix keeps calendar ids apart from the "rule-" ids made by the same helper.
std::string new_calendar_id() { return new_prefixed_id("cal-"); }

std::expected<std::string, std::string> normalize_calendar_url(InterfaceLanguage language, std::string_view text) {
  std::string link = trim_unicode(text);
  // A scheme's letter case does not matter: "Webcal://" as a phone capitalises it is webcal too.
  auto has_scheme = [&](std::string_view scheme) {
    return link.size() >= scheme.size() &&
           equal_ignoring_ascii_case(std::string_view(link).substr(0, scheme.size()), scheme);
  };
  // The two tests cannot both match: the colon after "webcal" rules out "webcals". The cuts of 9
  // and 10 are the lengths of the two prefixes.
  if (has_scheme("webcal://"))
    link = fmt::format("https://{}", link.substr(9));
  else if (has_scheme("webcals://"))
    link = fmt::format("https://{}", link.substr(10));
  auto parsed = net::parse_url(link);
  if (!parsed) return std::unexpected(lookup_message(language, "calendar.badUrl"));
  // Parsing alone is not enough: a link with another scheme parses too, and the downloader is
  // meant only for web addresses with a host.
  if ((parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty())
    return std::unexpected(lookup_message(language, "calendar.needIcsUrl"));
  return link;
}

// Shows enough of a link to recognise it and hides the rest, as a calendar's private part often
// sits in its path or query. Scheme, host and the first six characters of the path remain: the
// path "/calendar/feed.ics" shows as "/calen…". The query is never shown.
std::string mask_calendar_url(InterfaceLanguage language, std::string_view link) {
  auto parsed = net::parse_url(link);
  auto path = path_of(link);
  if (!parsed || !path) return lookup_message(language, "calendar.linkHidden");
  return fmt::format("{}://{}{}…", parsed->scheme, parsed->host, first_utf8_chars(*path, 6));
}

namespace {

// Why the links' key is not at hand: kept in a keyring that stays locked, or missing and not kept
// when made (or damaged).
enum class KeyTrouble : std::uint8_t { locked, unkept };

// The 32-byte key of the links, made and stored on first use. The calendar reads it by itself
// (listing, every sync): a keyring whose unlock prompt the user dismissed is not asked again, and
// a key kept in a locked keyring is never taken for a missing one and replaced, which would leave
// every link sealed before unreadable.
std::expected<std::string, KeyTrouble> link_key(const platform::Credentials& credentials, bool create) {
  // The credential store reports a locked keyring only through its error text, so the comparison
  // with the platform's constant is what tells it from other failures.
  auto locked = [](const std::string& error) { return error == platform::keyring_locked_error; };
  // Three outcomes are told apart: an error means the key could not be reached, an empty value
  // means none is stored, and a value is the stored key in base64. Only the second may lead to a
  // new key.
  auto read = credentials.read_secret_unless_locked(key_name, platform::UnlockPrompt::unless_declined);
  if (!read) return std::unexpected(KeyTrouble::locked);
  if (const auto& stored = *read) {
    // A stored value that does not decode to 32 bytes is reported and left where it is. It is not
    // overwritten, even when the caller allows a key to be made.
    if (auto key = decode_base64(*stored); key && key->size() == 32) return *key;
    return std::unexpected(KeyTrouble::unkept);
  }
  // Callers that only open links stop here: a key made now could not open anything sealed earlier.
  if (!create) return std::unexpected(KeyTrouble::unkept);
  std::string key(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 32) != 1) return std::unexpected(KeyTrouble::unkept);
  if (auto written = credentials.write_secret(key_name, encode_base64(key)); !written)
    return std::unexpected(locked(written.error()) ? KeyTrouble::locked : KeyTrouble::unkept);
  // The key is read back after writing, and the copy that was read is the one used. A store that
  // accepted the write without keeping it is noticed now, before a link is sealed with a key that
  // would be gone later.
  auto stored = credentials.read_secret(key_name);
  auto kept = stored ? decode_base64(*stored) : std::nullopt;
  if (!kept) return std::unexpected(KeyTrouble::unkept);
  return *kept;
}

// Frees the OpenSSL context on every way out of the sealing and opening code. Creation can give
// null, which the free call accepts; users must test ctx before the first call, as both do.
struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

// Seals a link with AES-256-GCM and returns base64 of nonce, sealed bytes and tag, in that order.
// A 40-byte link becomes 12 + 40 + 16 = 68 bytes before encoding. reveal cuts the parts out by
// these lengths, so the two methods must change together.
std::expected<std::string, std::string> LinkProtector::protect(InterfaceLanguage language,
                                                             std::string_view link) const {
  auto failure = [](std::string_view why) {
    std::string text(calendar_db_prefix);
    text.append(why);
    return std::unexpected(std::move(text));
  };
  if (!credentials_) return std::unexpected(lookup_message(language, "calendar.linkKeyUnsaved"));
  // Sealing is the one place that lets link_key make a key when none is stored.
  auto key = link_key(*credentials_, true);
  if (!key)
    return std::unexpected(lookup_message(
        language, key.error() == KeyTrouble::locked ? "calendar.keyringLocked" : "calendar.linkKeyUnsaved"));
  std::string nonce(nonce_bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), static_cast<int>(nonce_bytes));
  CipherContext cipher;
  // GCM output is as long as its input, so the buffer needs no room for padding.
  std::string sealed(link.size(), '\0');
  int length = 0;
  std::string tag(tag_bytes, '\0');
  // The chain stops at the first step that fails, and the order is fixed: the tag exists only
  // after the final call. That call writes no bytes in GCM mode, which is why it may be given a
  // null output.
  bool ok = cipher.ctx && EVP_EncryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr,
                                             reinterpret_cast<const unsigned char*>(key->data()),
                                             reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_EncryptUpdate(cipher.ctx, reinterpret_cast<unsigned char*>(sealed.data()), &length,
                              reinterpret_cast<const unsigned char*>(link.data()), static_cast<int>(link.size())) == 1 &&
            EVP_EncryptFinal_ex(cipher.ctx, nullptr, &length) == 1 &&
            EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_bytes), tag.data()) == 1;
  if (!ok) return failure("the link could not be encrypted");
  return encode_base64(nonce + sealed + tag);
}

// Opens a stored link, or gives nothing when it cannot: no credential store, bad base64, no key at
// hand, or a tag that does not match. The caller learns no reason, only that the link stays
// hidden.
std::optional<LinkProtector::Revealed> LinkProtector::reveal(std::string_view stored) const {
  // A link stored as readable text is returned as it is and marked plain, without touching the
  // key. sync_calendar uses the mark to seal it.
  if (auto parsed = net::parse_url(stored); parsed && (parsed->scheme == "http" || parsed->scheme == "https"))
    return Revealed{std::string(stored), true};
  if (!credentials_) return std::nullopt;
  auto bytes = decode_base64(stored);
  // Shorter data cannot hold a 12-byte nonce and a 16-byte tag; without this test the length
  // worked out for the sealed part would wrap below zero.
  if (!bytes || bytes->size() < nonce_bytes + tag_bytes) return std::nullopt;
  auto key = link_key(*credentials_, false);
  if (!key) return std::nullopt;
  auto nonce = bytes->substr(0, nonce_bytes);
  auto tag = bytes->substr(bytes->size() - tag_bytes);
  auto sealed = bytes->substr(nonce_bytes, bytes->size() - nonce_bytes - tag_bytes);
  CipherContext cipher;
  std::string link(sealed.size(), '\0');
  int length = 0;
  // The tag has to be set before the final call, as that call compares it. Until it succeeds the
  // decrypted bytes are unproven, so link is given out only when the whole chain has passed.
  bool ok = cipher.ctx && EVP_DecryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr,
                                             reinterpret_cast<const unsigned char*>(key->data()),
                                             reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_DecryptUpdate(cipher.ctx, reinterpret_cast<unsigned char*>(link.data()), &length,
                              reinterpret_cast<const unsigned char*>(sealed.data()), static_cast<int>(sealed.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_bytes), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(cipher.ctx, nullptr, &length) == 1;
  if (!ok) return std::nullopt;
  return Revealed{std::move(link), false};
}

// ---- calendars ----

std::expected<std::vector<CalendarInfo>, std::string> list_calendars(InterfaceLanguage language,
                                                                     database::ConnectionPool& pool,
                                                                     const LinkProtector& protector) {
  return calendar_db([&] {
    auto connection = pool.acquire();
    // The count comes from a subquery and not a join, so a calendar without events is still
    // listed, with 0.
    auto row = connection->query(
        "SELECT id, name, source, url, color, enabled, remind, last_synced_at, last_error, "
        "(SELECT COUNT(*) FROM calendar_events e WHERE e.calendar_id = c.id) AS n "
        "FROM calendars c ORDER BY created_at");
    std::vector<CalendarInfo> out;
    while (row.step()) {
      CalendarInfo info;
      info.id = row.get<std::string>("id");
      info.name = row.get<std::string>("name");
      info.source = row.get<std::string>("source");
      if (auto url = row.get<std::optional<std::string>>("url")) {
        // A link that cannot be opened does not fail the list: the calendar is still shown, with a
        // fixed text in place of its link.
        auto revealed = protector.reveal(*url);
        info.url_masked = revealed ? mask_calendar_url(language, revealed->link) : lookup_message(language, "calendar.linkHidden");
      }
      info.color = row.get<std::string>("color");
      info.enabled = row.get<std::int64_t>("enabled") != 0;
      info.remind = row.get<std::int64_t>("remind") != 0;
      info.last_synced_at = row.get<std::optional<std::string>>("last_synced_at");
      if (auto error = row.get<std::optional<std::string>>("last_error")) info.last_error = render_stored_message(language, *error);
      info.event_count = row.get<std::int64_t>("n");
      out.push_back(std::move(info));
    }
    return out;
  });
}

// ---- download and sync ----

namespace {

// The feed's text; a refusal in stored form (the offline one is already worded).
std::expected<std::string, std::string> fetch_feed_said(InterfaceLanguage language, const net::NetModeHandle& mode,
                                                        const std::string& link) {
  net::HttpClientOptions options;
  options.timeout = 30s;
  auto clients = net::build_http_client_pair(mode, options);
  if (!clients) return std::unexpected(said("calendar.noConnection"));
  auto request = net::prepare_get(*clients, link);
  request.header("Accept", "text/calendar, */*");
  auto response = net::send_http_request(std::move(request));
  if (!response) {
    const auto& error = response.error();
    // This branch comes first because its text is already worded in the interface language, unlike
    // the message keys returned below it.
    if (error.kind == net::NetErrorKind::offline) return std::unexpected(net::display_net_error(language, error));
    // The sentence names only the kind of failure; why (a TLS handshake, a refused redirect) is
    // the client's text, kept here for whoever looks into it. It carries no part of the link.
    LOG_WARN("app_lib::calendar", "calendar: the feed could not be downloaded: {}", net::debug_net_error(error));
    if (error.is_timeout()) return std::unexpected(said("calendar.timeout"));
    if (error.is_connect()) return std::unexpected(said("calendar.unreachable"));
    return std::unexpected(said("calendar.downloadFailed"));
  }
  int status = response->status();
  // The statuses with a sentence of their own are tested before the general one, which would
  // otherwise take them all and show only the number.
  if (status == 401 || status == 403)
    return std::unexpected(said("calendar.forbidden"));
  if (status == 404) return std::unexpected(said("calendar.notFound"));
  if (status < 200 || status > 299) return std::unexpected(said("calendar.serverStatus", {{"status", std::to_string(status)}}));
  // The size limit is applied while the body is read, so an oversized feed is refused here and
  // never reaches the parser.
  auto body = net::read_body_bytes(std::move(*response), max_feed_bytes);
  if (!body) {
    const auto& error = body.error();
    if (error.kind == net::NetErrorKind::offline) return std::unexpected(net::display_net_error(language, error));
    if (error.failure == net::HttpFailure::too_large) return std::unexpected(said("calendar.tooLarge"));
    LOG_WARN("app_lib::calendar", "calendar: the feed's download broke off: {}", net::debug_net_error(error));
    return std::unexpected(said("calendar.interrupted"));
  }
  // The joining works on raw bytes and must come first: a character split in two is not valid
  // UTF-8, and the lossy conversion would replace its halves for good.
  return utf8_lossy(join_split_characters(*body));
}

// Why a downloaded text is no calendar: a web page (a sign-in page, the calendar's page in the
// browser) says how to find the calendar's own link; anything else that the address holds none.
std::string_view not_a_calendar_key(std::string_view text) {
  // A byte order mark is not white space to the trimming below, so a page that starts with one
  // would not be seen to begin with "<".
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string head = ascii_lowercase(trim_whitespace(text.substr(0, 4096)));
  // An opening "<" alone is not enough, since other XML starts that way too. An html tag must
  // appear within the first 4096 bytes, or the text must open with the html doctype; lowercasing
  // has already made "<HTML" match.
  bool page = head.starts_with('<') && (head.find("<html") != std::string::npos || head.starts_with("<!doctype html"));
  return page ? "calendar.webPage" : "calendar.notIcs";
}

// As `store_calendar_events`, with the refusal in stored form.
std::expected<std::size_t, std::string> store_events_said(database::ConnectionPool& pool,
                                                          const CalendarEventsUpdate& update) {
  // These names refer into update and copy nothing, so whatever update refers to must outlive this
  // call.
  const auto& [language, calendar_id, text, now, wide_window] = update;
  IcsReadNotes notes;
  auto calendar = read_ics_calendar(text, &notes);
  if (!calendar) return std::unexpected(said(std::string(not_a_calendar_key(text))));
  // A feed that stops inside an event was cut short by its server (a script stopped halfway, with
  // the response ended as if whole): storing it would drop every event after the cut.
  if (notes.ends_inside_component && !wide_window) return std::unexpected(said("calendar.interrupted"));
  // The reach on each side of now is 366 days for a wide window and 30 days otherwise. Occurrences
  // outside it are not stored, so the usual window moves forward with each sync.
  auto reach = wide_window ? std::chrono::seconds(31'622'400) : std::chrono::seconds(2'592'000);
  auto centre = std::chrono::floor<std::chrono::seconds>(now);
  std::size_t left_out = 0;
  auto occurrences = expand_calendar_events(*calendar, centre - reach, centre + reach, {}, &left_out);
  // Built before the transaction and saved with it: a feed read only in part still counts as
  // stored, and its note stands in last_error beside the events.
  auto note = reading_notes_text(notes, events_shown_once_for_their_rule(*calendar), left_out);
  TRY(calendar_db([&] {
    auto connection = pool.acquire();
    // The write lock is taken at the start, and everything up to the commit belongs together. If a
    // step throws, the old events, links and sync time remain, so an emptied calendar is never
    // left behind.
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    // The whole calendar is replaced rather than merged; this is how events removed from the feed
    // disappear.
    connection->execute("DELETE FROM calendar_events WHERE calendar_id = ?", calendar_id);
    for (const auto& occurrence : occurrences) {
      connection->execute(
          "INSERT INTO calendar_events (calendar_id, uid, recurrence_id, start_utc, end_utc, all_day, recurring, "
          "title, attendees_json, location, busy, written_start) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          calendar_id, occurrence.uid, occurrence.recurrence_id, stamp(from_seconds(occurrence.start)),
          stamp(from_seconds(occurrence.end)), std::int64_t{occurrence.all_day}, std::int64_t{occurrence.recurring},
          occurrence.title, attendees_text(occurrence.attendees), occurrence.location, std::int64_t{occurrence.busy},
          occurrence.written_start);
    }
    // A meeting's link follows its occurrence by the written start: an all-day or floating event
    // is placed anew in the computer's zone at each sync, and its start in UTC moves with the zone.
    // A link kept before the written start was learns it while its start still matches.
    connection->execute(
        "UPDATE meeting_calendar_links SET written_start = (SELECT e.written_start FROM calendar_events e "
        "WHERE e.calendar_id = ?1 AND e.uid = meeting_calendar_links.uid AND e.start_utc = meeting_calendar_links.start_utc) "
        "WHERE calendar_id = ?1 AND written_start IS NULL AND uid IS NOT NULL",
        calendar_id);
    // Runs after the update above, so links that have just learned their written start are moved
    // too. For example, an all-day event starts at 22:00 UTC in a zone two hours ahead and at
    // 05:00 UTC in one five hours behind. The EXISTS test leaves a link alone when its occurrence
    // is not among the new rows; otherwise its start would be set to NULL. MIN settles on one
    // start when several rows match.
    connection->execute(
        "UPDATE meeting_calendar_links SET start_utc = (SELECT MIN(e.start_utc) FROM calendar_events e "
        "WHERE e.calendar_id = ?1 AND e.uid = meeting_calendar_links.uid AND e.written_start = meeting_calendar_links.written_start) "
        "WHERE calendar_id = ?1 AND written_start IS NOT NULL AND EXISTS (SELECT 1 FROM calendar_events e "
        "WHERE e.calendar_id = ?1 AND e.uid = meeting_calendar_links.uid AND e.written_start = meeting_calendar_links.written_start)",
        calendar_id);
    // An empty note is written as NULL, so a complete read clears the error left by an earlier
    // sync.
    connection->execute("UPDATE calendars SET last_synced_at = ?, last_error = ? WHERE id = ?", stamp(now), note,
                        calendar_id);
    transaction.commit();
  }));
  return occurrences.size();
}

}  // namespace

// The download with its error worded for display; sync_calendar uses the inner function instead,
// because it needs the stored form for the database.
std::expected<std::string, std::string> fetch_calendar_feed(InterfaceLanguage language, const net::NetModeHandle& mode,
                                                            const std::string& link) {
  auto text = fetch_feed_said(language, mode, link);
  if (!text) return std::unexpected(render_stored_message(language, text.error()));
  return text;
}

// Stores as a sync does, but words the refusal and does not write it to the calendar's last_error;
// that is done only by sync_calendar.
std::expected<std::size_t, std::string> store_calendar_events(database::ConnectionPool& pool,
                                                              const CalendarEventsUpdate& update) {
  auto stored = store_events_said(pool, update);
  if (!stored) return std::unexpected(render_stored_message(update.language, stored.error()));
  return stored;
}

// Updates one subscription and returns how many occurrences were stored. The result 0 also means
// there was nothing to do: an unknown id, a calendar without a link, or one whose source is not
// "url". Each database step takes its own connection, so none is held during the download.
std::expected<std::size_t, std::string> sync_calendar(InterfaceLanguage language, const net::NetModeHandle& mode,
                                                      database::ConnectionPool& pool, const LinkProtector& protector,
                                                      const std::string& calendar_id) {
  struct Row {
    std::string source;
    std::optional<std::string> url;
  };
  auto row = TRY(calendar_db([&]() -> std::optional<Row> {
    auto connection = pool.acquire();
    auto query = connection->query("SELECT source, url FROM calendars WHERE id = ?", calendar_id);
    if (!query.step()) return std::nullopt;
    return Row{query.get<std::string>("source"), query.get<std::optional<std::string>>("url")};
  }));
  if (!row || !row->url || row->source != "url") return 0;
  auto revealed = protector.reveal(*row->url);
  // A link that cannot be opened now, for instance because the keyring is locked, ends the sync
  // with 0 and leaves events, error and sync time as they were.
  if (!revealed) return 0;
  // A link still stored as plain text is sealed on the way. Failing to seal or save it does not
  // stop the sync: the row keeps the plain link and the next sync tries again.
  if (revealed->plain) {
    if (auto sealed = protector.protect(language, revealed->link)) {
      (void)calendar_db([&] {
        auto connection = pool.acquire();
        connection->execute("UPDATE calendars SET url = ? WHERE id = ?", *sealed, calendar_id);
      });
    }
  }
  // Kept as the calendar's error in stored form (the database layer's own text as it is).
  auto text = fetch_feed_said(language, mode, revealed->link);
  // A failed download passes its error straight on, so both kinds of failure are recorded in the
  // single place below.
  auto result = text ? store_events_said(pool, {.language = language, .calendar_id = calendar_id, .text = *text, .now = now_instant()})
                     : std::expected<std::size_t, std::string>(std::unexpected(text.error()));
  // The events of the last good sync stay in place. last_synced_at is set here too, so it tells
  // the time of the last attempt, and last_error tells whether it worked.
  if (!result) {
    (void)calendar_db([&] {
      auto connection = pool.acquire();
        connection->execute("UPDATE calendars SET last_error = ?, last_synced_at = ? WHERE id = ?", result.error(),
                              stamp(now_instant()), calendar_id);
    });
    return std::unexpected(render_stored_message(language, result.error()));
  }
  return result;
}

namespace {
constexpr std::size_t feeds_at_once = 4;
}  // namespace

void sync_all_calendars(InterfaceLanguage language, const net::NetModeHandle& mode, database::ConnectionPool& pool,
                        const LinkProtector& protector) {
  // Without a network nothing is tried, so the calendars do not each collect an error about it.
  if (!net::read_net_mode(mode)) return;
  // If the list cannot be read, it counts as empty and the run ends without any download.
  auto ids = calendar_db([&] {
               auto connection = pool.acquire();
               auto row = connection->query("SELECT id FROM calendars WHERE enabled = 1 AND source = 'url'");
               std::vector<std::string> out;
               while (row.step()) out.push_back(row.get<std::string>(0));
               return out;
             }).value_or(std::vector<std::string>{});
  // A few feeds at a time: one server that answers slowly (each download may take its whole 30 s)
  // holds up only its own calendar, not every one after it.
  std::atomic<std::size_t> next = 0, succeeded = 0;
  {
    // The threads share ids, next and succeeded by reference. Leaving the inner block joins them
    // all, so the references stay valid and the count logged afterwards is final.
    std::vector<std::jthread> downloads;
    // No more workers than calendars are started, and none when there are none.
    for (std::size_t worker = 0; worker < std::min<std::size_t>(ids.size(), feeds_at_once); ++worker)
      downloads.emplace_back([&] {
        // The atomic counter hands each index to exactly one worker. With 6 calendars and 4
        // workers, 0 to 3 go out first, then 4 and 5 to whoever is free; each worker stops at its
        // first index past the end.
        for (std::size_t at = next++; at < ids.size(); at = next++)
          if (sync_calendar(language, mode, pool, protector, ids[at])) ++succeeded;
      });
  }
  if (!ids.empty()) LOG_INFO("app_lib::calendar", "calendar: updated {}/{} subscriptions", succeeded.load(), ids.size());
}

// Reads a feed as a sync would, with the same 30 days on each side of now, but stores nothing. The
// count of events is therefore the number of occurrences in that window, not of all entries in the
// feed.
std::expected<CalendarUrlPreview, std::string> preview_calendar_text(InterfaceLanguage language, std::string_view text,
                                                                  Instant now) {
  IcsReadNotes notes;
  auto calendar = read_ics_calendar(text, &notes);
  if (!calendar) return std::unexpected(lookup_message(language, not_a_calendar_key(text)));
  // Refused here as in a normal sync, so a preview does not promise a calendar whose first sync
  // would fail.
  if (notes.ends_inside_component) return std::unexpected(lookup_message(language, "calendar.interrupted"));
  auto centre = std::chrono::floor<std::chrono::seconds>(now);
  auto occurrences = expand_calendar_events(*calendar, centre - std::chrono::seconds(2'592'000),
                                            centre + std::chrono::seconds(2'592'000));
  CalendarUrlPreview preview;
  preview.events = occurrences.size();
  // Points into occurrences, which must not change until the preview has been filled in.
  const EventOccurrence* next = nullptr;
  for (const auto& occurrence : occurrences) {
    if (!occurrence.attendees.empty()) preview.has_attendees = true;
    // Not ended is the test, not yet to start: a meeting that is running now counts as next. Among
    // those, the earliest start wins, and of equal starts the one met first.
    if (from_seconds(occurrence.end) > now && (!next || occurrence.start < next->start)) next = &occurrence;
  }
  if (next) {
    preview.next_title = next->title;
    preview.next_start = stamp(from_seconds(next->start));
    preview.next_all_day = next->all_day;
  }
  return preview;
}

// ---- event list ----

namespace {

// Nothing means the meeting belongs to no project. A database failure is thrown, and the event
// list catches it for each event.
std::optional<std::string> meeting_project(database::Connection& connection, std::string_view meeting_id) {
  auto row = connection.query("SELECT project_id FROM project_meetings WHERE meeting_id = ?", meeting_id);
  if (!row.step()) return std::nullopt;
  return row.get<std::string>(0);
}

}  // namespace

std::expected<std::vector<CalendarEventItem>, std::string> list_calendar_events(database::ConnectionPool& pool,
                                                                                Instant from, Instant to, Instant now,
                                                                                std::optional<std::size_t> most) {
  // Rules and series are conveniences: if either cannot be read, the events are still listed, only
  // without the projects they would have given. Both are loaded before this function takes its own
  // connection, so it does not hold one while asking for another.
  auto rules = list_calendar_rules(pool).value_or(std::vector<CalendarRule>{});
  auto series = load_series_projects(pool).value_or(SeriesProjects{});
  return calendar_db([&] {
    auto connection = pool.acquire();
    // Recorded meetings by event uid and start in whole seconds. The uid alone would not do, as
    // the occurrences of a series share it. Dismissed links and deleted meetings are left out by
    // the query, so their events count as not recorded.
    std::map<std::pair<std::string, std::int64_t>, std::string> links;
    {
      auto row = connection->query(
          "SELECT l.meeting_id, l.uid, l.start_utc FROM meeting_calendar_links l JOIN meetings m ON m.id = l.meeting_id "
          "WHERE l.dismissed = 0 AND m.deleted_at IS NULL");
      while (row.step()) {
        auto uid = row.get<std::optional<std::string>>(1);
        auto start_text = row.get<std::optional<std::string>>(2);
        if (!uid || !start_text) continue;
        auto start = database::parse_rfc3339(*start_text);
        if (!start) continue;
        // When two meetings are linked to the same occurrence, the row read later takes the place
        // of the earlier one.
        links[{*uid, std::chrono::floor<std::chrono::seconds>(*start).time_since_epoch().count()}] =
            row.get<std::string>(0);
      }
    }
    std::map<std::string, std::string> project_names;
    {
      auto row = connection->query("SELECT id, name FROM projects");
      while (row.step()) project_names[row.get<std::string>(0)] = row.get<std::string>(1);
    }
    std::vector<CalendarEventItem> out;
    // Picks events that overlap the range, so one that began before it and is still running is
    // included, while one that ends exactly at its start is not. A limit of -1 means no limit in
    // SQLite.
    auto row = connection->query(
        "SELECT e.*, c.name AS cname, c.color AS color FROM calendar_events e JOIN calendars c ON c.id = e.calendar_id "
        "WHERE c.enabled = 1 AND e.end_utc > ? AND e.start_utc < ? ORDER BY e.start_utc LIMIT ?",
        stamp(from), stamp(to), most ? static_cast<std::int64_t>(*most) : std::int64_t{-1});
    while (row.step()) {
      auto start = database::parse_rfc3339(row.get<std::string>("start_utc"));
      auto end = database::parse_rfc3339(row.get<std::string>("end_utc"));
      if (!start || !end) continue;
      CalendarEventItem item;
      item.calendar_id = row.get<std::string>("calendar_id");
      item.calendar_name = row.get<std::string>("cname");
      item.color = row.get<std::string>("color");
      item.uid = row.get<std::string>("uid");
      item.start = stamp(*start);
      item.end = stamp(*end);
      item.all_day = row.get<std::int64_t>("all_day") != 0;
      item.recurring = row.get<std::int64_t>("recurring") != 0;
      item.title = row.get<std::string>("title");
      item.attendees = read_attendees(row.get<std::string>("attendees_json"));
      item.location = row.get<std::optional<std::string>>("location");
      item.busy = row.get<std::int64_t>("busy") != 0;
      item.written_start = row.get<std::optional<std::string>>("written_start");
      // The key is built the same way as when the map was filled, down to whole seconds; otherwise
      // equal times would miss each other.
      auto link = links.find({item.uid, std::chrono::floor<std::chrono::seconds>(*start).time_since_epoch().count()});
      // For a recorded event the meeting's own project decides. If the meeting has none, the event
      // shows none, even where a series or rule would have matched.
      if (link != links.end()) {
        item.meeting_id = link->second;
        // A failure here costs this event its project and a line in the log, not the whole list.
        try {
          item.project_id = meeting_project(*connection, link->second);
        } catch (const std::exception& error) {
          LOG_WARN("app_lib::calendar", "Failed to read the project of meeting {}: {}", link->second, error.what());
        }
      } else {
        item.project_id = project_for_calendar_event(item.uid, item.title, rules, series);
      }
      if (item.project_id) {
        auto name = project_names.find(*item.project_id);
        // A series or rule may name a project that has no row; the id is then kept and the name
        // stays empty.
        if (name != project_names.end()) item.project_name = name->second;
      }
      // The order of the tests matters: a recording wins over the clock, and the end is tested
      // before the start. An unrecorded event from 10:00 to 11:00 is upcoming at 9:59, live from
      // 10:00 and missed from 11:00 on.
      item.status = item.meeting_id ? "recorded" : *end <= now ? "missed" : *start <= now ? "live" : "upcoming";
      out.push_back(std::move(item));
    }
    return out;
  });
}

// ---- title rules and series ----

std::expected<std::vector<CalendarRule>, std::string> list_calendar_rules(database::ConnectionPool& pool) {
  return calendar_db([&] {
    auto connection = pool.acquire();
    // The order has meaning: first_matching_rule takes the first rule that fits, so position
    // decides between rules that overlap; the id only settles equal positions.
    auto row = connection->query("SELECT id, pattern, project_id FROM calendar_project_rules ORDER BY position, id");
    std::vector<CalendarRule> out;
    while (row.step()) out.push_back({row.get<std::string>(0), row.get<std::string>(1), row.get<std::string>(2)});
    return out;
  });
}

std::expected<SeriesProjects, std::string> load_series_projects(database::ConnectionPool& pool) {
  return calendar_db([&] {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT uid, project_id FROM calendar_series_projects");
    SeriesProjects out;
    while (row.step()) out[row.get<std::string>(0)] = row.get<std::string>(1);
    return out;
  });
}

// Matches a rule's pattern anywhere in the title, ignoring case: "sync" fits both "Weekly Sync"
// and "Async talk". The result points into rules, so it is valid only while that vector is
// unchanged; null means no rule fits.
const CalendarRule* first_matching_rule(std::string_view title, const std::vector<CalendarRule>& rules) {
  auto lowered = lowercase_composed(title);
  for (const auto& rule : rules) {
    auto pattern = trim_unicode(rule.pattern);
    // An empty pattern is found in every title, so without this test such a rule would claim all
    // events and hide the rules after it.
    if (pattern.empty()) continue;
    if (lowered.find(lowercase_composed(pattern)) != std::string::npos) return &rule;
  }
  return nullptr;
}

// A project set for the whole series wins over the title rules, so a rule that happens to match
// does not move the series elsewhere.
std::optional<std::string> project_for_calendar_event(std::string_view uid, std::string_view title,
                                                      const std::vector<CalendarRule>& rules,
                                                      const SeriesProjects& series) {
  if (auto found = series.find(std::string(uid)); found != series.end()) return found->second;
  if (const auto* rule = first_matching_rule(title, rules)) return rule->project_id;
  return std::nullopt;
}

// Replaces the complete list, so rules the caller leaves out are deleted. Every saved rule gets a
// new id, and ids from before the call no longer exist.
std::expected<void, std::string> save_calendar_rules(database::ConnectionPool& pool,
                                                     const std::vector<RuleInput>& rules) {
  return calendar_db([&] {
    auto connection = pool.acquire();
    // Deleting and inserting are one step for other readers, and a failure between them keeps the
    // old rules.
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    connection->execute("DELETE FROM calendar_project_rules");
    for (std::size_t i = 0; i < rules.size(); ++i) {
      auto pattern = trim_unicode(rules[i].pattern);
      // Unfinished rows are dropped without an error. Positions keep the index in the input, so a
      // skipped row leaves a gap: rows 0 and 2 are stored as 0 and 2, and their order holds.
      if (pattern.empty() || rules[i].project_id.empty()) continue;
      connection->execute("INSERT INTO calendar_project_rules (id, pattern, project_id, position) VALUES (?, ?, ?, ?)",
                          new_prefixed_id("rule-"), pattern, rules[i].project_id, static_cast<std::int64_t>(i));
    }
    transaction.commit();
  });
}

// ---- meeting links ----

std::expected<std::optional<MeetingCalendarLink>, std::string> read_meeting_calendar_link(
    database::ConnectionPool& pool, std::string_view meeting_id) {
  // Tells a meeting without a link from a database failure: the first is an empty optional, the
  // second an error.
  return calendar_db([&]() -> std::optional<MeetingCalendarLink> {
    auto connection = pool.acquire();
    auto row = connection->query(
        "SELECT uid, start_utc, title, attendees_json, manual, dismissed FROM meeting_calendar_links WHERE meeting_id = ?",
        meeting_id);
    if (!row.step()) return std::nullopt;
    MeetingCalendarLink link;
    // A meeting dismissed before it was ever linked has NULL in uid, start and title; these are
    // read as empty strings, so check dismissed before using them.
    link.uid = row.get<std::optional<std::string>>(0).value_or("");
    link.start = row.get<std::optional<std::string>>(1).value_or("");
    link.title = row.get<std::optional<std::string>>(2).value_or("");
    link.attendees = read_attendees(row.get<std::string>(3));
    link.manual = row.get<std::int64_t>(4) != 0;
    link.dismissed = row.get<std::int64_t>(5) != 0;
    return link;
  });
}

// For callers that only want a usable event: a database failure, no link and a dismissed link all
// give nothing. Use read_meeting_calendar_link where the difference matters.
std::optional<MeetingCalendarLink> meeting_calendar_event(database::ConnectionPool& pool, std::string_view meeting_id) {
  auto link = read_meeting_calendar_link(pool, meeting_id);
  if (!link || !*link || (*link)->dismissed) return std::nullopt;
  return **link;
}

std::expected<void, std::string> upsert_meeting_calendar_link(database::ConnectionPool& pool,
                                                              std::string_view meeting_id,
                                                              const CalendarEventItem& event, bool manual) {
  // A meeting has at most one link, so a second call overwrites the first, and dismissed goes back
  // to 0: linking again revives a dismissed link. created_at keeps the time of the first row.
  // Start and written start are saved together because the sync uses them to follow the occurrence
  // later.
  return calendar_db([&] {
    auto connection = pool.acquire();
        connection->execute(
        "INSERT INTO meeting_calendar_links (meeting_id, calendar_id, uid, start_utc, written_start, title, "
        "attendees_json, manual, dismissed, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?) ON CONFLICT(meeting_id) "
        "DO UPDATE SET calendar_id = excluded.calendar_id, uid = excluded.uid, start_utc = excluded.start_utc, "
        "written_start = excluded.written_start, title = excluded.title, attendees_json = excluded.attendees_json, "
        "manual = excluded.manual, dismissed = 0",
        meeting_id, event.calendar_id, event.uid, event.start, event.written_start, event.title,
        attendees_text(event.attendees), std::int64_t{manual}, stamp(now_instant()));
  });
}

std::expected<void, std::string> dismiss_meeting_calendar_link(database::ConnectionPool& pool,
                                                               std::string_view meeting_id) {
  // Records the refusal instead of deleting the link, so that a dismissed meeting can be told from
  // one never linked. An existing row keeps its event data; otherwise a row without an event is
  // made. It is marked manual, as the user's own decision.
  return calendar_db([&] {
    auto connection = pool.acquire();
        connection->execute(
        "INSERT INTO meeting_calendar_links (meeting_id, attendees_json, manual, dismissed, created_at) "
        "VALUES (?, '[]', 1, 1, ?) ON CONFLICT(meeting_id) DO UPDATE SET manual = 1, dismissed = 1",
        meeting_id, stamp(now_instant()));
  });
}

// Gives nothing when the meeting does not exist or its creation time cannot be read; without that
// time there is no span to match.
std::expected<std::optional<MeetingSpan>, std::string> load_meeting_span(database::ConnectionPool& pool,
                                                                         std::string_view meeting_id) {
  return calendar_db([&]() -> std::optional<MeetingSpan> {
    auto connection = pool.acquire();
    auto meeting = connection->query("SELECT created_at, title FROM meetings WHERE id = ?", meeting_id);
    if (!meeting.step()) return std::nullopt;
    auto created = database::parse_time_stamp(meeting.get<std::string>(0));
    if (!created) return std::nullopt;
    MeetingSpan span{*created, std::chrono::seconds(0), meeting.get<std::optional<std::string>>(1).value_or("")};
    // The length is the latest end among the transcript pieces, with the start standing in for a
    // piece that has no end. MAX over no rows is NULL, so a meeting without a transcript keeps a
    // length of 0, which rank_link_candidates raises to a minute.
    auto length = connection->query(
        "SELECT MAX(COALESCE(audio_end_time, audio_start_time)) FROM transcripts WHERE meeting_id = ?", meeting_id);
    if (length.step()) {
      if (auto seconds = length.get<std::optional<double>>(0); seconds && *seconds > 0)
        span.length = std::chrono::seconds(*seconds >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(*seconds));
    }
    return span;
  });
}

// Scores how well an event fits the span from lo to hi. Overlap counts its seconds plus 60; a near
// miss gets 60 less one for each full minute of distance. For a span of 10:00 to 10:30, an event
// from 10:20 to 11:00 scores 600 + 60 = 660 and one starting at 10:35 scores 55.
std::optional<std::int64_t> span_match_score(Instant lo, Instant hi, Instant start, Instant end) {
  // An event with no length, or less than a minute, is treated as lasting one minute, so it can
  // overlap at all.
  auto end_at_least = std::max(end, start + 60s);
  auto overlap = std::chrono::duration_cast<std::chrono::seconds>(std::min(end_at_least, hi) - std::max(start, lo));
  // The added 60 puts one second of overlap, at 61, above an event that only touches the span, at
  // 60.
  if (overlap.count() > 0) return overlap.count() + 60;
  auto gap = std::chrono::duration_cast<std::chrono::seconds>(hi <= start ? start - hi : lo - end_at_least);
  // Exactly ten minutes away still counts, with 50; beyond that the event is no candidate.
  if (gap.count() > 600) return std::nullopt;
  return 60 - gap.count() / 60;
}

// The creation time may mark either end of the recording, so each event is scored against the span
// before it and the span after it, and the better score counts. For a meeting created at 11:00 and
// an hour long, an event from 10:00 to 11:00 scores 3660 before and 60 after, and gets 3660.
std::vector<std::pair<std::int64_t, CalendarEventItem>> rank_link_candidates(
    Instant created_at, std::chrono::seconds length, const std::vector<CalendarEventItem>& events) {
  auto d = std::max(length, std::chrono::seconds(60));
  std::vector<std::pair<std::int64_t, CalendarEventItem>> out;
  for (const auto& event : events) {
    // An all-day event would overlap almost every recording of its day and outrank the real
    // meeting.
    if (event.all_day) continue;
    auto start = database::parse_rfc3339(event.start);
    auto end = database::parse_rfc3339(event.end);
    if (!start || !end) continue;
    auto before = span_match_score(created_at - d, created_at, *start, *end);
    auto after = span_match_score(created_at, created_at + d, *start, *end);
    if (!before && !after) continue;
    // The smallest integer stands in for a missing score, so the one that exists always wins; the
    // test above ensures there is at least one.
    out.emplace_back(std::max(before.value_or(INT64_MIN), after.value_or(INT64_MIN)), event);
  }
  // Best first. The sort is stable, so events with equal scores keep the order in which they were
  // passed in.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return out;
}

// The uid is shared by all occurrences of a series, so the start must match as well, and exactly,
// not only to the second. The pointer leads into events and lasts only as long as that vector is
// unchanged.
const CalendarEventItem* find_event_occurrence(const std::vector<CalendarEventItem>& events, std::string_view uid,
                                               Instant start) {
  for (const auto& event : events) {
    if (event.uid != uid) continue;
    if (auto at = database::parse_rfc3339(event.start); at && *at == start) return &event;
  }
  return nullptr;
}

// A new choice replaces one still waiting; only the latest is kept.
void set_pending_import(PendingImport& slot, PendingImportChoice choice) {
  std::lock_guard lock(slot.lock);
  slot.choice = std::move(choice);
}

// Hands the choice out once: taking it empties the slot under the same lock, so two imports cannot
// both receive it. A choice that is six hours old or more is refused, so a forgotten one does not
// attach itself to a later import; it stays in the slot until a new choice replaces it.
std::optional<PendingImportChoice> take_pending_import(PendingImport& slot, Instant now) {
  std::lock_guard lock(slot.lock);
  if (!slot.choice || now - slot.choice->chosen_at >= std::chrono::hours(6)) return std::nullopt;
  return std::exchange(slot.choice, std::nullopt);
}

}  // namespace tovrinax::calendar
