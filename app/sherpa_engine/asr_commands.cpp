/*
 * Serves the speech model commands: reading and changing the recognition settings, listing the
 * catalogue, taking a one-time notice and downloading a model. register_asr_commands wires them
 * up, and the functions before it do the work on plain arguments where they can. A download passes
 * from the command through download_asr_model, which admits it, to download_asr_entry, which goes
 * through the files and has fetch_file bring in each one that is not kept. The App's state holds
 * what calls share: the busy flag, the CPU-only choice and the model holders.
 */
#include "sherpa_engine/asr_commands.hpp"

#include "audio/import_flags.hpp"
#include "audio/recording/recording_preferences.hpp"
#include "audio/recording/recording_session.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/config.hpp"
#include "core/events.hpp"
#include "text/failure.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "gpu_state/gpu_state.hpp"
#include "models/download_failures.hpp"
#include "models/download_plan.hpp"
#include "models/file_check.hpp"
#include "models/downloader.hpp"
#include "models/models_path.hpp"
#include "net/http_client.hpp"
#include "platform/os_error.hpp"
#include "platform/store.hpp"
#include "records/text_basics.hpp"
#include "sherpa_engine/catalog.hpp"
#include "sherpa_engine/sherpa_engine.hpp"
#include "text/messages.hpp"
#include "whisper_engine/whisper_engine.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <map>
#include <memory>
#include <stdexcept>

namespace tovrinax::sherpa {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view download_log = "app_lib::sherpa_engine::model_download";


// The file's presence in the data folder is the whole message; its content is not read.
constexpr const char* parakeet_flag = "parakeet-replaced.flag";
// Bytes between two progress events of one file: 4 MiB, or 4194304.
constexpr std::uint64_t progress_step = 4 * 1024 * 1024;

// Gives a copy, with all slots empty when start-up placed no holders. Callers must test a slot
// before calling it, since calling an empty std::function throws.
AsrModelHolders model_holders(App& app) {
  auto holders = app.state().try_get<AsrModelHolders>();
  return holders ? *holders : AsrModelHolders{};
}

// A recording, an import or a retranscription runs: each recognises audio with the model it began with.
bool audio_being_recognised(App& app) {
  return audio::is_recording(app) || audio::file_jobs(app).recognising();
}

// Only "cpu" in lower case counts, with white space around it ignored. An absent setting, "auto"
// and "cuda" all give false.
bool stored_device_is_cpu(const audio::RecordingPreferences& preferences) {
  return preferences.sherpa_device && trim_whitespace(*preferences.sherpa_device) == "cpu";
}

std::string system_error_text(int error) { return platform::os_error_text(error); }

// `done` is the size of the files finished before this one. With files of 100 and 50 bytes and 20
// bytes of the second received, downloaded is 20 of 50 and done_bytes is 120 of 150.
AsrDownloadProgress progress_payload(const AsrCatalogEntry& entry, const AsrModelFile& file, std::uint64_t received,
                                     std::uint64_t done, std::uint64_t total) {
  return {.id = std::string(entry.id),
          .file = std::string(file.name),
          .downloaded = received,
          .total = file.size,
          .done_bytes = done + received,
          .total_bytes = total};
}

// Fetches one file into its ".part" sibling, written over from its start, and moves it into place
// once its size and digest match.
std::optional<std::string> fetch_file(InterfaceLanguage language, const net::NetModeHandle& mode, const AsrCatalogEntry& entry,
                                      const AsrModelFile& file, const fs::path& target, std::uint64_t done, std::uint64_t total,
                                      const DownloadEmitter& emit) {
  net::HttpClientOptions options;  // no user agent, no time limits, the layer's redirect rule
  auto clients = net::build_http_client_pair(mode, options);
  // The one failure here that is thrown and not returned as text; the busy flag of the calling
  // download is still cleared by its guard.
  if (!clients) throw std::logic_error("HTTP client");
  auto plan = models::plan_model_download(*clients, {.url = asr_model_file_url(entry, file),
                                                     .pinned_digest = asr_model_file_sha256(entry, file),
                                                     .language = language});
  if (!plan) return models::model_download_plan_failure(language, plan.error(), file.name);
  fs::path part = models::partial_download_path(target);
  std::uint64_t last_event = 0;
  auto fetched = models::download_model_file(
      *clients, {.plan = *plan,
                 .file = part,
                 .resume = models::ResumeRule::start_over,
                 .progress =
                     [&](const models::DownloadCount& count) {
                       // Skips a count that was already reported, which includes a first count of
                       // 0 because last_event starts there.
                       if (count.done == last_event) return;
                       // The last count is let through however small the step. If a 10 MiB file is
                       // counted in steps of 1 MiB, events go out at 4, 8 and 10 MiB.
                       if (count.done - last_event < progress_step && count.done != file.size) return;
                       emit(progress_payload(entry, file, count.done, done, total));
                       // Moves only when an event was sent, so the step is measured from the last
                       // reported count and not from the last one heard.
                       last_event = count.done;
                     },
                 .log_target = download_log});
  if (!fetched) return models::download_failure_text(language, fetched.error());
  // Reached only after a full fetch. Until this succeeds the target path is not written by this
  // function, so an interrupted download leaves its bytes under the partial name.
  if (auto installed = models::install_checked_download(part, target, *plan); !installed) return installed.error();
  return std::nullopt;
}

// Judges by presence and exact size alone. The error_code overloads turn a missing or unreadable
// path into false where the plain ones would throw.
bool complete_file(const fs::path& path, std::uint64_t size) {
  std::error_code error;
  auto status = fs::status(path, error);
  if (error || !fs::exists(status) || fs::is_directory(status)) return false;
  auto length = fs::file_size(path, error);
  return !error && length == size;
}

}  // namespace

// The comparison is case-sensitive: " gpu " gives "cuda", but "CPU" gives "auto".
std::string normalize_asr_device(std::string_view text) {
  auto trimmed = trim_whitespace(text);
  if (trimmed == "cuda" || trimmed == "gpu") return "cuda";
  if (trimmed == "cpu") return "cpu";
  return "auto";
}

// For example " alpha \r\n\n beta" becomes "alpha\nbeta", and a text of blank lines alone gives
// none.
std::optional<std::string> normalize_hotwords(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string joined;
  std::string_view rest = *text;
  while (true) {
    auto newline = rest.find('\n');
    // On the last line `newline` is npos, and substr then takes all that is left.
    std::string_view line = rest.substr(0, newline);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_whitespace(line);
    if (!line.empty()) {
      // The separator is written before each term but the first, so dropped lines leave no
      // doubled, leading or trailing newline.
      if (!joined.empty()) joined += '\n';
      joined += line;
    }
    if (newline == std::string_view::npos) break;
    // After a text that ends in a newline `rest` is empty; one more pass finds nothing to add and
    // ends the loop.
    rest.remove_prefix(newline + 1);
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

void apply_stored_asr_device(App& app) {
  if (auto preferences = audio::load_recording_preferences(app)) apply_stored_asr_device(app, *preferences);
}

// Writes the flag in both directions: "cpu" sets it, and any other or absent device clears it.
void apply_stored_asr_device(App& app, const audio::RecordingPreferences& preferences) {
  whisper::speech_device_choice(app).ASR_FORCE_CPU.store(stored_device_is_cpu(preferences));
}

bool asr_download_offered(std::string_view id, bool release_candidate) {
  return release_candidate || id == "sensevoice-int8";
}

// Without a models root the list stays empty, but whether the helper program was found is still
// reported.
AsrCatalogStatus asr_catalog_status(const std::optional<fs::path>& models_root, bool release_candidate) {
  AsrCatalogStatus status{.helper_available = find_speech_helper_exe().has_value(),
                          .models = {},
                          .models_root = models_root ? std::optional(models_root->string()) : std::nullopt};
  if (models_root) {
    for (const auto& entry : sherpa_asr_catalog()) {
      bool installed = asr_model_files_complete(*models_root, entry);
      // These three models are listed only where their files are already complete, so they are not
      // shown as something to fetch.
      bool listed_only_installed =
          entry.id == "firered2-ctc-fp32" || entry.id == "sensevoice" || entry.id == "qwen3-asr-fp16";
      if (listed_only_installed && !installed) continue;
      // Can be completed by a download: nothing is missing, or this build downloads the model and
      // every file it still lacks is checkable (a pinned file, or one on the hub, whose published
      // digest the download asks for).
      bool offered = asr_download_offered(entry.id, release_candidate);
      // Starts true and is cleared by a missing file that cannot be fetched. A model with every
      // file present therefore stays downloadable even when this build does not offer it.
      bool downloadable = true;
      for (const AsrModelFile& file : entry.files) {
        std::error_code ec;
        // file_size runs before `ec` is read, as && goes from left to right. A missing file sets
        // `ec`, and a file of another size counts as missing too.
        bool present = fs::file_size(*models_root / entry.folder / file.name, ec) == file.size && !ec;
        if (!present && (!offered || (!asr_model_file_sha256(entry, file) && !models::model_download_offered(asr_model_file_url(entry, file)))))
          downloadable = false;
      }
      status.models.push_back({.id = std::string(entry.id),
                               .label = std::string(entry.label),
                               .hint = std::string(entry.hint),
                               .engine = std::string(entry.engine),
                               .int8 = entry.int8,
                               .installed = installed,
                               .downloadable = downloadable,
                               .size_bytes = entry.total_bytes(),
                               .dir = (*models_root / entry.folder).string()});
    }
  }
  return status;
}

// Reading the notice uses it up: the flag file is removed, so the next call gives false. A failed
// removal is not reported, and the notice is then given again.
bool take_parakeet_notice(const fs::path& data_dir) {
  fs::path flag = data_dir / parakeet_flag;
  std::error_code error;
  if (!fs::is_regular_file(flag, error)) return false;
  fs::remove(flag, error);
  return true;
}

// Every caller gets the same object, which is what makes its busy flag hold across commands.
AsrDownloads& asr_downloads(App& app) { return *app.state().get_or_make<AsrDownloads>(); }

std::optional<std::string> download_asr_entry(InterfaceLanguage language, const net::NetModeHandle& mode, AsrDownloads& downloads,
                                              const AsrCatalogEntry& entry, const fs::path& models_root,
                                              const DownloadEmitter& emit) {
  // exchange sets the flag and tells its old value in one step, so of two calls at once only one
  // sees false. The guard is made after this return; made earlier, a refused call would clear the
  // flag of the running download.
  if (downloads.ASR_DOWNLOAD_BUSY.exchange(true)) return lookup_message(language, "download.busy");
  // Clears the flag on every way out, including an exception from fetch_file.
  struct BusyGuard {
    std::atomic<bool>& busy;
    ~BusyGuard() { busy.store(false); }
  } guard{downloads.ASR_DOWNLOAD_BUSY};

  fs::path folder = models_root / entry.folder;
  // Counts the kept files as well, so that `done` reaches this total when the loop ends.
  const std::uint64_t total = entry.total_bytes();
  std::uint64_t done = 0;
  for (const auto& file : entry.files) {
    fs::path target = folder / fs::path(std::string(file.name));
    // A file of the listed size is kept as it is: completeness was judged by its digest when it
    // was fetched (its record says so, and a file changed since is fetched again); one put there
    // by hand counts by its size.
    if (complete_file(target, file.size) &&
        models::judge_placed_model_file(target).state != models::PlacedFileState::mismatch) {
      // Kept files count as done. If the first of two files, 100 and 50 bytes, is kept, progress
      // on the second starts from 100 of 150.
      done += file.size;
      continue;
    }
    std::error_code error;
    // Uses the target's own parent and not `folder`, so a file name with a subfolder in it works
    // too. A folder that already exists is no error.
    fs::create_directories(target.parent_path(), error);
    if (error)
      return models::told_download_failure(
          folder_failure_of_errno(error.value()),
          lookup_message(language, "file.folderNotMade",
                         {{"error", system_error_text(error.value())}, {"path", target.parent_path().string()}}));
    // The first failure ends the download. Files installed before it stay in place, and a later
    // call can keep them and go on from there.
    if (auto failed = fetch_file(language, mode, entry, file, target, done, total, emit)) return failed;
    done += file.size;
  }
  return std::nullopt;
}

// All checks come before the busy flag is taken, so an unknown id, a model that is not offered or
// an absent folder is reported even while another download runs.
std::optional<std::string> download_asr_model(InterfaceLanguage language, const net::NetModeHandle& mode, AsrDownloads& downloads,
                                              std::string_view id, const std::optional<fs::path>& models_root,
                                              bool release_candidate, const DownloadEmitter& emit) {
  const AsrCatalogEntry* entry = find_sherpa_asr_model(id);
  if (!entry) return lookup_message(language, "asr.unknownModel", {{"id", std::string(id)}});
  if (!asr_download_offered(entry->id, release_candidate))
    return failure_text_with(FailureKind::not_offered, lookup_message(language, "download.notOffered"));
  if (!models_root) return lookup_message(language, "models.noFolder");
  return download_asr_entry(language, mode, downloads, *entry, *models_root, emit);
}

namespace {
// The speech settings of the recording page: the recognition device and hotwords, and whether a
// graphics card is there and its helper ready.
struct AsrSettings {
  std::string device;
  std::string hotwords;
  bool has_gpu = false;
  bool gpu_ready = false;
};

constexpr auto record_layout(std::type_identity<AsrSettings>) {
  using S = AsrSettings;
  return record<S>("AsrSettings", field<&S::device>("device"), field<&S::hotwords>("hotwords"),
                   field<&S::has_gpu>("hasGpu"), field<&S::gpu_ready>("gpuReady"));
}
}  // namespace

void register_asr_commands(CommandTable& table) {
  table.add("asr_get_settings", RunMode::task, [](CommandContext& context) -> AsrSettings {
    // A failed load ends the command here, so the page does not get defaults in place of the
    // stored settings.
    auto preferences =
        or_fail(context.app().runtime().run_blocking([&] { return audio::load_recording_preferences(context.app()); }));
    bool has_gpu = context.app().runtime().run_blocking(
        [pack = context.app().state().get_or_make<GpuPackState>()] { return nvidia_card_present(*pack); });
    auto finder = model_holders(context.app()).gpu_transcription_helper;
    // The finder is asked only when a card is present and the slot is filled; otherwise the answer
    // is false.
    bool gpu_ready = has_gpu && finder && finder();
    return {.device = normalize_asr_device(preferences.sherpa_device.value_or("")),
            .hotwords = preferences.sherpa_hotwords.value_or(""),
            .has_gpu = has_gpu,
            .gpu_ready = gpu_ready};
  });

  table.add("asr_set_settings", RunMode::task,
            [](CommandContext& context, Arg<"device", std::string> device_arg, Arg<"hotwords", std::string> hotwords_arg) {
    auto preferences =
        or_fail(context.app().runtime().run_blocking([&] { return audio::load_recording_preferences(context.app()); }));
    // Normalized before it is compared and stored, so " cpu " from the page counts as "cpu".
    std::string device = normalize_asr_device(*device_arg);
    bool was_cpu = stored_device_is_cpu(preferences);
    bool is_cpu = device == "cpu";
    // Only a change to or from "cpu" counts. Going from "cuda" to "auto" is no switch and is
    // allowed during a recording, while going from "cuda" to "cpu" is refused.
    bool switched = was_cpu != is_cpu;
    // Thrown before anything is changed or saved, so a refused switch drops the new hotwords as
    // well.
    if (switched && audio_being_recognised(context.app())) throw CommandError("device.busy");
    preferences.sherpa_device = device;
    preferences.sherpa_hotwords = normalize_hotwords(*hotwords_arg);
    // Saving comes before the models are released and the flag is set, so a failed save leaves the
    // running state as it was.
    or_fail(context.app().runtime().run_blocking(
        [&] { return audio::save_recording_preferences(context.app(), preferences); }));
    auto holders = model_holders(context.app());
    // A running recording, import or retranscription keeps the model it began with: unloading it
    // would cost it every later chunk. The new settings give another provider at the next start,
    // which unloads this one then.
    if (holders.unload_sherpa_asr_model && !audio_being_recognised(context.app())) holders.unload_sherpa_asr_model();
    whisper::speech_device_choice(context.app()).ASR_FORCE_CPU.store(is_cpu);
    // A change of hotwords alone, or between "auto" and "cuda", leaves this model loaded.
    if (switched && holders.unload_whisper_model) holders.unload_whisper_model();
  });

  table.add("asr_catalog_status", RunMode::task, [](CommandContext& context) {
    return asr_catalog_status(models::current_models_root(context.app()), is_release_candidate(context.app().config()));
  });

  table.add("asr_parakeet_notice_take", RunMode::task, [](CommandContext& context) -> bool {
    auto data = context.app().data_dir();
    // Without a data folder the answer is false and no file is looked for.
    return data && take_parakeet_notice(*data);
  });

  table.add("asr_download_model", RunMode::task, [](CommandContext& context, Arg<"id", std::string> model_id) {
    const std::string& id = *model_id;
    App& app = context.app();
    auto emit = [&app](const AsrDownloadProgress& progress) { app.events().emit<"asr-model-download">(progress); };
    // Noted before any check, so an attempt that is then refused, for an unknown id or a busy
    // download, is noted too. The failure below uses the same "speech:" key.
    models::note_download_attempt(app, "speech:" + id);
    // The lambda borrows `id`, `app` and `emit` by reference, which holds because run_blocking
    // hands back its result before they go out of scope.
    auto failed = app.runtime().run_blocking([&] {
      return download_asr_model(interface_language(app), net::net_mode(app), asr_downloads(app), id, models::current_models_root(app),
                                is_release_candidate(app.config()), emit);
    });
    if (failed) {
      // Must come before the throw, which leaves the command.
      models::note_download_failure(app, "speech:" + id, *failed);
      throw CommandError(*failed);
    }
  });
}

}  // namespace tovrinax::sherpa
