// The pages' names module (ui/src/bridge/names.ts) is made from the live command table, the
// plug-ins and the event list: a command or event renamed, added or dropped here and not there
// fails this test, and so does a command whose arguments or answer changed type. With TOVRINAX_WRITE_BRIDGE_NAMES=1 (scripts/bridge-names) it writes the module
// instead; the UI's build then type-checks every page against the new names.
#include "assembly.hpp"

#include "core/app.hpp"
#include "core/event_names.hpp"
#include "core/plugins.hpp"
#include "testing/headless_app.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace tovrinax {
namespace {

const std::string module_path = std::string(TOVRINAX_SOURCE_DIR) + "/ui/src/bridge/names.ts";

// The property a page writes for a name: "plugin:store|get" is Command.plugin_store_get,
// "recording-started" AppEvent.recording_started.
std::string property_of(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  return key;
}

// One `as const` object from property to name, sorted by property. Two names that come to one
// property are reported in `clashes`.
std::string names_object(std::string_view object, std::vector<std::string> names, std::vector<std::string>& clashes) {
  std::map<std::string, std::string> by_property;
  for (auto& name : names) {
    auto [at, added] = by_property.emplace(property_of(name), name);
    if (!added) clashes.push_back(fmt::format("{} and {} are both {}.{}", at->second, name, object, at->first));
  }
  std::string text = fmt::format("export const {} = {{\n", object);
  for (const auto& [property, name] : by_property) text += fmt::format("  {}: '{}',\n", property, name);
  return text + "} as const;\n";
}

// Each command's arguments and answer, from the shapes its function states; the records they
// name are declared above them.
std::string command_types(App& app, std::vector<std::string>& clashes) {
  TypeShapes shapes;
  std::map<std::string, std::string> lines;
  auto entries = app.commands().entries();
  for (const auto* entry : app.plugins().entries()) entries.push_back(entry);
  for (const auto* entry : entries) {
    const auto& shape = entry->shape;
    std::string args = shape.args ? shape.args(shapes) : "Record<string, unknown>";
    std::string answer = shape.answer ? shape.answer(shapes) : "unknown";
    lines[entry->name] = fmt::format("  {}: {{ args: {}; answer: {} }};\n", record_detail::property_name(entry->name), args, answer);
  }
  for (const auto& name : shapes.clashes()) clashes.push_back("two records are both named " + name);
  std::string text = "/** The records that commands take and answer, as the back end writes them. */\n";
  text += shapes.declarations();
  text += "\n/** Each command's arguments object and answer. */\nexport interface CommandTypes {\n";
  for (const auto& [_, line] : lines) text += line;
  return text + "}\n";
}

std::string module_text(App& app, std::vector<std::string>& clashes) {
  std::vector<std::string> commands;
  for (const auto* entry : app.commands().entries()) commands.push_back(entry->name);
  for (const auto* entry : app.plugins().entries()) commands.push_back(entry->name);
  std::vector<std::string> events(event_names.begin(), event_names.end());

  std::string text =
      "// The back end's command and event names, and each command's argument and answer types, made\n"
      "// from its command table, its plug-ins, its records and its event list (app/core/event_names.hpp)\n"
      "// by scripts/bridge-names. Not edited by hand: the app's tests fail when it differs from them.\n\n"
      "/** Every command a page may call. */\n";
  text += names_object("Command", commands, clashes);
  text +=
      "\nexport type CommandName = (typeof Command)[keyof typeof Command];\n\n"
      "/** Every event between the back end and the pages. */\n";
  text += names_object("AppEvent", events, clashes);
  text += "\nexport type AppEventName = (typeof AppEvent)[keyof typeof AppEvent];\n\n";
  text += "/** The session key the tray's start leaves for the home page, which then starts a recording. */\n";
  text += fmt::format("export const AUTO_START_RECORDING_KEY = '{}';\n\n", auto_start_recording_key);
  text += command_types(app, clashes);
  return text;
}

TEST(BridgeNames, the_pages_module_holds_every_command_and_event_of_the_back_end) {
  auto app = testing::make_test_app();
  register_plugins(*app);
  register_rooms(*app);
  std::vector<std::string> clashes;
  const std::string expected = module_text(*app, clashes);
  for (const auto& clash : clashes) ADD_FAILURE() << "two names, one place: " << clash;
  ASSERT_GT(app->commands().entries().size(), 400u);

  if (const char* write = std::getenv("TOVRINAX_WRITE_BRIDGE_NAMES"); write && std::string_view(write) == "1") {
    std::ofstream(module_path, std::ios::binary) << expected;
    std::cout << "[ bridge names ] wrote " << module_path << "\n";
    return;
  }
  std::ifstream file(module_path, std::ios::binary);
  ASSERT_TRUE(file.good()) << module_path << " is missing: run scripts/bridge-names";
  const std::string written(std::istreambuf_iterator<char>(file), {});
  EXPECT_TRUE(written == expected) << module_path
                                   << " differs from the back end's names: run scripts/bridge-names, then "
                                      "scripts/bridge-names rewrite for literals in the pages";
}

TEST(BridgeNames, a_name_becomes_its_property_by_turning_separators_into_underscores) {
  struct Case {
    std::string_view name, property;
  };
  for (auto c : {Case{"meeting_get", "meeting_get"}, Case{"plugin:store|get", "plugin_store_get"},
                 Case{"recording-started", "recording_started"}, Case{"api/v2", "api_v2"}})
    EXPECT_EQ(property_of(c.name), c.property) << c.name;
  std::vector<std::string> clashes;
  (void)names_object("AppEvent", {"a-b", "a_b", "c"}, clashes);
  ASSERT_EQ(clashes.size(), 1u);
  EXPECT_EQ(clashes[0], "a-b and a_b are both AppEvent.a_b");
}

}  // namespace
}  // namespace tovrinax
