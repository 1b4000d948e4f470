// Titles on demand: where a meeting's title came from, a title accepted from a suggestion, and
// titles that the assistant model writes from a finished summary (proposed, or put in place of a
// title the program made itself).
#include "classify/command_support.hpp"

#include "assistant/llm.hpp"
#include "auto_title/title_rules.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/sqlite/pool.hpp"
#include "records/caught.hpp"
#include "records/local_time.hpp"
#include "records/text_basics.hpp"
#include "summary_service/language.hpp"
#include "text/messages.hpp"
#include "text/output_language.hpp"
#include "text/ui_language.hpp"

#include <fmt/format.h>

#include <ctime>

namespace tovrinax::classify {
namespace {

// Where the meeting's title came from.
struct TitleState {
  std::string source;
};

constexpr auto record_layout(std::type_identity<TitleState>) {
  return record<TitleState>("TitleState", field<&TitleState::source>("source"));
}

TitleState auto_title_state(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id) {
  auto pool = require_pool(ctx);
  auto info = or_fail(ctx.app().runtime().run_blocking([&] { return load_meeting_title_info(interface_language(ctx.app()), *pool, *meeting_id); }));
  return {std::string(title_source_text(info.source))};
}

void auto_title_apply(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id, Arg<"title", std::string> given) {
  auto title = std::string(trim_whitespace(*given));
  if (title.empty()) return;
  auto pool = require_pool(ctx);
  or_fail(ctx.app().runtime().run_blocking(
      [&] { return write_meeting_title(*pool, *meeting_id, title, TitleSource::auto_title); }));
  emit_meeting_title_updated(ctx.app(), *meeting_id, title);
}

// None when the meeting has no finished summary to write a title from.
std::optional<std::string> auto_title_suggest(CommandContext& ctx, Arg<"meetingId", std::string> meeting_id) {
  auto pool = require_pool(ctx);
  auto context = classify_context(ctx.app());
  return or_fail(ctx.app().runtime().run_blocking([&] { return generate_meeting_title(context, *pool, *meeting_id); }));
}

// The new title replaces only one the program made or wrote itself; a typed or calendar title
// stays and the new one is only answered.
std::string auto_title_regenerate(CommandContext& ctx, Arg<"meetingId", std::string> given_id) {
  const std::string& meeting_id = *given_id;
  auto pool = require_pool(ctx);
  auto context = classify_context(ctx.app());
  auto title = or_fail(ctx.app().runtime().run_blocking([&] { return generate_meeting_title(context, *pool, meeting_id); }));
  if (!title) {
    // No title either when there is no summary to write one from or when the model's reply held
    // nothing usable: the user is told which, as the page offers the item only with a summary.
    auto summary = ctx.app().runtime().run_blocking([&] { return load_finished_summary_text(*pool, meeting_id); });
    bool summarised = summary && *summary && !trim_whitespace(**summary).empty();
    throw CommandError(app_text(ctx.app(), summarised ? "title.noUsableReply" : "title.noSummary"));
  }
  auto info = or_fail(ctx.app().runtime().run_blocking([&] { return load_meeting_title_info(interface_language(ctx.app()), *pool, meeting_id); }));
  if (info.source == TitleSource::calendar || info.source == TitleSource::manual) return *title;
  or_fail(ctx.app().runtime().run_blocking(
      [&] { return write_meeting_title(*pool, meeting_id, *title, TitleSource::auto_title); }));
  emit_meeting_title_updated(ctx.app(), meeting_id, *title);
  return *title;
}

struct TitleSuggestion {
  std::string meeting_id;
  std::string title;
};

constexpr auto record_layout(std::type_identity<TitleSuggestion>) {
  return record<TitleSuggestion>("TitleSuggestion", field<&TitleSuggestion::meeting_id>("meetingId"),
                                 field<&TitleSuggestion::title>("title"));
}

// Titles for the meetings that still carry the default one.
std::vector<TitleSuggestion> auto_title_batch_suggest(CommandContext& ctx,
                                                      Arg<"meetingIds", std::vector<std::string>> ids) {
  auto pool = require_pool(ctx);
  auto context = classify_context(ctx.app());
  std::vector<TitleSuggestion> suggestions;
  for (const auto& id : *ids) {
    auto info = ctx.app().runtime().run_blocking([&] { return load_meeting_title_info(interface_language(ctx.app()), *pool, id); });
    if (!info || info->source != TitleSource::default_title) continue;
    auto title = ctx.app().runtime().run_blocking([&] { return generate_meeting_title(context, *pool, id); });
    if (!title) {
      LOG_WARN("app_lib::auto_title", "auto title batch: {}", title.error());
      continue;
    }
    if (!*title) continue;
    suggestions.push_back({id, **title});
  }
  return suggestions;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> generate_meeting_title(const ClassifyContext& context,
                                                                              database::ConnectionPool& pool,
                                                                              std::string_view meeting_id) {
  auto info = TRY(load_meeting_title_info(context.services.language, pool, meeting_id));
  auto summary = load_finished_summary_text(pool, meeting_id);
  if (!summary) return std::unexpected(summary.error());
  if (!*summary || trim_whitespace(**summary).empty()) return std::nullopt;
  auto llm = TRY(meeting_search::resolve_llm_target(pool, {.config_dir = context.data_dir, .services = context.services}));
  // The prompts in the summary's language: a title of the meeting's language, never an echo of
  // instructions in another.
  auto language = summary::prompt_language_of_text(**summary, context.output_language);
  auto system = pick_prompt_for_output_language(language, title_system_prompt_zh, title_system_prompt_en);
  auto reply = TRY(meeting_search::ask_llm(llm, {.system = system,
                                                  .user = build_title_prompt(info.title, **summary,
                                                                             is_chinese_language_code(language)),
                                                  .max_tokens = 200,
                                                  .task = meeting_search::AssistantTask::Summary}));
  auto topic = clean_generated_title(reply);
  if (!topic) return std::nullopt;
  auto now = database::utc_now();
  auto held = parse_meeting_timestamp(info.created_at).value_or(now);
  return fmt::format("{} {}", format_title_date(local_time(held), local_time(now), context.services.language), *topic);
}

void register_title_commands(CommandTable& table) {
  table.add("auto_title_state", RunMode::task, auto_title_state);
  table.add("auto_title_apply", RunMode::task, auto_title_apply);
  table.add("auto_title_suggest", RunMode::task, auto_title_suggest);
  table.add("auto_title_regenerate", RunMode::task, auto_title_regenerate);
  table.add("auto_title_batch_suggest", RunMode::task, auto_title_batch_suggest);
}

}  // namespace tovrinax::classify
