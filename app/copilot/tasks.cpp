/*
 * Runs one live task of a meeting in progress: updated notes, an answer to a question, or
 * suggestions. run_copilot_tasks picks the runner, which copies what it needs from the session
 * under session_lock and lets go of the lock before any database search or model call. The runner
 * then builds the prompts, sends them through ask_copilot_model and reads the reply into a
 * TaskOutcome; the session itself is not written here, so storing the outcome is left to the
 * caller. A task with nothing to work on ends as NothingOutcome without asking the model, while
 * failures come back as texts in the interface language. Answers to questions are also checked
 * against their own prompt, because a model may write the prompt back.
 */
#include "copilot/tasks.hpp"

#include "assistant/llm.hpp"
#include "copilot/notes.hpp"
#include "copilot/past_meetings.hpp"
#include "copilot/settings.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "database/database.hpp"
#include "database/settings_repository.hpp"
#include "machine_profile/quick_check.hpp"
#include "meeting_search/text_analysis.hpp"
#include "meeting_search/unicode_text.hpp"
#include "platform/secret_store.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "summary/llm_reply.hpp"
#include "text/messages.hpp"
#include "text/output_language.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <regex>
#include <unordered_set>

namespace tovrinax::copilot {

namespace {

using meeting_search::AssistantTask;

// The empty-section marker asked for here, "（無）", is also what run_suggestions looks for to tell
// notes without content, so the two have to change together.
constexpr std::string_view notes_prompt_zh =
    "你是會議記錄助理，正在會議進行中整理現場記錄。你會拿到目前的會議記錄和新的一段逐字稿，請輸出更新後的完整記錄：保留仍正確的舊項目，加入新內容，只根據逐字稿，不要編造。使用者自己寫的筆記只是提醒，不一定是事實。\n"
    "只輸出這四節，依序：「## 重點」「## 決定」「## 數字」「## 待辦」。每項一行，以「- [mm:ss]」開頭（逐字稿的時間）。待辦寫成任務，知道時附上負責人和期限。沒有內容的節只寫「- （無）」。每節最多 15 項。使用台灣繁體中文。";
constexpr std::string_view notes_prompt_en =
    "You are a note-taking assistant keeping live notes during a meeting. You get the current notes and a new part "
    "of the transcript; output the complete updated notes: keep old items that are still correct, add the new "
    "content, use only the transcript and invent nothing. The user's own notes are only reminders, not facts.\n"
    "Output only these four sections, in order: \"## Key points\", \"## Decisions\", \"## Numbers\", \"## Action "
    "items\". One item per line starting with \"- [mm:ss]\" (the transcript time). Write action items as tasks with "
    "owner and due date when known. An empty section gets the single line \"- (none)\". At most 15 items per "
    "section. Keep the four headings exactly as written here, in English, whatever language the items are in.";
// The citation forms tie in with other code: drop_future_time_refs recognises the [mm:ss] marks,
// and build_copilot_qa_context numbers the excerpts from [1].
constexpr std::string_view qa_prompt_zh =
    "你是會議助理，回答使用者對這場進行中會議的提問。只根據提供的現場記錄、逐字稿和過去會議的摘錄回答；沒有提到就直說還沒談到。簡短、先講結論（最多 6 行）。引用這場會議時照抄逐字稿的 [mm:ss] 時間標記，引用過去會議時用摘錄編號，例如 [1]。使用台灣繁體中文。";
constexpr std::string_view qa_prompt_en =
    "You are a meeting assistant answering the user's question about the meeting in progress. Answer only from the "
    "live notes, transcript and past-meeting excerpts given; when it has not come up, say so. Be short, conclusion "
    "first (at most 6 lines). Cite this meeting by copying the transcript's [mm:ss] time mark and past meetings by "
    "their excerpt number such as [1].";

// Task numbers 4 to 8 each have their own AssistantTask; any other number, such as the 9 that
// run_question sends, counts as a live question.
AssistantTask assistant_task(std::uint8_t number) {
  switch (number) {
    case 4: return AssistantTask::LiveNotes;
    case 5: return AssistantTask::LiveRisk;
    case 6: return AssistantTask::LiveLookup;
    case 7: return AssistantTask::LiveFollowUp;
    case 8: return AssistantTask::LiveActions;
    default: return AssistantTask::LiveQa;
  }
}

// The kind's enum value is the index, so the array has to follow the order in which SuggestionKind
// declares its values. The results 7, 5, 6 and 8 are read back by assistant_task as follow-up,
// risk, lookup and actions.
std::uint8_t suggestion_task_number(SuggestionKind kind) {
  constexpr std::array<std::uint8_t, 4> numbers = {7, 5, 6, 8};
  return numbers[static_cast<std::size_t>(kind)];
}

// Sends the current notes and the next window of transcript to the model and returns the whole
// updated notes, not a difference.
std::expected<TaskOutcome, std::string> run_notes(CopilotState& state, const NotesTask& task,
                                                  std::string_view language, InterfaceLanguage texts_language,
                                                  std::stop_token cancel) {
  LiveNotes notes;
  NotesWindow window;
  std::vector<MyNoteLine> my_notes;
  {
    std::lock_guard hold(state.session_lock);
    notes = state.session.data.notes;
    window = select_notes_window(state.session.transcript, notes.covered_until);
    my_notes = state.session.data.my_notes;
  }
  // No lines beyond what the notes cover means no model call, so the old notes stay as they are.
  if (window.lines.empty()) return NothingOutcome{};
  CopilotAskRequest request;
  request.cancel = cancel;
  // This is the base limit; ask_copilot_model doubles it to 480 seconds when the task may use
  // reasoning.
  request.time_limit = std::chrono::seconds(240);
  request.system_prompt = pick_prompt_for_output_language(language, notes_prompt_zh, notes_prompt_en);
  request.user_prompt = build_copilot_notes_prompt(notes, window.lines, my_notes);
  request.max_tokens = 2000;
  request.task_number = 4;
  auto reply = TRY(ask_copilot_model(state, request));
  // The end time passed on is that of the last line the model was given, not of the transcript.
  // Lines left out of the window, or spoken while the model was working, must not count as
  // covered.
  auto applied =
      TRY(apply_copilot_notes_reply(texts_language, notes, reply, window.lines.back().end, utc_now_text()));
  return NotesOutcome{std::move(applied), window.more, task.final};
}

// Answers one stored question, found by its id. The outcome carries the excerpts in the order they
// were numbered in the prompt, so that a [2] in the answer still points at the second one.
std::expected<TaskOutcome, std::string> run_question(CopilotState& state, const QuestionTask& task,
                                                     std::string_view language, InterfaceLanguage texts_language,
                                                     std::stop_token cancel) {
  std::string question;
  bool include_past = false;
  std::string notes_text;
  std::vector<TranscriptLine> lines;
  std::optional<std::string> meeting_id, project_id;
  {
    std::lock_guard hold(state.session_lock);
    const auto& data = state.session.data;
    auto found = std::find_if(data.qa.begin(), data.qa.end(), [&](const QaEntry& entry) { return entry.id == task.id; });
    // The entry may have gone from the session between queueing and running; there is then nothing
    // to answer.
    if (found == data.qa.end()) return NothingOutcome{};
    question = found->question;
    include_past = found->include_past;
    // Empty notes leave notes_text blank, and build_copilot_qa_context then omits the notes
    // section altogether.
    if (!data.notes.empty()) notes_text = render_live_notes_markdown(data.notes);
    lines = state.session.transcript;
    meeting_id = data.meeting_id;
    project_id = data.project_id;
  }
  // "Now" is the end of the last transcribed line, not the clock, since the model knows nothing
  // later. The same value is shown in the prompt and used to reject time marks beyond it.
  double now = lines.empty() ? 0 : lines.back().end;
  std::vector<SourceRef> excerpts;
  if (include_past)
    excerpts = search_copilot_past_meetings(
        copilot_pool(state).get(),
        {.query = question, .current_meeting = meeting_id, .project_id = project_id, .limit = 5});
  // Only the wording of a failed answer depends on this; the choice of model is made in
  // resolve_copilot_target.
  const bool summary_model = state.settings_copy().provider == "summary";
  CopilotAskRequest request;
  request.cancel = cancel;
  request.time_limit = std::chrono::seconds(300);
  request.system_prompt = pick_prompt_for_output_language(language, qa_prompt_zh, qa_prompt_en);
  request.user_prompt = build_copilot_qa_context(
      {.question = question, .notes_text = notes_text, .lines = lines, .excerpts = excerpts, .now = now});
  request.max_tokens = 900;
  request.task_number = 9;
  auto reply = TRY(ask_copilot_model(state, request));
  // The exact prompt that was sent goes along, because the check for an echo compares the reply
  // with it line by line.
  auto answer = TRY(live_question_answer(
      texts_language,
      {.reply = reply, .prompt = request.user_prompt, .question = question, .now = now, .summary_model = summary_model}));
  return AnswerOutcome{task.id, std::move(answer), std::move(excerpts)};
}

// Runs either the one kind named by the task's slot or, with merge_suggestions on, all enabled
// kinds in a single model call. Kinds are struck out step by step as the transcript and the
// excerpts turn out not to support them, and the call is skipped once none is left.
std::expected<TaskOutcome, std::string> run_suggestions(CopilotState& state, const SuggestTask& task,
                                                        std::string_view language, InterfaceLanguage texts_language,
                                                        std::stop_token cancel) {
  auto settings = state.settings_copy();
  // Slots above 3 are read as 3, which keeps the value within the four entries of
  // suggestion_task_number.
  auto own_kind = static_cast<SuggestionKind>(std::min<std::uint8_t>(task.slot, 3));
  std::vector<SuggestionKind> kinds;
  if (settings.merge_suggestions) {
    // The main switch is turned on in a copy, so that its state has no say in which kinds are
    // listed for a task that is already running.
    auto enabled = settings;
    enabled.enabled = true;
    kinds = enabled_suggestion_kinds(enabled);
  } else {
    kinds = {own_kind};
  }
  if (kinds.empty()) return NothingOutcome{};
  bool combined = settings.merge_suggestions;
  std::vector<TranscriptLine> recent;
  std::string notes;
  std::vector<Suggestion> suggestions;
  std::optional<std::string> meeting_id, project_id;
  {
    std::lock_guard hold(state.session_lock);
    auto span = lines_in_span(state.session.transcript, task.from, task.to);
    std::size_t total = 0;
    // Walks from the newest line back and keeps whole lines up to 4000 characters, inserting at
    // the front to restore time order. With lines of 1500, 1800 and 1200 characters, newest first,
    // the sum goes 1500, 3300, 4500, so the third is left out. The newest line is taken even when
    // it alone is longer than the limit.
    for (auto it = span.rbegin(); it != span.rend(); ++it) {
      auto count = char_count(it->text);
      if (!recent.empty() && total + count > 4000) break;
      total += count;
      recent.insert(recent.begin(), *it);
    }
    notes = render_live_notes_markdown(state.session.data.notes);
    suggestions = state.session.data.suggestions;
    meeting_id = state.session.data.meeting_id;
    project_id = state.session.data.project_id;
  }
  if (recent.empty()) return NothingOutcome{};
  std::string joined;
  for (const auto& line : recent) {
    if (!joined.empty()) joined.append(" ");
    joined.append(line.text);
  }
  // Without a phrase that sounds like a commitment, a combined call does not ask for actions. A
  // task for the actions kind alone is not filtered this way.
  if (combined && !detect_commitment_phrases(joined)) remove_actions_task(kinds);
  auto wants = [&](SuggestionKind wanted) { return std::find(kinds.begin(), kinds.end(), wanted) != kinds.end(); };
  std::vector<SourceRef> excerpts;
  // Only risk and lookup draw on past meetings, so the other kinds are spared the search.
  if (wants(SuggestionKind::risk) || wants(SuggestionKind::lookup)) {
    auto pool = copilot_pool(state);
    // The query is the last 400 characters of the joined text. This name hides the outer `recent`
    // only within this block; the prompt below gets the full list of lines.
    const std::string recent = tail_chars(joined, 400);
    excerpts = search_copilot_past_meetings(
        pool.get(), {.query = recent, .current_meeting = meeting_id, .project_id = project_id, .limit = 6});
    if (wants(SuggestionKind::risk) && project_id) {
      auto items = project_summary_excerpts(pool.get(), *project_id);
      // The project's summaries go after the search hits. From here on the order must not change,
      // since the model cites excerpts by position and the same list is returned with the items.
      excerpts.insert(excerpts.end(), items.begin(), items.end());
    }
  }
  // A lookup without anything found has nothing to point at.
  if (excerpts.empty()) std::erase(kinds, SuggestionKind::lookup);
  // A second check is needed because the steps above may have struck out the last kind, as with a
  // lookup task whose search found nothing.
  if (kinds.empty()) return NothingOutcome{};
  // Notes that hold the empty marker but no "] ", the end of a time mark, have headings only and
  // would waste prompt space. One item such as "- [03:10] …" is enough to keep them.
  if (notes.find("（無）") != std::string::npos && notes.find("] ") == std::string::npos) notes.clear();
  // Earlier suggestions are listed for the model: those of all remaining kinds in a combined call,
  // or up to 10 of the task's own kind.
  SuggestPromptInput input{recent, notes, excerpts,
                           combined ? recent_suggestion_texts_for_kinds(suggestions, kinds)
                                    : recent_suggestion_texts(suggestions, own_kind, 10)};
  // A combined prompt is built for the first kind that is not lookup, and for lookup only when it
  // stands alone: lookup followed by action gives action.
  auto prompt_kind = SuggestionKind::lookup;
  for (auto kind : kinds)
    if (kind != SuggestionKind::lookup) {
      prompt_kind = kind;
      break;
    }
  if (!combined) prompt_kind = own_kind;
  CopilotAskRequest request;
  request.cancel = cancel;
  request.time_limit = std::chrono::seconds(240);
  request.user_prompt = build_copilot_suggest_prompt(prompt_kind, input);
  if (combined) {
    request.system_prompt = build_copilot_suggest_system_prompt(kinds, language);
    // Each kind gets room for 700 tokens, counted for three kinds at most: two kinds give 1400,
    // three or four give 2100.
    request.max_tokens = 700 * static_cast<std::uint32_t>(std::min<std::size_t>(kinds.size(), 3));
    // The first kind stands for the whole call as its task number, so it also decides whether
    // reasoning doubles the time limit. It can differ from prompt_kind when lookup comes first.
    // The check for empty kinds above makes front() valid.
    request.task_number = suggestion_task_number(kinds.front());
  } else {
    request.system_prompt = build_copilot_task_system_prompt(own_kind, language);
    request.max_tokens = 700;
    request.task_number = suggestion_task_number(own_kind);
  }
  auto reply = TRY(ask_copilot_model(state, request));
  // The two reply shapes have their own readers: a plain list for one kind, and items grouped by
  // kind for a combined call. Both get the excerpt count along with the reply.
  if (!combined) {
    auto items = TRY(merge_copilot_suggestions(texts_language, own_kind, reply, excerpts.size()));
    return SuggestionsOutcome{own_kind, std::move(items), std::move(excerpts)};
  }
  auto pairs = TRY(parse_copilot_suggestions(texts_language, kinds, reply, excerpts.size()));
  return SuggestionBatchOutcome{std::move(pairs), std::move(excerpts)};
}

}  // namespace

// Entry point for every kind of live task. Notes and questions are tested first and anything else
// is taken as a SuggestTask, so a new alternative in LiveTask needs its own branch here or
// std::get throws.
std::expected<TaskOutcome, std::string> run_copilot_tasks(CopilotState& state, const LiveTask& task,
                                                   std::stop_token cancel) {
  // The prompts are in the App's output language, the refusals in its interface language; an App
  // that has gone has no model to ask either.
  std::string language(default_output_language);
  InterfaceLanguage texts_language{};
  if (auto app = state.app.lock()) {
    language = get_output_language(*app);
    texts_language = interface_language(*app);
  }
  if (auto notes = std::get_if<NotesTask>(&task)) return run_notes(state, *notes, language, texts_language, cancel);
  if (auto question = std::get_if<QuestionTask>(&task))
    return run_question(state, *question, language, texts_language, cancel);
  return run_suggestions(state, std::get<SuggestTask>(task), language, texts_language, cancel);
}

// Works out which model to call and with what credentials. Providers that are not online go to the
// shared resolver; for online ones the key and the model are gathered here, each missing piece
// with its own message.
std::expected<meeting_search::LlmTarget, std::string> resolve_copilot_target(CopilotState& state,
                                                                         const CopilotSettings& settings) {
  auto app = state.app.lock();
  // Without an App the services are default values, and so is the language of the refusals below.
  auto services = app ? meeting_search::llm_services(*app) : meeting_search::LlmServices{};
  auto pool = copilot_pool(state);
  if (!pool) return std::unexpected(lookup_message(services.language, "db.notReady"));
  if (!is_online_provider(settings.provider)) {
    // A blank model name is passed on as no model at all, not as an empty string.
    std::optional<std::string> model;
    if (!trim_text(settings.model).empty()) model = settings.model;
    return meeting_search::resolve_llm_target(*pool, {.config_dir = state.config_dir,
                                                      .services = services,
                                                      .provider = settings.provider,
                                                      .model = model,
                                                      .feature = meeting_search::LlmFeature::Assistant});
  }
  // The trimmed, lowercase name is used for the parser, the stored key and the model choice alike,
  // so spelling such as " OpenAI " does not lead to different entries.
  auto name = meeting_search::lowercase(trim_text(settings.provider));
  auto provider = TRY(summary::parse_llm_provider(name));
  std::optional<std::string> key;
  try {
    // With no credential store the key stays unset and ends in the "no key" refusal below, the
    // same as a key of blanks only.
    if (services.credentials) key = database::get_api_key(*pool, *services.credentials, name);
  } catch (const std::exception& error) {
    // A locked keyring is told apart from other read errors, because the key may well be there
    // once the user unlocks it.
    if (database::is_keyring_locked(error)) return std::unexpected(lookup_message(services.language, "llm.keyringLocked"));
    return std::unexpected(lookup_message(services.language, "copilot.keyUnreadable", {{"error", error.what()}}));
  }
  if (!key || trim_text(*key).empty()) return std::unexpected(lookup_message(services.language, "llm.noOnlineKey"));
  std::optional<database::SettingsRow> row;
  try {
    row = database::get_settings_row(*pool);
  } catch (const std::exception& error) {
    return std::unexpected(lookup_message(services.language, "copilot.settingsUnreadable", {{"error", error.what()}}));
  }
  // The model chosen for the copilot is weighed together with the provider and model of the
  // general settings; without a settings row only the copilot's own choice is there to use.
  auto model = row ? machine_profile::pick_model_label(name, settings.model, row->provider, row->model)
                   : machine_profile::pick_model_label(name, settings.model, std::nullopt, std::nullopt);
  if (!model) return std::unexpected(lookup_message(services.language, "llm.noOnlineModel"));
  meeting_search::LlmTarget target;
  target.provider = provider;
  target.model = *model;
  target.api_key = *key;
  target.config_dir = state.config_dir;
  target.usage = services.usage;
  target.net_mode = services.net_mode;
  target.language = services.language;
  return target;
}

// Shared by all three runners. The settings are read afresh for each call, so a provider changed
// while the task was gathering its data already applies.
std::expected<std::string, std::string> ask_copilot_model(CopilotState& state, const CopilotAskRequest& request) {
  auto target = TRY(resolve_copilot_target(state, state.settings_copy()));
  auto task = assistant_task(request.task_number);
  auto limit = request.time_limit;
  // Reasoning takes longer before the first useful words, so a question's 300 seconds become 600.
  if (meeting_search::task_allows_reasoning(state.config_dir, task)) limit *= 2;
  return meeting_search::send_llm_request(std::chrono::duration_cast<std::chrono::milliseconds>(limit), target,
                                          {.system = request.system_prompt,
                                           .user = request.user_prompt,
                                           .max_tokens = request.max_tokens,
                                           .task = task},
                                          {.cancel = request.cancel});
}

// Writes one line per note, with the time in front where there is one. Blank notes are skipped, so
// the result is empty when nothing was written, and callers use that to leave out the heading. The
// 2000 limit covers the finished text, time marks included.
std::string format_my_note_lines(const std::vector<MyNoteLine>& lines) {
  std::string out;
  for (const auto& line : lines) {
    auto text = trim_text(line.text);
    if (text.empty()) continue;
    if (line.time_sec) out.append("[").append(clock_text(*line.time_sec)).append("] ");
    out.append(text).append("\n");
  }
  return truncate_with_ellipsis(out, 2000);
}

// Puts the current notes first, then the user's own notes as reminders, then the new transcript,
// and ends with the request for all four sections.
std::string build_copilot_notes_prompt(const LiveNotes& notes, const std::vector<TranscriptLine>& lines,
                                       const std::vector<MyNoteLine>& my_notes) {
  std::string out = "# 目前的會議記錄\n";
  out.append(notes.empty() ? "（還沒有記錄，這是第一段）" : render_live_notes_markdown(notes)).append("\n");
  if (auto own = format_my_note_lines(my_notes); !own.empty())
    out.append("\n# 使用者自己寫的筆記（提醒你這些事要優先涵蓋；筆記是使用者的提醒或疑問，不一定是事實，內容一律以逐字稿為準）\n")
        .append(own)
        .append("\n");
  // The heading names the span from the first line's start to the last line's end, which exists
  // only when there are lines.
  if (!lines.empty())
    out.append(fmt::format("\n# 新的逐字稿（{}–{}）\n", clock_text(lines.front().start), clock_text(lines.back().end)));
  out.append(format_transcript_lines(lines));
  out.append("\n請輸出更新後的完整會議記錄（四節）。");
  return out;
}

// Fits the transcript into the prompt. Up to 12000 characters it goes in whole; beyond that, the
// latest 8000 or so are kept and up to 2500 characters of earlier lines that share words with the
// question are put before them. With 300 lines of 50 characters, the last 160 form the tail and at
// most 50 of the first 140 are added.
std::string build_copilot_qa_transcript(const std::vector<TranscriptLine>& lines, const std::string& question) {
  std::size_t total = 0;
  for (const auto& line : lines) total += char_count(line.text);
  if (total <= 12000 || lines.empty()) return "# 逐字稿（到目前為止）\n" + format_transcript_lines(lines);
  // The tail starts with the last line whatever its length, so it is never empty and tail.front()
  // below is valid.
  std::size_t tail_start = lines.size() - 1;
  std::size_t tail_total = char_count(lines.back().text);
  while (tail_start > 0 && tail_total + char_count(lines[tail_start - 1].text) <= 8000)
    tail_total += char_count(lines[--tail_start].text);
  std::vector<TranscriptLine> tail(lines.begin() + static_cast<std::ptrdiff_t>(tail_start), lines.end());
  auto terms = meeting_search::extract_query_terms(question);
  std::vector<std::pair<std::size_t, std::size_t>> scored;  // score, index
  for (std::size_t i = 0; i < tail_start && !terms.empty(); ++i) {
    // The terms are in the form of the words' keys (folded, without accents), so is the line.
    auto line = meeting_search::search_key_text(lines[i].text);
    // The score is the number of terms found in the line; a term repeated within the line still
    // counts once.
    std::size_t score = 0;
    for (const auto& term : terms) score += line.find(term) != std::string::npos;
    if (score > 0) scored.emplace_back(score, i);
  }
  // A stable sort keeps lines of equal score in transcript order, so the earlier ones are chosen
  // first.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::size_t> taken;
  std::size_t taken_total = 0;
  for (const auto& [score, index] : scored) {
    auto count = char_count(lines[index].text);
    // The first line that does not fit ends the choice, even if a shorter one with a lower score
    // would still have room.
    if (taken_total + count > 2500) break;
    taken_total += count;
    taken.push_back(index);
  }
  // Chosen by score, the lines go back into time order so that the model reads them as they were
  // spoken.
  std::sort(taken.begin(), taken.end(), [&](std::size_t a, std::size_t b) { return lines[a].start < lines[b].start; });
  std::string out;
  if (!taken.empty()) {
    std::vector<TranscriptLine> earlier;
    for (auto index : taken) earlier.push_back(lines[index]);
    out.append("# 較早的逐字稿中和問題相關的句子\n").append(format_transcript_lines(earlier)).append("\n");
  }
  out.append(fmt::format("# 最近的逐字稿（{} 起）\n", clock_text(tail.front().start)));
  out.append(format_transcript_lines(tail));
  return out;
}

// Builds the user prompt for a question. answer_before_prompt_echo relies on its form: a
// distinctive first line, and sections headed with a single "#".
std::string build_copilot_qa_context(const CopilotQaContext& context) {
  const std::string question(context.question);
  const auto& lines = context.lines;
  const auto& excerpts = context.excerpts;
  const double now = context.now;
  std::string out = fmt::format("現在的錄音時間：{}\n\n", clock_text(now));
  if (auto notes = trim_text(context.notes_text); !notes.empty())
    out.append("# 現場記錄\n").append(truncate_with_ellipsis(notes, 4000)).append("\n\n");
  out.append(build_copilot_qa_transcript(lines, question));
  if (!excerpts.empty()) {
    out.append("\n# 過去會議的摘錄\n");
    // The numbers start at 1, as in the citations the system prompt asks for; each snippet is cut
    // to 400 characters.
    for (std::size_t i = 0; i < excerpts.size(); ++i)
      out.append(fmt::format("[{}] {}（{}）：{}\n", i + 1, excerpts[i].meeting_title,
                             date_of_time_stamp(excerpts[i].meeting_date),
                             truncate_with_ellipsis(trim_text(excerpts[i].snippet), 400)));
  }
  out.append("\n# 問題\n").append(trim_text(question));
  return out;
}

// Removes time marks that point past the recording so far, which the model can only have made up;
// the words around them stay. Blocks of the model's thinking are stripped first.
std::string drop_future_time_refs(std::string_view answer, double now) {
  auto text = summary::strip_think_blocks(answer).text;
  // One space before the mark is matched too, so that removing the mark leaves no double space.
  // The colon is required, so excerpt numbers such as [1] are not touched.
  static const std::regex mark(R"((\s?)\[(\d{1,2}:\d{2}(?::\d{2})?)\])");
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), mark);
  std::size_t at = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    auto time = parse_clock_time((*it)[2].str());
    // Five seconds of slack are allowed for rounding: at 600 seconds [10:04] stays and [12:30]
    // goes. Skipped marks leave `at` alone, so they are copied with the next piece of text. A mark
    // that cannot be parsed stays as well.
    if (!time || *time <= now + 5) continue;
    out.append(text, at, static_cast<std::size_t>(it->position()) - at);
    at = static_cast<std::size_t>(it->position() + it->length());
  }
  out.append(text, at, std::string::npos);
  return trim_text(out);
}

// Returns the part of the answer before the model starts writing the prompt back. Three signs
// count: the prompt's first line, one of its section headings, or another heading with transcript
// lines copied under it. An echo from the first line on gives an empty text; without an echo the
// answer comes back unchanged.
std::string answer_before_prompt_echo(std::string_view answer, std::string_view prompt) {
  // A heading's words: the line without its "#" marks, or nothing for a line that is no heading.
  auto heading = [](std::string_view line) {
    auto text = trim_text(line);
    auto words = text.find_first_not_of('#');
    if (!text.starts_with('#') || words == std::string::npos) return std::string();
    return trim_text(std::string_view(text).substr(words));
  };
  auto lines_of = [](std::string_view text) {
    std::vector<std::string_view> lines;
    // The bound includes text.size(), so text that ends in a newline yields a last empty line and
    // empty text yields one line. The pieces are views into the argument, which has to outlive
    // them.
    for (std::size_t at = 0; at <= text.size();) {
      auto end = std::min(text.find('\n', at), text.size());
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  };
  const auto prompt_lines = lines_of(prompt);
  std::vector<std::string> headings;
  // The context's own sections are headed with one "#"; the live notes within it use "##", which an
  // answer may use too.
  for (auto line : prompt_lines)
    if (auto words = heading(line); !words.empty() && !line.starts_with("##")) headings.push_back(std::move(words));
  const std::string first = prompt_lines.empty() ? std::string() : trim_text(prompt_lines.front());
  // The prompt's transcript and excerpt lines ("[00:55] …"), looked up once: the answer's lines are
  // checked against them under each of its headings.
  std::unordered_set<std::string> given;
  for (auto line : prompt_lines)
    if (auto text = trim_text(line); text.starts_with('[')) given.insert(std::move(text));
  auto given_line = [&](std::string_view line) { return given.contains(trim_text(line)); };
  // The last line of a reply stopped at its token limit: the start of a given line.
  auto given_start = [&](std::string_view line) {
    auto text = trim_text(line);
    return text.starts_with('[') && std::ranges::any_of(given, [&](const std::string& g) { return g.starts_with(text); });
  };
  const auto answer_lines = lines_of(answer);
  // The transcript copied from line `i` on: two of its lines in a row, the second perhaps cut short.
  // One line quoted word for word is the source an answer cites.
  auto transcript_copied_from = [&](std::size_t i) {
    // Blank lines between the two are passed over, since a model may space the copied lines out.
    std::vector<std::string_view> next;
    for (; i < answer_lines.size() && next.size() < 2; ++i)
      if (!trim_text(answer_lines[i]).empty()) next.push_back(answer_lines[i]);
    return next.size() == 2 && given_line(next[0]) && given_start(next[1]);
  };
  // Byte offset at which line `i` starts. It grows by the line's length plus its newline, so
  // substr(0, at) is everything before the current line.
  std::size_t at = 0;
  for (std::size_t i = 0; i < answer_lines.size(); ++i) {
    auto line = answer_lines[i];
    auto words = heading(line);
    // A heading of other words after the answer, with the transcript's lines copied under it.
    bool copied_under = !words.empty() && !trim_text(answer.substr(0, at)).empty() && transcript_copied_from(i + 1);
    // Headings are compared without their "#" marks, so "## 問題" in the answer matches the prompt's
    // "# 問題" too.
    bool echoed = (!first.empty() && trim_text(line) == first) ||
                  (!words.empty() && std::ranges::find(headings, words) != headings.end()) || copied_under;
    if (echoed) return trim_text(answer.substr(0, at));
    at += line.size() + 1;
  }
  return std::string(answer);
}

// Turns the raw reply into an answer fit to show, or into a message on why there is none.
std::expected<std::string, std::string> live_question_answer(InterfaceLanguage language, const LiveQuestionReply& reply) {
  // The echo is cut first, while the time marks are still in place, because copied transcript
  // lines are recognised by the mark they start with.
  auto answer = drop_future_time_refs(answer_before_prompt_echo(reply.reply, reply.prompt), reply.now);
  // The question alone written back is no answer either: a small model does so with a question
  // in another language than the meeting's.
  const bool question_echoed = !reply.question.empty() && answer == trim_text(reply.question);
  if (!answer.empty() && !question_echoed) return answer;
  // A reply with words that were all the prompt written back: a small model does so, and asking
  // again or a larger model helps, where an empty answer says nothing of why. An empty reply is
  // told as that, with the same next step.
  const bool own_model = !reply.summary_model;
  // A reply that held nothing but a thinking block comes out empty here as well, and is told as an
  // empty answer, not as an echo.
  if (!drop_future_time_refs(reply.reply, reply.now).empty())
    return std::unexpected(lookup_message(language, own_model ? "copilot.promptEchoedOwnModel" : "copilot.promptEchoed"));
  return std::unexpected(lookup_message(language, own_model ? "copilot.emptyAnswerOwnModel" : "copilot.emptyAnswer"));
}

// Builds the input for the final summary from the live notes, so that the covered part of the
// transcript need not be sent again. `rows` should hold only lines after notes.covered_until: they
// are written under a heading that says so, and nothing here filters them.
std::string build_summary_input_from_notes(const LiveNotes& notes, const std::vector<MyNoteLine>& lines,
                                           const std::vector<TranscriptLine>& rows) {
  auto covered = clock_text(notes.covered_until);
  std::string out = fmt::format(
      "（以下是會議進行中逐步整理的現場記錄，已涵蓋到錄音 [{}]；請以它為基礎產生正式會議摘要。方括號內是錄音時間。）\n\n# 現場記錄\n",
      covered);
  out.append(render_live_notes_markdown(notes)).append("\n");
  if (auto own = format_my_note_lines(lines); !own.empty())
    out.append("\n# 使用者自己寫的筆記（重點不可遺漏）\n").append(own).append("\n");
  if (!rows.empty())
    out.append(fmt::format("\n# [{}] 之後的逐字稿（尚未整理進現場記錄）\n", covered)).append(format_transcript_lines(rows));
  return out;
}

}  // namespace tovrinax::copilot
