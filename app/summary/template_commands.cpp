#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "summary/template_store.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"

#include <cctype>
#include <set>

namespace tovrinax::summary {

namespace {

constexpr std::string_view commands_target = "app_lib::summary::template_commands";

// A built-in template's name or description in the interface language. A text that is not the
// built-in one's (a template file of the user's own under a built-in id) reads as written.
std::string shown_text(InterfaceLanguage language, const std::string& id, std::string_view part, const std::string& written) {
  // Every prompt of the user's own is described by the same words, written in its file.
  if (part == "description" && written == lookup_message(InterfaceLanguage::zh_tw, "template.customDescription"))
    return lookup_message(language, "template.customDescription");
  // Keys are letters and dots: "daily_standup" is "template.dailyStandup.name".
  std::string word;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (id[i] != '_') word += id[i];
    else if (i + 1 < id.size()) word += static_cast<char>(std::toupper(static_cast<unsigned char>(id[++i])));
  }
  auto key = fmt::format("template.{}.{}", word, part);
  // The store gives a built-in template in the summaries' language: in Chinese for Chinese
  // summaries (Simplified for a Simplified-Chinese page), else in English, which reads in the
  // page's language.
  if (written == lookup_message(InterfaceLanguage::en, key)) return lookup_message(language, key);
  if (written == lookup_message(InterfaceLanguage::zh_tw, key) && language == InterfaceLanguage::zh_cn)
    return lookup_message(InterfaceLanguage::zh_cn, key);
  return written;
}

// A template of the summary's template menu: built in, or the user's own under a built-in id.
struct TemplateChoice {
  std::string id;
  std::string name;
  std::string description;
  bool is_custom = false;
};

constexpr auto record_layout(std::type_identity<TemplateChoice>) {
  using T = TemplateChoice;
  return record<T>("TemplateChoice", field<&T::id>("id"), field<&T::name>("name"),
                   field<&T::description>("description"), field<&T::is_custom>("is_custom"));
}

}  // namespace

constexpr auto record_layout(std::type_identity<CustomTemplate>) {
  using T = CustomTemplate;
  return record<T>("CustomTemplate", field<&T::id>("id"), field<&T::name>("name"), field<&T::prompt>("prompt"));
}

// A template as the template picker shows it: its sections by title.
struct TemplateDetails {
  std::string id;
  std::string name;
  std::string description;
  std::vector<std::string> sections;
};

constexpr auto record_layout(std::type_identity<TemplateDetails>) {
  using T = TemplateDetails;
  return record<T>("TemplateDetails", field<&T::id>("id"), field<&T::name>("name"),
                   field<&T::description>("description"), field<&T::sections>("sections"));
}

void register_template_commands(CommandTable& table) {
  // The template's name when the text reads as a template.
  table.add("api_validate_template", RunMode::task, [](CommandContext&, Arg<"templateJson", std::string> given) {
    const auto& text = *given;
    LOG_INFO(commands_target, "api_validate_template called");
    auto t = parse_template_json(text);
    if (!t) {
      LOG_WARN(commands_target, "Template validation failed: {}", t.error());
      throw CommandError(t.error());
    }
    LOG_INFO(commands_target, "Template '{}' validated successfully", t->name);
    return std::move(t->name);
  });

  table.add("api_list_templates", RunMode::task, [](CommandContext& ctx) {
    LOG_INFO(commands_target, "api_list_templates called");
    auto list = ctx.app().runtime().run_blocking([&ctx] {
      std::set<std::string> custom;
      for (const auto& t : list_custom_templates(ctx.app())) custom.insert(t.id);
      std::vector<TemplateChoice> out;
      const auto language = interface_language(ctx.app());
      for (const auto& entry : list_templates(ctx.app()))
        out.push_back({entry.id, shown_text(language, entry.id, "name", entry.name),
                       shown_text(language, entry.id, "description", entry.description), custom.contains(entry.id)});
      return out;
    });
    LOG_INFO(commands_target, "Found {} available templates", list.size());
    return list;
  });

  table.add("api_list_custom_templates", RunMode::task, [](CommandContext& ctx) {
    return ctx.app().runtime().run_blocking([&ctx] { return list_custom_templates(ctx.app()); });
  });

  table.add("api_get_template_details", RunMode::task, [](CommandContext& ctx, Arg<"templateId", std::string> given) {
    const auto& id = *given;
    LOG_INFO(commands_target, "api_get_template_details called for template_id: {}", id);
    auto t = load_template(ctx.app(), id);
    if (!t) throw CommandError(t.error());
    TemplateDetails details{id, t->name, t->description, {}};
    for (const auto& s : t->sections) details.sections.push_back(s.title);
    LOG_INFO(commands_target, "Retrieved template details for '{}'", t->name);
    return details;
  });

  table.add("api_create_custom_template", RunMode::task,
            [](CommandContext& ctx, Arg<"name", std::string> name, Arg<"prompt", std::string> prompt) {
              auto created = ctx.app().runtime().run_blocking([&] { return create_custom_template(ctx.app(), *name, *prompt); });
              if (!created) throw CommandError(created.error());
              return *created;
            });

  table.add("api_update_custom_template", RunMode::task,
            [](CommandContext& ctx, Arg<"templateId", std::string> id, Arg<"name", std::string> name,
               Arg<"prompt", std::string> prompt) {
              auto updated =
                  ctx.app().runtime().run_blocking([&] { return update_custom_template(ctx.app(), *id, *name, *prompt); });
              if (!updated) throw CommandError(updated.error());
              return *updated;
            });

  table.add("api_delete_custom_template", RunMode::task, [](CommandContext& ctx, Arg<"templateId", std::string> id) {
    auto deleted = ctx.app().runtime().run_blocking([&] { return delete_custom_template(ctx.app(), *id); });
    if (!deleted) throw CommandError(deleted.error());
  });
}

}  // namespace tovrinax::summary
