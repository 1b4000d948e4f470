/*
 * Registers the commands that read and change how a meeting is shared, and the default that
 * applies to new ones. A change runs in a fixed order: load the current state, validate the
 * request, ask the user if a question is due, load again to see that nothing moved while the
 * question was open, then write. Meeting changes end in announce, which emits the new state and
 * triggers the sync. Failures leave as a CommandError in the interface language, while a refusal
 * by the user is a null result and not an error.
 */
#include "cloud/share.hpp"
#include "cloud/sharing.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/confirmation.hpp"
#include "core/log.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/sqlite/pool.hpp"
#include "net/net_mode.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"

namespace tovrinax::cloud {
namespace {

constexpr std::string_view share_commands_target = "app_lib::share";

// The address limit is filled in from the check itself, so the text names the number it enforces.
[[noreturn]] void fail(InterfaceLanguage language, ShareError error) {
  // Because fail does not return, callers can dereference an expected value right after the check
  // that calls it.
  throw CommandError(lookup_message(language, share_error_key(error), {{"n", std::to_string(max_share_emails)}}));
}

// Turns a null pool into a storage error, so callers can dereference the result unchecked. Callers
// that keep the shared pointer in a local hold the pool across the user's question.
std::shared_ptr<database::ConnectionPool> pool_of(CommandContext& context, InterfaceLanguage language) {
  auto pool = database::library_pool(context.app());
  if (!pool) fail(language, ShareError::storage);
  return pool;
}

bool ask(CommandContext& context, const ShareConfirmTexts& texts) {
  ConfirmationPrompt prompt{.body = texts.body,
                            .yes = texts.yes,
                            .cancel = texts.cancel,
                            .language = std::string(interface_language_code(interface_language(context.app())))};
  return ask_user_confirmation(context.app(), prompt);
}

// The title serves the question text alone, so a missing row, a NULL title and a database error
// all give an empty string instead of stopping the command.
std::string read_meeting_title(database::ConnectionPool& pool, std::string_view meeting_id) {
  try {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT title FROM meetings WHERE id = ?", meeting_id);
    if (!row.step()) return {};
    return row.get<std::optional<std::string>>(0).value_or("");
  } catch (const std::exception&) {
    return {};
  }
}

// Call this after the write has succeeded, since it publishes the state it is given and starts the
// sync.
void announce(App& app, std::string_view meeting_id, const MeetingShareState& state) {
  emit_meeting_share_changed(app, meeting_id, state);
  trigger_share_sync(app);
}

// Dresses the default up as a meeting's state so that it can pass through the same checks; fields
// other than level and emails keep their initial values.
MeetingShareState as_current(const ShareSetting& setting) {
  MeetingShareState state;
  state.level = setting.level;
  state.emails = setting.emails;
  return state;
}

using Emails = Arg<"emails", std::optional<std::vector<std::string>>>;

// The meeting's sharing after the change; null when the user said no to it.
std::optional<MeetingShareState> set_meeting_share(CommandContext& context, Arg<"meetingId", std::string> given_id,
                                                   Arg<"level", std::int64_t> given_level, Emails given_emails) {
  auto language = interface_language(context.app());
  const auto& meeting_id = *given_id;
  auto level = *given_level;
  const auto& emails = *given_emails;
  auto pool = pool_of(context, language);
  auto current = load_meeting_share_state(*pool, meeting_uploads(context.app()), meeting_id);
  if (!current) fail(language, current.error());
  // Validation comes before the question, so bad input fails without bothering the user. An absent
  // address list is resolved here against the current one.
  auto setting = validate_share_setting(level, emails, *current);
  if (!setting) fail(language, setting.error());
  auto title = read_meeting_title(*pool, meeting_id);
  // Gives no texts when the change needs no question. An unknown sharing availability counts as
  // not available, which selects the wording for a later upload.
  auto texts = meeting_share_confirm_text(interface_language(context.app()),
                                          {.title = title,
                                           .current = *current,
                                           .next = *setting,
                                           .online = net::is_network_online(context.app()),
                                           .sharing_available = sharing_available(context.app()).value_or(false)});
  // Stays false when nothing was asked; the store then refuses with confirm_needed if it finds
  // that the change does need consent.
  bool confirmed = false;
  if (texts) {
    if (!ask(context, *texts)) return std::nullopt;
    // The answer was given for the state shown in the question. If the user agreed to go from 2 to
    // 3 and the level has become 4 meanwhile, that consent no longer fits and the command ends
    // with confirm_needed.
    auto again = load_meeting_share_state(*pool, meeting_uploads(context.app()), meeting_id);
    if (!again) fail(language, again.error());
    if (again->level != current->level || again->emails != current->emails) fail(language, ShareError::confirm_needed);
    confirmed = true;
  }
  auto stored = store_meeting_share_setting(
      *pool, meeting_uploads(context.app()), meeting_id, {.level = setting->level, .emails = setting->emails, .confirmed = confirmed});
  if (!stored) fail(language, stored.error());
  announce(context.app(), meeting_id, *stored);
  return std::move(*stored);
}

// Null when the user said no to the new link.
std::optional<MeetingShareState> new_share_link(CommandContext& context, Arg<"meetingId", std::string> given_id) {
  auto language = interface_language(context.app());
  const auto& meeting_id = *given_id;
  auto pool = pool_of(context, language);
  auto current = load_meeting_share_state(*pool, meeting_uploads(context.app()), meeting_id);
  if (!current) fail(language, current.error());
  // Level 5 is the one shared by link. At other levels there is no link to renew, so the current
  // state goes back unchanged and without a question.
  if (current->level != 5) return std::move(*current);
  if (!ask(context, new_link_confirm_text(interface_language(context.app()), read_meeting_title(*pool, meeting_id))))
    return std::nullopt;
  std::expected<MeetingShareState, ShareError> after;
  try {
    auto connection = pool->acquire();
    // Takes the write lock at the start, so the existence check, the update and the read below see
    // one consistent state.
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    if (!connection->query("SELECT 1 FROM meetings WHERE id = ? AND deleted_at IS NULL", meeting_id).step())
      fail(language, ShareError::not_found);
    // A CASE without ELSE gives NULL, so upload_unknown survives and other issues are cleared:
    // too_big becomes NULL. The level condition covers a change made during the question: if the
    // level is now 3, no row matches and the read below returns the state as it is.
    connection->execute(
        "UPDATE meetings SET share_link = NULL, share_link_expires = ?, synced_at = NULL,\n"
        "                share_confirmed = 1, share_issue = CASE share_issue WHEN ? THEN share_issue END\n"
        "         WHERE id = ? AND share_level = ?",
        "new", "upload_unknown", meeting_id, 5);
    // Read on the same connection before the commit, so the result includes the update; if the
    // read fails, the commit is skipped.
    after = read_meeting_share_state(*connection, meeting_uploads(context.app()), meeting_id);
    if (after) transaction.commit();
  } catch (const CommandError&) {
    // Keeps the not_found error from above intact instead of letting the general handler turn it
    // into a storage error.
    throw;
  } catch (const std::exception& error) {
    LOG_WARN(share_commands_target, "Sharing level could not be read or saved: {}", error.what());
    fail(language, ShareError::storage);
  }
  if (!after) fail(language, after.error());
  announce(context.app(), meeting_id, *after);
  return std::move(*after);
}

// The default after the change; null when the user said no to it.
std::optional<ShareSetting> set_share_default(CommandContext& context, Arg<"level", std::int64_t> given_level,
                                              Emails given_emails) {
  auto language = interface_language(context.app());
  auto level = *given_level;
  const auto& emails = *given_emails;
  auto pool = pool_of(context, language);
  auto before = load_default_share_setting(*pool);
  // Tried as unconfirmed first: a change that needs no consent passes straight to the write, and
  // confirm_needed leads to the question.
  auto checked = check_share_change(as_current(before), level, emails, false);
  if (!checked && checked.error() == ShareError::confirm_needed) {
    // The failed check carries an error and no setting, so the setting for the question is worked
    // out separately.
    auto setting = validate_share_setting(level, emails, as_current(before));
    if (!setting) fail(language, setting.error());
    if (!ask(context, default_share_confirm_text(interface_language(context.app()), *setting))) return std::nullopt;
    // As with a meeting, consent counts for the default it was asked about; a different one now
    // stored ends the command.
    if (load_default_share_setting(*pool) != before) fail(language, ShareError::confirm_needed);
    checked = setting;
  }
  if (!checked) fail(language, checked.error());
  try {
    auto connection = pool->acquire();
    // The fixed id 1 keeps the default in a single row: the first call inserts it and later calls
    // overwrite it.
    connection->execute(
        "INSERT INTO share_default (id, level, emails) VALUES (1, ?, ?)\n"
        "         ON CONFLICT (id) DO UPDATE SET level = excluded.level, emails = excluded.emails",
        checked->level, Json(checked->emails).dump());
  } catch (const std::exception& error) {
    LOG_WARN(share_commands_target, "Sharing level could not be read or saved: {}", error.what());
    fail(language, ShareError::storage);
  }
  return std::move(*checked);
}

}  // namespace

void register_share_commands(App& app) {
  auto& table = app.commands();
  table.add("meeting_share_get", RunMode::task, [](CommandContext& context, Arg<"meetingId", std::string> meeting_id) {
    auto language = interface_language(context.app());
    // The temporary pool pointer lives until the end of this full expression, long enough for the
    // load.
    auto state = load_meeting_share_state(*pool_of(context, language), meeting_uploads(context.app()), *meeting_id);
    if (!state) fail(language, state.error());
    return std::move(*state);
  });
  table.add("meeting_share_set", RunMode::task, set_meeting_share);
  table.add("meeting_share_new_link", RunMode::task, new_share_link);
  table.add("share_default_get", RunMode::task, [](CommandContext& context) {
    return load_default_share_setting(*pool_of(context, interface_language(context.app())));
  });
  table.add("share_default_set", RunMode::task, set_share_default);
}

}  // namespace tovrinax::cloud
