// The model folders watched while the program runs: the models folder and the other programs' and
// the user's model folders. A model file placed, copied in, changed or removed there is looked at
// again within seconds, with the rescan of every folder, and the pages hear "model-files-changed"
// and read their lists again; while a file is still being copied in, it is looked at again once it
// has had time to rest. The set of folders is read again every few seconds, so a folder that
// appears (another program installed, a models folder moved) is watched within seconds too.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace tovrinax {

class App;
namespace platform {
class FolderWatch;
}

struct ModelWatchTiming {
  std::chrono::milliseconds quiet{500};      // a burst of changes has ended after this long without one
  std::chrono::milliseconds longest_burst{2000};  // a file written on and on is looked at this often
  std::chrono::milliseconds folders{2000};  // how often the set of folders is read again
};

class ModelFolderWatcher {
 public:
  static constexpr std::string_view state_name = "ModelFolderWatcher";
  explicit ModelFolderWatcher(ModelWatchTiming timing = {}) : timing_(timing) {}
  ~ModelFolderWatcher();
  ModelFolderWatcher(const ModelFolderWatcher&) = delete;
  ModelFolderWatcher& operator=(const ModelFolderWatcher&) = delete;

  // Starts the watching thread; a second start does nothing.
  void start(App& app);
  // Ends it and waits for it.
  void stop();

  // What the thread shares with its owner, kept by the thread as long as it runs.
  struct Running {
    ModelWatchTiming timing;
    std::shared_ptr<platform::FolderWatch> watch;
    std::atomic<bool> stopping{false};
  };

 private:
  ModelWatchTiming timing_;
  std::mutex mutex_;
  std::thread thread_;
  std::shared_ptr<Running> running_;
  bool stopped_ = false;
};

}  // namespace tovrinax
