/*
 * Builds a merged glossary from the database and swaps it into the App's slot as an immutable
 * shared snapshot. Loading touches no App state; installing holds the slot lock only while the
 * pointer is replaced, so a reader that fetched the old glossary keeps it alive and finishes with
 * it. Installing also passes the hint terms to speech recognition, so a new glossary must go in
 * through set_active_glossary, not straight into the slot.
 */
#include "glossary/active.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "glossary/prompt_blocks.hpp"
#include "records/text_basics.hpp"
#include "whisper_engine/text_filters.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace tovrinax::glossary {
namespace {

constexpr std::string_view active_log = "app_lib::glossary::active";

}  // namespace

ActiveGlossary build_active_glossary(std::string project_id, const std::vector<GlossaryTerm>& terms,
                                     const ExceptionSet& exceptions) {
  ActiveGlossary glossary;
  glossary.project_id = std::move(project_id);
  std::vector<const GlossaryTerm*> ordered;
  // Terms with blank text are kept out of the hints only; the whole list still goes to the
  // replacer and the prompt lines below.
  for (const auto& term : terms)
    if (!trim_whitespace(term.term).empty()) ordered.push_back(&term);
  // Stable, so the list's order holds within the pinned and the unpinned group: A, B (pinned), C
  // becomes B, A, C. The pointers refer into `terms`, which must not change meanwhile.
  std::stable_partition(ordered.begin(), ordered.end(), [](const GlossaryTerm* term) { return term->pinned; });
  for (const auto* term : ordered) {
    std::string text(trim_whitespace(term->term));
    // The comparison is exact after trimming: " Acme" and "Acme" give one hint, "Acme" and "acme"
    // give two.
    if (std::find(glossary.hint_terms.begin(), glossary.hint_terms.end(), text) == glossary.hint_terms.end())
      glossary.hint_terms.push_back(std::move(text));
  }
  glossary.replacer = build_glossary_replacer(glossary_term_pairs(terms), exceptions);
  glossary.prompt_lines = format_glossary_lines(terms, active_prompt_budget);
  return glossary;
}

std::shared_ptr<const ActiveGlossary> load_active_glossary(database::ConnectionPool& pool,
                                                           const std::optional<std::string>& project_id) {
  std::string id = project_id ? std::string(trim_whitespace(*project_id)) : std::string();
  if (id.empty()) id = keyword_project_id;
  auto terms = list_glossary_terms(pool, id).value_or(std::vector<GlossaryTerm>{});
  auto exceptions = load_glossary_exceptions(pool, id).value_or(ExceptionSet{});
  if (id != keyword_project_id) {
    // The project's own term wins over a keyword term of the same text.
    for (auto& keyword : list_glossary_terms(pool, std::string(keyword_project_id)).value_or(std::vector<GlossaryTerm>{}))
      if (std::none_of(terms.begin(), terms.end(), [&](const GlossaryTerm& term) { return term.term == keyword.term; }))
        terms.push_back(std::move(keyword));
    if (auto shared = load_glossary_exceptions(pool, std::string(keyword_project_id))) exceptions.merge(*shared);
  }
  // Exceptions alone make no glossary, since they only hold back replacements that terms would
  // make.
  if (terms.empty()) return nullptr;
  return std::make_shared<const ActiveGlossary>(build_active_glossary(id, terms, exceptions));
}

std::shared_ptr<GlossaryState> glossary_state(App& app) { return app.state().get_or_make<GlossaryState>(); }

void set_active_glossary(App& app, std::shared_ptr<const ActiveGlossary> glossary) {
  if (glossary && glossary->hint_terms.empty()) glossary = nullptr;
  std::shared_ptr<const whisper::ActiveGlossary> hint;
  // Copied out before the move below empties `glossary`; when there is none, the null hint clears
  // what recognition held.
  if (glossary) hint = std::make_shared<const whisper::ActiveGlossary>(whisper::ActiveGlossary{glossary->project_id, glossary->hint_terms});
  {
    // The inner block releases the slot lock before recognition is called, so no lock of its own
    // is taken under this one.
    auto state = glossary_state(app);
    std::unique_lock lock(state->slot_lock);
    state->slot = std::move(glossary);
  }
  whisper::recognition_hints(app)->set_active_glossary(std::move(hint));
}

std::shared_ptr<const ActiveGlossary> current_active_glossary(App& app) {
  auto state = glossary_state(app);
  std::shared_lock lock(state->slot_lock);
  return state->slot;
}

void refresh_active_glossary(App& app, database::ConnectionPool& pool, const std::optional<std::string>& project_id) {
  set_active_glossary(app, load_active_glossary(pool, project_id));
  auto installed = current_active_glossary(app);
  LOG_INFO(active_log, "active glossary: {} terms", installed ? installed->hint_terms.size() : 0);
}

void activate_keyword_glossary(App& app, database::ConnectionPool& pool) {
  auto keywords = load_active_glossary(pool, std::nullopt);
  // Checked after the blocking load, so a glossary installed while the keyword list was being read
  // still wins.
  if (current_active_glossary(app)) return;
  set_active_glossary(app, std::move(keywords));
}

std::string apply_active_glossary(App& app, std::string_view text) {
  // This shared pointer keeps the replacer alive for the whole call, even if a writer replaces the
  // slot meanwhile.
  auto glossary = current_active_glossary(app);
  if (!glossary || glossary_replacer_is_noop(glossary->replacer)) return std::string(text);
  return apply_glossary_replacer(glossary->replacer, text).text;
}

}  // namespace tovrinax::glossary
