// The glossary in force for live work while a meeting is recorded: one project's glossary merged
// with the keyword list ("project-keywords"), held in the App's slot that writers replace whole
// and readers share. It corrects the copies of live transcript texts handed to translation
// and the live assistant, gives speech recognition its hint terms and live prompts their lines.
#pragma once

#include "glossary/replacer.hpp"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::glossary {

inline constexpr std::string_view keyword_project_id = "project-keywords";
inline constexpr std::size_t active_prompt_budget = 800;

struct ActiveGlossary {
  std::string project_id;
  std::vector<std::string> hint_terms;  // distinct trimmed term texts, pinned first
  GlossaryReplacer replacer;            // built once per glossary
  std::string prompt_lines;
};

ActiveGlossary build_active_glossary(std::string project_id, const std::vector<GlossaryTerm>& terms,
                                     const ExceptionSet& exceptions);
// The project's glossary (none or blank: the keyword list alone) with the keyword list's terms and
// exceptions merged in; none when no term is left. Read errors count as empty lists. Blocking.
std::shared_ptr<const ActiveGlossary> load_active_glossary(database::ConnectionPool& pool,
                                                           const std::optional<std::string>& project_id);
// The App's glossary: the slot of the active one, and the lock that lets one glossary pass run at
// a time.
struct GlossaryState {
  static constexpr std::string_view state_name = "GlossaryState";
  std::shared_mutex slot_lock;
  std::shared_ptr<const ActiveGlossary> slot;
  std::mutex pass_lock;
};
std::shared_ptr<GlossaryState> glossary_state(App& app);

// Installs `glossary` (a glossary without hint terms empties the slot instead) and hands its
// terms to the App's speech recognition.
void set_active_glossary(App& app, std::shared_ptr<const ActiveGlossary> glossary);
std::shared_ptr<const ActiveGlossary> current_active_glossary(App& app);
void refresh_active_glossary(App& app, database::ConnectionPool& pool, const std::optional<std::string>& project_id);
// The keyword list, unless another glossary was installed first.
void activate_keyword_glossary(App& app, database::ConnectionPool& pool);
// The text corrected by the active glossary; unchanged without one.
std::string apply_active_glossary(App& app, std::string_view text);

}  // namespace tovrinax::glossary
