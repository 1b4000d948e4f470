// The run state of an App's file jobs: the one audio import and the one retranscription that may
// run at a time, and their stop requests. The App's state holds one `FileJobs`; settings that must
// not change under a running recognition read it together with whether a recording runs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::audio {

// A file job's choice of its speech helper model, from the job's start to its end.
struct HelperModelClaim {
  std::string model_id;
  // Why the model would not load when a recording started meanwhile loaded it for the job (the
  // recording was then heard with its own), in the user's words; empty while no load failed. The
  // job ends with it: that failure, not the recording, keeps the job from its model.
  std::string load_failure;  // under FileJobs::claim_lock
};

struct FileJobs {
  // An import runs (claimed by the import's run; the batch-import worker waits while it is set),
  // whether it runs for the batch-import queue (its progress and warning then go out as the batch's
  // events), and whether its stop was asked for (cleared when the next import claims the run).
  std::atomic<bool> IMPORT_IN_PROGRESS{false};
  std::atomic<bool> IN_BATCH_IMPORT_JOB{false};
  std::atomic<bool> IMPORT_CANCEL_REQUESTED{false};
  // The same for a retranscription (the single one and each meeting of a batch of them).
  std::atomic<bool> RETRANSCRIPTION_IN_PROGRESS{false};
  std::atomic<bool> RETRANSCRIPTION_CANCEL_REQUESTED{false};

  // An import or a retranscription is recognising speech, with the model of the engine that a
  // recording shares.
  bool recognising() const { return IMPORT_IN_PROGRESS.load() || RETRANSCRIPTION_IN_PROGRESS.load(); }

  // The file jobs that have loaded their model and transcribe with it. A job counts from the end
  // of its model load, under the speech engine lock that a recording start takes too: a job still
  // before its load holds no model, and a recording started then loads the one the user chose.
  std::atomic<int> models_held{0};
  bool model_held() const { return models_held.load() > 0; }

  // The speech helper model a file job has chosen for its run, from its start on: the helper loads
  // it only once the file is decoded, so that the model does not sit in memory beside the decode's
  // buffers, and a recording started before that is heard with the job's model all the same.
  // The latest claim decides; each claim goes when its job ends.
  std::mutex claim_lock;
  std::vector<std::shared_ptr<HelperModelClaim>> helper_models_claimed;
};

// Counts a file job as holding its loaded model for as long as the handle lives.
std::shared_ptr<void> hold_file_job_model(App& app);

// Names `model_id` as the speech helper model of a file job for as long as the handle lives.
std::shared_ptr<const HelperModelClaim> claim_file_job_helper_model(App& app, std::string model_id);
// The speech helper model a running file job has chosen; none when no job has.
std::optional<std::string> file_job_helper_model(App& app);
// Notes on every running claim of `model_id` that the model would not load, with `failure`.
void note_helper_model_load_failure(App& app, const std::string& model_id, const std::string& failure);
// The failure noted on `claim`; none while no load of its model failed.
std::optional<std::string> helper_model_load_failure(App& app, const HelperModelClaim& claim);

// The App's file jobs, made on first use.
FileJobs& file_jobs(App& app);

}  // namespace tovrinax::audio
