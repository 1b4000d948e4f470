/*
 * Ties the command names for interface, output and meeting languages to the functions that carry
 * them out. Each handler only unpacks its argument and passes it on; no state is kept here.
 */
#include "text/commands.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/or_fail.hpp"
#include "text/language_preference.hpp"
#include "text/output_language.hpp"
#include "text/ui_language.hpp"

namespace tovrinax {

void register_text_commands(CommandTable& table) {
  table.add("ui_language_set", RunMode::task,
            [](CommandContext& c, Arg<"language", std::string> language) { apply_ui_language(c.app(), *language); });
  // The one command here that answers with a value. An absent choice is passed on as absent, not
  // turned into an empty string, and the store function is given the data folder instead of the
  // app.
  table.add("ui_language_choice", RunMode::task,
            [](CommandContext& c, Arg<"choice", std::optional<std::string>> choice) -> std::optional<std::string> {
              auto dir = or_fail(c.app().data_dir());
              return store_ui_language_choice(dir, *choice);
            });
  table.add("output_language_set", RunMode::task,
            [](CommandContext& c, Arg<"language", std::string> language) { apply_output_language(c.app(), *language); });
  table.add("set_language_preference", RunMode::task, [](CommandContext& c, Arg<"language", std::string> language) {
    set_language_preference(c.app(), *language);
  });
  // The languages arrive as one list and are handed over in a single call, in the order given.
  table.add("set_meeting_languages", RunMode::task,
            [](CommandContext& c, Arg<"languages", std::vector<std::string>> languages) {
              set_meeting_languages(c.app(), *languages);
            });
}

}  // namespace tovrinax
