/*
 * Turns a requested sharing level and address list into a checked setting, judges whether it
 * reaches more people than the current state, words the question for the user and writes the
 * answer to the meeting's row. Addresses are normalised first, because every later comparison of
 * people is plain string equality. The storing path reads the current state, validates, tests for
 * a needed yes and writes inside one transaction, so the test and the write see the same row.
 * Exceptions in the functions that use the database end there: they are logged and become
 * ShareError::storage, or the plain default when the default setting is read.
 */
#include "cloud/share.hpp"

#include "cloud/share_texts.hpp"
#include "cloud/sharing.hpp"
#include "core/log.hpp"
#include "database/sqlite/pool.hpp"
#include "records/caught.hpp"
#include "records/unicode_case.hpp"
#include "records/utf8.hpp"
#include "text/chinese.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tovrinax::cloud {
namespace {

constexpr std::string_view share_log_target = "app_lib::share";

// The code points with Unicode's White_Space property, written out so that the result does not
// depend on the locale as iswspace does.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Malformed bytes become U+FFFD, and the step after them keeps the loop moving to the end of any
// input.
std::u32string decode(std::string_view text) {
  std::u32string out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto c = next_code_point(text, at);
    if (!c) {
      out += U'\uFFFD';
      ++at;
    } else {
      out += *c;
    }
  }
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// Works on code points, since a space such as U+3000 takes three bytes in UTF-8. The end is cut
// first, so a text of nothing but white space is already empty when the start is looked for.
std::u32string trim(std::u32string text) {
  while (!text.empty() && is_white_space(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && is_white_space(text[start])) ++start;
  return text.substr(start);
}

// One invited address, trimmed and in lower case; none when it is not a plain address.
std::optional<std::string> normalize_email(std::string_view entry) {
  auto text = lowercase_unicode(encode(trim(decode(entry))));
  auto at = text.find('@');
  // The length is counted in UTF-8 bytes after trimming and lowering, not in characters. An '@' at
  // position 0 means there is nothing before it.
  if (at == std::string::npos || at == 0 || text.size() > 254) return std::nullopt;
  auto domain = std::string_view(text).substr(at + 1);
  if (domain.empty() || domain.find('@') != std::string_view::npos || domain.find('.') == std::string_view::npos)
    return std::nullopt;
  if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos) return std::nullopt;
  // Trimming only cleaned the ends, so white space inside is caught here. Commas must stay out
  // because the prompts join addresses with ", ", and one entry could then read as two people.
  for (char32_t c : decode(text)) {
    if (is_white_space(c) || c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '"' || c == ',' || c == ';' || c == '<' ||
        c == '>')
      return std::nullopt;
  }
  return text;
}

bool is_link_or_people(std::int64_t level) { return level == 4 || level == 5; }

// Levels 1 to 5 sit at positions 0 to 4. A level outside that range, as a row might hold, takes
// the name of level 1 instead of indexing past the table.
std::string_view level_name(const ShareTexts& texts, std::int64_t level) {
  return level >= 2 && level <= 5 ? texts[static_cast<std::size_t>(level - 1)] : texts[0];
}

// Fills the first occurrence only and does not scan the inserted value, so a meeting whose title
// contains "{title}" is shown as it is. A text without the placeholder comes back unchanged.
std::string replace(std::string_view text, std::string_view placeholder, std::string_view value) {
  std::string out(text);
  if (auto at = out.find(placeholder); at != std::string::npos) {
    std::string result = out.substr(0, at);
    result.append(value).append(out.substr(at + placeholder.size()));
    return result;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out.append(separator);
    out.append(part);
  }
  return out;
}

// An empty list is stored as NULL, which read_share_emails turns back into an empty list.
std::optional<std::string> write_emails(const std::vector<std::string>& emails) {
  if (emails.empty()) return std::nullopt;
  return Json(emails).dump();
}

ShareError storage_error(const std::exception& error) {
  LOG_WARN(share_log_target, "Sharing level could not be read or saved: {}", error.what());
  return ShareError::storage;
}

// A meeting marked as deleted counts as not found. read_meeting_share_state does not look at
// deleted_at, so callers that must refuse deleted meetings run this check first.
std::expected<void, ShareError> ensure_meeting_exists(database::Connection& connection, std::string_view meeting_id) {
  try {
    if (!connection.query("SELECT 1 FROM meetings WHERE id = ? AND deleted_at IS NULL", meeting_id).step())
      return std::unexpected(ShareError::not_found);
  } catch (const std::exception& error) {
    return std::unexpected(storage_error(error));
  }
  return {};
}

}  // namespace

std::vector<std::string> read_share_emails(const std::optional<std::string>& text) {
  std::vector<std::string> emails;
  if (!text) return emails;
  // Parsing without exceptions: broken JSON gives a discarded value, which is not an array and so
  // ends as an empty list.
  auto parsed = Json::parse(*text, nullptr, false);
  if (!parsed.is_array()) return emails;
  for (const auto& entry : parsed) {
    if (!entry.is_string()) return {};
    emails.push_back(entry.get<std::string>());
  }
  return emails;
}

std::string_view share_error_key(ShareError error) {
  // Without a default branch, compilers can warn when a new error has no key.
  switch (error) {
    case ShareError::not_found: return "share.notFound";
    case ShareError::emails: return "share.emails";
    case ShareError::confirm_needed: return "share.confirmNeeded";
    case ShareError::bad_level:
    case ShareError::storage: break;
  }
  return "share.storage";
}

Json share_state_json(const MeetingShareState& state) { return to_json_value(state); }

std::expected<ShareSetting, ShareError> validate_share_setting(std::int64_t level,
                                                               const std::optional<std::vector<std::string>>& emails,
                                                               const MeetingShareState& current) {
  if (level < 1 || level > 5) return std::unexpected(ShareError::bad_level);
  ShareSetting setting{level, {}};
  // Levels 1 to 3 have no invited people, so a list sent with them is dropped without being
  // checked.
  if (!is_link_or_people(level)) return setting;
  // An empty list is not an absent one: it removes everybody, which level 5 accepts and level 4
  // refuses below.
  const auto& given = emails ? *emails : current.emails;
  for (const auto& entry : given) {
    auto email = normalize_email(entry);
    // A single bad address refuses the whole request, so nobody is left out silently.
    if (!email) return std::unexpected(ShareError::emails);
    if (std::find(setting.emails.begin(), setting.emails.end(), *email) == setting.emails.end())
      setting.emails.push_back(std::move(*email));
  }
  // Counted after repeats are gone: 25 entries of which 6 repeat others leave 19 and pass.
  if (setting.emails.size() > max_share_emails) return std::unexpected(ShareError::emails);
  if (level == 4 && setting.emails.empty()) return std::unexpected(ShareError::emails);
  return setting;
}

// The tests build on each other. Past the second one the new level is at most the current one, so
// what remains is a move down or a change of people within the same level.
bool share_widens_access(const MeetingShareState& current, const ShareSetting& next) {
  auto c = current.level, n = next.level;
  if (n == 1) return false;
  if (c < n) return true;
  if (!is_link_or_people(c) && !is_link_or_people(n)) return false;
  // Level 3 counts as wider than 4 and 5 although its number is lower: 4 to 3 widens, 5 to 2 does
  // not.
  if (is_link_or_people(c) && !is_link_or_people(n)) return n == 3;
  if (next.emails.empty()) return false;
  if (current.emails.empty()) return true;
  // Both levels are 4 or 5 here, and only an added person widens: {a} to {a, b} does, {a, b} to
  // {a} does not. Going from 5 to 4 with the same people does not either.
  return std::any_of(next.emails.begin(), next.emails.end(), [&](const std::string& email) {
    return std::find(current.emails.begin(), current.emails.end(), email) == current.emails.end();
  });
}

// Going back to level 1 narrows access yet still needs a yes, which share_widens_access alone
// would not ask for.
bool share_change_needs_confirmation(const MeetingShareState& current, const ShareSetting& next) {
  if (next.level == 1) return current.level > 1;
  return share_widens_access(current, next);
}

std::expected<ShareSetting, ShareError> check_share_change(const MeetingShareState& current_default, std::int64_t level,
                                                           const std::optional<std::vector<std::string>>& emails,
                                                           bool confirmed) {
  // Validation comes first, so a bad level or address is reported before any question is raised.
  // Unlike a meeting's change, lowering the default to level 1 passes unasked.
  auto setting = validate_share_setting(level, emails, current_default);
  if (!setting) return setting;
  if (!confirmed && setting->level != 1 && share_widens_access(current_default, *setting))
    return std::unexpected(ShareError::confirm_needed);
  return setting;
}

std::string shorten_title_for_prompt(std::string_view title) {
  auto text = decode(title);
  for (char32_t& c : text) {
    // Control characters, line separators and the marks that change text direction become spaces,
    // so a title cannot add lines to the question or reorder its wording. This runs before
    // trimming, so those at the ends disappear.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2066 && c <= 0x2069))
      c = U' ';
  }
  text = trim(std::move(text));
  // Counts code points, so the cut cannot split a UTF-8 sequence. A title of 61 becomes its first
  // 60 and the ellipsis.
  if (text.size() > 60) {
    text.resize(60);
    text += U'\u2026';
  }
  return encode(text);
}

std::optional<ShareConfirmTexts> meeting_share_confirm_text(InterfaceLanguage language,
                                                            const ShareChangeQuestion& question) {
  const auto& current = question.current;
  const auto& next = question.next;
  bool online = question.online;
  bool sharing_available = question.sharing_available;
  const auto& t = share_texts(language);
  enum class Kind { upload, widen, link, back_to_local };
  Kind kind;
  auto c = current.level, n = next.level;
  if (n == 1) {
    if (c == 1) return std::nullopt;
    kind = Kind::back_to_local;
  } else if (share_widens_access(current, next)) {
    // Level 5 gets its own question only when newly chosen: 1 to 5 is link, 1 to 3 is upload, 2 to
    // 3 is widen, and adding a person while staying at 5 is widen.
    kind = n == 5 && c != 5 ? Kind::link : c != 1 ? Kind::widen : Kind::upload;
  } else if (current.issue == "confirm_required") {
    // Nothing widens, but the meeting is still held up for a yes, so the question is asked anyway.
    // Whether it is on the server, not its level, now tells widen from upload.
    kind = n == 5 ? Kind::link : current.on_server ? Kind::widen : Kind::upload;
  } else {
    return std::nullopt;
  }
  ShareConfirmTexts texts;
  // The numbers are positions in the table from share_texts, so reordering that table changes
  // which sentence appears here.
  texts.cancel = t[38];
  std::string_view heading;
  switch (kind) {
    case Kind::upload:
      heading = t[5];
      texts.yes = sharing_available ? t[9] : t[10];
      break;
    case Kind::widen:
      heading = t[6];
      texts.yes = t[11];
      break;
    case Kind::link:
      // This body is complete in itself, so the return skips the heading, title and detail lines
      // assembled below.
      texts.body = t[7];
      texts.yes = sharing_available ? t[12] : t[13];
      return texts;
    case Kind::back_to_local:
      heading = t[8];
      texts.yes = t[14];
      break;
  }
  auto header = fmt::format("{} {}", replace(t[15], "{title}", shorten_title_for_prompt(question.title)), level_name(t, c));
  // The arrow appears only when the level changes; adding people at level 4 shows that level's
  // name once.
  if (n != c) header.append(" \u2192 ").append(level_name(t, n));
  std::vector<std::string> lines;
  if (kind == Kind::back_to_local) {
    if (current.on_server) {
      lines.emplace_back(t[23]);
      if (is_link_or_people(c) && !current.emails.empty())
        lines.push_back(replace(t[24], "{count}", std::to_string(current.emails.size())));
      if (c == 5) lines.emplace_back(t[25]);
      if (!(online && sharing_available)) lines.emplace_back(t[26]);
      lines.emplace_back(t[28]);
    } else {
      lines.emplace_back(current.issue == "upload_unknown" ? t[29] : t[27]);
    }
  } else {
    if (!current.on_server) lines.emplace_back(t[16]);
    // Only people who are not invited yet are named: from {a} to {a, b} the question lists b. The
    // list can be empty when the question comes from confirm_required, and then its line is left
    // out.
    std::vector<std::string> added;
    for (const auto& email : next.emails)
      if (std::find(current.emails.begin(), current.emails.end(), email) == current.emails.end()) added.push_back(email);
    auto people = added.empty() ? std::string() : replace(t[20], "{emails}", join(added, ", "));
    if (n == 2) lines.emplace_back(t[17]);
    if (n == 3) lines.emplace_back(t[18]);
    if (n == 4) lines.emplace_back(t[19]);
    if ((n == 4 || n == 5) && !people.empty()) lines.push_back(people);
    lines.emplace_back(sharing_available ? t[21] : t[22]);
  }
  texts.body = fmt::format("{}\n\n{}\n\n{}", heading, header, join(lines, "\n"));
  return texts;
}

ShareConfirmTexts default_share_confirm_text(InterfaceLanguage language, const ShareSetting& next) {
  const auto& t = share_texts(language);
  // The "{title}" placeholder of this text receives the level's name, since a default belongs to
  // no single meeting.
  auto body = fmt::format("{}\n\n{}", replace(t[33], "{title}", level_name(t, next.level)),
                          next.level == 5 ? t[36] : next.level == 4 ? t[35] : t[34]);
  // Names all invited people, as no current default is passed in to compare with. Whether to ask
  // at all is up to the caller.
  if (!next.emails.empty()) body.append("\n\n").append(replace(t[20], "{emails}", join(next.emails, ", ")));
  return {std::move(body), std::string(t[37]), std::string(t[38])};
}

ShareConfirmTexts new_link_confirm_text(InterfaceLanguage language, std::string_view title) {
  const auto& t = share_texts(language);
  return {fmt::format("{}\n\n{}", replace(t[30], "{title}", shorten_title_for_prompt(title)), t[31]),
          std::string(t[32]), std::string(t[38])};
}

// ---- storage ------------------------------------------------------------------------------

std::expected<MeetingShareState, ShareError> read_meeting_share_state(database::Connection& connection,
                                                                      const MeetingUploads& uploads,
                                                                      std::string_view meeting_id) {
  try {
    // The numbers passed to row.get below follow this column order, so both must change together.
    auto row = connection.query(
        "SELECT share_level, share_emails, synced_at, server_meeting_id, share_confirmed, share_issue,\n"
        "                share_link, share_link_expires\n"
        "         FROM meetings WHERE id = ?",
        meeting_id);
    if (!row.step()) return std::unexpected(ShareError::not_found);
    MeetingShareState state;
    state.level = row.get<std::int64_t>(0);
    state.emails = read_share_emails(row.get<std::optional<std::string>>(1));
    state.synced_at = row.get<std::optional<std::string>>(2);
    // Having a server id is what counts as being online. It is independent of synced_at, which a
    // changed setting clears while the meeting is still there.
    state.on_server = row.get<std::optional<std::string>>(3).has_value();
    state.confirmed = row.get<std::int64_t>(4) != 0;
    auto issue = row.get<std::optional<std::string>>(5);
    state.link = row.get<std::optional<std::string>>(6);
    state.link_expires = row.get<std::optional<std::string>>(7);
    bool uploading = uploads.running(meeting_id);
    // Level 1 is settled once no server id is left, the other levels once synced_at is set. So
    // level 3 without synced_at is pending, and so is level 1 with a server id.
    state.pending = uploading || (state.level == 1 ? state.on_server : !state.synced_at);
    // While an upload runs its outcome is still open, so "upload_unknown" is held back; other
    // issues stay visible.
    state.issue = uploading && issue == "upload_unknown" ? std::nullopt : issue;
    return state;
  } catch (const std::exception& error) {
    return std::unexpected(storage_error(error));
  }
}

std::expected<MeetingShareState, ShareError> load_meeting_share_state(database::ConnectionPool& pool,
                                                                      const MeetingUploads& uploads,
                                                                      std::string_view meeting_id) {
  try {
    auto connection = pool.acquire();
    TRY(ensure_meeting_exists(*connection, meeting_id));
    return read_meeting_share_state(*connection, uploads, meeting_id);
  } catch (const std::exception& error) {
    return std::unexpected(storage_error(error));
  }
}

std::expected<MeetingShareState, ShareError> store_meeting_share_setting(
    database::ConnectionPool& pool, const MeetingUploads& uploads, std::string_view meeting_id,
    const ShareSettingChange& change) {
  try {
    auto connection = pool.acquire();
    // Written from what it reads: taking the write lock first makes a writer that commits meanwhile
    // a wait, not a stale read whose write the database must refuse.
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    TRY(ensure_meeting_exists(*connection, meeting_id));
    auto current = read_meeting_share_state(*connection, uploads, meeting_id);
    if (!current) return current;
    // Validated against the row just read, because an absent address list falls back to the people
    // stored in it.
    auto setting = TRY(validate_share_setting(change.level, change.emails, *current));
    if (!change.confirmed) {
      if (share_change_needs_confirmation(*current, setting)) return std::unexpected(ShareError::confirm_needed);
      // An unconfirmed request that changes nothing leaves the row alone; the updates below would
      // clear synced_at and make a settled meeting pending again. A confirmed one goes on even
      // when equal, so that the yes is recorded.
      if (setting.level == current->level && setting.emails == current->emails) {
        transaction.commit();
        return current;
      }
    }
    connection->execute("UPDATE meetings SET share_level = ?, share_emails = ? WHERE id = ?", setting.level,
                        write_emails(setting.emails), meeting_id);
    // An earlier yes still covers a change waiting to be synced if the new one reaches nobody new:
    // after a confirmed move from 1 to 3, an unconfirmed step down to 2 stays confirmed. Once the
    // meeting is settled, that yes is used up.
    bool keep_confirmation = current->pending && current->confirmed && !share_widens_access(*current, setting);
    // Clearing synced_at makes levels 2 to 5 pending. The CASE has no ELSE, so every issue but
    // "upload_unknown" becomes NULL; that one outlasts a new choice.
    connection->execute(
        "UPDATE meetings SET synced_at = NULL, share_confirmed = ?,\n"
        "                    share_issue = CASE share_issue WHEN ? THEN share_issue END\n"
        "             WHERE id = ?",
        change.confirmed || keep_confirmation ? 1 : 0, "upload_unknown", meeting_id);
    // Read again inside the transaction, so the caller gets the pending flag and issue that follow
    // from the updates, not the values from before.
    auto after = read_meeting_share_state(*connection, uploads, meeting_id);
    if (!after) return after;
    transaction.commit();
    return after;
  } catch (const std::exception& error) {
    return std::unexpected(storage_error(error));
  }
}

ShareSetting load_default_share_setting(database::ConnectionPool& pool) {
  try {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT level, emails FROM share_default WHERE id = 1");
    if (!row.step()) return {};
    auto level = row.get<std::int64_t>(0);
    auto emails = read_share_emails(row.get<std::optional<std::string>>(1));
    // Stored values pass the same checks as requested ones. The list is always given, so the blank
    // state is never consulted for addresses. A stored level 4 with an unreadable list arrives
    // with no people, fails, and falls back to level 1.
    auto setting = validate_share_setting(level, emails, MeetingShareState{});
    return setting ? *setting : ShareSetting{};
  } catch (const std::exception& error) {
    LOG_WARN(share_log_target, "The default sharing level could not be read: {}", error.what());
    return {};
  }
}

}  // namespace tovrinax::cloud
