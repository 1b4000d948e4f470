#include "text/commands.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/or_fail.hpp"
#include "text/language_preference.hpp"
#include "text/output_language.hpp"
#include "text/ui_language.hpp"

namespace tovrinax {

void register_text_commands(CommandTable& table) {
  table.add("ui_language_set", RunMode::task, [](CommandContext& c) -> Json {
    apply_ui_language(c.app(), c.arg<std::string>("language"));
    return nullptr;
  });
  table.add("ui_language_choice", RunMode::task, [](CommandContext& c) -> Json {
    auto choice = c.arg<std::optional<std::string>>("choice");
    auto dir = or_fail(c.app().data_dir());
    auto stored = store_ui_language_choice(dir, choice);
    return stored ? Json(*stored) : Json(nullptr);
  });
  table.add("output_language_set", RunMode::task, [](CommandContext& c) -> Json {
    apply_output_language(c.app(), c.arg<std::string>("language"));
    return nullptr;
  });
  table.add("set_language_preference", RunMode::task, [](CommandContext& c) -> Json {
    set_language_preference(c.app(), c.arg<std::string>("language"));
    return nullptr;
  });
  table.add("set_meeting_languages", RunMode::task, [](CommandContext& c) -> Json {
    set_meeting_languages(c.app(), c.arg<std::vector<std::string>>("languages"));
    return nullptr;
  });
}

}  // namespace tovrinax
