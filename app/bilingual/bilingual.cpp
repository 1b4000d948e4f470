/*
 * Translates a meeting's finished summary and notes section by section with a language model and
 * keeps the result as a row in `summary_translations`. Both the command and the automatic start go
 * through `translate_summary_bilingual`, which claims the meeting in a progress map shared across
 * the app, lets `run_translation` do the work and then gives the claim back. `bilingual_get` joins
 * the stored row, that map and the current summary into one view. A hash of the source, stored
 * with the finished text, shows later whether the summary has changed. The automatic start depends
 * on a small settings file in the data folder.
 */
#include "bilingual/bilingual.hpp"

#include "assistant/llm.hpp"
#include "bilingual/summary_text.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/meeting_notes.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "export/gather.hpp"
#include "glossary/prompt_blocks.hpp"
#include "platform/paths.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "records/whole_file.hpp"
#include "text/language_preference.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"

#include <fmt/format.h>

#include <chrono>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace tovrinax::bilingual {
namespace {

constexpr std::string_view log_target = "app_lib::bilingual";
constexpr std::string_view busy_key = "bilingual.busy";

// The meetings whose translation runs: (done, total).
struct RunningTranslations {
  // Guards `progress`, which commands and running translations reach from different threads.
  std::mutex lock;
  // Keyed by meeting id. The entry itself means "running", even at (0, 0) before the sections are
  // counted.
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> progress;
};

RunningTranslations& running_translations(App& app) { return *app.state().get_or_make<RunningTranslations>(); }

// Hands out a copy, so the caller holds no lock while using the numbers.
std::optional<std::pair<std::uint32_t, std::uint32_t>> progress_of(App& app, const std::string& meeting_id) {
  auto& runs = running_translations(app);
  std::lock_guard hold(runs.lock);
  auto found = runs.progress.find(meeting_id);
  if (found == runs.progress.end()) return std::nullopt;
  return found->second;
}

// This creates a missing entry, so it may only be called while the meeting is claimed; a call
// after the claim is erased would leave the meeting busy.
void set_progress(App& app, const std::string& meeting_id, std::uint32_t done, std::uint32_t total) {
  auto& runs = running_translations(app);
  std::lock_guard hold(runs.lock);
  runs.progress[meeting_id] = {done, total};
}

void emit_update(App& app, const std::string& meeting_id, std::string_view status, std::uint32_t done,
                 std::uint32_t total) {
  app.events().emit<"summary-translation-updated">(TranslationProgress{meeting_id, std::string(status), done, total});
}

std::string now_text() { return database::now_time_stamp_seconds_z(); }

// Drops the reason why the folder is missing; each caller decides whether that is an error or just
// means "off".
std::optional<std::filesystem::path> config_dir_of(App& app) {
  if (auto folder = app.data_dir()) return *folder;
  return std::nullopt;
}

// The summary's target among the user's languages: the interface language's, the meeting
// language the pages last chose and the languages the user's meetings are spoken in.
std::optional<std::string> target_for(App& app, std::string_view summary) {
  auto meeting_language = get_language_preference(app);
  // The view points into the local `meeting_language`, which lives until the call returns.
  return summary_translation_target(summary, interface_language_code(interface_language(app)),
                                    meeting_language ? std::optional<std::string_view>(*meeting_language) : std::nullopt,
                                    get_meeting_languages(app));
}

// The run after its progress entry was made; the entry is removed by the caller.
std::expected<void, std::string> run_translation(App& app, database::ConnectionPool& pool,
                                                 const std::string& meeting_id) {
  // Up to the first save below, a failure writes nothing, so a meeting without a finished summary
  // or a target language keeps its stored row as it was.
  auto source = TRY(prepare_summary_translation(interface_language(app), pool, meeting_id));
  const auto& [summary, notes] = source;
  auto chosen = target_for(app, summary);
  if (!chosen) return std::unexpected(app_text(app, "bilingual.noTarget"));
  const auto& target = *chosen;
  // Taken from the very text that is translated, before the model is asked. If the summary changes
  // during the run, the stored hash no longer matches and the translation shows as stale.
  auto hash = summary_source_hash(summary, notes);
  // Sets only the status and error of an existing row, so the former text in the same language
  // stays readable during the run. A row in another language is removed at this point.
  if (auto saved = save_summary_translation(pool, {.meeting_id = meeting_id, .language = target, .status = "running"});
      !saved)
    return saved;
  auto summary_sections = split_summary_sections(summary, section_limit);
  // Without notes the list is empty: the second pass below does nothing and the notes column is
  // written as NULL.
  auto notes_sections = notes ? split_summary_sections(*notes, section_limit) : std::vector<std::string>{};
  auto total = static_cast<std::uint32_t>(summary_sections.size() + notes_sections.size());
  set_progress(app, meeting_id, 0, total);
  emit_update(app, meeting_id, "running", 0, total);
  // The cause is kept as it came: a failure's kind ("refused|…") is said again by the page, a
  // kept message worded, in the language the page shows when it is read. The page names the
  // translation's failure itself.
  auto failed = [&](const std::string& cause) -> std::expected<void, std::string> {
    (void)save_summary_translation(
        pool, {.meeting_id = meeting_id, .language = target, .status = "failed", .error = cause});
    // Reports 0 done even after some sections succeeded, because their answers are dropped with
    // the run.
    emit_update(app, meeting_id, "failed", 0, total);
    return std::unexpected(render_stored_message(interface_language(app), cause));
  };
  auto llm =
      meeting_search::resolve_llm_target(pool,
                                         {.config_dir = config_dir_of(app), .services = meeting_search::llm_services(app)});
  // The row says "running" by now, so a failure to get an answer has to go through `failed`, which
  // sets the status and tells the page.
  if (!llm) return failed(llm.error());
  // In the translation prompt's own language, Chinese.
  auto glossary = glossary::glossary_block_for_meeting(pool, meeting_id, true);
  std::vector<std::string> summary_answers, notes_answers;
  // Counts across both passes: with 3 summary and 2 notes sections the total is 5, and the first
  // notes section brings it to 4.
  std::uint32_t done = 0;
  // Pass 0 is the summary and pass 1 the notes; they differ in the prompt's last flag and in the
  // list that takes the answers.
  for (int part = 0; part < 2; ++part) {
    const auto& sections = part == 0 ? summary_sections : notes_sections;
    auto& answers = part == 0 ? summary_answers : notes_answers;
    // One request per section, in order. The answers stay in memory until all are there, so a
    // failure halfway leaves the stored text alone.
    for (const auto& section : sections) {
      auto reply = meeting_search::send_llm_request_with_reasoning(
          meeting_search::whole_answer_timeout, *llm,
          {.system = bilingual_system_prompt(target, glossary, part == 1),
           .user = section,
           .max_tokens = section_answer_budget(section),
           .task = meeting_search::AssistantTask::Translation},
          {});
      if (!reply) return failed(reply.error());
      // An answer the model broke off at its budget lacks the end of the section: stored, it
      // would pass for the whole translation and replace the one kept before.
      if (reply->cut_off) return failed(stored_message({{"bilingual.cutOff", {}, {}}}));
      auto answer = clean_summary_translation_reply(reply->text);
      // Tested after the cleaning, so a reply of which nothing is left counts as no output too.
      if (answer.empty()) return failed(stored_message({{"bilingual.noOutput", {}, {}}}));
      // A changed number of headings is only logged; the answer is used all the same.
      auto before = count_markdown_headings(section), after = count_markdown_headings(answer);
      if (before != after)
        LOG_INFO(log_target, "bilingual: heading count changed in a translated section ({} → {})", before, after);
      answers.push_back(std::move(answer));
      set_progress(app, meeting_id, ++done, total);
      emit_update(app, meeting_id, "running", done, total);
    }
  }
  // Puts a blank line between the sections. No answer is empty here, so the test on `out` skips
  // the separator only before the first one.
  auto join = [](const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
      if (!out.empty()) out += "\n\n";
      out += part;
    }
    return out;
  };
  if (auto saved = save_summary_translation(pool, {.meeting_id = meeting_id, .language = target, .status = "completed"});
      !saved)
    return saved;
  try {
    auto connection = pool.acquire();
    std::optional<std::string> notes_content;
    // Stays NULL, not an empty text, when the meeting has no notes.
    if (!notes_answers.empty()) notes_content = join(notes_answers);
    // Text and hash change together, so the hash always belongs to the text beside it. A new run
    // replaces edits made by hand, hence `edited` goes back to 0.
    connection->execute(
        "UPDATE summary_translations SET content = ?, notes_content = ?, source_hash = ?, edited = 0, error = NULL "
        "WHERE meeting_id = ? AND language = ?",
        join(summary_answers), notes_content, hash, meeting_id, target);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  // Sent after the text is written, so a page that reloads on this event finds the new
  // translation.
  emit_update(app, meeting_id, "completed", done, total);
  LOG_INFO(log_target, "bilingual: translated summary ({} sections)", total);
  return {};
}

// The meeting's translated summary and what the page needs around it: whether the summary changed
// since, the translation under way, the target language and the summary it comes from.
struct BilingualView {
  std::optional<SummaryTranslation> translation;
  // Can be true only for a completed translation whose summary can still be loaded.
  bool stale = false;
  bool running = false;
  // Both counts are 0 when nothing runs, and also at the very start of a run.
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  // Empty when there is no summary to translate or none of the user's languages suits as a target.
  std::optional<std::string> target;
  std::optional<std::string> original;
  std::optional<std::string> original_notes;
};

constexpr auto record_layout(std::type_identity<BilingualView>) {
  using V = BilingualView;
  return record<V>("BilingualView", field<&V::translation>("translation"), field<&V::stale>("stale"),
                   field<&V::running>("running"), field<&V::done>("done"), field<&V::total>("total"),
                   field<&V::target>("target"), field<&V::original>("original"),
                   field<&V::original_notes>("originalNotes"));
}

// Whether a translation starts by itself after each summary.
struct BilingualSettings {
  bool auto_translate = false;
};

constexpr auto record_layout(std::type_identity<BilingualSettings>) {
  return record<BilingualSettings>("BilingualSettings", field<&BilingualSettings::auto_translate>("autoTranslate"));
}

// Reads the command's argument, and is stricter than `read_auto_translate`: a missing key means
// false, but a value of the wrong type is refused with a message instead of counting as off.
std::expected<BilingualSettings, std::string> read_bilingual_settings(const Json& settings) {
  if (!settings.is_object()) return std::unexpected("expected an object");
  BilingualSettings out;
  if (settings.contains("autoTranslate")) {
    if (!settings["autoTranslate"].is_boolean()) return std::unexpected("autoTranslate must be a boolean");
    out.auto_translate = settings["autoTranslate"].get<bool>();
  }
  return out;
}

}  // namespace
}  // namespace tovrinax::bilingual

namespace tovrinax {
// Has to stand before the first command that takes BilingualSettings, since C++ wants a
// specialisation declared before its first use; that is why the namespace is closed and opened
// again here.
template <>
struct JsonKind<bilingual::BilingualSettings>
    : ReaderRecordKind<bilingual::BilingualSettings, bilingual::read_bilingual_settings> {};
}  // namespace tovrinax

namespace tovrinax::bilingual {
namespace {

BilingualView bilingual_get(CommandContext& ctx, Arg<"meetingId", std::string> given_id) {
  const std::string& meeting_id = *given_id;
  auto pool = database::command_pool(ctx);
  return or_fail(ctx.app().runtime().run_blocking([&]() -> std::expected<BilingualView, std::string> {
    auto row = TRY(load_summary_translation(*pool, meeting_id));
    // A failure is not passed on: the page still gets the stored translation, just without the
    // original, a target or a stale mark.
    auto source = prepare_summary_translation(interface_language(ctx.app()), *pool, meeting_id);
    auto running = progress_of(ctx.app(), meeting_id);
    auto target = source ? target_for(ctx.app(), source->first) : std::nullopt;
    // Only a completed row is compared, because a running or failed one may still carry the hash
    // of an earlier text.
    bool stale = source && row.has_value() && row->status == "completed" &&
                 row->source_hash != summary_source_hash(source->first, source->second);
    BilingualView out{.stale = stale,
                      .running = running.has_value(),
                      .done = running ? running->first : 0,
                      .total = running ? running->second : 0,
                      .target = target};
    if (row.has_value()) {
      out.translation = *row;
      // The row holds the raw cause, so it is worded here in the interface language of the moment.
      if (out.translation->error) out.translation->error = render_stored_message(interface_language(ctx.app()), *out.translation->error);
    }
    if (source) {
      out.original = source->first;
      out.original_notes = source->second;
    }
    return out;
  }));
}

void bilingual_translate(CommandContext& ctx, Arg<"meetingId", std::string> given_id) {
  const std::string& meeting_id = *given_id;
  auto pool = database::command_pool(ctx);
  // Only an early answer for the page. Another run may still claim the meeting before the task
  // below starts, so the check that decides is the one in `translate_summary_bilingual`.
  if (progress_of(ctx.app(), meeting_id)) throw CommandError(app_text(ctx.app(), busy_key));
  // The result is thrown away; the call is made so that a missing summary fails the command
  // itself. Failures in the background task only reach the log, the row and the events.
  or_fail(ctx.app().runtime().run_blocking([&] { return prepare_summary_translation(interface_language(ctx.app()), *pool, meeting_id); }));
  // The task outlives the command, so it copies the id and the pool handle. The app is held
  // weakly: if it is gone when the task starts, nothing is done.
  ctx.app().runtime().spawn_blocking([handle = ctx.app().weak_from_this(), pool, meeting_id] {
    if (auto app = handle.lock())
      if (auto done = translate_summary_bilingual(*app, *pool, meeting_id); !done)
        LOG_WARN(log_target, "bilingual: translation failed: {}", done.error());
  });
}

void bilingual_set_settings(CommandContext& ctx, Arg<"settings", BilingualSettings> settings) {
  bool auto_translate = settings->auto_translate;
  auto folder = config_dir_of(ctx.app());
  if (!folder) throw CommandError(app_text(ctx.app(), "app.folderMissing"));
  std::error_code error;
  // A folder that exists already is not an error here.
  std::filesystem::create_directories(*folder, error);
  if (error) throw CommandError(error.message());
  // Through a temporary file, so that a failed write leaves the former settings whole.
  or_fail(write_file_kept(*folder / settings_file, *folder / ".bilingual_settings.json.tmp",
                          bilingual_settings_text(auto_translate)));
}

void bilingual_save(CommandContext& ctx, Arg<"meetingId", std::string> given_id, Arg<"content", std::string> given_content) {
  const std::string& meeting_id = *given_id;
  const std::string& content = *given_content;
  auto pool = database::command_pool(ctx);
  // A value means failure and holds the message; an empty optional means saved.
  auto saved = ctx.app().runtime().run_blocking([&]() -> std::optional<std::string> {
    try {
      auto connection = pool->acquire();
      // Replaces the summary text only; notes, status and hash stay, so an edit does not clear a
      // stale mark. No language is needed in the condition as a meeting keeps one row. Without a
      // row nothing is changed and no error is raised.
      connection->execute("UPDATE summary_translations SET content = ?, edited = 1, updated_at = ? WHERE meeting_id = ?",
                          content, now_text(), meeting_id);
      return std::nullopt;
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  });
  if (saved) throw CommandError(*saved);
}

}  // namespace

// Anything but one clear boolean true counts as off: broken JSON, another type, a missing key, or
// a key repeated within any object.
bool read_auto_translate(std::string_view text) {
  bool duplicate = false;
  try {
    // One set of keys for each object still open, the innermost last. The same key in two
    // different objects is therefore no duplicate, while "autoTranslate" given twice in one object
    // is.
    std::vector<std::set<std::string>> seen;
    auto value = Json::parse(text, [&](int, Json::parse_event_t event, Json& parsed) {
      if (event == Json::parse_event_t::object_start) seen.emplace_back();
      else if (event == Json::parse_event_t::object_end) seen.pop_back();
      else if (event == Json::parse_event_t::key && !seen.empty() && !seen.back().insert(parsed.get<std::string>()).second)
        duplicate = true;
      // True keeps the parsed value; the callback only watches and filters nothing out.
      return true;
    });
    if (duplicate || !value.is_object() || !value.contains("autoTranslate")) return false;
    const auto& flag = value["autoTranslate"];
    return flag.is_boolean() && flag.get<bool>();
  } catch (const std::exception&) {
    return false;
  }
}

// A missing folder or unreadable file means off, not an error.
bool load_auto_translate(const std::optional<std::filesystem::path>& config_dir) {
  if (!config_dir) return false;
  auto text = read_file(*config_dir / settings_file);
  return text && read_auto_translate(*text);
}

std::string bilingual_settings_text(bool auto_translate) {
  // The doubled braces are fmt's escape for single ones; the bool comes out as true or false,
  // which is valid JSON.
  return fmt::format("{{\n  \"autoTranslate\": {}\n}}", auto_translate);
}

// Gives the summary and, if there are any, the notes. Also used by the commands as a test that
// there is something to translate.
std::expected<std::pair<std::string, std::optional<std::string>>, std::string> prepare_summary_translation(
    InterfaceLanguage language, database::ConnectionPool& pool, const std::string& meeting_id) {
  auto summary = TRY(export_docs::load_finished_summary_text(language, pool, meeting_id));
  // The load itself worked but found no finished summary, which gets its own message.
  if (!summary) return std::unexpected(lookup_message(language, "meeting.noSummary"));
  std::optional<std::string> notes;
  try {
    auto connection = pool.acquire();
    notes = database::current_enriched_notes(*connection, meeting_id, false);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return std::make_pair(std::move(*summary), std::move(notes));
}

// Records where a translation stands, never its text; `run_translation` writes that separately.
std::expected<void, std::string> save_summary_translation(database::ConnectionPool& pool,
                                                          const TranslationStatus& row) {
  const auto& meeting_id = row.meeting_id;
  const auto& language = row.language;
  try {
    auto connection = pool.acquire();
    // The meeting keeps one translation: the new language's row and the others' removal are one write.
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    auto now = now_text();
    // A new row starts with empty text and hash. An existing one keeps its text, notes, hash,
    // edited mark and creation time, and takes over the new status, error and update time.
    connection->execute(
        "INSERT INTO summary_translations (meeting_id, language, content, notes_content, status, error, source_hash, "
        "edited, created_at, updated_at) VALUES (?, ?, '', NULL, ?, ?, '', 0, ?, ?) "
        "ON CONFLICT(meeting_id, language) DO UPDATE SET status = excluded.status, error = excluded.error, "
        "updated_at = excluded.updated_at",
        meeting_id, language, row.status, row.error, now, now);
    connection->execute("DELETE FROM summary_translations WHERE meeting_id = ? AND language <> ?", meeting_id, language);
    transaction.commit();
  } catch (const std::exception& failure) {
    return std::unexpected(std::string(failure.what()));
  }
  return {};
}

// Two kinds of nothing: an empty optional inside a success means the meeting has no translation,
// while the error side means the database failed.
std::expected<std::optional<SummaryTranslation>, std::string> load_summary_translation(database::ConnectionPool& pool,
                                                                                       const std::string& meeting_id) {
  try {
    auto connection = pool.acquire();
    auto rows = connection->query(
        "SELECT language, content, notes_content, status, error, source_hash, edited, updated_at FROM "
        "summary_translations WHERE meeting_id = ? ORDER BY updated_at DESC LIMIT 1",
        meeting_id);
    if (!rows.step()) return std::nullopt;
    // The column numbers follow the order of the SELECT above, so both have to change together.
    return SummaryTranslation{rows.get<std::string>(0), rows.get<std::string>(1),
                              rows.get<std::optional<std::string>>(2), rows.get<std::string>(3),
                              rows.get<std::optional<std::string>>(4), rows.get<std::string>(5),
                              rows.get<std::int64_t>(6) != 0, rows.get<std::string>(7)};
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<void, std::string> translate_summary_bilingual(App& app, database::ConnectionPool& pool,
                                                             const std::string& meeting_id) {
  auto& runs = running_translations(app);
  {
    std::lock_guard hold(runs.lock);
    // Check and claim happen under one lock, so two calls for the same meeting cannot both go on.
    // Different meetings may run side by side.
    if (runs.progress.contains(meeting_id)) {
      LOG_WARN(log_target, "bilingual: meeting {} is being translated already", meeting_id);
      return std::unexpected(app_text(app, busy_key));
    }
    runs.progress[meeting_id] = {0, 0};
  }
  // Runs without the lock: `set_progress` takes the same mutex, which is not recursive, and other
  // meetings would have to wait for the model.
  auto outcome = run_translation(app, pool, meeting_id);
  {
    std::lock_guard hold(runs.lock);
    // Done after a success and a returned error alike, or the meeting would be reported as busy
    // from then on.
    runs.progress.erase(meeting_id);
  }
  return outcome;
}

void auto_translate_summary(App& app, database::ConnectionPool& pool, const std::string& meeting_id) {
  // The file is read again on each call, so a changed setting counts from the next summary.
  if (!load_auto_translate(config_dir_of(app))) return;
  // The caller is not told about a failure, which is only logged here; the call lasts until the
  // translation has ended.
  if (auto done = translate_summary_bilingual(app, pool, meeting_id); !done)
    LOG_WARN(log_target, "bilingual: automatic translation failed: {}", done.error());
}

void register_bilingual_commands(CommandTable& table) {
  table.add("bilingual_get", RunMode::task, bilingual_get);
  table.add("bilingual_translate", RunMode::task, bilingual_translate);
  table.add("bilingual_save", RunMode::task, bilingual_save);
  table.add("bilingual_set_settings", RunMode::task, bilingual_set_settings);
  table.add("bilingual_get_settings", RunMode::task, [](CommandContext& ctx) {
    std::optional<std::filesystem::path> folder;
    if (auto found = ctx.app().data_dir()) folder = *found;
    // Settings that cannot be read are shown as off, just as the automatic start treats them.
    return BilingualSettings{load_auto_translate(folder)};
  });
}

}  // namespace tovrinax::bilingual
