// The watched-folder service: cycles of an ingest pass (settled new recordings moved into their
// destination, content imported before skipped), a processing step (found files handed to the
// batch queue, never while a recording runs) and a completion check (outcomes of their batch jobs,
// the notification and "watch-folder-done").
#pragma once

#include "core/event_names.hpp"
#include "database/sqlite/pool.hpp"
#include "records/record.hpp"
#include "watch_folder/core.hpp"
#include "watch_folder/store.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

namespace tovrinax {
class App;
}

namespace tovrinax::watch_folder {

// Tells the pages that the watch folder's list or settings changed.
void emit_watch_folder_updated(App& app);

struct WatchTiming {
  std::chrono::milliseconds start_delay{10'000};  // before the first cycle
  std::chrono::milliseconds interval{30'000};     // from the end of one cycle to the next
  std::chrono::milliseconds settle{30'000};       // size and time unchanged this long
};

class WatchFolderService : public std::enable_shared_from_this<WatchFolderService> {
 public:
  static constexpr std::string_view state_name = "WatchFolderService";

  explicit WatchFolderService(App& app, WatchTiming timing = {});

  // The cycles on the runtime until stop().
  void start();
  void stop();

  // Each step of a cycle; one runs at a time (commands may call them beside the service's cycle).
  std::expected<std::uint64_t, std::string> ingest(database::ConnectionPool& pool);
  std::expected<void, std::string> process_waiting(database::ConnectionPool& pool);
  std::expected<void, std::string> complete_finished(database::ConnectionPool& pool);
  // The three in order; the first error stops the rest.
  std::expected<std::uint64_t, std::string> scan_now(database::ConnectionPool& pool);

  // The current error of each folder, in the interface language of the moment.
  std::map<std::string, std::string> folder_errors() const;
  // A dismissed failed file is looked at again.
  void forget_ignored(const std::string& path);

 private:
  void cycle();
  void set_folder_error(const std::string& id, const std::string& text);
  // A failure's text as it came, kept by key when it is one of the catalogue's whole texts.
  std::string kept_text(const std::string& text) const;
  void ingest_file(database::ConnectionPool& pool, const WatchFolder& folder, const std::filesystem::path& path,
                   std::uint64_t& moved);

  App& app_;
  WatchTiming timing_;
  std::atomic<bool> stopped_{false};
  std::mutex step_mutex_;  // one step at a time
  mutable std::mutex mutex_;
  SettleTable settle_entries_;
  std::map<std::string, std::string> folder_errors_;
  // Keyed by the path as text, the form in which a dismissed file names it.
  std::map<std::string, std::uint64_t> ignored_files_;
};

// The meetings a round of the watched folder made: "watch-folder-done".
struct WatchFolderDone {
  std::vector<std::string> meeting_ids;
};
constexpr auto record_layout(std::type_identity<WatchFolderDone>) {
  return record<WatchFolderDone>("WatchFolderDone", field<&WatchFolderDone::meeting_ids>("meetingIds"));
}

}  // namespace tovrinax::watch_folder

namespace tovrinax {
template <> struct EventPayload<"watch-folder-done"> : Carries<watch_folder::WatchFolderDone> {};
}  // namespace tovrinax
