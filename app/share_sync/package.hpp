// The upload package: one meeting's title, transcript with speaker labels and summary Markdown as
// a small meeting package made in memory (no audio, no speakers table, no notes), and the
// multipart body and import answer of its upload.
#pragma once

#include "share_sync/cloud_api.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovrinax::share_sync {

// The documents' keys are written in ascending byte order.
using SortedJson = nlohmann::json;

// A ZIP archive of JSON documents, each deflated, in the order given; the writer's error text.
std::expected<std::string, std::string> zip_json_entries(const std::vector<std::pair<std::string, SortedJson>>& entries);

// The package bytes; none when the meeting has no transcript text.
std::expected<std::optional<std::string>, CloudError> build_upload_package(database::ConnectionPool& pool,
                                                                           const std::string& meeting_id);

struct UploadBody {
  std::string content_type;
  std::string bytes;
};
// One file part "meeting.qvpkg" under a boundary made afresh for every upload.
UploadBody package_upload_body(std::string_view package);

// The ids of the meetings the service created; none when the answer is unreadable.
std::optional<std::vector<std::string>> read_import_answer(std::string_view body);

}  // namespace tovrinax::share_sync
