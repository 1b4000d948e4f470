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

std::optional<std::string> file_job_helper_model(App& app) {
  auto& jobs = file_jobs(app);
  std::lock_guard lock(jobs.claim_lock);
  if (jobs.helper_models_claimed.empty()) return std::nullopt;
  return jobs.helper_models_claimed.back()->model_id;
}

void note_helper_model_load_failure(App& app, const std::string& model_id, const std::string& failure) {
  auto& jobs = file_jobs(app);
  std::lock_guard lock(jobs.claim_lock);
  for (auto& claim : jobs.helper_models_claimed)
    if (claim->model_id == model_id) claim->load_failure = failure;
}

std::optional<std::string> helper_model_load_failure(App& app, const HelperModelClaim& claim) {
  auto& jobs = file_jobs(app);
  std::lock_guard lock(jobs.claim_lock);
  if (claim.load_failure.empty()) return std::nullopt;
  return claim.load_failure;
}

}  // namespace tovrinax::audio
