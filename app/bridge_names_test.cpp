// The pages' names module (ui/src/bridge/names.ts) is made from the live command table, the
// plug-ins and the event list: a command or event renamed, added or dropped here and not there
// fails this test, and so does a command whose arguments or answer changed type. With TOVRINAX_WRITE_BRIDGE_NAMES=1 (scripts/bridge-names) it writes the module
// instead; the UI's build then type-checks every page against the new names.
#include "assembly.hpp"

// Every header that states an event's payload, and the records they name: an event whose
// payload is stated in none of them does not compile here.
#include "api/settings.hpp"
#include "audio/capture/simple_level_monitor.hpp"
#include "audio/pipeline/common.hpp"
#include "audio/recording/recording_events.hpp"
#include "audio/recordings_folder.hpp"
#include "audio_import/import.hpp"
#include "audio_import/retranscription.hpp"
#include "auto_title/title_source.hpp"
#include "batch_import/queue.hpp"
#include "bilingual/bilingual.hpp"
#include "calendar/reminders.hpp"
#include "classify/store.hpp"
#include "cloud/sharing.hpp"
#include "copilot/commands.hpp"
#include "copilot/session.hpp"
#include "core/app.hpp"
#include "core/confirmation.hpp"
#include "core/event_names.hpp"
#include "core/event_payloads.hpp"
#include "core/plugins.hpp"
#include "glossary/corrections.hpp"
#include "gpu_runtime/pack_files.hpp"
#include "gpu_state/gpu_state.hpp"
#include "machine_profile/load_guard.hpp"
#include "meeting_detect/register.hpp"
#include "net/net_mode.hpp"
#include "packages/import.hpp"
#include "phone_link/pairing.hpp"
#include "project_summary/project_update.hpp"
#include "recipes/recipe_runs.hpp"
#include "shell/page_file_chooser.hpp"
#include "shell/shell.hpp"
#include "sherpa_engine/asr_commands.hpp"
#include "speakers/analysis_job.hpp"
#include "summary/summary_engine/builtin_model_commands.hpp"
#include "summary/swap_status.hpp"
#include "testing/headless_app.hpp"
#include "transcription/worker.hpp"
#include "translator/queue.hpp"
#include "translator/settings.hpp"
#include "watch_folder/service.hpp"
#include "whisper_engine/transcript_update.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

// Each command's arguments and answer, from the shapes its function states.
std::string command_types(App& app, TypeShapes& shapes) {
  std::map<std::string, std::string> lines;
  auto entries = app.commands().entries();
  for (const auto* entry : app.plugins().entries()) entries.push_back(entry);
  for (const auto* entry : entries) {
    const auto& shape = entry->shape;
    std::string args = shape.args ? shape.args(shapes) : "Record<string, unknown>";
    std::string answer = shape.answer ? shape.answer(shapes) : "unknown";
    lines[entry->name] = fmt::format("  {}: {{ args: {}; answer: {} }};\n", record_detail::property_name(entry->name), args, answer);
  }
  std::string text = "/** Each command's arguments object and answer. */\nexport interface CommandTypes {\n";
  for (const auto& [_, line] : lines) text += line;
  return text + "}\n";
}

template <class Payload>
std::string payload_shape(TypeShapes& shapes) {
  if constexpr (std::is_void_v<Payload>) return "null";
  else return type_shape<Payload>(shapes);
}

template <std::size_t... I>
std::map<std::string_view, std::string> payload_shapes(TypeShapes& shapes, std::index_sequence<I...>) {
  std::map<std::string_view, std::string> out;
  (out.emplace(event_names[I], payload_shape<EventPayloadOf<event_name_at<I>()>>(shapes)), ...);
  return out;
}

// Each event's payload, from the record its EventPayload names.
std::string event_types(TypeShapes& shapes) {
  std::string text = "/** Each event's payload, as the back end writes it or a page sends it. */\nexport interface EventTypes {\n";
  for (const auto& [name, shape] : payload_shapes(shapes, std::make_index_sequence<event_names.size()>{}))
    text += fmt::format("  {}: {};\n", record_detail::property_name(name), shape);
  return text + "}\n";
}

// The records that commands and events carry, declared above the two maps that name them.
std::string record_types(App& app, std::vector<std::string>& clashes) {
  TypeShapes shapes;
  std::string commands = command_types(app, shapes);
  std::string events = event_types(shapes);
  for (const auto& name : shapes.clashes()) clashes.push_back("two records are both named " + name);
  return "/** The records that commands take and answer and that events carry, as the back end writes them. */\n" +
         shapes.declarations() + "\n" + commands + "\n" + events;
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
  text += record_types(app, clashes);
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

// A listener's payload is the record the back end sends: every field the record always writes
// is required, one it leaves out when absent is optional, null stays null.
TEST(BridgeNames, an_events_payload_type_is_its_record) {
  TypeShapes shapes;
  const std::string events = event_types(shapes);
  const std::string records = shapes.declarations();
  for (std::string_view line : {"  'transcript-update': TranscriptUpdate;\n", "  'recording-storage-ok': null;\n",
                                "  'recording-error': string;\n", "  'meetings-changed': string[];\n",
                                "  'recording-shutdown-progress': ShutdownProgress;\n"})
    EXPECT_NE(events.find(line), std::string::npos) << line;
  for (std::string_view declaration :
       {"export interface TranscriptUpdate {\n  text: string;\n  timestamp: string;\n  source: string;\n"
        "  sequence_id: number;\n",
        "  speaker_key: string | null;\n}\n",
        "export interface ShutdownProgress {\n  stage: string;\n  message: string;\n  progress: number;\n"
        "  detailed?: boolean;\n  elapsed_seconds?: number;\n}\n"})
    EXPECT_NE(records.find(declaration), std::string::npos) << declaration;
  EXPECT_TRUE(shapes.clashes().empty());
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
