#include "audio/import_flags.hpp"

#include "core/app.hpp"

namespace tovrinax::audio {

FileJobs& file_jobs(App& app) { return *app.state().get_or_make<FileJobs>(); }

std::shared_ptr<void> hold_file_job_model(App& app) {
  auto jobs = app.state().get_or_make<FileJobs>();
  ++jobs->models_held;
  return std::shared_ptr<void>(nullptr, [jobs](void*) { --jobs->models_held; });
}

std::shared_ptr<void> claim_file_job_helper_model(App& app, std::string model_id) {
  auto jobs = app.state().get_or_make<FileJobs>();
  auto claim = std::make_shared<const std::string>(std::move(model_id));
  {
    std::lock_guard lock(jobs->claim_lock);
    jobs->helper_models_claimed.push_back(claim);
  }
  return std::shared_ptr<void>(nullptr, [jobs, claim](void*) {
    std::lock_guard lock(jobs->claim_lock);
    std::erase(jobs->helper_models_claimed, claim);
  });
}

std::optional<std::string> file_job_helper_model(App& app) {
  auto& jobs = file_jobs(app);
  std::lock_guard lock(jobs.claim_lock);
  if (jobs.helper_models_claimed.empty()) return std::nullopt;
  return *jobs.helper_models_claimed.back();
}

}  // namespace tovrinax::audio
