// Summary templates: the JSON document a template is, its reader with line-and-column errors and
// its validity rules, the nine built-in templates, the loader that looks in the user's custom
// folder first, then the folder installed with the program, then the built-ins, and the store of
// the user's own prompt-only templates ("custom-<uuid>.json", written through a temporary file).
//
//   auto t = load_template(app, "standard_meeting");         // Template or the error text
//   auto working = prepare_summary_template(*t, chinese);      // Chinese texts put in place
#pragma once

#include "records/json.hpp"
#include "text/ui_language.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::summary {

struct TemplateSection {
  std::string title;
  std::string instruction;
  std::string format;
  std::optional<std::string> item_format;
  std::optional<std::string> example_item_format;
  bool operator==(const TemplateSection&) const = default;
};

struct LocaleSection {
  std::string title;
  std::string instruction;
  std::optional<std::string> item_format;
  bool operator==(const LocaleSection&) const = default;
};

struct TemplateLocale {
  std::string name;
  std::string description;
  std::optional<std::string> rules;
  std::vector<LocaleSection> sections;
  bool operator==(const TemplateLocale&) const = default;
};

struct Template {
  std::string name;
  std::string description;
  std::vector<TemplateSection> sections;
  std::optional<std::string> prompt;
  std::optional<std::string> rules;
  std::optional<TemplateLocale> zh;
  bool hidden = false;
  bool operator==(const Template&) const = default;
};

struct TemplateListEntry {
  std::string id;
  std::string name;
  std::string description;
};

struct CustomTemplate {
  std::string id;
  std::string name;
  std::string prompt;
  bool operator==(const CustomTemplate&) const = default;
};

inline constexpr std::size_t custom_template_name_limit = 60;
inline constexpr std::size_t custom_template_prompt_limit = 4000;
inline constexpr std::string_view custom_template_description = "自訂 Prompt";

// Reads a template text and checks it: "Failed to parse template JSON: <problem> at line L column C",
// or the text of the first validity rule that fails.
std::expected<Template, std::string> parse_template_json(std::string_view text);
// Reads a template text without the validity rules: the reader's problem, with its line and
// column, when it holds no template.
std::expected<Template, std::string> read_template_json(std::string_view text);
// Nothing when valid, else the first failing rule's text.
std::optional<std::string> validate_summary_template(const Template& t);
// Keys in declaration order; optional members only when present, "hidden" only when true.
Json summary_template_to_json(const Template& t);

Template prepare_summary_template(const Template& t, bool chinese);
std::string summary_template_skeleton(const Template& t);
std::string summary_template_instructions(const Template& t);
std::string pick_override_text(std::string_view fallback, const std::optional<std::string>& override_text,
                               bool flag);

const std::vector<std::string>& builtin_template_ids();
std::optional<std::string> builtin_template_json(std::string_view id);

// The App's folder of templates installed with the program.
void set_bundled_templates_dir(App& app, const std::filesystem::path& folder);
// The App's folder of the user's own templates: "templates" in the user's application data folder,
// under the product's name (a release candidate's own).
std::expected<std::filesystem::path, std::string> custom_templates_dir(const App& app);
bool is_custom_template_id(std::string_view id);

std::expected<Template, std::string> load_template(App& app, std::string_view id);
// Why the template `id` cannot be used, as the user reads it (a stored message): deleted when no
// folder holds it any more, else that it cannot be read, by the name its file gives when that
// still reads, with the rule of template files that it breaks. The ids of the templates there are
// stay in load_template's text, for the log.
std::string template_failure_message(App& app, std::string_view id);
std::vector<std::string> list_template_ids(App& app);
std::vector<TemplateListEntry> list_templates(App& app);
std::vector<CustomTemplate> list_custom_templates(const App& app);

// What the user typed is refused in `language`.
std::expected<Template, std::string> build_custom_template(InterfaceLanguage language, std::string_view name,
                                                           std::string_view prompt);
std::expected<void, std::string> save_custom_template(const std::filesystem::path& folder, std::string_view id,
                                                      const Template& t);
std::expected<CustomTemplate, std::string> create_custom_template(const App& app, std::string_view name,
                                                                  std::string_view prompt);
std::expected<CustomTemplate, std::string> update_custom_template(const App& app, std::string_view id, std::string_view name,
                                                                  std::string_view prompt);
std::expected<void, std::string> delete_custom_template(const App& app, std::string_view id);

}  // namespace tovrinax::summary

namespace tovrinax {
class CommandTable;
namespace summary {
// "api_validate_template", "api_list_templates", "api_list_custom_templates",
// "api_get_template_details", "api_create_custom_template", "api_update_custom_template",
// "api_delete_custom_template"
void register_template_commands(CommandTable& table);
}  // namespace summary
}  // namespace tovrinax
