/*
 * Answers the "plugin:" commands that pages send. invoke splits requests by name: plugin requests
 * go to PluginRouter::route, which checks the calling window's permissions, finds the entry and
 * starts it; the rest go to dispatch_command. The register functions fill the router with small
 * handlers that fetch a store, a window or the App's settings through the command context and
 * throw CommandError to fail. Registering a command does not open it to a window: the capabilities
 * given to the constructor decide that.
 */
#include "core/plugins.hpp"

#include "core/quit_guard.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "platform/store.hpp"
#include "platform/desktop/windows.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tovrinax {

// Expands the capabilities once into a set of command names for each window, so that a request
// needs just two lookups. Capabilities that name the same window add up, and a command granted
// twice is stored once.
PluginRouter::PluginRouter(const std::vector<Capability>& capabilities) {
  for (const auto& capability : capabilities)
    for (const auto& window : capability.windows)
      for (const auto& permission : capability.permissions)
        for (auto command : permission_commands(permission)) allowed_by_window_[window].emplace(command);
}

void PluginRouter::add_entry(CommandEntry entry) {
  // The name is copied out before the entry is moved, since the entry holds the very string used
  // as the key. emplace does not overwrite, so a name added earlier keeps its first handler.
  auto key = entry.name;
  commands_.emplace(std::move(key), std::move(entry));
}

bool PluginRouter::allowed(std::string_view window, std::string_view command) const {
  // A window that no capability names has no set and is refused everything. The lookup uses find,
  // so asking about an unknown window adds nothing to the map.
  auto it = allowed_by_window_.find(window);
  return it != allowed_by_window_.end() && it->second.contains(command);
}

void PluginRouter::route(CommandRequest&& request, App& app) {
  // Permission is tested before existence, so a window without the permission gets the same
  // refusal whether or not the command is registered. "Not found" is therefore seen only for a
  // command that was granted but never added.
  if (!allowed(request.window, request.name))
    return answer(request,
                  std::unexpected(fmt::format("`{}` is not allowed for window `{}`", request.name, request.window)));
  auto it = commands_.find(request.name);
  if (it == commands_.end()) return answer(request, std::unexpected(command_not_found_message(request.name)));
  spawn_command(it->second, std::move(request), app);
}

// The pointers lead into the router's own map, so they must not be kept longer than the router.
std::vector<const CommandEntry*> PluginRouter::entries() const {
  std::vector<const CommandEntry*> entries;
  for (const auto& [_, entry] : commands_) entries.push_back(&entry);
  return entries;
}

void invoke(CommandRequest&& request, App& app) {
  // The return matters: a plugin request that is refused or unknown is answered by the router and
  // is never offered to dispatch_command, so a request gets one answer.
  if (is_plugin_request(request.name)) return app.plugins().route(std::move(request), app);
  // dispatch_command leaves a request it does not know untouched, so it can still be answered.
  if (!dispatch_command(std::move(request), app)) answer(request, std::unexpected(command_not_found_message(request.name)));
}

namespace {

// The store files the pages keep their settings in. The program's own files in the same folder
// (secrets, interface and output language, the recording lock, the recording preferences) are not
// the store's: reading them would hand out keys, a write through a cached copy would undo the
// program's later changes, and a file with its own checked commands would take unchecked values.
constexpr std::string_view page_store_files[] = {"analytics.json", "preferences.json", "onboarding-status.json"};

using StorePath = Arg<"path", std::string>;
using StoreKey = Arg<"key", std::string>;

// The store handlers below all open their file here, on each call, so the list of page files is
// applied to every store command. The name must match an entry exactly: "./preferences.json" is
// refused although it would name the same file. The test comes first, so a refused name never
// reaches the stores.
std::shared_ptr<platform::SettingsStore> open_store(CommandContext& context, const std::string& path) {
  if (std::find(std::begin(page_store_files), std::end(page_store_files), path) == std::end(page_store_files))
    throw CommandError("store file `" + path + "` is not one the pages may use");
  auto stores = context.app().stores();
  if (!stores) throw CommandError("the settings store is unavailable: " + stores.error());
  return or_fail((*stores)->open(path));
}

// A window command acts on the window named, or on the caller's own.
using Label = Arg<"label", std::optional<std::string>>;

// Leaving the label out means the calling window. A label that names no open window fails the
// command here, so the handlers can use the result without a null test.
std::shared_ptr<platform::Window> target_window(CommandContext& context, const Label& named) {
  auto label = named->value_or(context.window());
  auto window = context.app().windows().get_window(label);
  if (!window) throw CommandError("window `" + label + "` not found");
  return window;
}

// A stored value is whatever the page wrote: the page checks what it reads.
using StoredValue = Untyped<"a value as a page stored it; the page checks what it reads">;

struct WindowSize {
  double width = 0;
  double height = 0;
};

// The quoted names are given separately from the C++ members, so renaming a member does not change
// them; changing a quoted name does change the record.
constexpr auto record_layout(std::type_identity<WindowSize>) {
  return record<WindowSize>("WindowSize", field<&WindowSize::width>("width"), field<&WindowSize::height>("height"));
}

struct WindowPosition {
  double x = 0;
  double y = 0;
};

constexpr auto record_layout(std::type_identity<WindowPosition>) {
  return record<WindowPosition>("WindowPosition", field<&WindowPosition::x>("x"), field<&WindowPosition::y>("y"));
}

void register_store_plugin(PluginRouter& router) {
  // Null when absent.
  router.add("plugin:store|get", [](CommandContext& c, StorePath path, StoreKey key) {
    // An absent key and a key stored as null give the same answer here; the "has" command asks
    // about presence instead.
    return StoredValue{open_store(c, *path)->get(*key).value_or(Json(nullptr))};
  });
  router.add("plugin:store|set", [](CommandContext& c, StorePath path, StoreKey key, Arg<"value", StoredValue> value) {
    // The three steps of value.value.value go from the argument to the StoredValue to its JSON,
    // which is moved because the handler owns its arguments.
    or_fail(open_store(c, *path)->set(*key, std::move(value.value.value)));
  });
  router.add("plugin:store|delete", [](CommandContext& c, StorePath path, StoreKey key) -> bool {
    // False is an ordinary answer here; only an error text from the store fails the command.
    return or_fail(open_store(c, *path)->erase(*key));
  });
  router.add("plugin:store|has", [](CommandContext& c, StorePath path, StoreKey key) -> bool {
    return open_store(c, *path)->has(*key);
  });
  router.add("plugin:store|keys", [](CommandContext& c, StorePath path) { return open_store(c, *path)->keys(); });
  // [[key, value], ...] in the file's order.
  router.add("plugin:store|entries", [](CommandContext& c, StorePath path) {
    // Reads the store's JSON list into typed pairs, so the command has a declared result type. A
    // vector of pairs keeps the order, which a map would lose.
    return read_value<std::vector<std::pair<std::string, StoredValue>>>(open_store(c, *path)->entries());
  });
  router.add("plugin:store|clear", [](CommandContext& c, StorePath path) { or_fail(open_store(c, *path)->clear()); });
  router.add("plugin:store|reload", [](CommandContext& c, StorePath path) { or_fail(open_store(c, *path)->reload()); });
}

void register_window_plugin(PluginRouter& router) {
  router.add("plugin:window|is_visible",
             [](CommandContext& c, Label label) { return target_window(c, label)->is_visible(); });
  router.add("plugin:window|is_minimized",
             [](CommandContext& c, Label label) { return target_window(c, label)->is_minimized(); });
  router.add("plugin:window|is_focused",
             [](CommandContext& c, Label label) { return target_window(c, label)->is_focused(); });
  router.add("plugin:window|is_always_on_top",
             [](CommandContext& c, Label label) { return target_window(c, label)->is_always_on_top(); });
  router.add("plugin:window|title", [](CommandContext& c, Label label) { return target_window(c, label)->title(); });
  router.add("plugin:window|inner_size", [](CommandContext& c, Label label) {
    auto size = target_window(c, label)->inner_size();
    // The size is copied into WindowSize because that is the type with a record layout in this
    // code; the position below is handled the same way.
    return WindowSize{size.width, size.height};
  });
  router.add("plugin:window|outer_position", [](CommandContext& c, Label label) {
    auto position = target_window(c, label)->outer_position();
    return WindowPosition{position.x, position.y};
  });
  // Takes no label, as it concerns all windows. The labels it returns are the ones the other
  // window commands accept.
  router.add("plugin:window|get_all_windows", [](CommandContext& c) {
    std::vector<std::string> labels;
    for (const auto& window : c.app().windows().windows()) labels.push_back(window->label());
    return labels;
  });
  router.add("plugin:window|set_title", [](CommandContext& c, Label label, Arg<"title", std::string> title) {
    or_fail(target_window(c, label)->set_title(*title));
  });
  router.add("plugin:window|set_always_on_top", [](CommandContext& c, Label label, Arg<"value", bool> value) {
    or_fail(target_window(c, label)->set_always_on_top(*value));
  });
  // A window without a real window system has nothing to drag.
  router.add("plugin:window|start_dragging",
             [](CommandContext& c, Label label) { or_fail(target_window(c, label)->start_dragging()); });
  router.add("plugin:window|start_resize_dragging",
             [](CommandContext& c, Arg<"value", std::string> named, Label label) {
    // The direction is checked before the window is looked up, so a request with both wrong
    // reports the direction.
    auto edge = platform::resize_edge_named(*named);
    if (!edge) throw CommandError(fmt::format("unknown resize direction `{}`", *named));
    or_fail(target_window(c, label)->start_resize_dragging(*edge));
  });
}

void register_event_plugin(PluginRouter& router) {
  using Event = Arg<"event", std::string>;
  using Payload = Arg<"payload", std::optional<Untyped<"a page's event payload, relayed to the pages as written">>>;
  router.add("plugin:event|emit", [](CommandContext& c, Event event, Payload payload) {
    // An empty target is passed for an event without a named receiver, while emit_to passes the
    // one it was given. A payload left out is relayed as JSON null, so receivers always get a
    // value.
    or_fail(c.app().events().relay_page_event({}, *event, *payload ? (*payload)->value : Json(nullptr)));
  });
  router.add("plugin:event|emit_to", [](CommandContext& c, Arg<"target", std::string> target, Event event,
                                        Payload payload) {
    or_fail(c.app().events().relay_page_event(*target, *event, *payload ? (*payload)->value : Json(nullptr)));
  });
  // Pages receive events through their window's transport; listening needs no bookkeeping here.
  router.add("plugin:event|listen", [](CommandContext&, Event event) {
    // The name is the only thing checked, so a page learns at once that it listens for an event
    // name that is not valid.
    if (!is_valid_event_name(*event)) throw CommandError(invalid_event_name_message(*event));
  });
  // Does nothing, but has to be registered: without an entry the router would answer a page's call
  // with "not found".
  router.add("plugin:event|unlisten", [](CommandContext&) {});
}

void register_app_plugin(PluginRouter& router) {
  router.add("plugin:app|version", [](CommandContext& c) -> std::string { return c.app().config().version; });
  router.add("plugin:app|name", [](CommandContext& c) -> std::string { return c.app().config().product_name; });
  router.add("plugin:app|identifier", [](CommandContext& c) -> std::string { return c.app().config().identifier; });
  // Three names lead to the same data folder and "AppLog" to its "logs" subfolder, so a data
  // folder of /d gives /d/logs. Names are matched exactly, and any other fails the command instead
  // of falling back to some folder.
  router.add("plugin:path|resolve_directory", [](CommandContext& c, Arg<"directory", std::string> named) -> std::string {
    const std::string& directory = *named;
    if (directory == "AppData" || directory == "AppConfig" || directory == "AppLocalData")
      return or_fail(c.app().data_dir()).string();
    if (directory == "AppLog") return (or_fail(c.app().data_dir()) / "logs").string();
    if (directory == "Resource") return or_fail(c.app().resource_dir()).string();
    throw CommandError("unknown directory `" + directory + "`");
  });
}

void register_process_plugin(PluginRouter& router) {
  router.add("plugin:process|exit", [](CommandContext& c, Arg<"code", std::optional<std::int64_t>> code) {
    // A missing code counts as 0. The exit goes through request_exit_asking rather than ending the
    // process inside the handler.
    request_exit_asking(c.app(), static_cast<int>(code->value_or(0)));
  });
}

}  // namespace

// Call this on a router before requests reach it; a granted command that is not yet added is
// answered as not found. The order of the five calls does not matter, since their names have
// different prefixes.
void register_builtin_plugins(PluginRouter& router) {
  register_store_plugin(router);
  register_window_plugin(router);
  register_event_plugin(router);
  register_app_plugin(router);
  register_process_plugin(router);
}

}  // namespace tovrinax
