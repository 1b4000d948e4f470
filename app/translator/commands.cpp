// The translator's commands: settings, status, route, recent lines, the test on a sample text,
// the caption window switches, the saved translations of a meeting and the shared-model report.
#include "saved_translations/saved.hpp"
#include "core/log.hpp"
#include "core/or_fail.hpp"
#include "database/command_pool.hpp"
#include "translator/translator.hpp"

#include "assistant/llm.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "database/database.hpp"
#include "database/settings_repository.hpp"
#include "llm_swap/live_handoff.hpp"
#include "llm_swap/live_model.hpp"
#include "llm_swap/model_slot.hpp"
#include "summary/summary_engine/model_lookup.hpp"
#include "summary/swap_status.hpp"
#include "text/ui_language.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

namespace tovrinax::translator {
constexpr std::string_view translator_commands_log = "app_lib::translator::commands";
namespace {

// Throws instead of returning null, so the commands can use the state without a check.
std::shared_ptr<TranslatorState> require_state(CommandContext& ctx) {
  auto state = translator_state(ctx.app());
  if (!state) throw CommandError(app_text(ctx.app(), "translate.notReady"));
  return state;
}

// The route a live feature would take for its provider and model settings.
std::optional<LiveRoute> resolve_live_route(InterfaceLanguage language, const BuiltinModelFiles* files,
                                            const std::optional<std::filesystem::path>& config_dir,
                                            std::string_view provider, std::string_view model,
                                            const std::optional<std::string>& summary_provider,
                                            const std::optional<std::string>& summary_model,
                                            const std::optional<std::string>& custom_model, bool recording) {
  // The provider is settled first, because the model choice below depends on it. If none can be
  // resolved there is no route.
  auto chosen = llm_swap::choose_live_translation_provider(files, config_dir, model, provider);
  auto resolved = meeting_search::resolve_live_provider(language, chosen, summary_provider);
  if (!resolved) return std::nullopt;
  // The dedicated model competes only if its file is complete. Rank 0 means it wins and its id is
  // taken directly; for other ranks choose_live_model decides.
  bool fits = llm_swap::is_builtin_model_file_complete(files, config_dir, llm_swap::dedicated_translation_model);
  std::string try_model = llm_swap::rank_live_model_choice(model, chosen, fits) == 0
                              ? std::string(dedicated_model_id)
                              : llm_swap::choose_live_model(files, config_dir, model, chosen, summary_provider, recording);
  auto named = meeting_search::resolve_live_model(language, {.choice = try_model,
                                                             .provider = *resolved,
                                                             .summary_provider = summary_provider,
                                                             .summary_model = summary_model,
                                                             .custom_model = custom_model});
  if (named) return LiveRoute{*resolved, *named};
  // LM Studio keeps a route with an empty model name when no model could be resolved; other
  // providers then have none.
  if (*resolved == "lmstudio") return LiveRoute{"lmstudio", ""};
  return std::nullopt;
}

// The model the live translation and the live assistant both use, none when they do not share one.
std::optional<std::string> shared_model(CommandContext& ctx) {
  // Both features must be in use before sharing means anything: translation enabled and a model
  // choice present for the assistant. Otherwise the settings in the database are not even read.
  auto settings = require_state(ctx)->settings_copy();
  auto assistant = llm_swap::live_assistant_model_choice(ctx.app());
  if (!settings.enabled || !assistant) return std::nullopt;
  auto pool = database::command_pool(ctx);
  std::optional<std::string> summary_provider, summary_model, custom_model;
  // A failed read is logged and does not fail the command. Whatever was read before the failure is
  // kept, the rest stays empty, and the routes are resolved with that.
  try {
    if (auto row = database::get_settings_row(*pool)) {
      summary_provider = row->provider;
      summary_model = row->model;
    }
    // The model alone: the keyring that keeps the server's key is neither read nor asked to unlock.
    custom_model = database::get_custom_openai_model(*pool);
  } catch (const std::exception& error) {
    LOG_WARN(translator_commands_log, "Failed to read the summary model settings: {}", error.what());
  }
  auto config_dir = summary::swap_config_dir(ctx.app());
  bool recording = llm_swap::recording_runs(ctx.app());
  // Held in a local because both route calls below receive only a raw pointer to it.
  auto files = builtin_model_files(ctx.app());
  auto language = interface_language(ctx.app());
  // Both routes are resolved from the same files, folder, summary settings and recording state, so
  // a difference between them comes only from the provider and model of each feature.
  return shared_model_label(
      resolve_live_route(language, files.get(), config_dir, settings.provider, settings.model, summary_provider,
                         summary_model, custom_model, recording),
      resolve_live_route(language, files.get(), config_dir, assistant->provider, assistant->model, summary_provider,
                         summary_model, custom_model, recording));
}

// The sample's translation with the model and the language it went to.
std::string translator_test(CommandContext& ctx, Arg<"text", std::string> text,
                            Arg<"settings", std::optional<TranslatorSettings>> given) {
  auto state = require_state(ctx);
  // Settings passed in are used for this one translation and not stored, so a choice can be tried
  // before saving it. Without them the current settings apply.
  TranslatorSettings settings = given->value_or(state->settings_copy());
  auto language =
      translation_target_for_text(*text, settings.target, interface_language_code(interface_language(ctx.app())));
  // No target means the text has no letters, such as "123", or is already in the wanted language,
  // such as English text with target "en". The error is a fixed code here, not a sentence in the
  // interface language.
  if (!language) throw CommandError("same_language");
  // The call waits for the translation, which is why the lambda may capture locals by reference.
  auto done = or_fail(ctx.app().runtime().run_blocking(
      [&] { return translate_text(ctx.app(), settings, {.text = *text, .language = *language}); }));
  // For a French target the result ends in a second line of the form （model → fr）.
  return fmt::format("{}\n（{} → {}）", done.text, done.model, language_code(*language));
}

// The settings as stored.
TranslatorSettings set_settings(CommandContext& ctx, Arg<"settings", TranslatorSettings> given) {
  const TranslatorSettings& settings = *given;
  auto state = require_state(ctx);
  // Only the change from enabled to disabled clears up, and it does so before the new settings are
  // stored. Enabling translation this way opens no window, unlike set_live_translation_enabled.
  if (state->settings_copy().enabled && !settings.enabled) {
    set_aside_waiting_segments(*state);
    hide_caption_window(ctx.app());
  }
  return or_fail(apply_translator_settings(*state, settings));
}

// Which model the live translation takes: the dedicated one, the summary's or its own.
struct TranslatorRoute {
  // One of "hymt2", "summary" or "own", as chosen in route.
  std::string source;
  // Tells whether the dedicated model's file is complete, whichever source was chosen.
  bool hymt2_ready = false;
};

// These strings are the names in the record the caller receives; note that hymt2_ready goes out as
// hymt2Ready.
constexpr auto record_layout(std::type_identity<TranslatorRoute>) {
  return record<TranslatorRoute>("TranslatorRoute", field<&TranslatorRoute::source>("source"),
                                 field<&TranslatorRoute::hymt2_ready>("hymt2Ready"));
}

TranslatorRoute route(CommandContext& ctx) {
  auto settings = require_state(ctx)->settings_copy();
  bool ready =
      llm_swap::is_builtin_model_file_complete(builtin_model_files(ctx.app()).get(), summary::swap_config_dir(ctx.app()),
                                               llm_swap::dedicated_translation_model);
  // The order follows the rank: 0 is the dedicated model, 1 the summary's, 2 its own. Reordering
  // the array would mislabel the route.
  static constexpr const char* sources[] = {"hymt2", "summary", "own"};
  int rank = llm_swap::rank_live_model_choice(settings.model, settings.provider, ready);
  // The clamp keeps the index inside the three entries, so a rank above 2 reads as "own".
  return {sources[std::clamp(rank, 0, 2)], ready};
}

std::vector<saved_translations::SegmentTranslation> saved_translations(CommandContext& ctx,
                                                                       Arg<"meetingId", std::string> meeting_id) {
  // Kept in a local so that the pool outlives the blocking load, which uses it by reference.
  auto pool = database::command_pool(ctx);
  return or_fail(ctx.app().runtime().run_blocking(
      [&] { return saved_translations::load_saved_translations(interface_language(ctx.app()), *pool, *meeting_id); }));
}

}  // namespace

// Binds each command name to its handler. Callers find a command by this string, so renaming one
// breaks them without a compile error.
void register_translator_commands(App& app) {
  auto& table = app.commands();
  table.add("translator_get_settings", RunMode::task,
            [](CommandContext& ctx) { return require_state(ctx)->settings_copy(); });
  table.add("translator_set_settings", RunMode::task, set_settings);
  table.add("translator_last_status", RunMode::task, [](CommandContext& ctx) {
    auto state = require_state(ctx);
    // The returned copy is made before the guard releases the lock. The state is declared first,
    // so it is released last and the mutex outlives the guard.
    std::lock_guard hold(state->status_lock);
    return state->last_status;
  });
  table.add("translator_recent_lines", RunMode::task, [](CommandContext& ctx) {
    auto state = require_state(ctx);
    // Held while the lines are copied, since reset_captions clears them under the same lock.
    std::lock_guard hold(state->lines_lock);
    return state->recent_lines;
  });
  table.add("translator_route", RunMode::task, route);
  table.add("translator_test", RunMode::task, translator_test);
  table.add("translator_saved_translations", RunMode::task, saved_translations);
  table.add("live_llm_shared_model", RunMode::task, shared_model);
  // Passes no forced show, so the window opens only if auto_show is already on; the toggle command
  // below does force it.
  table.add("caption_window_set", RunMode::task, [](CommandContext& ctx, Arg<"visible", bool> visible) {
    return or_fail(set_live_translation_enabled(ctx.app(), *visible, false));
  });
  table.add("caption_window_toggle", RunMode::task,
            [](CommandContext& ctx) { return or_fail(toggle_live_translation(ctx.app())); });
  // Shows or hides the window and leaves the translation switch as it is.
  table.add("caption_panel_set", RunMode::task, [](CommandContext& ctx, Arg<"visible", bool> visible) {
    return or_fail(set_caption_panel(ctx.app(), *visible));
  });
  table.add("caption_window_is_visible", RunMode::task, [](CommandContext& ctx) {
    // Called only for its exception: without it, a translator that is not ready would be answered
    // like a hidden window.
    require_state(ctx);
    return is_caption_window_visible(ctx.app());
  });
}

}  // namespace tovrinax::translator
