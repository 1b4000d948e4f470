/*
 * Turns a recipe request into a prompt, sends it to the language model, and stores and announces
 * the result. run_recipe_task is the outer shell: it calls run_recipe, turns an error or exception
 * into a result, takes the run out of the registry and emits the closing event. run_recipe gathers
 * the meeting, project or example text, streams the answer through a DeltaEmitter, cleans it and
 * hands meeting and project runs to store_run. RecipeRuns shares stop sources between the running
 * task and whoever cancels, guarded by its mutex. Failures travel as error texts in the interface
 * language, while the prompts follow the output language.
 */
#include "recipes/recipe_runs.hpp"

#include "assistant/llm.hpp"
#include "core/log.hpp"
#include "database/meeting_notes.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "glossary/prompt_blocks.hpp"
#include "meeting_search/chunking.hpp"
#include "meeting_search/unicode_text.hpp"
#include "projects/project_membership.hpp"
#include "projects/project_store.hpp"
#include "recipes/recipe_prompts.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "summary/llm_reply.hpp"
#include "text/output_language.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>

namespace tovrinax::recipes {
namespace {

constexpr std::string_view runs_target = "app_lib::recipes";
// These three limits count characters, not bytes, so a Chinese character of three UTF-8 bytes
// counts once.
constexpr std::size_t min_example_chars = 20;
constexpr std::size_t max_example_chars = 12000;
constexpr std::size_t max_template_chars = 4000;
constexpr std::uint32_t answer_budget = 3000;

constexpr std::string_view system_zh =
    "你是會議助理，依照使用者的指令處理會議內容。只根據提供的內容，不要臆測或編造；內容沒有的就說沒有提到。"
    "使用台灣繁體中文，輸出 Markdown。方括號內的 [mm:ss] 是錄音時間，引用逐字稿時可以保留。";
constexpr std::string_view system_en =
    "You are a meeting assistant who processes meeting content according to the user's instructions. Use only the "
    "content provided, do not guess or invent; if something is not in it, say it was not mentioned. Output Markdown. "
    "[mm:ss] in square brackets is the recording time; you may keep it when quoting the transcript.";
constexpr std::string_view example_system_zh =
    "你會收到一份會議記錄範例。請寫出一段摘要指令，讓另一個 AI 依照這份指令，把一場新會議的內容整理成和範例相同格式的會議記錄"
    "（相同的章節、順序、標題與條列方式）。範例裡具體的人名、公司、數字和日期都改成「＿＿＿」這樣的填空記號。"
    "指令最多 3000 字，只輸出指令本身，不要加任何說明。";
constexpr std::string_view example_system_en =
    "You receive an example of meeting notes. Write summary instructions that make another AI write the notes of a "
    "new meeting in the same format as the example (the same sections, order, headings and lists). Replace the "
    "concrete names, companies, numbers and dates of the example with a fill-in marker such as \"___\". At most 3000 "
    "characters; output nothing but the instructions.";

// Collects the streamed pieces and sends the whole text so far at most once per interval; the
// first piece goes at once.
class DeltaEmitter {
 public:
  // Holds a reference to the services, so they must outlive the emitter. Setting last_ one whole
  // interval into the past is what lets the first piece through the time check.
  DeltaEmitter(const RunServices& services, std::string run_id)
      : services_(services), run_id_(std::move(run_id)),
        last_(std::chrono::steady_clock::now() - services.delta_interval) {}
  void operator()(const std::string& piece) {
    // The text grows even when nothing is sent, so a held-back piece goes out with the next one.
    // With an interval of 150 ms and pieces at 0, 50 and 160 ms, two events go out, and the second
    // carries all three pieces. A last piece that falls inside the interval gets no delta; its
    // text reaches listeners with the final result.
    text_ += piece;
    auto now = std::chrono::steady_clock::now();
    if (now - last_ < services_.delta_interval) return;
    last_ = now;
    if (!services_.events) return;
    // Reasoning is stripped from the whole text each time, not from the single piece, because a
    // think block can begin in one piece and end in another.
    services_.events->emit<"recipe-run-delta">(RecipeRunDelta{run_id_, summary::strip_think_blocks(text_).text});
  }

 private:
  const RunServices& services_;
  std::string run_id_;
  std::string text_;
  std::chrono::steady_clock::time_point last_;
};

// The user's note lines joined by line feeds, blank lines at the end left out.
std::string meeting_notes_text(database::Connection& connection, const std::string& meeting_id) {
  // A meeting without a notes row and one whose notes are NULL both give an empty text, so the
  // caller need not tell them apart.
  auto row = connection.query("SELECT notes_markdown FROM meeting_notes WHERE meeting_id = ?", meeting_id);
  if (!row.step()) return {};
  auto text = row.get<std::optional<std::string>>(0).value_or("");
  // Takes off one blank last line per turn. "a\n  \n" loses its empty last line, then the line of
  // two spaces, and ends as "a". When no line feed is left and the rest is blank, everything is
  // erased and the loop ends on the empty text. Blank lines between notes stay.
  while (!text.empty()) {
    auto cut = text.rfind('\n');
    auto last = cut == std::string::npos ? std::string_view(text) : std::string_view(text).substr(cut + 1);
    if (!trim_whitespace(last).empty()) break;
    text.erase(cut == std::string::npos ? 0 : cut);
  }
  return text;
}

// Reads all that a recipe may need from one meeting over a single connection, then lets
// build_meeting_content lay it out. An unknown meeting and a database exception both come back as
// an error text.
std::expected<RecipeContent, std::string> meeting_content(InterfaceLanguage language, database::ConnectionPool& pool,
                                                          const Recipe& recipe, const std::string& meeting_id) {
  auto gathered = caught([&]() -> std::expected<RecipeContent, std::string> {
    auto connection = pool.acquire();
    auto meeting = connection->query("SELECT title, created_at FROM meetings WHERE id = ?", meeting_id);
    if (!meeting.step()) return std::unexpected(lookup_message(language, "meeting.notFound"));
    auto title = meeting.get<std::string>(0);
    auto created_at = meeting.get<std::string>(1);
    // The enriched notes are an addition to the summary: without a kept summary they are not even
    // looked up, and the content is built with no summary at all.
    auto summary = meeting_search::read_kept_summary(*connection, meeting_id);
    if (summary)
      if (auto markdown = database::current_enriched_notes(*connection, meeting_id, true))
        *summary += fmt::format("\n\n{}", *markdown);
    std::vector<TranscriptSegment> segments;
    // Segments that start at the same second are ordered by rowid, which keeps the transcript's
    // order the same from run to run. SQLite sorts NULL start times first, which agrees with the 0
    // they are read as below.
    auto rows = connection->query(
        "SELECT transcript, audio_start_time, audio_end_time, speaker FROM transcripts WHERE meeting_id = ? "
        "ORDER BY audio_start_time, rowid",
        meeting_id);
    while (rows.step())
      segments.push_back({rows.get<std::optional<std::string>>(0).value_or(""),
                          rows.get<std::optional<double>>(1).value_or(0), rows.get<std::optional<double>>(2),
                          rows.get<std::optional<std::string>>(3)});
    auto notes = meeting_notes_text(*connection, meeting_id);
    return build_meeting_content(language, {.title = title,
                                            .created_at = created_at,
                                            .input_is_transcript = recipe.input == RecipeInput::transcript,
                                            .summary = std::move(summary),
                                            .segments = std::move(segments),
                                            .notes = notes});
  });
  if (!gathered) return std::unexpected(gathered.error());
  return *gathered;
}

std::expected<RecipeContent, std::string> project_content(InterfaceLanguage language, database::ConnectionPool& pool,
                                                          const std::string& project_id) {
  // Two different failures: TRY passes on a load that went wrong, while a load that worked but
  // found nothing becomes "not found" on the next line.
  auto project = TRY(projects::load_project(language, pool, project_id));
  if (!project) return std::unexpected(lookup_message(language, "project.notFound"));
  auto summaries = TRY(projects::list_project_meeting_summaries(language, pool, project_id));
  std::vector<MeetingSummaryText> meetings;
  // Meetings without a summary text are left out, so the prompt has no empty sections for them.
  for (const auto& row : summaries)
    if (row.summary_text) meetings.push_back({row.title, row.created_at, *row.summary_text});
  auto versions = TRY(projects::list_current_project_versions(language, pool, project_id));
  // The items come from the last listed version. The check for an empty list must stay, since
  // back() on an empty vector is undefined; a project without versions simply has no items.
  auto items = versions.empty() ? std::string() : format_project_items(versions.back().items);
  return build_project_content(language, project->name, items, meetings);
}

// Takes the run by value and gives it back once it is committed, so the caller can place the same
// record in its result.
std::expected<RecipeRun, std::string> store_run(InterfaceLanguage language, database::ConnectionPool& pool,
                                                RecipeRun run) {
  // The new result and the trimming of the older ones are one write: a failure keeps neither, and
  // says the result was not saved.
  try {
    auto connection = pool.acquire();
    // An immediate transaction takes SQLite's write lock at the start, so no other writer can come
    // between the insert and the trimming.
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    connection->execute(
        "INSERT INTO recipe_runs (id, recipe_id, recipe_name, meeting_id, project_id, output, notice, model, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        run.id, run.recipe_id, run.recipe_name, run.meeting_id, run.project_id, run.output, run.notice, run.model,
        run.created_at);
    // Either id may be NULL, and "= NULL" matches no row in SQL, so the target is compared with
    // IS; with "=" nothing would be trimmed. The inner query keeps the ten newest of this recipe
    // and target, counting the row just inserted: an eleventh run pushes out the oldest. Equal
    // times are settled by rowid, the later row counting as newer.
    connection->execute(
        "DELETE FROM recipe_runs WHERE recipe_id = ? AND meeting_id IS ? AND project_id IS ? AND id NOT IN ("
        "SELECT id FROM recipe_runs WHERE recipe_id = ? AND meeting_id IS ? AND project_id IS ? "
        "ORDER BY created_at DESC, rowid DESC LIMIT 10)",
        run.recipe_id, run.meeting_id, run.project_id, run.recipe_id, run.meeting_id, run.project_id);
    transaction.commit();
  } catch (const std::exception& error) {
    return std::unexpected(lookup_message(language, "recipe.resultNotSaved", {{"error", error.what()}}));
  }
  return run;
}

// Columns are fetched by name, so the column order of SELECT * does not matter. The order of the
// values here does: they fill RecipeRun by position, and two swapped strings would still compile.
RecipeRun read_run(const database::Statement& row) {
  return {row.get<std::string>("id"),
          row.get<std::string>("recipe_id"),
          row.get<std::string>("recipe_name"),
          row.get<std::optional<std::string>>("meeting_id"),
          row.get<std::optional<std::string>>("project_id"),
          row.get<std::string>("output"),
          row.get<std::optional<std::string>>("notice"),
          row.get<std::optional<std::string>>("model"),
          row.get<std::string>("created_at")};
}

}  // namespace

// Copies of a stop_source share one stop state, so a stop requested on the stored copy is seen by
// the token the running task holds. Adding an id again replaces its earlier source.
void RecipeRuns::add(const std::string& run_id, std::stop_source token) {
  std::lock_guard lock(mutex_);
  runs_.insert_or_assign(run_id, std::move(token));
}

// Removing an id that is not registered does nothing.
void RecipeRuns::remove(const std::string& run_id) {
  std::lock_guard lock(mutex_);
  runs_.erase(run_id);
}

// A stopped run stays registered until its task ends, so cancelling it a second time still returns
// true. request_stop runs the stop callbacks on this thread while mutex_ is held, so such a
// callback must not call back into this registry.
bool RecipeRuns::cancel(const std::string& run_id) {
  std::lock_guard lock(mutex_);
  auto found = runs_.find(run_id);
  if (found == runs_.end()) return false;
  found->second.request_stop();
  return true;
}

// Asks for the stop and returns at once; it neither waits for the runs to end nor removes them.
void RecipeRuns::cancel_all() {
  std::lock_guard lock(mutex_);
  for (auto& [_, token] : runs_) token.request_stop();
}

// Works in a fixed order: check the request, gather the content, resolve the model, send, clean,
// store. Each step returns at its first error, so a bad request costs no model call and a bad
// answer is not stored.
std::expected<RecipeRunResult, std::string> run_recipe(const RunServices& services, const Recipe& recipe,
                                                       const RunRequest& request, const std::string& run_id,
                                                       std::stop_token token) {
  const auto texts_language = services.llm.language;  // the refusals' and notices'; `language` is the answer's
  if (!services.pool) return std::unexpected(lookup_message(texts_language, "db.notReady"));
  auto& pool = *services.pool;
  const auto& language = services.output_language;
  std::string system_prompt;
  std::string user_prompt;
  std::optional<std::string> notice;
  // For an example recipe the scope alone decides: a meeting or project id in the request is
  // ignored.
  bool example = recipe.scope == RecipeScope::example;
  if (example) {
    // Trimmed before counting, so padding does not help a short text over the limit: "  too short
    // " counts as 9 characters and is refused.
    auto text = std::string(trim_whitespace(request.example_text.value_or("")));
    if (utf8_char_count(text) < min_example_chars)
      return std::unexpected(lookup_message(texts_language, "recipe.exampleTooShort"));
    // A text that is too long is shortened instead of refused, and the notice tells the user so.
    if (utf8_char_count(text) > max_example_chars) {
      text = truncate_with_ellipsis(text, max_example_chars);
      notice = lookup_message(texts_language, "recipe.exampleCut");
    }
    user_prompt = build_example_user_prompt(text);
    system_prompt = pick_prompt_for_output_language(language, example_system_zh, example_system_en);
  } else {
    // When both ids are given the meeting wins, here and in the steps below. The scope is checked
    // before anything is loaded, so a recipe of the wrong kind is refused even if the target does
    // not exist.
    if (request.meeting_id) {
      if (recipe.scope != RecipeScope::meeting && recipe.scope != RecipeScope::both)
        return std::unexpected(lookup_message(texts_language, "recipe.projectOnly"));
    } else if (request.project_id) {
      if (recipe.scope != RecipeScope::project && recipe.scope != RecipeScope::both)
        return std::unexpected(lookup_message(texts_language, "recipe.meetingOnly"));
    } else {
      return std::unexpected(lookup_message(texts_language, "recipe.chooseTarget"));
    }
    auto content = TRY(request.meeting_id ? meeting_content(texts_language, pool, recipe, *request.meeting_id)
                                          : project_content(texts_language, pool, *request.project_id));
    const bool chinese = is_chinese_language_code(language);
    auto block = request.meeting_id ? glossary::glossary_block_for_meeting(pool, *request.meeting_id, chinese)
                                    : glossary::glossary_block_for_project(pool, *request.project_id, chinese);
    // The glossary goes after the gathered content and before the prompt is built, so it becomes
    // part of what the recipe is applied to.
    if (block) content.content += fmt::format("\n\n{}", *block);
    notice = content.notice;
    system_prompt = pick_prompt_for_output_language(language, system_zh, system_en);
    user_prompt = build_recipe_user_prompt(recipe, content.content);
  }

  // Resolved only now, so a missing meeting or project is reported before any problem with the
  // model settings.
  auto target = TRY(meeting_search::resolve_llm_target(pool, {.config_dir = services.config_dir, .services = services.llm}));
  // The streaming callback below holds this object by reference, so it must be declared before the
  // request and live until the answer is back.
  DeltaEmitter deltas(services, run_id);
  auto answer = TRY(meeting_search::send_llm_request_with_reasoning(services.time_limit, target,
                                                     {.system = system_prompt,
                                                      .user = user_prompt,
                                                      .max_tokens = answer_budget,
                                                      .task = meeting_search::AssistantTask::Recipe},
                                                     {[&](const std::string& piece) { deltas(piece); }, token}));
  // An answer the model broke off at its budget lacks its end: stored, its beginning would pass
  // for the whole result (a table without its last rows, an email without its close).
  if (answer.cut_off) {
    LOG_WARN(runs_target, "Recipe run {}: the answer stopped at its budget after {} bytes", run_id, answer.text.size());
    return std::unexpected(lookup_message(texts_language, "recipe.cutOff"));
  }
  // Kept apart from the output because the error below needs it: if it is blank the model wrote
  // nothing beyond its reasoning, and if it is not, all it wrote was a recital of its message.
  auto cleaned = summary::strip_think_blocks(answer.text).text;
  // What the model wrote back of its message is no result: a small model may write nothing else.
  auto output = std::string(trim_whitespace(without_recited_message(cleaned, example)));
  // Cut after the trimming and the removal of the recital, so neither uses up the template's
  // characters.
  if (example) output = meeting_search::first_chars(output, max_template_chars);
  if (output.empty())
    return std::unexpected(lookup_message(texts_language, trim_whitespace(cleaned).empty() ? "recipe.noOutput" : "recipe.recitedOnly"));

  // Filled by position: ok is true, cancelled false, and the error and the stored run are left
  // empty.
  RecipeRunResult result{run_id, true, false, output, std::nullopt, notice, std::nullopt};
  if (example) return result;
  // The project id is dropped when a meeting was the target, so a stored run belongs to one target
  // and is trimmed and listed with that one.
  RecipeRun run{run_id,         recipe.id, recipe.name, request.meeting_id,
                request.meeting_id ? std::nullopt : request.project_id,
                output,         notice,    target.model, database::now_time_stamp_seconds_z()};
  // If saving fails the whole run fails, and the answer is not in the final result.
  auto stored = TRY(store_run(texts_language, pool, std::move(run)));
  result.run = std::move(stored);
  return result;
}

// Both success and failure go on to the same closing steps, so a task started in the background
// does not end silently.
void run_recipe_task(const RunServices& services, const Recipe& recipe, const RunRequest& request,
                     const std::string& run_id, std::stop_source token) {
  auto started = std::chrono::steady_clock::now();
  std::expected<RecipeRunResult, std::string> outcome = std::unexpected(std::string());
  try {
    outcome = run_recipe(services, recipe, request, run_id, token.get_token());
  } catch (const std::exception& error) {
    // An exception becomes an ordinary error here; if it escaped, the run would stay registered
    // and its closing event would not be sent.
    outcome = std::unexpected(std::string(error.what()));
  }
  RecipeRunResult result;
  if (outcome) {
    result = std::move(*outcome);
  } else {
    result.run_id = run_id;
    // Any failure after a stop request counts as cancelled, whatever its own error says. A run
    // that had already succeeded when the stop came keeps its result, since this branch is not
    // reached.
    result.cancelled = token.stop_requested();
    result.error = result.cancelled ? lookup_message(services.llm.language, "recipe.stopped") : outcome.error();
  }
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  LOG_INFO(runs_target, "Recipe run {} ended (ok: {}) after {:.1f} s", run_id, result.ok, seconds);
  // Taken out before the event goes out, so a listener that reacts by cancelling the same id is
  // told it is no longer running.
  if (services.runs) services.runs->remove(run_id);
  if (services.events) services.events->emit<"recipe-run-done">(result);
}

// If both ids are given, the runs of either target are listed together.
std::expected<std::vector<RecipeRun>, std::string> list_recipe_runs(database::ConnectionPool& pool,
                                                                   const std::optional<std::string>& meeting_id,
                                                                   const std::optional<std::string>& project_id) {
  return caught([&] {
    auto connection = pool.acquire();
    // ?1 and ?2 are numbered so that each id is bound once though it appears twice.
    auto rows = connection->query(
        "SELECT * FROM recipe_runs WHERE (?1 IS NOT NULL AND meeting_id = ?1) OR (?2 IS NOT NULL AND project_id = ?2) "
        "ORDER BY created_at DESC, rowid DESC LIMIT 100",
        meeting_id, project_id);
    std::vector<RecipeRun> runs;
    while (rows.step()) runs.push_back(read_run(rows));
    return runs;
  });
}

// The number of deleted rows is dropped, so deleting an unknown id succeeds as well.
std::expected<void, std::string> delete_recipe_run(database::ConnectionPool& pool, std::string_view id) {
  TRY(caught([&] {
    auto connection = pool.acquire();
    return connection->execute("DELETE FROM recipe_runs WHERE id = ?", std::string(id));
  }));
  return {};
}

}  // namespace tovrinax::recipes
