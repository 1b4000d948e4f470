#include "audio/import_flags.hpp"

#include "core/app.hpp"

namespace tovrinax::audio {

FileJobs& file_jobs(App& app) { return *app.state().get_or_make<FileJobs>(); }

}  // namespace tovrinax::audio
