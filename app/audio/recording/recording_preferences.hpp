// The user's recording choices: one record kept under "preferences" in the settings store
// "recording_preferences.json". No copy lives in memory; every user loads it afresh. Loading
// checks device names saved in an older format ("Name (input)", "Name (output)") against the
// devices present and stores the rewritten names.
#pragma once

#include "audio/audio_device.hpp"
#include "records/record.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::audio {

// Format state of the two saved device names, microphone first: 1 when the name is a present-day
// device name, 0 when it may still be in the older format and is checked at every load and save.
using DeviceSelectionVersion = std::array<std::uint8_t, 2>;

}  // namespace tovrinax::audio

namespace tovrinax {
// Exactly two integers of 0 to 255.
template <>
struct JsonKind<audio::DeviceSelectionVersion> {
  static audio::DeviceSelectionVersion read(const Json& value);
  static Json write(const audio::DeviceSelectionVersion& value) { return Json::array({value[0], value[1]}); }
};
template <>
struct TypeShape<audio::DeviceSelectionVersion> {
  static std::string write(TypeShapes&) { return "[number, number]"; }
};
}  // namespace tovrinax

namespace tovrinax::audio {

// Member initializers are the values of keys missing from a stored record; the default record of
// a first start is `default_recording_preferences()`.
struct RecordingPreferences {
  std::string save_folder;
  bool auto_save = true;
  std::string file_format;
  DeviceSelectionVersion device_selection_version{0, 0};
  std::optional<std::string> preferred_mic_device;
  std::optional<std::string> preferred_system_device;
  std::optional<std::string> meeting_mode_default;  // "online", "in_person" (any text is kept)
  std::optional<std::string> my_name;
  bool echo_guard = true;
  bool save_source_tracks = true;
  bool auto_diarize = true;
  std::optional<std::string> sherpa_device;
  std::optional<std::string> sherpa_hotwords;
  bool record_only = false;

  // Only in the loaded copy, never stored: the names as stored before this load rewrote them, and
  // whether a saved name in the older format matched no present device.
  std::optional<std::string> legacy_mic_device;
  std::optional<std::string> legacy_system_device;
  bool mic_choice_unresolved = false;
  bool system_choice_unresolved = false;
};

constexpr auto record_layout(std::type_identity<RecordingPreferences>) {
  using P = RecordingPreferences;
  return record<P>("RecordingPreferences", field<&P::save_folder>("save_folder"), field<&P::auto_save>("auto_save"),
                   field<&P::file_format>("file_format"),
                   field<&P::device_selection_version>("device_selection_version").defaulted(),
                   field<&P::preferred_mic_device>("preferred_mic_device").defaulted(),
                   field<&P::preferred_system_device>("preferred_system_device").defaulted(),
                   field<&P::meeting_mode_default>("meeting_mode_default").defaulted(),
                   field<&P::my_name>("my_name").defaulted(), field<&P::echo_guard>("echo_guard").defaulted(),
                   field<&P::save_source_tracks>("save_source_tracks").defaulted(),
                   field<&P::auto_diarize>("auto_diarize").defaulted(),
                   field<&P::sherpa_device>("sherpa_device").defaulted(),
                   field<&P::sherpa_hotwords>("sherpa_hotwords").defaulted(),
                   field<&P::record_only>("record_only").defaulted());
}

// The record of a first start: the default recordings folder, audio saved as "mp4", both device
// names current.
RecordingPreferences default_recording_preferences(bool release_candidate);

// The fourteen stored keys in record order; fails when `save_folder` is not UTF-8 text.
std::expected<Json, std::string> recording_preferences_to_value(const RecordingPreferences& preferences);

// The present devices, or why they cannot be listed.
using DeviceLister = std::function<std::expected<std::vector<AudioDevice>, std::string>()>;

// The devices of the app's audio host (an error when the app has none).
DeviceLister app_device_lister(App& app);

// Rewrites or confirms the saved device names whose number is 0, listing the devices only then.
void migrate_legacy_device_preferences(RecordingPreferences& preferences, const DeviceLister& list_devices);
void resolve_legacy_device_name(RecordingPreferences& preferences, const std::vector<AudioDevice>& devices);

// Loads the record (the default one when none is stored or it does not read), migrates older
// device names and stores the result, and caches `save_folder` as the recordings folder.
std::expected<RecordingPreferences, std::string> load_recording_preferences(App& app);
std::expected<RecordingPreferences, std::string> load_recording_preferences(App& app, const DeviceLister& list_devices);

// Stores the record. With `keep_stored_folder` the folder of a readable stored record is kept:
// only the recordings-folder command moves it. A device choice left as stored keeps its stored
// number 1.
std::expected<void, std::string> write_recording_preferences(App& app, RecordingPreferences preferences,
                                                             bool keep_stored_folder);
std::expected<void, std::string> write_recording_preferences(App& app, RecordingPreferences preferences,
                                                             bool keep_stored_folder, const DeviceLister& list_devices);
std::expected<void, std::string> save_recording_preferences(App& app, const RecordingPreferences& preferences);

struct DeviceChoices {
  std::optional<std::string> microphone;
  std::optional<std::string> system_audio;
};

// What a recording start records from: a requested system-audio device that is the saved one
// and could not be matched to a present device becomes the default output.
DeviceChoices check_saved_device_choices(const RecordingPreferences& preferences, DeviceChoices requested);

// `get_recording_preferences`, `set_recording_preferences` and the recordings-folder commands.
void register_recording_preferences_commands(CommandTable& table);

}  // namespace tovrinax::audio
