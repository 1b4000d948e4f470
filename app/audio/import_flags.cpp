#include "audio/import_flags.hpp"

#include "core/app.hpp"

namespace tovrinax::audio {

FileJobs& file_jobs(App& app) { return *app.state().get_or_make<FileJobs>(); }

std::shared_ptr<void> hold_file_job_model(App& app) {
  auto jobs = app.state().get_or_make<FileJobs>();
  ++jobs->models_held;
  return std::shared_ptr<void>(nullptr, [jobs](void*) { --jobs->models_held; });
}

}  // namespace tovrinax::audio
