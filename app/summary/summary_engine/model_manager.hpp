// The built-in model manager: for every catalogue model and every model found in an external
// folder, where its file is and in what state (not downloaded, downloading, available, wrong size,
// error); the status scan that rebuilds that table from the disk; and the download of a catalogue
// model with resume, progress, cancellation and the format and digest checks.
//
// Everything here blocks (file system, network): callers run it on the blocking pool.
#pragma once

#include "builtin_catalogue/builtin_catalogue.hpp"
#include "models/file_growth.hpp"
#include "net/net_mode.hpp"
#include "text/ui_language.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {

class App;
struct BuiltinModelFiles;

// One progress report of a download. MB are MiB.
struct DownloadProgress {
  std::uint64_t downloaded_bytes = 0;  // on disk, resumed part included
  std::uint64_t total_bytes = 0;       // 0 when the server did not say
  double downloaded_mb = 0;
  double total_mb = 0;
  double speed_mbps = 0;
  std::uint8_t percent = 0;  // downloaded * 100 / total, up to 255; 0 without a total
};
using DownloadProgressCallback = std::function<void(const DownloadProgress&)>;

struct DownloadLimits {
  std::chrono::milliseconds stall{30000};    // without a byte for this long the download gives up
  std::chrono::milliseconds total{3600000};  // the whole request, body included
  std::chrono::milliseconds connect{30000};
};

inline constexpr std::string_view download_cancelled_error = "CANCELLED: Download cancelled by user";

// How a download ended short of its file: the text the command answers and the status the model is
// left in (failed with the reason, or not downloaded after a cancel; never still downloading).
struct DownloadStop {
  std::string error;
  BuiltinModelStatus status;
};

class ModelManager {
 public:
  // Touches no file. `files`: the App's, whose found models are listed beside the catalogue's
  // (none: the catalogue's only). A file that fails its checks within `copy_settling` of a change
  // is taken for one still being copied in.
  static std::shared_ptr<ModelManager> create(std::filesystem::path models_dir, DownloadLimits limits = {},
                                              std::shared_ptr<const BuiltinModelFiles> files = nullptr,
                                              std::chrono::seconds copy_settling = models::copy_settling_time);
  ModelManager(std::filesystem::path models_dir, DownloadLimits limits, std::shared_ptr<const BuiltinModelFiles> files,
               std::chrono::seconds copy_settling);

  const std::filesystem::path& models_dir() const { return models_dir_; }

  // Creates the models folder when missing, then scans.
  std::expected<void, std::string> initialize();
  // Rebuilds the status table from the disk and the external model list; never fails.
  void scan_models();
  // Copies of the table's entries, in table order, a catalogue model under its catalogue name
  // (`builtin_model_name` gives the one the pages show).
  std::vector<BuiltinModelInfo> list_models() const;
  std::optional<BuiltinModelInfo> get_model_info(std::string_view id) const;
  // The GGUF file of a row: an absolute `gguf_file` as it is, else placed under the models folder
  // (its repository folder, else "summary").
  std::filesystem::path model_file_path(const BuiltinModelEntry& row) const;

  // Downloads a catalogue model into its file; the texts of its failures are the pages' messages,
  // in `language`. Its requests go out while `mode` is online and stop when it turns offline.
  std::expected<void, std::string> download_model(InterfaceLanguage language, const net::NetModeHandle& mode,
                                                  const std::string& id, DownloadProgressCallback progress);
  // Cancels the running download of `id` (it stops at once, also while the server is silent, and
  // keeps what arrived for a resume) and shows the model as not downloaded. Waits 100 ms.
  void cancel_download(const std::string& id);
  // Removes a catalogue model's file, or the file of a damaged model of another program's folder
  // (never of Ollama's store, which keeps its own records of its files). Errors: "external_model"
  // (a whole external model, or one of Ollama's), "Unknown model: {}", the removal's (in `language`).
  std::expected<void, std::string> delete_model(InterfaceLanguage language, const std::string& id);
  bool downloading(const std::string& id) const;
  // Whether the last scan found a file still being copied in: it is to be looked at again once it
  // has rested.
  bool copying_seen() const;

 private:
  void set_status(const std::string& id, BuiltinModelStatus status,
                  std::optional<std::filesystem::path> path = std::nullopt,
                  std::optional<std::string> file_check = std::nullopt);
  void finish_download(const std::string& id);
  std::expected<void, std::string> delete_damaged_external(InterfaceLanguage language, const std::string& id);

  std::filesystem::path models_dir_;
  DownloadLimits limits_;
  std::shared_ptr<const BuiltinModelFiles> files_;
  mutable std::shared_mutex models_mutex_;
  std::vector<BuiltinModelInfo> models_;  // the status table; ids are unique
  mutable std::shared_mutex downloads_mutex_;
  std::set<std::string> active_downloads_;
  // The cancel of each running download; one asked before a download began is no cancel of it.
  mutable std::mutex cancel_mutex_;
  std::map<std::string, std::stop_source> cancels_;
  models::FileGrowth growth_;
  // What the scans keep of earlier ones: the last failed download of each model (its reason stays
  // until the next attempt), and the models whose file was here at some scan of this manager (a
  // model gone since is told as gone, not as one never downloaded).
  mutable std::mutex memory_mutex_;
  std::map<std::string, BuiltinModelStatus> failed_downloads_;
  std::set<std::string> seen_;
};

// The managed slot of the one manager: empty until the start-up task or the first command that
// needs it has made one; replaced when the user moves the models root.
struct ModelManagerState {
  static constexpr std::string_view state_name = "ModelManagerState";
  std::mutex slot;
  std::shared_ptr<ModelManager> manager;
  DownloadLimits limits;  // of the managers made for this slot
};

// Makes, initializes and stores a manager on the current models root.
std::expected<void, std::string> init_model_manager(App& app, ModelManagerState& state);
// The same as the start-up task: logs its outcome, never fails.
void init_model_manager_at_startup(App& app, ModelManagerState& state);
// The manager, made first when the slot is empty. Errors: "Failed to initialize model manager:
// {}", "Model manager not initialized".
std::expected<std::shared_ptr<ModelManager>, std::string> get_or_init_model_manager(App& app, ModelManagerState& state);
// The manager in the slot, never made here: "Model manager not initialized" when empty.
std::expected<std::shared_ptr<ModelManager>, std::string> get_model_manager(ModelManagerState& state);

// Looks at every model folder again: the other programs' folders, then the manager's table, when
// there is a manager (the slot is held across its scan, so commands that need the slot wait for a
// complete table). Blocking.
void rescan_model_folders(App& app, ModelManagerState& state);

// The callback that turns progress reports into "builtin-ai-download-progress" events.
DownloadProgressCallback emit_download_progress(App& app, std::string id);

}  // namespace tovrinax
