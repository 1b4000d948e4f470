#include "meeting_detect/register.hpp"

#include "audio/recording_state.hpp"
#include "calendar/reminders.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "meeting_detect/detect.hpp"
#include "meeting_detect/meeting_link.hpp"
#include "platform/audio_host.hpp"
#include "platform/paths.hpp"
#include "records/json.hpp"
#include "records/record.hpp"

#include <fstream>
#include <sstream>

namespace tovrinax::meeting_detect {
namespace {

constexpr std::string_view log_target = "app_lib::meeting_detect";

std::optional<std::filesystem::path> settings_path(App& app) {
  auto folder = app.data_dir();
  if (!folder) return std::nullopt;
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) return std::nullopt;
  return *folder / "meeting_detect.json";
}

std::shared_ptr<SharedDetectSettings> shared_settings(App& app) {
  auto settings = app.state().try_get<SharedDetectSettings>();
  if (!settings) throw CommandError("state not managed for field `settings` on command. You must call `.manage()` before using this command");
  return settings;
}

struct Loop {
  std::weak_ptr<App> app;
  std::shared_ptr<SharedDetectSettings> settings;
  std::chrono::milliseconds period;
  DetectTracker tracker;
};

void deliver(App& app, const DetectSuggestion& suggestion) {
  LOG_DEBUG(log_target, "Meeting detect: kind={}, app={}", suggestion.kind, suggestion.app.key);
  Json payload = Json::object();
  payload["kind"] = suggestion.kind;
  payload["appKey"] = suggestion.app.key;
  payload["appName"] = suggestion.app.label;
  if (auto sent = app.events().emit("meeting-detected", payload); !sent)
    LOG_WARN(log_target, "Failed to emit meeting-detected: {}", sent.error());
}

void pass(const std::shared_ptr<Loop>& loop);

void schedule(const std::shared_ptr<Loop>& loop) {
  auto app = loop->app.lock();
  if (!app) return;
  app->runtime().spawn_after(loop->period, [loop] {
    if (auto app = loop->app.lock()) app->runtime().spawn_blocking([loop] { pass(loop); });
  });
}

void pass(const std::shared_ptr<Loop>& loop) {
  auto app = loop->app.lock();
  if (!app) return;
  auto settings = loop->settings->get();
  if (settings.enabled || settings.stop_suggestion) {
    std::vector<MicrophoneUseEntry> entries;
    if (auto host = app->state().try_get<platform::AudioHost>()) {
      if (auto clients = host->capture_clients()) entries = microphone_use_entries(*clients);
    }
    bool recording = audio::IS_RECORDING.load();
    if (auto suggestion = detect_pass(loop->tracker, Clock::now(), entries, recording, settings))
      deliver(*app, *suggestion);
  }
  schedule(loop);
}

Json get_settings(CommandContext& ctx) { return to_json_value(shared_settings(ctx.app())->get()); }

Json set_settings(CommandContext& ctx) {
  auto settings = ctx.arg<DetectSettings>("settings");
  shared_settings(ctx.app())->set(settings);
  auto path = settings_path(ctx.app());
  if (!path) throw CommandError("找不到設定資料夾");
  if (auto written = platform::write_file_atomic(*path, write_json_pretty(to_json_value(settings))); !written)
    throw CommandError(written.error());
  return nullptr;
}

}  // namespace

DetectSettings read_meeting_detect_settings_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::stringstream text;
  text << file.rdbuf();
  try {
    return read_json<DetectSettings>(text.str());
  } catch (const std::exception&) {
    return {};
  }
}

void start_meeting_detect_loop(App& app, std::chrono::milliseconds period) {
  auto path = settings_path(app);
  auto settings = std::make_shared<SharedDetectSettings>(path ? read_meeting_detect_settings_file(*path) : DetectSettings{});
  app.state().manage(settings);
  auto loop = std::make_shared<Loop>();
  loop->app = app.weak_from_this();
  loop->settings = settings;
  loop->period = period;
  schedule(loop);
}

}  // namespace tovrinax::meeting_detect

namespace tovrinax {

void register_meeting_detect(App& app) {
  auto& table = app.commands();
  table.add("get_meeting_detect_settings", RunMode::task, meeting_detect::get_settings);
  table.add("set_meeting_detect_settings", RunMode::task, meeting_detect::set_settings);
  meeting_detect::register_meeting_link_commands(table);
  // The calendar's reminders wait while a recording runs.
  calendar::set_recording_probe([] { return audio::IS_RECORDING.load(); });
  app.on_start(StartStage::before_database, [](App& app) { meeting_detect::start_meeting_detect_loop(app); });
}

}  // namespace tovrinax
