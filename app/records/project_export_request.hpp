// The argument "request" of export_project.
#pragma once

#include "records/content_options.hpp"
#include "records/export_format.hpp"

namespace tovrinax {

struct ProjectExportRequest {
  std::string project_id;
  ExportFormat format = ExportFormat::pdf;
  ContentOptions options;
  std::vector<std::string> overwrite;  // ids of earlier conflicts that may be replaced
};

constexpr auto record_layout(std::type_identity<ProjectExportRequest>) {
  using R = ProjectExportRequest;
  return record<R>("ProjectExportRequest", field<&R::project_id>("projectId"), field<&R::format>("format"),
                   field<&R::options>("options"), field<&R::overwrite>("overwrite").defaulted());
}

}  // namespace tovrinax
