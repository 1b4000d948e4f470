// The run state of an App's file jobs: the one audio import and the one retranscription that may
// run at a time, and their stop requests. The App's state holds one `FileJobs`; settings that must
// not change under a running recognition read it together with whether a recording runs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::audio {

// A file job's choice of its speech helper model, from the job's start to its end.
struct HelperModelClaim {
  std::string model_id;
  // Why the model would not load when a recording's start loaded it for the job (the recording was
  // then heard with its own), kept as a stored message so that it reads in the interface language
  // of the moment the job is told; and the load of the recording's own model that took its place.
  // The job ends with it while that load holds the helper: that failure, not the recording, keeps
  // the job from its model. Empty while no load failed, and again once a later start loaded it.
  std::string load_failure;  // under FileJobs::claim_lock
  std::string displaced_by;  // under FileJobs::claim_lock
};

// The claims of the model that the latest claim names, as a recording's start found them: the
// start loads that model for them and notes the outcome on these claims, whichever ended since.
struct ClaimedHelperModel {
  std::string model_id;
  std::vector<std::shared_ptr<HelperModelClaim>> claims;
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
// The speech helper model a running file job has chosen and the claims that name it; none when
// no job has.
std::optional<ClaimedHelperModel> claimed_helper_model(App& app);
// Notes what a recording's start made of `claimed`: that its model would not load, with `failure`
// (a stored message) and the load `displaced_by` that took its place; or, with both empty, that it
// loaded.
void note_helper_model_load(App& app, const ClaimedHelperModel& claimed, std::string failure, std::string displaced_by);
// The failure noted on `claim` when `held_load` is the load that took its model's place; none
// while no load of its model failed, or another load has held the helper since.
std::optional<std::string> helper_model_load_failure(App& app, const HelperModelClaim& claim,
                                                     std::string_view held_load);

// The App's file jobs, made on first use.
FileJobs& file_jobs(App& app);

}  // namespace tovrinax::audio
