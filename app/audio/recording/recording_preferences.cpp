/*
 * Loads, upgrades and stores the single record of recording choices. A load takes the stored value
 * or falls back to defaults, checks old device names against the devices present, and writes back
 * only if that changed something. A write first merges in what must survive from the stored
 * record, then runs the same device check, stores the result and prepares the folder. Both end by
 * passing the folder to the app's saved recordings folder. A store that cannot be written is only
 * a warning during a load but an error during a write.
 */
#include "audio/recording/recording_preferences.hpp"

#include "audio/capture/discovery.hpp"
#include "audio/recordings_folder.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "platform/audio_host.hpp"
#include "platform/os_error.hpp"
#include "platform/store.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"

#include <fmt/format.h>

#include <map>

namespace tovrinax {

audio::DeviceSelectionVersion JsonKind<audio::DeviceSelectionVersion>::read(const Json& value) {
  // The length is checked before either element is touched. The RecordError thrown here makes the
  // whole record unreadable, which the load answers with the defaults.
  const auto& elements = record_detail::read_sequence(value);
  if (elements.size() != 2)
    throw RecordError(fmt::format("invalid length {}, expected an array of length 2", elements.size()));
  return {record_detail::read_u8(elements[0]), record_detail::read_u8(elements[1])};
}

}  // namespace tovrinax

namespace tovrinax::audio {

namespace fs = std::filesystem;

namespace {

constexpr const char* recording_preferences_log = "app_lib::audio::recording_preferences";
constexpr const char* store_file = "recording_preferences.json";
constexpr const char* store_key = "preferences";

// The leading space belongs to the suffix, so "Desk mic (input)" shortens to "Desk mic" with no
// trailing blank.
constexpr std::string_view mic_suffix = " (input)";
constexpr std::string_view system_suffix = " (output)";

// Written as a JSON string, so quotes and line breaks in a name are escaped and the log entry
// stays on one line.
std::string quoted_text(const std::string& text) { return write_json(Json(text)); }

// Keeps a missing choice, None, distinct from a device that is really called "None", which shows
// as Some("None").
std::string device_text(const std::optional<std::string>& name) {
  return name ? "Some(" + quoted_text(*name) + ")" : std::string("None");
}

std::expected<std::shared_ptr<platform::SettingsStore>, std::string> open_store(App& app) {
  auto stores = TRY(app.stores());
  return stores->open(store_file);
}

// The record read from a stored value; an empty folder means the default one, never the
// process's current folder.
RecordingPreferences read_stored(const Json& value, bool release_candidate) {
  // Throws RecordError when the value does not fit the record, so callers wrap this in a try
  // block.
  auto preferences = read_value<RecordingPreferences>(value);
  if (preferences.save_folder.empty()) preferences.save_folder = default_recordings_folder(release_candidate).native();
  return preferences;
}

// Stored with its keys in alphabetical order.
Json sorted_keys(const Json& record) {
  // The map does the sorting and the result is filled in its order: "auto_diarize" comes before
  // "auto_save". Only the top level is sorted.
  std::map<std::string, Json> keys;
  for (const auto& [key, value] : record.items()) keys.emplace(key, value);
  Json sorted = Json::object();
  for (auto& [key, value] : keys) sorted[key] = std::move(value);
  return sorted;
}

// One device choice seen through references into a RecordingPreferences, so the same code serves
// microphone and system audio and writes straight into the record. The record must outlive it.
struct Side {
  std::optional<std::string>& name;
  std::uint8_t& version;
  std::optional<std::string>& legacy;
  bool& unresolved;
  std::string_view suffix;
  AudioDeviceType kind;
};

void resolve_side(Side side, const std::vector<AudioDevice>& devices) {
  // Cleared before the early returns, so a mark from an earlier check cannot stay on a name that
  // is now current.
  side.unresolved = false;
  if (side.version != 0) return;
  // Without a saved name there is nothing to convert, so the side counts as current.
  if (!side.name) {
    side.version = 1;
    return;
  }
  // The kind must match too: an output called "Desk mic" does not confirm a microphone of that
  // name.
  auto present = [&](std::string_view name) {
    for (const auto& device : devices)
      if (device.device_type == side.kind && device.name == name) return true;
    return false;
  };
  const std::string& saved = *side.name;
  // The full name is tried before any suffix is cut, so a present device really named "Desk mic
  // (input)" keeps its name.
  if (present(saved)) {
    side.version = 1;
    return;
  }
  if (saved.size() >= side.suffix.size() && saved.ends_with(side.suffix) && !devices.empty()) {
    std::string shortened = saved.substr(0, saved.size() - side.suffix.size());
    if (present(shortened)) {
      // `saved` refers to the text inside `side.name`, so the old name must be copied before the
      // next line overwrites it. For "Desk mic (input)" with "Desk mic" present, the legacy name
      // keeps the former and the choice becomes the latter.
      side.legacy = saved;
      side.name = std::move(shortened);
      side.version = 1;
      return;
    }
  }
  // Name and version 0 stay as they were, so a later load tries again, perhaps with the device
  // plugged in.
  side.unresolved = true;
}

bool versions_current(const RecordingPreferences& preferences) {
  return preferences.device_selection_version[0] != 0 && preferences.device_selection_version[1] != 0;
}

}  // namespace

RecordingPreferences default_recording_preferences(bool release_candidate) {
  RecordingPreferences preferences;
  preferences.save_folder = default_recordings_folder(release_candidate).native();
  preferences.file_format = "mp4";
  // A default record has no device names to convert; with both versions at 1, loading it neither
  // lists devices nor writes to the store.
  preferences.device_selection_version = {1, 1};
  return preferences;
}

std::expected<Json, std::string> recording_preferences_to_value(const RecordingPreferences& preferences) {
  // A path may hold arbitrary bytes. The lossy conversion alters the text only if some are not
  // valid UTF-8, so any difference means the path cannot be stored faithfully.
  if (utf8_lossy(preferences.save_folder) != preferences.save_folder)
    return std::unexpected(std::string("path contains invalid UTF-8 characters"));
  return to_json_value(preferences);
}

DeviceLister app_device_lister(App& app) {
  // The host is looked up when the lister is made, the devices at each call. An app without a host
  // still gets a lister, which then answers with an error.
  return [host = app.state().try_get<platform::AudioHost>()]() -> std::expected<std::vector<AudioDevice>, std::string> {
    if (!host) return std::unexpected(std::string("no audio host"));
    auto devices = TRY(host->devices());
    return audio_devices_from(devices);
  };
}

void resolve_legacy_device_name(RecordingPreferences& p, const std::vector<AudioDevice>& devices) {
  resolve_side({p.preferred_mic_device, p.device_selection_version[0], p.legacy_mic_device, p.mic_choice_unresolved,
                mic_suffix, AudioDeviceType::Input},
               devices);
  resolve_side({p.preferred_system_device, p.device_selection_version[1], p.legacy_system_device,
                p.system_choice_unresolved, system_suffix, AudioDeviceType::Output},
               devices);
}

void migrate_legacy_device_preferences(RecordingPreferences& preferences, const DeviceLister& list_devices) {
  if (versions_current(preferences)) return;
  auto devices = list_devices();
  if (!devices) {
    LOG_WARN(recording_preferences_log, "Cannot resolve legacy device preferences: {}", devices.error());
    // With no device list, only sides that still need a check and have a name are marked. Versions
    // {0, 1} with both names set mark just the microphone. Names and versions stay untouched for
    // the next attempt.
    preferences.mic_choice_unresolved =
        preferences.device_selection_version[0] == 0 && preferences.preferred_mic_device.has_value();
    preferences.system_choice_unresolved =
        preferences.device_selection_version[1] == 0 && preferences.preferred_system_device.has_value();
    return;
  }
  resolve_legacy_device_name(preferences, *devices);
}

std::expected<RecordingPreferences, std::string> load_recording_preferences(App& app) {
  return load_recording_preferences(app, app_device_lister(app));
}

std::expected<RecordingPreferences, std::string> load_recording_preferences(App& app, const DeviceLister& list_devices) {
  auto store = open_store(app);
  if (!store) return std::unexpected("Failed to access recording preferences: " + store.error());

  RecordingPreferences preferences;
  auto stored = (*store)->get(store_key);
  if (!stored) {
    LOG_INFO(recording_preferences_log, "No stored preferences found, using defaults");
    preferences = default_recording_preferences(is_release_candidate(app.config()));
  } else {
    try {
      preferences = read_stored(*stored, is_release_candidate(app.config()));
      LOG_INFO(recording_preferences_log, "Loaded recording preferences from store");
    } catch (const RecordError& error) {
      LOG_WARN(recording_preferences_log, "Failed to deserialize preferences: {}, using defaults", error.what());
      // The unreadable value stays in the store: the defaults carry current versions, so the
      // write-back below is skipped.
      preferences = default_recording_preferences(is_release_candidate(app.config()));
    }
  }

  if (!versions_current(preferences)) {
    // The two snapshots hold stored keys only. A confirmed name counts as a change because its
    // version goes from 0 to 1, while a mere unresolved mark does not cause a write.
    auto before = TRY(recording_preferences_to_value(preferences));
    migrate_legacy_device_preferences(preferences, list_devices);
    auto after = TRY(recording_preferences_to_value(preferences));
    if (after != before) {
      // The store puts the old value back itself when the file cannot be written.
      if (auto saved = (*store)->set(store_key, sorted_keys(after)); !saved)
        LOG_WARN(recording_preferences_log, "Could not save migrated device preferences; using them for this session: {}", saved.error());
    }
  }

  // Reached only after every early error return, so a failed load leaves the previously set folder
  // in place.
  saved_recordings_folder(app)->set(preferences.save_folder);
  LOG_INFO(recording_preferences_log, "Loaded recording preferences: save_folder={}, auto_save={}, format={}, mic={}, system={}",
           quoted_text(preferences.save_folder), preferences.auto_save, preferences.file_format,
           device_text(preferences.preferred_mic_device), device_text(preferences.preferred_system_device));
  return preferences;
}

std::expected<void, std::string> write_recording_preferences(App& app, RecordingPreferences preferences,
                                                             bool keep_stored_folder) {
  return write_recording_preferences(app, std::move(preferences), keep_stored_folder, app_device_lister(app));
}

std::expected<void, std::string> write_recording_preferences(App& app, RecordingPreferences preferences,
                                                             bool keep_stored_folder, const DeviceLister& list_devices) {
  LOG_INFO(recording_preferences_log, "Saving recording preferences: save_folder={}, auto_save={}, format={}, mic={}, system={}",
           quoted_text(preferences.save_folder), preferences.auto_save, preferences.file_format,
           device_text(preferences.preferred_mic_device), device_text(preferences.preferred_system_device));
  auto store = open_store(app);
  if (!store) return std::unexpected("Failed to access store: " + store.error());

  // The stored record is read before it is replaced, to carry over its folder and confirmed device
  // versions. If it does not read, nothing is carried over and the caller's folder stands, even
  // with `keep_stored_folder`.
  if (auto value = (*store)->get(store_key)) {
    std::optional<RecordingPreferences> stored;
    try {
      stored = read_stored(*value, is_release_candidate(app.config()));
    } catch (const RecordError& error) {
      LOG_WARN(recording_preferences_log, "The stored recording preferences do not read and are replaced as a whole: {}",
               error.what());
    }
    if (stored) {
      if (keep_stored_folder) preferences.save_folder = stored->save_folder;
      for (int side : {0, 1}) {
        const auto& now = side == 0 ? preferences.preferred_mic_device : preferences.preferred_system_device;
        const auto& before = side == 0 ? stored->preferred_mic_device : stored->preferred_system_device;
        // A caller may send version 0 for a name that was already confirmed. Unchanged "Desk mic"
        // with stored version 1 becomes 1 again, so it is not looked up and cannot become
        // unresolved just because the device is unplugged. A changed name keeps the caller's
        // version.
        if (now == before && stored->device_selection_version[side] == 1)
          preferences.device_selection_version[side] = 1;
      }
    }
  }
  if (preferences.save_folder.empty())
    preferences.save_folder = default_recordings_folder(is_release_candidate(app.config())).native();

  // Must follow the merge, since the merged versions decide whether the devices are listed at all.
  migrate_legacy_device_preferences(preferences, list_devices);
  auto value = recording_preferences_to_value(preferences);
  if (!value) return std::unexpected("Failed to serialize preferences: " + value.error());
  // A failure returns before the folder is created or set, so neither runs ahead of the stored
  // record.
  if (auto saved = (*store)->set(store_key, sorted_keys(*value)); !saved)
    return std::unexpected("Failed to save store to disk: " + saved.error());

  LOG_INFO(recording_preferences_log, "Successfully persisted recording preferences to disk");
  // A folder name nobody checked (a relative one would land in the working folder) is never created.
  if (!acceptable_recordings_folder_name(preferences.save_folder))
    LOG_WARN(recording_preferences_log, "Recordings folder {} is not usable; recordings go to the default folder",
             quoted_text(preferences.save_folder));
  else if (auto error = ensure_recordings_folder(preferences.save_folder))
    LOG_WARN(recording_preferences_log, "Recordings folder {} could not be created: {}", quoted_text(preferences.save_folder),
             platform::os_error_text(error.value()));
  // Set even when the folder was refused or could not be created; those cases only warn, as the
  // record is already stored.
  saved_recordings_folder(app)->set(preferences.save_folder);
  return {};
}

std::expected<void, std::string> save_recording_preferences(App& app, const RecordingPreferences& preferences) {
  // Passing true means the folder in `preferences` is ignored as long as a readable record is
  // stored.
  return write_recording_preferences(app, preferences, true);
}

DeviceChoices check_saved_device_choices(const RecordingPreferences& preferences, DeviceChoices requested) {
  // Relies on the mark set by the device check, so it needs a loaded record. If the unmatched
  // saved name is "Speakers (output)", a request for that name is cleared, while one for "Headset"
  // passes unchanged. The microphone request is never altered here.
  if (preferences.system_choice_unresolved && requested.system_audio && preferences.preferred_system_device &&
      *requested.system_audio == *preferences.preferred_system_device) {
    LOG_WARN(recording_preferences_log, "Saved system-audio device is unavailable; recording the default output instead");
    requested.system_audio.reset();
  }
  return requested;
}

}  // namespace tovrinax::audio
