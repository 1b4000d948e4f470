// Seeds the built-in demo meetings that are missing from the library: their rows, one transaction
// per meeting, and for each language meeting three files in its folder under the demo base folder.
#pragma once

#include "demo_seed/demo_content.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace tovrinax {
class App;
namespace database {
class ConnectionPool;
}
}  // namespace tovrinax

namespace tovrinax::demo_seed {

// Creates the folder and writes "metadata.json", "transcripts.json" and "translations.jsonl".
std::expected<void, std::string> write_demo_meeting_files(const std::filesystem::path& folder, const DemoMeeting& meeting);

// Answers how many demo meetings it created (0 to 5); the first failure ends it with its text.
std::expected<std::size_t, std::string> seed_demo_meetings(database::ConnectionPool& pool,
                                                           const std::filesystem::path& base_folder);

// Hands the seeding to the database start-up (which runs it only when asked to).
void register_demo_seed(App& app);

}  // namespace tovrinax::demo_seed
