/*
 * Pins down how stored recording preferences are read, written, migrated and turned into a folder
 * to record into. The plain tests call the conversion, device-name and path functions on values
 * built in memory. The fixture tests run commands and loaders on a headless app and compare up to
 * three views of one change: the command's answer, the JSON held by the store, and the temporary
 * home folder on disk. A load can itself write, because a device check that succeeds is saved
 * back, so the order of loads, saves and reads within a test matters. The later tests cover the
 * folder: the saved path stays as the user set it, while the active path falls back to the default
 * when the saved one is unusable.
 */
#include "audio/recording/recording_preferences.hpp"
#include "audio/recordings_folder.hpp"
#include "core/events.hpp"

#include "platform/desktop/dialogs.hpp"
#include "platform/store.hpp"
#include "testing/fake_audio_host.hpp"
#include "testing/headless_app.hpp"
#include "testing/scoped_env.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tovrinax::audio {
namespace {

namespace fs = std::filesystem;
using tovrinax::testing::ScopedEnv;
using tovrinax::testing::TempDir;

// ---- reading a stored record ----------------------------------------------------------------

TEST(RecordingPreferencesReading, missing_keys_take_their_values_and_required_ones_fail) {
  // Only the three required keys are given, so the values of the other fields come from the
  // defaults. auto_save is false here because a default-constructed record holds true; the
  // expectation therefore shows that the stored value was used.
  auto minimal = read_value<RecordingPreferences>(Json{{"save_folder", "/r"}, {"auto_save", false}, {"file_format", "wav"}});
  EXPECT_EQ(minimal.save_folder, "/r");
  EXPECT_FALSE(minimal.auto_save);
  EXPECT_EQ(minimal.file_format, "wav");
  // The first number belongs to the microphone and the second to system audio; 0 means the saved
  // name has not been checked against the present devices. A record without the key counts as
  // unchecked on both sides, unlike the default record of a first start, which has {1, 1}.
  EXPECT_EQ(minimal.device_selection_version, (DeviceSelectionVersion{0, 0}));
  EXPECT_EQ(minimal.preferred_mic_device, std::nullopt);
  EXPECT_EQ(minimal.preferred_system_device, std::nullopt);
  EXPECT_TRUE(minimal.echo_guard);
  EXPECT_TRUE(minimal.save_source_tracks);
  EXPECT_TRUE(minimal.auto_diarize);
  EXPECT_FALSE(minimal.record_only);

  // The positional form: the first three values are required, later ones may be left off.
  auto positional = read_value<RecordingPreferences>(Json::array({"/r", true, "mp4", {1, 0}, "Mic", nullptr}));
  EXPECT_EQ(positional.device_selection_version, (DeviceSelectionVersion{1, 0}));
  EXPECT_EQ(positional.preferred_mic_device, "Mic");
  // echo_guard is the ninth value and the array stops after six, so this is the default again.
  EXPECT_TRUE(positional.echo_guard);

  // Null means absent for a text that may be missing; unknown keys are skipped.
  auto nulls = read_value<RecordingPreferences>(
      Json{{"save_folder", "/r"}, {"auto_save", true}, {"file_format", "mp4"}, {"my_name", nullptr}, {"theme", "dark"}});
  EXPECT_EQ(nulls.my_name, std::nullopt);

  // A complete, readable record. A row made with the helpers below differs from it in one key, so
  // the error can only come from that key.
  const Json base = {{"save_folder", "/r"}, {"auto_save", true}, {"file_format", "mp4"}};
  auto with = [&](const char* key, Json value) {
    Json record = base;
    record[key] = std::move(value);
    return record;
  };
  auto without = [&](const char* key) {
    Json record = base;
    record.erase(key);
    return record;
  };
  struct Refused {
    Json stored;
    std::string error;
  };
  // Null is refused for required texts, for switches and for the version pair, although it is
  // accepted for optional texts. The version numbers must fit 0 to 255, hence the rows with 300
  // and -1, and the pair must have exactly two entries. The positional form with two values fails
  // because the third required one is missing.
  const std::vector<Refused> refused = {
      {without("save_folder"), "missing field `save_folder`"},
      {without("auto_save"), "missing field `auto_save`"},
      {without("file_format"), "missing field `file_format`"},
      {with("save_folder", nullptr), "invalid type: null, expected a string"},
      {with("auto_save", nullptr), "invalid type: null, expected a boolean"},
      {with("echo_guard", nullptr), "invalid type: null, expected a boolean"},
      {with("record_only", "yes"), "invalid type: string \"yes\", expected a boolean"},
      {with("my_name", 7), "invalid type: integer `7`, expected a string"},
      {with("device_selection_version", nullptr), "invalid type: null, expected a sequence"},
      {with("device_selection_version", {1}), "invalid length 1, expected an array of length 2"},
      {with("device_selection_version", {1, 2, 3}), "invalid length 3, expected an array of length 2"},
      {with("device_selection_version", {1, 300}), "invalid value: integer `300`, expected u8"},
      {with("device_selection_version", {-1, 0}), "invalid value: integer `-1`, expected u8"},
      {Json::array({"/r", true}), "invalid length 2, expected struct RecordingPreferences with 14 elements"},
      {Json("prefs"), "invalid type: string \"prefs\", expected struct RecordingPreferences"},
  };
  for (const auto& [stored, error] : refused) {
    try {
      (void)read_value<RecordingPreferences>(stored);
      // Reached only when nothing was thrown. Without it, a record that is wrongly accepted would
      // pass its row unnoticed.
      ADD_FAILURE() << "read: " << write_json(stored);
    } catch (const RecordError& failure) {
      EXPECT_EQ(failure.what(), error) << write_json(stored);
    }
  }
  // The first fourteen values fit their fields, so the surplus fifteenth is the only reason to
  // refuse the array.
  Json fifteen = Json::array({"/r", true, "mp4", {1, 1}, nullptr, nullptr, nullptr, nullptr, true, true, true, nullptr,
                              nullptr, false, 1});
  EXPECT_THROW((void)read_value<RecordingPreferences>(fifteen), RecordError);
}

// Compares the written text rather than the JSON value, because the order of the keys is part of
// what is checked.
TEST(RecordingPreferencesReading, written_with_all_fourteen_keys_in_record_order) {
  RecordingPreferences preferences;
  preferences.save_folder = "/r";
  preferences.file_format = "mp4";
  preferences.device_selection_version = {1, 0};
  preferences.my_name = "Lin";
  // The older name is kept in memory only: it is set here, yet none of the keys in the expected
  // text carries it.
  preferences.legacy_mic_device = "never written";
  EXPECT_EQ(write_json(recording_preferences_to_value(preferences).value()),
            R"({"save_folder":"/r","auto_save":true,"file_format":"mp4","device_selection_version":[1,0],)"
            R"("preferred_mic_device":null,"preferred_system_device":null,"meeting_mode_default":null,)"
            R"("my_name":"Lin","echo_guard":true,"save_source_tracks":true,"auto_diarize":true,)"
            R"("sherpa_device":null,"sherpa_hotwords":null,"record_only":false})");
  // The byte 0xff occurs in no valid UTF-8 text, so the conversion must return an error instead of
  // a record with a damaged path.
  preferences.save_folder = "/r/\xff";
  EXPECT_EQ(recording_preferences_to_value(preferences).error(), "path contains invalid UTF-8 characters");
}

// ---- device names of the older format --------------------------------------------------------

std::vector<AudioDevice> devices(std::vector<std::string> inputs, std::vector<std::string> outputs) {
  // Outputs go into the list before inputs, whatever the argument order, so a lookup has to go by
  // device_type and not by position.
  std::vector<AudioDevice> list;
  for (auto& name : outputs) list.push_back({.name = name, .label = {}, .device_type = AudioDeviceType::Output, .is_default = false});
  for (auto& name : inputs) list.push_back({.name = name, .label = {}, .device_type = AudioDeviceType::Input, .is_default = false});
  return list;
}

// The two sides are settled separately. A saved name found among the devices of its own direction
// is kept; one found only after dropping " (input)" or " (output)" is replaced, and the old text
// moves to the legacy field. Both outcomes, and having no saved name, set that side's number to 1.
// Otherwise the name and the 0 stay and the unresolved flag is raised. So "A (input)" with an
// input "A" becomes "A", but with only an output "A" it stays as it was.
TEST(LegacyDeviceNames, rewritten_confirmed_or_left_unresolved) {
  using Names = std::optional<std::string>;
  // In a row, {} for a name is nullopt, meaning no name was saved. That differs from the empty
  // text in the bare-suffix row, where removing the suffix leaves "" and a device with that very
  // name is present.
  struct Case {
    std::string what;
    Names mic, system;
    DeviceSelectionVersion version;
    std::vector<AudioDevice> present;
    // after
    Names mic_after, system_after;
    DeviceSelectionVersion version_after;
    Names legacy_mic, legacy_system;
    bool mic_unresolved, system_unresolved;
  };
  const std::vector<Case> cases = {
      {"nothing saved", {}, {}, {0, 0}, {}, {}, {}, {1, 1}, {}, {}, false, false},
      {"present-day names", "Mic", "Speakers", {0, 0}, devices({"Mic"}, {"Speakers"}),
       "Mic", "Speakers", {1, 1}, {}, {}, false, false},
      {"suffixes of present devices", "A (input)", "B (output)", {0, 0}, devices({"A"}, {"B"}),
       "A", "B", {1, 1}, "A (input)", "B (output)", false, false},
      {"microphone name only an output has", "A (input)", {}, {0, 0}, devices({}, {"A"}),
       "A (input)", {}, {0, 1}, {}, {}, true, false},
      {"system suffix without its parenthesis", {}, "B (output", {0, 0}, devices({}, {"B"}),
       {}, "B (output", {1, 0}, {}, {}, false, true},
      {"a name that matches nothing", "Gone", {}, {0, 0}, devices({"Mic"}, {}), "Gone", {}, {0, 1}, {}, {}, true, false},
      {"no devices at all", "A (input)", {}, {0, 0}, {}, "A (input)", {}, {0, 1}, {}, {}, true, false},
      {"bare suffix", " (input)", {}, {0, 0}, devices({""}, {}), "", {}, {1, 1}, " (input)", {}, false, false},
      {"a current side is not checked", "Gone", "B (output)", {1, 0}, devices({}, {"B"}),
       "Gone", "B", {1, 1}, {}, "B (output)", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingPreferences preferences;
    preferences.preferred_mic_device = c.mic;
    preferences.preferred_system_device = c.system;
    preferences.device_selection_version = c.version;
    // Takes the device list itself, so an empty vector means that the listing worked and found
    // nothing. A listing that failed is the business of migrate_legacy_device_preferences, tested
    // next.
    resolve_legacy_device_name(preferences, c.present);
    EXPECT_EQ(preferences.preferred_mic_device, c.mic_after);
    EXPECT_EQ(preferences.preferred_system_device, c.system_after);
    EXPECT_EQ(preferences.device_selection_version, c.version_after);
    EXPECT_EQ(preferences.legacy_mic_device, c.legacy_mic);
    EXPECT_EQ(preferences.legacy_system_device, c.legacy_system);
    EXPECT_EQ(preferences.mic_choice_unresolved, c.mic_unresolved);
    EXPECT_EQ(preferences.system_choice_unresolved, c.system_unresolved);
  }
}

// When the devices cannot be listed, nothing is decided: names and version numbers stay, so a
// later load can try again. Only a side still at 0 is flagged; {1, 0} leaves the microphone alone
// and marks system audio as unresolved.
TEST(LegacyDeviceNames, without_a_device_list_saved_names_of_unchecked_sides_are_unresolved) {
  // Counts the calls across all records of this test, which is how the last check can tell that a
  // listing was skipped.
  int listings = 0;
  DeviceLister failing = [&]() -> std::expected<std::vector<AudioDevice>, std::string> {
    ++listings;
    return std::unexpected(std::string("Connection refused"));
  };
  for (auto [version, mic_unresolved, system_unresolved] :
       std::vector<std::tuple<DeviceSelectionVersion, bool, bool>>{{{0, 0}, true, true}, {{1, 0}, false, true}}) {
    RecordingPreferences preferences;
    preferences.preferred_mic_device = "A (input)";
    preferences.preferred_system_device = "B (output)";
    preferences.device_selection_version = version;
    migrate_legacy_device_preferences(preferences, failing);
    EXPECT_EQ(preferences.mic_choice_unresolved, mic_unresolved);
    EXPECT_EQ(preferences.system_choice_unresolved, system_unresolved);
    EXPECT_EQ(preferences.preferred_mic_device, "A (input)");
    EXPECT_EQ(preferences.device_selection_version, version);
  }
  // The two records above asked for the devices once each, so the count must still be 2 after this
  // one.
  RecordingPreferences current;
  current.device_selection_version = {1, 1};
  migrate_legacy_device_preferences(current, failing);
  EXPECT_EQ(listings, 2);  // a record with both names current never asks for the devices
}

// The second argument is the choice about to be used: microphone, then system audio. A system
// choice that equals the unresolved saved name turns into nullopt, while a different name passes
// through, as "Other" does. The microphone passes through even when its own flag is set.
TEST(SavedDeviceChoices, only_an_unresolved_saved_system_device_gives_way_to_the_default_output) {
  RecordingPreferences preferences;
  preferences.preferred_mic_device = "Old Mic";
  preferences.preferred_system_device = "Old Speakers";
  preferences.mic_choice_unresolved = true;
  preferences.system_choice_unresolved = true;
  auto same = check_saved_device_choices(preferences, {"Old Mic", "Old Speakers"});
  EXPECT_EQ(same.microphone, "Old Mic");
  EXPECT_EQ(same.system_audio, std::nullopt);
  EXPECT_EQ(check_saved_device_choices(preferences, {"Old Mic", "Other"}).system_audio, "Other");
  EXPECT_EQ(check_saved_device_choices(preferences, {std::nullopt, std::nullopt}).system_audio, std::nullopt);
  // The same choice as in the first call; only the flag differs, so the flag and not the name
  // decides.
  preferences.system_choice_unresolved = false;
  EXPECT_EQ(check_saved_device_choices(preferences, {"Old Mic", "Old Speakers"}).system_audio, "Old Speakers");
}

// ---- the store and the commands --------------------------------------------------------------

// A headless app in a home folder of its own (with a Music folder), its store and a fake sound
// server with one microphone "A" and one output "B".
class RecordingPreferencesStore : public ::testing::Test {
 protected:
  // Runs after the members below are set up, so the app already starts with the temporary home in
  // its environment. The Music folder has to exist, or the default recordings folder would fall
  // back to Documents or the home folder and default_folder() would no longer match.
  RecordingPreferencesStore() {
    fs::create_directories(home.path() / "Music");
    app = tovrinax::testing::make_test_app();
    register_recording_preferences_commands(app->commands());
    host->set_devices({.outputs = {tovrinax::testing::fake_device("B", true)},
                       .inputs = {tovrinax::testing::fake_device("A", false)},
                       .default_input = {},
                       .default_output = {}});
    // The fakes are registered under their interface types, while the fixture keeps pointers to
    // the concrete ones, to prepare answers and to read back what was asked of them.
    app->state().manage<platform::AudioHost>(host);
    app->state().manage<platform::FileChooser>(chooser);
    app->state().manage<platform::Opener>(opener);
  }
  // A destructor body runs before the members are destroyed, so the runtime stops while the
  // temporary home, the environment and the log capture are still in place.
  ~RecordingPreferencesStore() override {
    app->runtime().stop();
  }

  // Spelled out here instead of calling default_recordings_folder, so a changed default shows up
  // as a failing test.
  fs::path default_folder() const { return home.path() / "Music" / "tovrinax-recordings"; }
  std::shared_ptr<platform::SettingsStore> store() {
    return app->stores().value()->open("recording_preferences.json").value();
  }
  // Asks the store and not the file, which is why it still answers after break_store_folder. It
  // gives nullopt when there is no record.
  std::optional<Json> stored() { return store()->get("preferences"); }
  // Writes the JSON without passing it through the preferences reader, so tests can plant
  // incomplete or unusable records. The ASSERT only leaves this helper on failure; the calling
  // test goes on.
  void store_record(Json record) { ASSERT_TRUE(store()->set("preferences", std::move(record))); }
  CommandResult call(std::string name, Json args = Json::object()) { return tovrinax::testing::call(*app, std::move(name), std::move(args)); }
  // On an error the failure is recorded here and a null value is returned, so the caller can
  // continue. Commands without a result answer null as well, so it is this EXPECT that tells the
  // two apart. The name is copied into the call because the message needs it afterwards.
  Json ok(std::string name, Json args = Json::object()) {
    auto answer = call(name, std::move(args));
    EXPECT_TRUE(answer) << name << ": " << answer.error();
    return answer.value_or(Json());
  }
  // A readable record with both device numbers current, so loading it needs no device listing. The
  // given fields replace or extend the base. The folder "Rec" is only named here, not created.
  Json record(Json fields = Json::object()) {
    Json preferences = {{"save_folder", (home.path() / "Rec").string()}, {"auto_save", true}, {"file_format", "mp4"},
                        {"device_selection_version", {1, 1}}};
    for (const auto& [key, value] : fields.items()) preferences[key] = value;
    return preferences;
  }
  // Searches everything captured since the fixture was built, so a message from an earlier step of
  // the same test matches too.
  bool logged(const std::string& text) const { return log.text().find(text) != std::string::npos; }
  // Stands the store's folder aside, so the next write of the store fails while what it holds
  // stays readable.
  void break_store_folder() {
    // A plain file takes the folder's name, so the folder cannot simply be created again by the
    // next write. Store the record first: its file moves away together with the folder.
    fs::path folder = app->stores().value()->folder();
    fs::rename(folder, folder.string() + ".aside");
    std::ofstream(folder) << "not a folder";
  }

  // The order of these members matters. They are initialised from top to bottom and the
  // environment entries use home.path(), so home comes first. Destruction runs the other way, so
  // the app is gone before the environment entries and the temporary folder.
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  // With this variable unset, the user's folder settings are looked up in .config below the
  // temporary home, so the settings of whoever runs the tests have no effect.
  ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv data_env{"XDG_DATA_HOME", (home.path() / "data").string()};
  tovrinax::testing::CapturedLog log;
  std::shared_ptr<App> app;
  std::shared_ptr<tovrinax::testing::FakeAudioHost> host = std::make_shared<tovrinax::testing::FakeAudioHost>();
  std::shared_ptr<platform::HeadlessFileChooser> chooser = std::make_shared<platform::HeadlessFileChooser>();
  std::shared_ptr<platform::RecordingOpener> opener = std::make_shared<platform::RecordingOpener>();
};

// A fresh record starts at [1,1] because it holds no names from the older format. That is also why
// no device listing may happen here.
TEST_F(RecordingPreferencesStore, a_first_start_gets_the_default_record_and_stores_nothing) {
  Json answer = ok("get_recording_preferences");
  EXPECT_EQ(write_json(answer),
            R"({"save_folder":)" + write_json(Json(default_folder().string())) +
                R"(,"auto_save":true,"file_format":"mp4","device_selection_version":[1,1],)"
                R"("preferred_mic_device":null,"preferred_system_device":null,"meeting_mode_default":null,)"
                R"("my_name":null,"echo_guard":true,"save_source_tracks":true,"auto_diarize":true,)"
                R"("sherpa_device":null,"sherpa_hotwords":null,"record_only":false})");
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(host->listings(), 0);
  EXPECT_FALSE(fs::exists(default_folder()));  // nothing is created by reading
}

TEST_F(RecordingPreferencesStore, a_record_from_before_device_checks_is_checked_once_and_stored) {
  const Json minimal = {{"save_folder", (home.path() / "Rec").string()}, {"auto_save", true}, {"file_format", "mp4"}};
  store_record(minimal);
  // With the listing failing, the record stays at {0, 0} and must not be written back, or the
  // check would be lost for later loads.
  host->fail_listing("Connection refused");
  auto loaded = load_recording_preferences(*app);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->device_selection_version, (DeviceSelectionVersion{0, 0}));
  EXPECT_EQ(stored(), minimal);  // nothing written while the devices cannot be listed

  // This also ends the failure set above. An empty device list is enough to settle the record,
  // because it has no saved names to look for.
  host->set_devices({});
  loaded = load_recording_preferences(*app);
  EXPECT_EQ(loaded->device_selection_version, (DeviceSelectionVersion{1, 1}));
  Json after = stored().value();
  EXPECT_EQ(after["device_selection_version"], Json::array({1, 1}));
  // The planted record had three keys. Storing the result of the check writes the complete record,
  // not just the new version numbers.
  EXPECT_EQ(after.size(), 14u);
  std::vector<std::string> keys;
  for (const auto& [key, _] : after.items()) keys.push_back(key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));  // stored in alphabetical order

  // Taken as a baseline because the loads above have already counted listings.
  int listings = host->listings();
  (void)load_recording_preferences(*app);
  EXPECT_EQ(host->listings(), listings);  // now current: no more device checks
}

// One side can be settled while the other stays open. "A (input)" matches the input "A" and gets
// 1, whereas "A (output)" would need an output "A", but the only output is "B", so it keeps 0. The
// stored pair is therefore [1,0].
TEST_F(RecordingPreferencesStore, an_older_device_name_is_rewritten_in_the_store) {
  store_record(record({{"preferred_mic_device", "A (input)"},
                       {"preferred_system_device", "A (output)"},
                       {"device_selection_version", {0, 0}}}));
  auto loaded = load_recording_preferences(*app);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->preferred_mic_device, "A");
  EXPECT_EQ(loaded->legacy_mic_device, "A (input)");
  // "A" is no output: the system-audio side stays as saved, to be checked again next time.
  EXPECT_EQ(loaded->preferred_system_device, "A (output)");
  EXPECT_TRUE(loaded->system_choice_unresolved);
  EXPECT_EQ(stored()->at("preferred_mic_device"), "A");
  EXPECT_EQ(stored()->at("preferred_system_device"), "A (output)");
  EXPECT_EQ(stored()->at("device_selection_version"), Json::array({1, 0}));

  // The microphone is at 1 now and is not looked at again, so no legacy name is reported this
  // time. The unresolved flag is not part of the stored record; it is worked out anew because the
  // system side is still at 0.
  auto again = load_recording_preferences(*app);
  EXPECT_EQ(again->legacy_mic_device, std::nullopt);  // already rewritten
  EXPECT_TRUE(again->system_choice_unresolved);
}

// Loading still succeeds: the caller gets a full default record, and the problem shows only in the
// log. The stored text must stay untouched by the load.
TEST_F(RecordingPreferencesStore, an_unreadable_record_gives_the_defaults_and_stays_until_the_next_save) {
  Json no_format = record();
  no_format.erase("file_format");
  store_record(no_format);
  auto loaded = load_recording_preferences(*app);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->file_format, "mp4");
  EXPECT_EQ(loaded->save_folder, default_folder().string());
  EXPECT_EQ(loaded->device_selection_version, (DeviceSelectionVersion{1, 1}));
  EXPECT_EQ(stored(), no_format);
  EXPECT_TRUE(logged("Failed to deserialize preferences: missing field `file_format`, using defaults"));

  // The next save replaces it, keeping neither its folder nor its numbers.
  ASSERT_EQ(ok("set_recording_preferences", {{"preferences", record({{"save_folder", (home.path() / "elsewhere").string()}})}}),
            Json(nullptr));
  // With a readable record the stored folder would win over the one sent. Here the old record
  // named "Rec" but could not be read, so the sent "elsewhere" is taken.
  EXPECT_EQ(stored()->at("save_folder"), (home.path() / "elsewhere").string());
}

// The command does not take the argument as it stands. The folder comes from the stored record,
// since it has a command of its own, and for each side whose device name is unchanged the stored
// number is kept. The microphone is "A" before and after, so the sent 0 is dropped in favour of
// the stored 1.
TEST_F(RecordingPreferencesStore, the_set_command_keeps_the_stored_folder_and_unchanged_device_numbers) {
  store_record(record({{"preferred_mic_device", "A"}, {"device_selection_version", {1, 1}}}));
  Json sent = record({{"save_folder", (home.path() / "moved").string()},
                      {"preferred_mic_device", "A"},
                      {"device_selection_version", {0, 1}},
                      {"record_only", true},
                      {"meeting_mode_default", "in_person"}});
  ASSERT_EQ(ok("set_recording_preferences", {{"preferences", sent}}), Json(nullptr));
  Json now = ok("get_recording_preferences");
  EXPECT_EQ(now["save_folder"], (home.path() / "Rec").string());
  EXPECT_EQ(now["device_selection_version"], Json::array({1, 1}));
  EXPECT_EQ(now["record_only"], true);
  EXPECT_EQ(now["meeting_mode_default"], "in_person");
  EXPECT_TRUE(fs::is_directory(home.path() / "Rec"));  // the saved folder is made when missing

  // A changed choice keeps the number the page sent (and a present device confirms it).
  sent["preferred_mic_device"] = "Gone";
  // The microphone changes from "A" to "Gone", so the sent 0 replaces the stored 1 and a later
  // load will check the new name. System audio is unchanged and keeps its 1.
  sent["device_selection_version"] = {0, 1};
  ASSERT_TRUE(call("set_recording_preferences", {{"preferences", sent}}));
  EXPECT_EQ(stored()->at("device_selection_version"), Json::array({0, 1}));
}

// An empty folder is replaced before saving, so the store holds the full default path and not an
// empty text.
TEST_F(RecordingPreferencesStore, without_a_stored_record_the_given_folder_is_stored_and_empty_means_the_default) {
  ASSERT_TRUE(call("set_recording_preferences", {{"preferences", record({{"save_folder", ""}})}}));
  EXPECT_EQ(stored()->at("save_folder"), default_folder().string());
  EXPECT_EQ(recordings_folder(*app), default_folder());

  // Needed to get back to the state without a record. Otherwise the default folder saved above
  // would be kept and "Given" ignored.
  ASSERT_TRUE(store()->erase("preferences"));
  ASSERT_TRUE(call("set_recording_preferences", {{"preferences", record({{"save_folder", (home.path() / "Given").string()}})}}));
  EXPECT_EQ(stored()->at("save_folder"), (home.path() / "Given").string());
  EXPECT_EQ(recordings_folder(*app), home.path() / "Given");

  // A record stored empty by an older version loads as the default folder too.
  store_record(record({{"save_folder", ""}}));
  EXPECT_EQ(ok("get_recording_preferences")["save_folder"], default_folder().string());
  EXPECT_EQ(recordings_folder(*app), default_folder());
}

// The reader's own message follows a prefix that names the argument and the command. The store
// must stay without a record, so no default is saved in place of the refused one.
TEST_F(RecordingPreferencesStore, an_argument_that_is_no_record_is_refused_before_anything_is_saved) {
  Json sent = record();
  sent.erase("auto_save");
  auto answer = call("set_recording_preferences", {{"preferences", sent}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "invalid args `preferences` for command `set_recording_preferences`: missing field `auto_save`");
  EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(RecordingPreferencesStore, a_store_that_cannot_be_written_leaves_the_record_as_it_was) {
  store_record(record({{"my_name", "Lin"}}));
  Json before = ok("get_recording_preferences");
  break_store_folder();
  auto answer = call("set_recording_preferences", {{"preferences", record({{"my_name", "Mei"}})}});
  ASSERT_FALSE(answer);
  // Only the start is compared, because the rest is the reason given by the system.
  EXPECT_TRUE(answer.error().starts_with("無法儲存錄音偏好設定：Failed to save store to disk: "))
      << answer.error();
  // The store answers from what it holds, so a new value left there after the failed write would
  // appear here as "Mei".
  EXPECT_EQ(ok("get_recording_preferences"), before);
}

// Unlike a failed save command, a failed write during loading is no error for the caller. The
// loaded record has the rewritten name "A", the store keeps "A (input)", and the log has a
// warning.
TEST_F(RecordingPreferencesStore, a_migration_that_cannot_be_stored_is_used_for_the_session) {
  store_record(record({{"preferred_mic_device", "A (input)"}, {"device_selection_version", {0, 1}}}));
  (void)store()->get("preferences");
  break_store_folder();
  auto loaded = load_recording_preferences(*app);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->preferred_mic_device, "A");
  EXPECT_EQ(stored()->at("preferred_mic_device"), "A (input)");
  EXPECT_TRUE(logged("Could not save migrated device preferences; using them for this session: "));
}

// ---- the recordings folder -------------------------------------------------------------------

TEST(RecordingsFolderPaths, spellings_of_one_folder) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"/home/lin/Music/rec", "/home/lin/Music/rec/", true},
      {"/home/lin/Music/rec", "/home//lin/./Music/rec//", true},
      {"/home/lin/Music/rec", "/home/lin/music/rec", false},  // letter case counts
      {"/home/lin/Music/rec", "/home/lin/Music/other/../rec", false},
      {"/home/lin/Music/rec", "home/lin/Music/rec", false},
      {"./rec", "./rec/", true},
      {"./rec", "rec", false},  // a leading "." is kept
      {"", "/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_recordings_path(c.a, c.b), c.same) << c.a << " | " << c.b;
}

// Starts with an empty home and adds one better candidate at a time, so each expectation shows the
// next step of the fallback.
TEST(DefaultRecordingsFolder, music_else_documents_else_home) {
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};
  EXPECT_EQ(default_recordings_folder(false), home.path() / "tovrinax-recordings");
  fs::create_directories(home.path() / "Documents");
  EXPECT_EQ(default_recordings_folder(false), home.path() / "Documents" / "tovrinax-recordings");
  fs::create_directories(home.path() / "Musik");
  fs::create_directories(home.path() / ".config");
  // "Musik" is found through this entry, with $HOME expanded, and not by its name. The temporary
  // stream closes at the end of the statement, so the text is on disk before the next call reads
  // it.
  std::ofstream(home.path() / ".config" / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";
  EXPECT_EQ(default_recordings_folder(false), home.path() / "Musik" / "tovrinax-recordings");
  // The flag changes only the last part of the name; the parent folder is chosen the same way.
  EXPECT_EQ(default_recordings_folder(true), home.path() / "Musik" / "tovrinax-rc-recordings");
  EXPECT_FALSE(fs::exists(home.path() / "Musik" / "tovrinax-recordings"));
}

TEST_F(RecordingPreferencesStore, set_recordings_folder_trims_checks_and_stores_the_folder) {
  fs::path chosen = home.path() / "x";
  // Leading and trailing white space is removed, including the wide space U+3000 common in Chinese
  // and Japanese text. The answer and the store both hold the trimmed path.
  Json answer = ok("set_recordings_folder", {{"path", "  " + chosen.string() + " \u3000"}});
  EXPECT_EQ(answer, (Json{{"path", chosen.string()},
                          {"default_path", default_folder().string()},
                          {"is_default", false},
                          {"active_path", chosen.string()}}));
  EXPECT_EQ(stored()->at("save_folder"), chosen.string());
  EXPECT_EQ(recordings_folder(*app), chosen);
  // Both the chosen and the default folder count as places with recordings, the chosen one first.
  // When they are the same folder it is listed once, as the end of this test shows.
  EXPECT_EQ(all_recording_roots(*app), (std::vector<fs::path>{chosen, default_folder()}));
  EXPECT_EQ(ok("get_recordings_folder"), answer);
  // The probe file is gone again.
  EXPECT_TRUE(fs::is_empty(chosen));

  // null, an empty text and white space all go back to the default folder.
  for (Json reset : {Json(nullptr), Json(""), Json(" \t ")}) {
    // Each round first moves away from the default, so the reset that follows has something to
    // change.
    ASSERT_TRUE(call("set_recordings_folder", {{"path", chosen.string()}}));
    Json back = ok("set_recordings_folder", {{"path", reset}});
    EXPECT_EQ(back["path"], default_folder().string()) << reset;
    EXPECT_EQ(back["is_default"], true);
    EXPECT_EQ(back["active_path"], default_folder().string());
    EXPECT_EQ(stored()->at("save_folder"), default_folder().string());
  }
  ASSERT_TRUE(call("set_recordings_folder", {{"path", chosen.string()}}));
  EXPECT_EQ(ok("set_recordings_folder")["is_default"], true);  // a missing path counts as null
  EXPECT_EQ(all_recording_roots(*app), std::vector<fs::path>{default_folder()});
}

// The reasons in the user's language, as they appear in refusals and in the fallback event. This
// one goes with the kind notAFolder, the next one with noPermission.
constexpr std::string_view file_in_the_way = "已經有同名的檔案，沒辦法當作資料夾使用。請換一個資料夾。";
constexpr std::string_view not_allowed = "Mirola 沒有權限寫入那裡。請換一個資料夾，或讓 Mirola 可以存取這個資料夾。";

TEST_F(RecordingPreferencesStore, set_recordings_folder_refuses_what_cannot_hold_recordings) {
  // Saves a good folder first, so that after each refusal the store can be seen to hold it still.
  ASSERT_TRUE(call("set_recordings_folder", {{"path", (home.path() / "kept").string()}}));
  std::ofstream(home.path() / "a-file") << "x";
  struct Case {
    std::string path;
    std::string error_start;
  };
  // Relative paths are refused, and "~" is not expanded. "a-file/below" fails because its parent
  // is a plain file. "/proc" is an existing folder in which no file can be created. The last row
  // holds U+0085, a control character that UTF-8 writes as the two bytes c2 85, so looking only
  // for bytes below 0x20 would let it pass.
  const std::vector<Case> cases = {
      {"Rec", "請選擇完整的資料夾路徑"},
      {"~/Rec", "請選擇完整的資料夾路徑"},
      {"./Rec", "請選擇完整的資料夾路徑"},
      // The reason in the user's words, with its kind before it: never the system's English.
      {(home.path() / "a-file").string(),
       "notAFolder|無法建立資料夾：" + (home.path() / "a-file").string() + "（" + std::string(file_in_the_way) + "）"},
      {(home.path() / "a-file" / "below").string(),
       "notAFolder|無法建立資料夾：" + (home.path() / "a-file" / "below").string() + "（" + std::string(file_in_the_way) + "）"},
      // There, but it takes no file: the system's "no such file" is no folder missing.
      {"/proc", "noPermission|資料夾無法寫入：/proc（" + std::string(not_allowed) + "）"},
      {(home.path() / "a\nfile '/etc/passwd'").string(), "資料夾名稱不可包含控制字元"},
      {(home.path() / "tab\there").string(), "資料夾名稱不可包含控制字元"},
      {(home.path() / "next\xc2\x85line").string(), "資料夾名稱不可包含控制字元"},
  };
  for (const auto& c : cases) {
    auto answer = call("set_recordings_folder", {{"path", c.path}});
    ASSERT_FALSE(answer) << c.path;
    // The message may carry its kind in front, separated by "|", so the expected text may stand at
    // the very start or right after that sign.
    EXPECT_TRUE(answer.error().starts_with(c.error_start) || answer.error().find("|" + c.error_start) != std::string::npos)
        << answer.error();
    EXPECT_EQ(answer.error().find("os error"), std::string::npos) << answer.error();
    EXPECT_EQ(stored()->at("save_folder"), (home.path() / "kept").string());
  }
  // This is where "~/Rec" would have landed if the tilde had been expanded.
  EXPECT_FALSE(fs::exists(home.path() / "Rec"));
}

// The path is saved exactly as it was given, and only the comparison with the default ignores the
// spelling. A spelling of the default adds no second root, while one that differs in letter case
// is another folder and gives two.
TEST_F(RecordingPreferencesStore, the_default_folder_in_another_spelling_is_the_default) {
  for (const auto& [spelling, is_default] : std::vector<std::pair<std::string, bool>>{
           {default_folder().string() + "/", true},
           {(home.path() / "Music" / "." / "tovrinax-recordings").string(), true},
           {(home.path() / "Music" / "Tovrinax-Recordings").string(), false}}) {
    Json answer = ok("set_recordings_folder", {{"path", spelling}});
    EXPECT_EQ(answer["path"], spelling);
    EXPECT_EQ(answer["is_default"], is_default) << spelling;
    EXPECT_EQ(all_recording_roots(*app).size(), is_default ? 1u : 2u) << spelling;
  }
}

TEST_F(RecordingPreferencesStore, a_saved_folder_that_cannot_be_used_gives_way_to_the_default) {
  std::ofstream(home.path() / "a-file") << "x";
  // Put into the store directly, because set_recordings_folder would refuse this path.
  store_record(record({{"save_folder", (home.path() / "a-file").string()}}));
  Json info = ok("get_recordings_folder");
  EXPECT_EQ(info["path"], (home.path() / "a-file").string());
  EXPECT_EQ(info["active_path"], default_folder().string());
  EXPECT_TRUE(logged("Recordings folder " + (home.path() / "a-file").string() + " unusable ("));

  // Whatever wrote the file: a relative folder (which would land in the working folder, or above
  // it) and a name with a line break are passed over, and never created, not even by a save.
  for (const std::string& saved : std::vector<std::string>{"-relative-rec", "../../escaped-rec", (home.path() / "line\nbreak").string()}) {
    store_record(record({{"save_folder", saved}}));
    EXPECT_EQ(ok("get_recordings_folder")["active_path"], default_folder().string()) << saved;
    // The record sent here names "Rec", but the stored folder wins, so the unusable path stays in
    // the store. Saving normally creates the folder, which must not happen for these paths.
    ASSERT_EQ(ok("set_recording_preferences", {{"preferences", record()}}), Json(nullptr));
    EXPECT_EQ(stored()->at("save_folder"), saved);
    // fs::absolute resolves a relative name against the working folder, the place where a careless
    // create would have put it.
    EXPECT_FALSE(fs::exists(fs::absolute(saved))) << saved;
  }

  store_record(record({{"save_folder", (home.path() / "a-file" / "below").string()}}));
  // Opening does not fall back to the default: the user asked to see the saved folder, so an error
  // is returned and nothing is passed to the opener.
  auto answer = call("open_recordings_folder");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "notAFolder|無法建立資料夾：" + std::string(file_in_the_way));
  EXPECT_TRUE(opener->opened().empty());
}

// An import whose saved folder cannot be used goes to the default folder, and says where and why
// (the pages show it); one whose folder can be used says nothing.
TEST_F(RecordingPreferencesStore, an_import_that_goes_to_the_default_folder_says_so) {
  std::vector<Json> told;
  // The payloads are read straight after the calls below, so the event has to be delivered before
  // recordings_folder_for_import returns.
  app->events().listen("recordings-folder-fallback", [&](const Json& payload) { told.push_back(payload); });
  const fs::path usable = home.path() / "Rec";
  // Sets the folder without the checks of the set_recordings_folder command, which would refuse
  // the unusable ones used further down. "Rec" does not exist yet at this point and still counts
  // as usable.
  saved_recordings_folder(*app)->set(usable);
  EXPECT_EQ(recordings_folder_for_import(*app), usable);
  EXPECT_TRUE(told.empty());

  std::ofstream(home.path() / "a-file") << "x";
  saved_recordings_folder(*app)->set(home.path() / "a-file");
  EXPECT_EQ(recordings_folder_for_import(*app), default_folder());
  // An ASSERT, because the next check reads told[0] and must not run on an empty list.
  ASSERT_EQ(told.size(), 1u);
  // The reason comes without the "notAFolder|" kind that the command errors carry in front.
  EXPECT_EQ(told[0], (Json{{"savedFolder", (home.path() / "a-file").string()},
                           {"reason", std::string(file_in_the_way)},
                           {"folder", default_folder().string()},
                           {"use", "import"}}));

  // A folder that is there but takes no file is passed over as one Mirola may not write to.
  saved_recordings_folder(*app)->set("/proc");
  EXPECT_EQ(recordings_folder_for_import(*app), default_folder());
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1]["reason"], std::string(not_allowed));
}

TEST_F(RecordingPreferencesStore, open_recordings_folder_makes_and_shows_the_saved_folder) {
  // The record only names "Rec". The folder has to be created by the command before it is shown.
  store_record(record());
  ASSERT_EQ(ok("open_recordings_folder"), Json(nullptr));
  EXPECT_TRUE(fs::is_directory(home.path() / "Rec"));
  EXPECT_EQ(opener->opened(), std::vector<fs::path>{home.path() / "Rec"});
}

TEST_F(RecordingPreferencesStore, the_folder_picker_starts_in_the_active_folder_and_saves_nothing) {
  // One answer is prepared and the first pick uses it up, so the second pick behaves as if the
  // user had cancelled.
  chooser->set_next_answer(home.path() / "picked");
  EXPECT_EQ(ok("pick_recordings_folder"), (home.path() / "picked").string());
  EXPECT_EQ(ok("pick_recordings_folder"), Json(nullptr));  // cancelled
  auto shown = chooser->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "選擇錄音存檔資料夾");
  EXPECT_TRUE(shown[0].folder);
  // Nothing is stored in this test, so the active folder is the default one.
  EXPECT_EQ(shown[0].start_folder, default_folder());
  // Picking only returns a path. It takes set_recordings_folder to check and save it.
  EXPECT_EQ(stored(), std::nullopt);

  EXPECT_EQ(ok("get_default_recordings_folder_path"), default_folder().string());
  EXPECT_EQ(ok("select_recording_folder"), Json(nullptr));
}

}  // namespace
}  // namespace tovrinax::audio
