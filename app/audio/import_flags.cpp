#include "audio/import_flags.hpp"

#include "core/app.hpp"

namespace tovrinax::audio {

FileJobs& file_jobs(App& app) { return *app.state().get_or_make<FileJobs>(); }

std::shared_ptr<void> hold_file_job_model(App& app) {
  auto jobs = app.state().get_or_make<FileJobs>();
  ++jobs->models_held;
  return std::shared_ptr<void>(nullptr, [jobs](void*) { --jobs->models_held; });
}

std::shared_ptr<const HelperModelClaim> claim_file_job_helper_model(App& app, std::string model_id) {
  auto jobs = app.state().get_or_make<FileJobs>();
  auto claim = std::make_shared<HelperModelClaim>(HelperModelClaim{std::move(model_id), {}});
  {
    std::lock_guard lock(jobs->claim_lock);
    jobs->helper_models_claimed.push_back(claim);
  }
  std::shared_ptr<void> release(nullptr, [jobs, claim](void*) {
    std::lock_guard lock(jobs->claim_lock);
    std::erase(jobs->helper_models_claimed, claim);
  });
  return std::shared_ptr<const HelperModelClaim>(std::move(release), claim.get());
}

std::optional<ClaimedHelperModel> claimed_helper_model(App& app) {
  auto& jobs = file_jobs(app);
  std::lock_guard lock(jobs.claim_lock);
  if (jobs.helper_models_claimed.empty()) return std::nullopt;
  ClaimedHelperModel claimed{jobs.helper_models_claimed.back()->model_id, {}};
  for (const auto& claim : jobs.helper_models_claimed)
    if (claim->model_id == claimed.model_id) claimed.claims.push_back(claim);
  return claimed;
}

void note_helper_model_load(App& app, const ClaimedHelperModel& claimed, std::string failure, std::string displaced_by) {
  auto& jobs = file_jobs(app);
  std::lock_guard lock(jobs.claim_lock);
  // A claim that ended since the start found it is noted all the same: no one reads it again.
  for (const auto& claim : claimed.claims) {
    claim->load_failure = failure;
    claim->displaced_by = displaced_by;
  }
}

std::optional<std::string> helper_model_load_failure(App& app, const HelperModelClaim& claim,
                                                     std::string_view held_load) {
  auto& jobs = file_jobs(app);
  std::lock_guard lock(jobs.claim_lock);
  if (claim.load_failure.empty() || claim.displaced_by != held_load) return std::nullopt;
  return claim.load_failure;
}

}  // namespace tovrinax::audio
